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
    : cursor_(input, stream, file, atStart),
      interrupter_(interrupter),
      oneSecond_(std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 1}, input->streams[stream]->time_base))),
      trustIndex_(HasKeyframeIndex(input->iformat)) {
    const AVStream* s = input->streams[stream];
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

const AVFrame* FrameGrabber::Step(std::int64_t target) {
    const StreamCursor::PacketHook hidden = [this, target](const AVPacket& packet) { return Hidden(packet, target); };
    const bool forward = positioned_ && haveCurrent_ && currentTime_ <= target && ForwardIsCheaper(target);
    if (!forward) {
        positioned_ = false;
        haveCurrent_ = false;
        haveNext_ = cursor_.Position(target, next_.get(), nextTime_, hidden);
        positioned_ = true;
    }
    while (haveNext_ && nextTime_ <= target) {
        std::swap(current_, next_);
        currentTime_ = nextTime_;
        haveCurrent_ = true;
        haveNext_ = cursor_.Next(next_.get(), nextTime_, hidden);
    }
    if (!haveCurrent_) return haveNext_ ? next_.get() : nullptr;
    Remember(current_, currentTime_, haveNext_ ? nextTime_ : std::numeric_limits<std::int64_t>::max());
    return current_.get();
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
StreamCursor::Use FrameGrabber::Hidden(const AVPacket& packet, std::int64_t target) const {
    const bool hidden = packet.pts != AV_NOPTS_VALUE && packet.duration > 0 && packet.pts + packet.duration < target &&
                        target < end_;
    return hidden ? StreamCursor::Use::ReferencesOnly : StreamCursor::Use::Decode;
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
