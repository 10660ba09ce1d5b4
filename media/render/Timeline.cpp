/*
 * An in-memory timeline of groups, tracks and sources. Callers make nodes with CreateEmptyNode and
 * link them with AddGroup, VTrackInsBefore and SrcAdd. Each node keeps its kind and its start and
 * stop times in the shared Node base. Each linking call checks the child's interface with As and
 * throws MediaError on a mismatch. A group takes its format from a source's file through the
 * process-wide input cache, and ValidateSourceNames walks every group, track and source to confirm
 * that each file opens for reading.
 */
#include "Timeline.h"

#include "OpenInputCache.h"

#include <fstream>
#include <utility>

namespace media {

namespace {

// Casts `node` to Kind. A null node, or one without that interface, throws an error naming `what`,
// so a wrong kind fails when it is linked rather than when it is walked.
template <class Kind>
std::shared_ptr<Kind> As(const std::shared_ptr<IAMTimelineObj>& node, const char* what) {
    auto kind = std::dynamic_pointer_cast<Kind>(node);
    if (!kind) throw MediaError(std::string("The timeline node is not a ") + what);
    return kind;
}

class Node : public IAMTimelineObj {
public:
    explicit Node(TIMELINE_MAJOR_TYPE kind) : kind_(kind) {}
    TIMELINE_MAJOR_TYPE GetTimelineType() const override { return kind_; }
    void SetStartStop2(REFTIME start, REFTIME stop) override {
        start_ = start;
        stop_ = stop;
    }
    void GetStartStop2(REFTIME& start, REFTIME& stop) const override {
        start = start_;
        stop = stop_;
    }

private:
    TIMELINE_MAJOR_TYPE kind_;
    REFTIME start_ = 0;
    REFTIME stop_ = 0;
};

class Source final : public Node, public IAMTimelineSrc {
public:
    Source() : Node(TIMELINE_MAJOR_TYPE_SOURCE) {}
    // Times within the source file, kept apart from the node's own start and stop on the timeline.
    void SetMediaTimes2(REFTIME start, REFTIME stop) override {
        mediaStart_ = start;
        mediaStop_ = stop;
    }
    void GetMediaTimes2(REFTIME& start, REFTIME& stop) const override {
        start = mediaStart_;
        stop = mediaStop_;
    }
    void SetMediaName(const std::filesystem::path& file) override { file_ = file; }
    std::filesystem::path GetMediaName() const override { return file_; }
    void SetStreamNumber(long number) override { stream_ = number; }
    long GetStreamNumber() const override { return stream_; }

private:
    REFTIME mediaStart_ = 0;
    REFTIME mediaStop_ = 0;
    std::filesystem::path file_;
    long stream_ = 0;
};

class Track final : public Node, public IAMTimelineTrack {
public:
    Track() : Node(TIMELINE_MAJOR_TYPE_TRACK) {}
    void SrcAdd(const std::shared_ptr<IAMTimelineObj>& source) override {
        // Only the possible throw matters here: the result is dropped and the node is stored as
        // given.
        As<IAMTimelineSrc>(source, "source");
        sources_.push_back(source);
    }
    std::vector<std::shared_ptr<IAMTimelineObj>> Sources() const override { return sources_; }

private:
    std::vector<std::shared_ptr<IAMTimelineObj>> sources_;
};

class Group final : public Node, public IAMTimelineGroup, public IAMTimelineComp {
public:
    Group() : Node(TIMELINE_MAJOR_TYPE_GROUP) {}

    void SetMediaType(const AM_MEDIA_TYPE& type) override { type_ = type; }
    AM_MEDIA_TYPE GetMediaType() const override { return type_; }
    void SetRecompFormatFromSource(const std::shared_ptr<IAMTimelineSrc>& source) override {
        if (!source) throw MediaError("There is no source to take the format from");
        // Both groups of a cut, and a window reading the figures before the
        // cut, read the same file: one open and probe serves them all.
        ProbedFile file = OpenInputCache::Process().TakeOrOpen(source->GetMediaName());
        // Reads the format for the group's major type from the source's chosen stream. The file is
        // then handed back to the cache for the next reader.
        format_ = ReadRecompFormat(file, type_.majortype, source->GetStreamNumber());
        OpenInputCache::Process().Keep(std::move(file));
    }
    RecompFormat GetRecompFormat() const override { return format_; }
    void SetSmartRecompressFormat(SmartRecompress smart) override { smart_ = smart; }
    SmartRecompress GetSmartRecompressFormat() const override { return smart_; }

    void VTrackInsBefore(const std::shared_ptr<IAMTimelineObj>& track, long priority) override {
        As<IAMTimelineTrack>(track, "track");
        // Example: with 2 tracks, priority 0 inserts first and 1 between them, while -1 or any
        // value of 2 or more appends at the end.
        const bool append = priority < 0 || priority >= long(tracks_.size());
        tracks_.insert(append ? tracks_.end() : tracks_.begin() + priority, track);
    }
    std::vector<std::shared_ptr<IAMTimelineObj>> Tracks() const override { return tracks_; }

private:
    AM_MEDIA_TYPE type_;
    RecompFormat format_;
    SmartRecompress smart_ = SmartRecompress::Off;
    std::vector<std::shared_ptr<IAMTimelineObj>> tracks_;
};

class Timeline final : public IAMTimeline {
public:
    std::shared_ptr<IAMTimelineObj> CreateEmptyNode(TIMELINE_MAJOR_TYPE kind) override {
        switch (kind) {
        case TIMELINE_MAJOR_TYPE_GROUP: return std::make_shared<Group>();
        case TIMELINE_MAJOR_TYPE_TRACK: return std::make_shared<Track>();
        case TIMELINE_MAJOR_TYPE_SOURCE: return std::make_shared<Source>();
        // An unknown kind gives null, which As then rejects if it is linked.
        default: return nullptr;
        }
    }

    void AddGroup(const std::shared_ptr<IAMTimelineObj>& group) override {
        As<IAMTimelineGroup>(group, "group");
        groups_.push_back(group);
    }
    long GetGroupCount() const override { return long(groups_.size()); }
    std::shared_ptr<IAMTimelineObj> GetGroup(long index) const override {
        // An index out of range gives null instead of throwing.
        return index >= 0 && index < long(groups_.size()) ? groups_[static_cast<std::size_t>(index)] : nullptr;
    }

    void ValidateSourceNames(long, const void*, std::intptr_t) override {
        // The casts below rely on the kinds checked when the nodes were linked.
        for (const auto& group : groups_)
            for (const auto& track : std::dynamic_pointer_cast<IAMTimelineComp>(group)->Tracks())
                for (const auto& source : std::dynamic_pointer_cast<IAMTimelineTrack>(track)->Sources()) {
                    const auto file = std::dynamic_pointer_cast<IAMTimelineSrc>(source)->GetMediaName();
                    std::error_code error;
                    // The error_code keeps is_regular_file from throwing, so a failed check counts
                    // as not a file. A missing path, a directory or a file that cannot be opened
                    // for binary reading throws an error naming it.
                    if (!std::filesystem::is_regular_file(file, error) || !std::ifstream(file, std::ios::binary))
                        throw MediaError("Cannot read the media file " + file.string());
                }
    }

private:
    std::vector<std::shared_ptr<IAMTimelineObj>> groups_;
};

} // namespace

std::shared_ptr<IAMTimeline> CreateTimeline() { return std::make_shared<Timeline>(); }

} // namespace media
