#pragma once
// Finds the frame on display at a given time in one video stream of an open
// file, fast for the previews' pattern of asking. Internal to the media
// layer.

#include "DisplaySchedule.h"
#include "StreamCursor.h"
#include "av_open.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>

namespace media::av {

class FrameGrabber {
public:
    // `input` and `interrupter` must outlive the grabber; `atStart` as for
    // StreamCursor. Throws MediaError when the stream has no usable decoder.
    FrameGrabber(AVFormatContext* input, int stream, Interrupter& interrupter, const std::filesystem::path& file,
                 bool atStart);

    int Stream() const { return cursor_.Stream()->index; }
    const StreamCursor& Cursor() const { return cursor_; }

    // The frame on display at `target` (in the stream's time base): the last
    // one starting at or before it; the first frame when `target` precedes
    // them all; the last one when `target` is past them all. Null when
    // nothing can be decoded before the deadline. Valid until the next call.
    const AVFrame* FrameAt(std::int64_t target);

    // Told, while decoding towards a target, of every whole second (from the
    // file's time 0) whose frame on display it passes, with that frame, valid
    // during the call. Pictures that span a whole second are then decoded
    // even where the target alone would not need them.
    using SecondPassed = std::function<void(std::int64_t second, const AVFrame* frame)>;
    void OnSecondPassed(SecondPassed listener) { passed_ = std::move(listener); }

    // Decodes one more frame on the way to `target`, as FrameAt would, for
    // decoding ahead while nobody asks. False, with nothing done, when the
    // frame on display there is reached, or only a seek would reach it.
    bool StepTowards(std::int64_t target);

private:
    // A frame and the time span it stays on display.
    struct Shown {
        FramePtr frame;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    const AVFrame* Step(std::int64_t target);
    DisplaySchedule::Decode Decoder(std::int64_t target);
    DisplaySchedule::Passed Passer();
    DecoderThreads ThreadsFor(std::int64_t target) const;
    bool ForwardIsCheaper(std::int64_t target) const;
    StreamCursor::Use Hidden(const AVPacket& packet, std::int64_t target);
    void Passed(const DisplaySchedule::Shown& shown);
    std::int64_t FirstSecondFrom(std::int64_t ticks) const;
    void Remember(const DisplaySchedule::Shown& shown);

    StreamCursor cursor_;
    Interrupter& interrupter_;
    std::int64_t end_;        // where the stream's last frame ends, when known
    std::int64_t longestRun_ = 0;  // from a keyframe, read since the first seek

    // The decoding position: the frame on display at the previous target,
    // and the one decoded after it.
    DisplaySchedule schedule_;
    bool positioned_ = false;

    SecondPassed passed_;
    // Times of the pictures since the last seek that the decoder was allowed
    // to leave out: one of them between two decoded frames is on display
    // after the earlier.
    std::set<std::int64_t> hidden_;

    // The last two answers: previews ask for the same two times in turn.
    std::array<Shown, 2> recent_;
    std::size_t oldest_ = 0;
};

} // namespace media::av
