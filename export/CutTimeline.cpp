#include "CutTimeline.h"

#include "CutMedia.h"

namespace cut {

namespace {

CutGroup AddGroup(media::IAMTimeline& timeline, const media::GUID& majorType, long priority,
                  const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop) {
    CutGroup g;
    media::AM_MEDIA_TYPE type;
    type.majortype = majorType;
    g.group = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_GROUP), "a timeline group");
    g.groupInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(g.group), "a timeline group");
    g.groupInterface->SetMediaType(type);
    timeline.AddGroup(g.group);

    g.track = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_TRACK), "a timeline track");
    g.composition = Need(std::dynamic_pointer_cast<media::IAMTimelineComp>(g.group), "a timeline group's tracks");
    g.composition->VTrackInsBefore(g.track, priority);
    g.trackInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineTrack>(g.track), "a timeline track");

    g.clip = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_SOURCE), "a timeline clip");
    g.clipInterface = Need(std::dynamic_pointer_cast<media::IAMTimelineSrc>(g.clip), "a timeline clip");
    g.clip->SetStartStop2(0.0, stop - start);
    g.clipInterface->SetMediaTimes2(start, stop);
    g.clipInterface->SetMediaName(mediaFile);
    g.trackInterface->SrcAdd(g.clip);
    return g;
}

} // namespace

void CutTimeline::Release() {
    video = {};
    audio = {};
    timeline.reset();
}

CutTimeline BuildCutTimeline(const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop) {
    return AsCutError([&] {
        CutTimeline cut;
        cut.timeline = Need(media::CreateTimeline(), "the timeline");
        cut.video = AddGroup(*cut.timeline, media::MEDIATYPE_Video, 0, mediaFile, start, stop);
        cut.audio = AddGroup(*cut.timeline, media::MEDIATYPE_Audio, -1, mediaFile, start, stop);
        cut.video.groupInterface->SetRecompFormatFromSource(cut.video.clipInterface);
        return cut;
    });
}

} // namespace cut
