/*
 * Builds a cut's editing timeline from one media file, where each group holds one track with one
 * clip that plays the marked span from timeline time 0. The video group and main audio group are
 * always added. Further audio and subtitle groups are probed one stream number after another and
 * kept only while the stream's recompression format is found. Any failure, whether an object that
 * could not be made or a thrown exception, leaves BuildCutTimeline as a CutError.
 */
#include "CutTimeline.h"

#include "CutMedia.h"

namespace cut {

namespace {

// A group of `majorType` playing stream `number` of that type; on the
// timeline unless `further`, when the caller adds it once the stream is
// known to be there.
CutGroup AddGroup(media::IAMTimeline& timeline, const media::GUID& majorType, long priority,
                  const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop,
                  long number = 0, bool further = false) {
    // Only the major type is set here; RenderGroupsFor sets the subtype later for the output kind.
    CutGroup g;
    media::AM_MEDIA_TYPE type;
    type.majortype = majorType;
    g.group = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_GROUP), "a timeline group");
    g.groupInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(g.group), "a timeline group");
    g.groupInterface->SetMediaType(type);
    // A further group stays off the timeline until its stream is confirmed, so probing a missing
    // stream adds nothing.
    if (!further) timeline.AddGroup(g.group);

    g.track = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_TRACK), "a timeline track");
    g.composition = Need(std::dynamic_pointer_cast<media::IAMTimelineComp>(g.group), "a timeline group's tracks");
    // The video passes 0 here and every other group passes -1.
    g.composition->VTrackInsBefore(g.track, priority);
    g.trackInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineTrack>(g.track), "a timeline track");

    g.clip = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_SOURCE), "a timeline clip");
    g.clipInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineSrc>(g.clip), "a timeline clip");
    // Marks 10 to 25 give a clip at 0 to 15 on the timeline, playing the file from 10 to 25.
    g.clip->SetStartStop2(0.0, stop - start);
    g.clipInterface->SetMediaTimes2(start, stop);
    g.clipInterface->SetMediaName(mediaFile);
    g.clipInterface->SetStreamNumber(number);
    g.trackInterface->SrcAdd(g.clip);
    return g;
}

// A group for each stream of `majorType` from stream `first` on, as many as
// the file has.
std::vector<CutGroup> AddFurtherGroups(media::IAMTimeline& timeline, const media::GUID& majorType, long first,
                                       const std::filesystem::path& mediaFile, media::REFTIME start,
                                       media::REFTIME stop) {
    std::vector<CutGroup> groups;
    // The loop has no bound and ends at the first stream number whose format is not found; that
    // last group is dropped unadded. Further sound starts at 1 because stream 0 is the main audio
    // group, and subtitles start at 0.
    for (long number = first;; ++number) {
        CutGroup g = AddGroup(timeline, majorType, -1, mediaFile, start, stop, number, true);
        g.groupInterface->SetRecompFormatFromSource(g.clipInterface);
        if (!g.groupInterface->GetRecompFormat().Found()) return groups;
        timeline.AddGroup(g.group);
        groups.push_back(std::move(g));
    }
}

} // namespace

void CutTimeline::Release() {
    video = {};
    audio = {};
    moreSound.clear();
    subtitles.clear();
    timeline.reset();
}

CutTimeline BuildCutTimeline(const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop,
                             CutTracks tracks) {
    return AsCutError([&] {
        CutTimeline cut;
        cut.timeline = Need(media::CreateTimeline(), "the timeline");
        cut.video = AddGroup(*cut.timeline, media::MEDIATYPE_Video, 0, mediaFile, start, stop);
        cut.audio = AddGroup(*cut.timeline, media::MEDIATYPE_Audio, -1, mediaFile, start, stop);
        cut.video.groupInterface->SetRecompFormatFromSource(cut.video.clipInterface);
        if (tracks.allSound)
            cut.moreSound = AddFurtherGroups(*cut.timeline, media::MEDIATYPE_Audio, 1, mediaFile, start, stop);
        if (tracks.subtitles)
            cut.subtitles = AddFurtherGroups(*cut.timeline, media::MEDIATYPE_Subtitle, 0, mediaFile, start, stop);
        return cut;
    });
}

} // namespace cut
