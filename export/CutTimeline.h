#pragma once
// The marked segment of a media file as an editing timeline: a video group
// and an audio group, each with one track holding one clip of the segment,
// and as the cut asks a group more for each further sound track and for
// each subtitle track of the file.

#include "CutError.h"
#include "Timeline.h"

#include <filesystem>
#include <memory>
#include <vector>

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

// Which of the file's tracks the cut keeps beside its pictures: every sound
// track or the main one alone, and the subtitles or none.
struct CutTracks {
    bool allSound = true;
    bool subtitles = true;
};

struct CutTimeline {
    std::shared_ptr<media::IAMTimeline> timeline;
    CutGroup video;
    CutGroup audio;  // the file's main sound track
    // The file's further sound tracks and its subtitle tracks, in its order
    // (the clips' stream numbers), as far as `CutTracks` keeps them.
    std::vector<CutGroup> moreSound;
    std::vector<CutGroup> subtitles;

    // Empties every reference, the timeline last.
    void Release();
};

// Every clip plays `start` to `stop` of `mediaFile` (seconds from the file's
// first frame) at 0 to `stop` - `start` on the timeline; the video group
// takes its output format from its clip, and so does each further group,
// whose clip's stream is found so. Throws CutError when a media object
// cannot be made or the file cannot be read, holding nothing then.
CutTimeline BuildCutTimeline(const std::filesystem::path& mediaFile, media::REFTIME start, media::REFTIME stop,
                             CutTracks tracks = {});

} // namespace cut
