/*
 * Keeps two decoded frames, the one shown and the next, so the shown frame's end is the next one's
 * start; Restart only primes the next, and At advances with Step, which swaps the two.
 */
#include "DisplaySchedule.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace media::av {

bool DisplaySchedule::Restart(const Decode& first) {
    number_ = -1;
    haveNext_ = false;
    av_frame_unref(next_.get());
    haveNext_ = first(next_.get(), nextStart_);
    return haveNext_;
}

DisplaySchedule::Shown DisplaySchedule::At(std::int64_t target, const Decode& next, const Passed& passed) {
    while (Due(target)) Step(next, passed);
    // After a restart nothing is shown, so the first frame is shown even when target precedes it.
    if (!Showing() && haveNext_) Step(next, passed);
    if (!Showing()) return {};
    Shown shown = Current();
    if (!haveNext_ && target >= shown.end) {
        shown.held = true;
        shown.start = shown.end;
        shown.end = std::numeric_limits<std::int64_t>::max();
    }
    return shown;
}

DisplaySchedule::Shown DisplaySchedule::Current() const {
    std::int64_t end = nextStart_;
    if (!haveNext_) {
        const std::int64_t lasts = current_->pkt_duration > 0 ? current_->pkt_duration : lastFrameTicks_;
        // E.g. start 3000, no packet duration, lastFrameTicks 1001: end 4001; the floor of 1 keeps
        // end after start.
        end = currentStart_ + std::max<std::int64_t>(lasts, 1);
    }
    return {current_.get(), currentStart_, end, number_, false};
}

void DisplaySchedule::Step(const Decode& next, const Passed& passed) {
    std::swap(current_, next_);
    currentStart_ = nextStart_;
    ++number_;
    av_frame_unref(next_.get());
    std::int64_t time = 0;
    haveNext_ = next(next_.get(), time);
    if (!haveNext_) return;
    nextStart_ = std::max(currentStart_, time);
    if (passed) passed(Current());
}

} // namespace media::av
