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
                           const std::filesystem::path& file)
    : input_(input),
      stream_(input->streams[stream]),
      interrupter_(interrupter),
      decoder_(OpenDecoder(stream_, file)),
      packet_(MakePacket()),
      oneSecond_(std::max<std::int64_t>(1, av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, stream_->time_base))) {
    const AVRational rate = av_guess_frame_rate(input_, stream_, nullptr);
    trustIndex_ = HasKeyframeIndex(input_->iformat);
    end_ = stream_->duration > 0 ? (stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0) + stream_->duration
                                 : std::numeric_limits<std::int64_t>::min();
    frameDuration_ = rate.num > 0 && rate.den > 0
                         ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream_->time_base))
                         : std::max<std::int64_t>(1, oneSecond_ / 25);
    // Only this stream is read from now on; the demuxer can skip the rest.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        input_->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

const AVFrame* FrameGrabber::FrameAt(std::int64_t target) {
    for (const Shown& shown : recent_)
        if (shown.frame && shown.start <= target && target < shown.end) return shown.frame.get();

    interrupter_.Arm(kIoBudget);
    const bool forward = positioned_ && haveCurrent_ && currentTime_ <= target && ForwardIsCheaper(target);
    if (!forward && !SeekBefore(target)) return nullptr;
    while (haveNext_ && nextTime_ <= target) {
        std::swap(current_, next_);
        currentTime_ = nextTime_;
        haveCurrent_ = true;
        haveNext_ = DecodeNext(target);
        if (interrupter_.Expired()) {
            positioned_ = false;
            return nullptr;
        }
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
    if (trustIndex_) {
        const int before = av_index_search_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
        if (before >= 0) return avformat_index_get_entry(stream_, before)->timestamp <= currentTime_;
    }
    const std::int64_t run = keyframeRead_ != AV_NOPTS_VALUE ? packetRead_ - keyframeRead_ : 0;
    return target - currentTime_ <= std::max(oneSecond_, run);
}

// Seeking lands on a keyframe at or before the target by the demuxer's
// reckoning, which is not always where the frame on display can be decoded
// from: MPEG program and transport streams seek by time alone, keyframe or
// not, and the leading B-frames of an open GOP cannot be decoded after a
// seek. So the first frame decoded must not start after the
// target; otherwise seek earlier, twice as far each time, down to a second
// before the stream's start (its first keyframe may be decoded that early).
bool FrameGrabber::SeekBefore(std::int64_t target) {
    const std::int64_t start = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    std::int64_t at = target;
    for (std::int64_t step = oneSecond_;; step *= 2) {
        Restart(at);
        haveNext_ = DecodeNext(target, at >= start);
        if (interrupter_.Expired()) return false;
        if ((haveNext_ && nextTime_ <= target) || at < start) break;
        at = std::max(start - oneSecond_, target - step);
    }
    positioned_ = true;
    return true;
}

void FrameGrabber::Restart(std::int64_t at) {
    if (av_seek_frame(input_, stream_->index, at, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(input_, stream_->index, std::numeric_limits<std::int64_t>::min(), at,
                           std::numeric_limits<std::int64_t>::max(), 0);
    avcodec_flush_buffers(decoder_.get());
    haveCurrent_ = false;
    haveNext_ = false;
    positioned_ = false;
    lastTime_ = AV_NOPTS_VALUE;
    skippedUntil_ = AV_NOPTS_VALUE;
    keyframeRead_ = AV_NOPTS_VALUE;
    packetRead_ = AV_NOPTS_VALUE;
}

// The next frame into next_; false at the end of the stream or the deadline.
// Probing right after a seek, it also gives up as soon as the packets pass
// `target` without a keyframe: nothing at or before the target can be
// decoded from there, and reading on to the next keyframe (a whole GOP, for
// demuxers that seek by time alone) would only be wasted. Streams that have
// not shown a keyframe flag yet may not set them at all, and are decoded on.
bool FrameGrabber::DecodeNext(std::int64_t target, bool probing) {
    bool keyframeSeen = false;
    while (!interrupter_.Expired()) {
        const int received = avcodec_receive_frame(decoder_.get(), next_.get());
        if (received >= 0) {
            nextTime_ = FrameTime(next_.get());
            return true;
        }
        if (received != AVERROR(EAGAIN)) return false;
        if (!ReadPacket()) {
            avcodec_send_packet(decoder_.get(), nullptr);  // a read error ends the stream here
            continue;
        }
        const std::int64_t time = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        if (time != AV_NOPTS_VALUE) {
            packetRead_ = time;
            if (packet_->flags & AV_PKT_FLAG_KEY) {
                keyframeRead_ = time;
                keyframeSeen = keyframeSeen || time <= target;
            }
            if (probing && keyframesFlagged_ && time > target && !keyframeSeen) return false;
            keyframesFlagged_ = keyframesFlagged_ || (packet_->flags & AV_PKT_FLAG_KEY);
        }
        const bool hidden = Hidden(packet_.get(), target);
        decoder_->skip_frame = hidden ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (hidden) skippedUntil_ = std::max(skippedUntil_, packet_->pts + packet_->duration);
        // A damaged packet is dropped and decoding goes on, as players do.
        avcodec_send_packet(decoder_.get(), packet_.get());
    }
    return false;
}

// Whether the packet's picture leaves the screen before `target`, while
// another frame of the stream is on display there. Its frame need not be
// decoded unless others refer to it: the decoder then skips B-frames and
// other non-reference pictures, most of a long GOP's decoding. Frame threads
// take skip_frame with each packet.
bool FrameGrabber::Hidden(const AVPacket* packet, std::int64_t target) const {
    return packet->pts != AV_NOPTS_VALUE && packet->duration > 0 && packet->pts + packet->duration < target &&
           target < end_;
}

bool FrameGrabber::ReadPacket() {
    for (;;) {
        av_packet_unref(packet_.get());
        if (av_read_frame(input_, packet_.get()) < 0) return false;
        if (packet_->stream_index == stream_->index) return true;
    }
}

// Files without presentation times (AVI among them) get them guessed from
// decoding times; a frame with neither follows the ones before it, decoded
// or skipped.
std::int64_t FrameGrabber::FrameTime(const AVFrame* frame) {
    std::int64_t time = frame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) {
        time = lastTime_ == AV_NOPTS_VALUE ? (stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0)
                                           : lastTime_ + (frame->pkt_duration > 0 ? frame->pkt_duration : frameDuration_);
        if (skippedUntil_ != AV_NOPTS_VALUE) time = std::max(time, skippedUntil_);  // it came after those
    }
    lastTime_ = time;
    return time;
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
