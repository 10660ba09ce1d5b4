#pragma once
// Finds the frame on display at a given time in one video stream of an open
// file. Internal to the media layer.

#include "av_common.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace media::av {

class FrameGrabber {
public:
    // `input` and `interrupter` must outlive the grabber. Throws MediaError
    // when the stream has no usable decoder.
    FrameGrabber(AVFormatContext* input, int stream, Interrupter& interrupter, const std::filesystem::path& file);

    int Stream() const { return stream_->index; }

    // The frame on display at `target` (in the stream's time base): the last
    // one starting at or before it; the first frame when `target` precedes
    // them all; the last one when `target` is past them all. Null when
    // nothing can be decoded before the deadline. Valid until the next call.
    const AVFrame* FrameAt(std::int64_t target);

private:
    // A frame and the time span it stays on display.
    struct Shown {
        FramePtr frame;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    bool ForwardIsCheaper(std::int64_t target) const;
    bool SeekBefore(std::int64_t target);
    void Restart(std::int64_t at);
    bool DecodeNext(std::int64_t target, bool probing = false);
    bool Hidden(const AVPacket* packet, std::int64_t target) const;
    bool ReadPacket();
    std::int64_t FrameTime(const AVFrame* frame);
    void Remember(const FramePtr& frame, std::int64_t start, std::int64_t end);

    AVFormatContext* input_;
    AVStream* stream_;
    Interrupter& interrupter_;
    CodecContextPtr decoder_;
    PacketPtr packet_;
    std::int64_t oneSecond_;      // in the stream's time base
    std::int64_t frameDuration_;  // for frames that come without a time
    std::int64_t end_;            // where the stream's last frame ends, when known
    bool trustIndex_;             // the file's own keyframe index, read with its header

    // The decoding position: `current_` is the last frame that started at or
    // before the previous target, `next_` the one decoded after it (absent
    // once the stream is exhausted).
    FramePtr current_ = MakeFrame();
    FramePtr next_ = MakeFrame();
    bool haveCurrent_ = false;
    bool haveNext_ = false;
    bool positioned_ = false;
    std::int64_t currentTime_ = 0;
    std::int64_t nextTime_ = 0;
    std::int64_t lastTime_ = AV_NOPTS_VALUE;
    std::int64_t skippedUntil_ = AV_NOPTS_VALUE;  // end of the last frame left undecoded
    // Decoding times of the last keyframe and the last packet read since
    // the last seek.
    std::int64_t keyframeRead_ = AV_NOPTS_VALUE;
    std::int64_t packetRead_ = AV_NOPTS_VALUE;
    bool keyframesFlagged_ = false;  // the stream marks its keyframes at all

    // The last two answers: previews ask for the same two times in turn.
    std::array<Shown, 2> recent_;
    std::size_t oldest_ = 0;
};

} // namespace media::av
