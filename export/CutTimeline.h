#pragma once
// The marked segment of a media file as an editing timeline: a video group
// and an audio group, each with one track holding one clip of the segment.

#include "CutError.h"
#include "Timeline.h"

#include <filesystem>
#include <memory>

namespace cut {

// One group with its track and clip, and the interfaces they were used by.
struct CutGroup {
    std::shared_ptr<media::IAMTimelineObj> group;
    std::shared_ptr<media::IAMTimelineGroup> groupInterface;
    std::shared_ptr<media::IAMTimelineComp> composition;
    std::shared_ptr<media::IAMTimelineObj> track;
    std::shared_ptr<media::IAMTimelineTrack> trackInterface;
    std::shared_ptr<media::IAMTimelineObj> clip;
    std::shared_ptr<media::IAMTimelineSrc> clipInterface;
};

struct CutTimeline {
    std::shared_ptr<media::IAMTimeline> timeline;
    CutGroup video;
    CutGroup audio;

    // Empties every reference, the timeline last.
    void Release();
};

// Both clips play `start` to `stop` of `mediaFile` (seconds from the file's
// first frame) at 0 to `stop` - `start` on the timeline; the video group
// takes its output format from its clip. Throws CutError when a media
// object cannot be made or the file cannot be read, holding nothing then.
CutTimeline BuildCutTimeline(const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop);

} // namespace cut
