#include "FrameGrabber.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace media::av {

namespace {

// Containers whose index lists their keyframes, read from the file itself.
// Others build it as they go, and those that seek by searching timestamps
// (MPEG program and transport streams) enter every place they probed as a
// keyframe.
bool HasKeyframeIndex(const AVInputFormat* format) {
    const std::string_view names = format->name;
    for (std::string_view indexed : {"avi", "mov", "matroska", "asf", "nut"})
        if (names.substr(0, names.find(',')) == indexed) return true;
    return false;
}

} // namespace

FrameGrabber::FrameGrabber(AVFormatContext* input, int stream, Interrupter& interrupter,
                           const std::filesystem::path& file, bool atStart)
    : cursor_(input, stream, file, atStart, DecoderThreads::One),
      interrupter_(interrupter),
      oneSecond_(std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 1}, input->streams[stream]->time_base))),
      trustIndex_(HasKeyframeIndex(input->iformat)) {
    const AVStream* s = input->streams[stream];
    const AVRational rate = av_guess_frame_rate(input, input->streams[stream], nullptr);
    frameTime_ = rate.num > 0 && rate.den > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), s->time_base))
                                              : std::max<std::int64_t>(1, oneSecond_ / 25);
    end_ = s->duration > 0 ? (s->start_time != AV_NOPTS_VALUE ? s->start_time : 0) + s->duration
                           : std::numeric_limits<std::int64_t>::min();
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
    if (!positioned_ || !haveCurrent_ || !haveNext_ || nextTime_ > target || !ForwardIsCheaper(target)) return false;
    interrupter_.Arm(kIoBudget);
    try {
        Advance(target);
    } catch (const MediaError&) {
        positioned_ = false;
        return false;
    }
    return true;
}

const AVFrame* FrameGrabber::Step(std::int64_t target) {
    const bool forward = positioned_ && haveCurrent_ && currentTime_ <= target && ForwardIsCheaper(target);
    if (!forward) {
        positioned_ = false;
        haveCurrent_ = false;
        hidden_.clear();
        longestRun_ = std::max(longestRun_, cursor_.KeyframeRun());
        cursor_.UseThreads(ThreadsFor(target));
        haveNext_ = cursor_.Position(target, next_.get(), nextTime_,
                                     [this, target](const AVPacket& packet) { return Hidden(packet, target); });
        positioned_ = true;
    }
    while (haveNext_ && nextTime_ <= target) Advance(target);
    if (!haveCurrent_) return haveNext_ ? next_.get() : nullptr;
    Remember(current_, currentTime_, haveNext_ ? nextTime_ : std::numeric_limits<std::int64_t>::max());
    return current_.get();
}

// One thread decodes a few frames soonest; frame threads win on a long run
// from the keyframe, where their start-up delay of a frame per thread is
// small against the run. The run is the index's where the file has one,
// otherwise the longest seen from a keyframe so far.
DecoderThreads FrameGrabber::ThreadsFor(std::int64_t target) const {
    constexpr std::int64_t kFewFrames = 24;
    std::int64_t run = longestRun_;
    if (trustIndex_) {
        AVStream* stream = const_cast<AVStream*>(cursor_.Stream());
        const int before = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
        if (before >= 0) run = target - avformat_index_get_entry(stream, before)->timestamp;
    }
    return run / frameTime_ > kFewFrames ? DecoderThreads::PerCore : DecoderThreads::One;
}

// The next frame becomes the current one, and the one after it is decoded.
void FrameGrabber::Advance(std::int64_t target) {
    std::swap(current_, next_);
    currentTime_ = nextTime_;
    haveCurrent_ = true;
    haveNext_ = cursor_.Next(next_.get(), nextTime_,
                             [this, target](const AVPacket& packet) { return Hidden(packet, target); });
    if (haveNext_) Passed();
}

// Going on from where the last grab stopped beats seeking only while no
// keyframe lies between there and the target. Without an index to say so,
// a GOP is taken to be at least as long as the run without a keyframe read
// so far, and at least a second.
bool FrameGrabber::ForwardIsCheaper(std::int64_t target) const {
    if (!haveNext_ || target < nextTime_) return true;
    const AVStream* stream = cursor_.Stream();
    if (trustIndex_) {
        const int before = av_index_search_timestamp(const_cast<AVStream*>(stream), target, AVSEEK_FLAG_BACKWARD);
        if (before >= 0) return avformat_index_get_entry(const_cast<AVStream*>(stream), before)->timestamp <= currentTime_;
    }
    return target - currentTime_ <= std::max(oneSecond_, cursor_.KeyframeRun());
}

// Whether the packet's picture leaves the screen before `target`, while
// another frame of the stream is on display there. Its frame need not be
// decoded unless others refer to it: the decoder then skips B-frames and
// other non-reference pictures, most of a long GOP's decoding.
StreamCursor::Use FrameGrabber::Hidden(const AVPacket& packet, std::int64_t target) {
    const bool hidden = packet.pts != AV_NOPTS_VALUE && packet.duration > 0 && packet.pts + packet.duration < target &&
                        target < end_ &&
                        !(passed_ && cursor_.TicksAt(double(FirstSecondFrom(packet.pts))) < packet.pts + packet.duration);
    if (!hidden) return StreamCursor::Use::Decode;
    hidden_.insert(packet.pts);
    return StreamCursor::Use::ReferencesOnly;
}

// The whole seconds on display from current_ until next_, up to the first
// picture between them that may have been left out.
void FrameGrabber::Passed() {
    if (!passed_) return;
    const auto skipped = hidden_.upper_bound(currentTime_);
    const std::int64_t until = skipped != hidden_.end() ? std::min(nextTime_, *skipped) : nextTime_;
    for (std::int64_t second = FirstSecondFrom(currentTime_); cursor_.TicksAt(double(second)) < until; ++second)
        passed_(second, current_.get());
}

// The first whole second that starts at or after `ticks`.
std::int64_t FrameGrabber::FirstSecondFrom(std::int64_t ticks) const {
    const AVRational base = cursor_.TimeBase();
    std::int64_t second =
        std::max<std::int64_t>(0, av_rescale_rnd(ticks - cursor_.Origin(), base.num, base.den, AV_ROUND_DOWN));
    while (cursor_.TicksAt(double(second)) < ticks) ++second;
    while (second > 0 && cursor_.TicksAt(double(second - 1)) >= ticks) --second;
    return second;
}

void FrameGrabber::Remember(const FramePtr& frame, std::int64_t start, std::int64_t end) {
    Shown& slot = recent_[oldest_];
    oldest_ = (oldest_ + 1) % recent_.size();
    if (!slot.frame) slot.frame = MakeFrame();
    av_frame_unref(slot.frame.get());
    if (av_frame_ref(slot.frame.get(), frame.get()) < 0) {
        slot.frame.reset();
        return;
    }
    slot.start = start;
    slot.end = end;
}

} // namespace media::av
