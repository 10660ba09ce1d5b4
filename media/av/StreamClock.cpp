/*
 * Builds stream clocks and converts between seconds and stream ticks through whole microseconds,
 * counting from the clock's origin.
 */
#include "StreamClock.h"

#include "av_open.h"

#include <algorithm>
#include <cmath>

namespace media::av {

namespace {

std::int64_t Microseconds(REFTIME seconds) { return std::llround(seconds * AV_TIME_BASE); }

std::int64_t SecondTicks(AVRational timeBase) {
    // One second in ticks, never below 1: a time base of 1/90000 gives 90000.
    return std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 1}, timeBase));
}

std::int64_t FrameTicks(const AVFormatContext* input, const AVStream* stream) {
    const AVRational rate =
        av_guess_frame_rate(const_cast<AVFormatContext*>(input), const_cast<AVStream*>(stream), nullptr);
    // A guessed frame rate gives one frame's ticks, so 25 fps at 1/90000 gives 3600. Without a
    // rate, a 25th of a second is used.
    const std::int64_t ticks = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base)
                                                            : SecondTicks(stream->time_base) / 25;
    return std::max<std::int64_t>(1, ticks);
}

} // namespace

StreamClock::StreamClock(AVRational timeBase, std::int64_t origin, std::int64_t oneFrame)
    : timeBase_(timeBase),
      origin_(origin),
      oneSecond_(SecondTicks(timeBase)),
      oneFrame_(oneFrame) {}

StreamClock::StreamClock(const AVFormatContext* input, const AVStream* stream)
    : StreamClock(stream->time_base, av_rescale_q(MediaOrigin(input), AV_TIME_BASE_Q, stream->time_base),
                  FrameTicks(input, stream)) {}

// The time base is the rate's inverse, so at 48000/1 each tick is one sample, and the origin is 0.
StreamClock StreamClock::Counting(AVRational rate) { return StreamClock(av_inv_q(rate), 0, 1); }

std::int64_t StreamClock::ToTicks(REFTIME seconds, std::int64_t count, AVRational unit) const {
    // A unit without a positive denominator counts as zero, so `count` adds nothing.
    if (unit.den <= 0) unit = {0, 1};
    // (microseconds / 10^6 + count * unit) / time base, over one denominator.
    const AVRational base = timeBase_;
    const std::int64_t sum = Microseconds(seconds) * unit.den + count * unit.num * std::int64_t{AV_TIME_BASE};
    // Example: 1.5 s at 1/1000 with origin 0 gives a sum of 1500000; times 1000 over 1000000 gives
    // 1500.
    return origin_ + av_rescale_rnd(sum, base.den, std::int64_t{AV_TIME_BASE} * unit.den * base.num, AV_ROUND_DOWN);
}

std::int64_t StreamClock::NearestTicks(REFTIME seconds) const {
    return origin_ + av_rescale_rnd(Microseconds(seconds), timeBase_.den, std::int64_t{AV_TIME_BASE} * timeBase_.num,
                                    AV_ROUND_NEAR_INF);
}

std::int64_t StreamClock::WholeSeconds(std::int64_t ticks) const {
    // Ticks before time 0 round toward minus infinity.
    return av_rescale_rnd(ticks - origin_, timeBase_.num, timeBase_.den, AV_ROUND_DOWN);
}

} // namespace media::av
