#pragma once
// Times of a stream: the one place where seconds become ticks and back.
// Internal to the media layer.

#include "MediaTypes.h"
#include "av_owners.h"

#include <cstdint>

namespace media::av {

// A stream's ticks counted from its file's time 0 (MediaOrigin, taken once,
// when the clock is made: a start time FFmpeg learns only while reading must
// not move the grid of a cut under way). Seconds become ticks through whole
// microseconds, at the nearest: the marks are whole seconds or come from a
// slider, never finer, so a time such as 0.1 s names the same tick however
// the double that holds it was computed.
class StreamClock {
public:
    // The clock of `stream` of `input`, its time 0 the file's as it is now.
    StreamClock(const AVFormatContext* input, const AVStream* stream);
    // A clock counting `rate` per second from 0: output frames or samples.
    static StreamClock Counting(AVRational rate);

    AVRational TimeBase() const { return timeBase_; }
    std::int64_t Origin() const { return origin_; }        // time 0, in ticks
    std::int64_t OneSecond() const { return oneSecond_; }  // at least one tick
    // A frame's duration by the stream's frame rate, else a 25th of a
    // second; one tick on a counting clock. At least one tick.
    std::int64_t OneFrame() const { return oneFrame_; }

    // `seconds` and `count` times `unit` after time 0, in ticks, rounded
    // down: a frame starting after the time is not on display at it. The sum
    // is exact, so that output frame k of a cut (k frame times after its
    // start) lands in the tick it falls in.
    std::int64_t ToTicks(REFTIME seconds, std::int64_t count = 0, AVRational unit = {0, 1}) const;
    // `seconds` after time 0 at the nearest tick: the frames or samples a
    // length holds.
    std::int64_t NearestTicks(REFTIME seconds) const;
    // Whole seconds from time 0 to `ticks`, rounded down.
    std::int64_t WholeSeconds(std::int64_t ticks) const;

private:
    StreamClock(AVRational timeBase, std::int64_t origin, std::int64_t oneFrame);

    AVRational timeBase_;
    std::int64_t origin_;
    std::int64_t oneSecond_;
    std::int64_t oneFrame_;
};

} // namespace media::av
