#pragma once
// An editing timeline: groups (one output stream each) holding tracks that
// hold source clips cut from media files.

#include "MediaTypes.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace media {

enum TIMELINE_MAJOR_TYPE : long {
    TIMELINE_MAJOR_TYPE_COMPOSITE = 1,
    TIMELINE_MAJOR_TYPE_TRACK = 2,
    TIMELINE_MAJOR_TYPE_SOURCE = 4,
    TIMELINE_MAJOR_TYPE_GROUP = 128,
};

enum SFN_VALIDATEF : long {
    SFN_VALIDATEF_CHECK = 0x1,
    SFN_VALIDATEF_POPUP = 0x2,
    SFN_VALIDATEF_TELLME = 0x4,
    SFN_VALIDATEF_REPLACE = 0x8,
    SFN_VALIDATEF_USELOCAL = 0x10,
};

class IAMTimelineSrc;

// Every node. The kind-specific operations are reached by
// std::dynamic_pointer_cast to IAMTimelineGroup, IAMTimelineComp,
// IAMTimelineTrack or IAMTimelineSrc; a node of another kind gives an empty
// pointer.
class IAMTimelineObj {
public:
    virtual ~IAMTimelineObj() = default;
    virtual TIMELINE_MAJOR_TYPE GetTimelineType() const = 0;
    // Place on the timeline, in seconds.
    virtual void SetStartStop2(REFTIME start, REFTIME stop) = 0;
    virtual void GetStartStop2(REFTIME& start, REFTIME& stop) const = 0;
};

class IAMTimelineComp {
public:
    virtual ~IAMTimelineComp() = default;
    // Inserts `track` at `priority`; -1 appends after every existing track.
    virtual void VTrackInsBefore(const std::shared_ptr<IAMTimelineObj>& track, long priority) = 0;
    virtual std::vector<std::shared_ptr<IAMTimelineObj>> Tracks() const = 0;
};

class IAMTimelineTrack {
public:
    virtual ~IAMTimelineTrack() = default;
    virtual void SrcAdd(const std::shared_ptr<IAMTimelineObj>& source) = 0;
    virtual std::vector<std::shared_ptr<IAMTimelineObj>> Sources() const = 0;
};

class IAMTimelineSrc {
public:
    virtual ~IAMTimelineSrc() = default;
    // The clip's range within its file, seconds from the file's first frame.
    virtual void SetMediaTimes2(REFTIME start, REFTIME stop) = 0;
    virtual void GetMediaTimes2(REFTIME& start, REFTIME& stop) const = 0;
    virtual void SetMediaName(const std::filesystem::path& file) = 0;
    virtual std::filesystem::path GetMediaName() const = 0;
    // Which of the file's streams of its group's type the clip plays: 0,
    // unless set, is the file's main one (the one a player picks), 1 and on
    // the others in the file's order; subtitles all count in the file's
    // order from 0.
    virtual void SetStreamNumber(long number) = 0;
    virtual long GetStreamNumber() const = 0;
};

// What a smart render engine may do with a group's pictures: recompress
// every one, as the plain engine does, or pass the source's own compressed
// pictures through where the group's kind can hold them as they are (H.264
// into MP4), recompressing only the pictures at the edges that it must.
enum class SmartRecompress { Off, SourcesOwn };

class IAMTimelineGroup {
public:
    virtual ~IAMTimelineGroup() = default;
    // The group's stream type, and the kind of file it is rendered for.
    virtual void SetMediaType(const AM_MEDIA_TYPE& type) = 0;
    virtual AM_MEDIA_TYPE GetMediaType() const = 0;
    // Reads the source's stream of this group's type (the clip's stream
    // number) and takes its format as the group's output format, all zero
    // (not Found) where the file has no such stream; the group keeps the
    // format alone. The file
    // stays open, outside the timeline, for the first render that plays it.
    // Throws MediaError when the source cannot be read.
    virtual void SetRecompFormatFromSource(const std::shared_ptr<IAMTimelineSrc>& source) = 0;
    virtual RecompFormat GetRecompFormat() const = 0;
    // SmartRecompress::Off unless set; only a smart render engine reads it.
    virtual void SetSmartRecompressFormat(SmartRecompress smart) = 0;
    virtual SmartRecompress GetSmartRecompressFormat() const = 0;
};

class IAMTimeline {
public:
    virtual ~IAMTimeline() = default;
    // Empty for a kind this timeline cannot hold.
    virtual std::shared_ptr<IAMTimelineObj> CreateEmptyNode(TIMELINE_MAJOR_TYPE kind) = 0;
    virtual void AddGroup(const std::shared_ptr<IAMTimelineObj>& group) = 0;
    virtual long GetGroupCount() const = 0;
    virtual std::shared_ptr<IAMTimelineObj> GetGroup(long index) const = 0;
    // Checks that every source's file exists and can be read; throws
    // MediaError naming the first that cannot. `overrideLocator` and `event`
    // are accepted for the caller's sake and unused.
    virtual void ValidateSourceNames(long flags, const void* overrideLocator, std::intptr_t event) = 0;
};

// Empty when the timeline cannot be created.
std::shared_ptr<IAMTimeline> CreateTimeline();

} // namespace media
