#include "FrameGrabber.h"

#include <algorithm>
#include <limits>

namespace media::av {

FrameGrabber::FrameGrabber(AVFormatContext* input, int stream, Interrupter& interrupter,
                           const std::filesystem::path& file, bool atStart)
    : cursor_(input, stream, file, atStart, DecoderThreads::One),
      interrupter_(interrupter),
      schedule_(cursor_.Clock().OneFrame()) {
    const AVStream* s = input->streams[stream];
    end_ = s->duration > 0 ? StartOrZero(s->start_time) + s->duration : std::numeric_limits<std::int64_t>::min();
}

const AVFrame* FrameGrabber::FrameAt(std::int64_t target) {
    for (const Shown& shown : recent_)
        if (shown.frame && shown.start <= target && target < shown.end) return shown.frame.get();
    interrupter_.Arm(kIoBudget);
    try {
        return Step(target);
    } catch (const MediaError&) {
        // Unreadable or out of time: no picture, and the next grab seeks.
        positioned_ = false;
        return nullptr;
    }
}

bool FrameGrabber::StepTowards(std::int64_t target) {
    if (!positioned_ || !schedule_.Showing() || !schedule_.Due(target) || !ForwardIsCheaper(target)) return false;
    interrupter_.Arm(kIoBudget);
    try {
        schedule_.Step(Decoder(target), Passer());
    } catch (const MediaError&) {
        positioned_ = false;
        return false;
    }
    return true;
}

const AVFrame* FrameGrabber::Step(std::int64_t target) {
    const bool forward =
        positioned_ && schedule_.Showing() && schedule_.Current().start <= target && ForwardIsCheaper(target);
    if (!forward) {
        positioned_ = false;
        hidden_.clear();
        longestRun_ = std::max(longestRun_, cursor_.Keyframes().Run());
        cursor_.UseThreads(ThreadsFor(target));
        schedule_.Restart([this, target](AVFrame* frame, std::int64_t& time) {
            return cursor_.Position(target, frame, time,
                                    [this, target](const AVPacket& packet) { return Hidden(packet, target); });
        });
        positioned_ = true;
    }
    const DisplaySchedule::Shown shown = schedule_.At(target, Decoder(target), Passer());
    if (shown.frame && shown.start <= target) Remember(shown);
    return shown.frame;
}

// Decodes on towards `target`.
DisplaySchedule::Decode FrameGrabber::Decoder(std::int64_t target) {
    return [this, target](AVFrame* frame, std::int64_t& time) {
        return cursor_.Next(frame, time, [this, target](const AVPacket& packet) { return Hidden(packet, target); });
    };
}

DisplaySchedule::Passed FrameGrabber::Passer() {
    return [this](const DisplaySchedule::Shown& shown) { Passed(shown); };
}

// One thread decodes a few frames soonest; frame threads win on a long run
// from the keyframe, where their start-up delay of a frame per thread is
// small against the run. The run is the index's where the file has one,
// otherwise the longest seen from a keyframe so far.
DecoderThreads FrameGrabber::ThreadsFor(std::int64_t target) const {
    constexpr std::int64_t kFewFrames = 24;
    std::int64_t run = longestRun_;
    const KeyframeMap& keyframes = cursor_.Keyframes();
    if (keyframes.Complete()) {
        if (const std::optional<Keyframe> before = keyframes.AtOrBefore(target)) run = target - before->time;
    }
    return run / cursor_.Clock().OneFrame() > kFewFrames ? DecoderThreads::PerCore : DecoderThreads::One;
}

// Going on from where the last grab stopped beats seeking only while no
// keyframe lies between there and the target. Without an index to say so,
// a GOP is taken to be at least as long as the run without a keyframe read
// so far, and at least a second.
bool FrameGrabber::ForwardIsCheaper(std::int64_t target) const {
    if (!schedule_.Due(target)) return true;
    const std::int64_t current = schedule_.Current().start;
    const KeyframeMap& keyframes = cursor_.Keyframes();
    if (keyframes.Complete()) {
        if (const std::optional<Keyframe> before = keyframes.AtOrBefore(target)) return before->time <= current;
    }
    return target - current <= std::max(cursor_.Clock().OneSecond(), keyframes.Run());
}
// Whether the packet's picture leaves the screen before `target`, while
// another frame of the stream is on display there. Its frame need not be
// decoded unless others refer to it: the decoder then skips B-frames and
// other non-reference pictures, most of a long GOP's decoding.
StreamCursor::Use FrameGrabber::Hidden(const AVPacket& packet, std::int64_t target) {
    const bool hidden = packet.pts != AV_NOPTS_VALUE && packet.duration > 0 && packet.pts + packet.duration < target &&
                        target < end_ &&
                        !(passed_ &&
                          cursor_.Clock().ToTicks(double(FirstSecondFrom(packet.pts))) < packet.pts + packet.duration);
    if (!hidden) return StreamCursor::Use::Decode;
    hidden_.insert(packet.pts);
    return StreamCursor::Use::ReferencesOnly;
}

// The whole seconds on display while `shown` is, up to the first picture
// after it that may have been left out.
void FrameGrabber::Passed(const DisplaySchedule::Shown& shown) {
    if (!passed_) return;
    const auto skipped = hidden_.upper_bound(shown.start);
    const std::int64_t until = skipped != hidden_.end() ? std::min(shown.end, *skipped) : shown.end;
    const StreamClock& clock = cursor_.Clock();
    for (std::int64_t second = FirstSecondFrom(shown.start); clock.ToTicks(double(second)) < until; ++second)
        passed_(second, shown.frame);
}

// The first whole second that starts at or after `ticks`.
std::int64_t FrameGrabber::FirstSecondFrom(std::int64_t ticks) const {
    const StreamClock& clock = cursor_.Clock();
    std::int64_t second = std::max<std::int64_t>(0, clock.WholeSeconds(ticks));
    while (clock.ToTicks(double(second)) < ticks) ++second;
    while (second > 0 && clock.ToTicks(double(second - 1)) >= ticks) --second;
    return second;
}

void FrameGrabber::Remember(const DisplaySchedule::Shown& shown) {
    Shown& slot = recent_[oldest_];
    oldest_ = (oldest_ + 1) % recent_.size();
    if (!slot.frame) slot.frame = MakeFrame();
    av_frame_unref(slot.frame.get());
    if (av_frame_ref(slot.frame.get(), shown.frame) < 0) {
        slot.frame.reset();
        return;
    }
    slot.start = shown.start;
    slot.end = shown.end;
}

} // namespace media::av
