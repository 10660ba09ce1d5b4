#pragma once
// The frame on display at a time: the last decoded frame that has started
// by then, by the frames' own times, for the previews and the cuts alike.
// Internal to the media layer.

#include "av_owners.h"

#include <cstdint>
#include <functional>

namespace media::av {

class DisplaySchedule {
public:
    // Decodes the next frame into `frame` with its time; false at the end.
    using Decode = std::function<bool(AVFrame* frame, std::int64_t& time)>;

    // A frame and when it is on display, in the frames' ticks: from `start`
    // until `end`, where the next frame starts or the stream's last frame
    // ends. `number` counts the frames shown since the last restart, from 0.
    // `held`: the stream's last frame held past its end, which is then
    // `start`, with `end` as late as can be.
    struct Shown {
        const AVFrame* frame = nullptr;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t number = -1;
        bool held = false;
    };
    // Told of each frame shown on the way, once the one after it is decoded.
    using Passed = std::function<void(const Shown& shown)>;

    // `lastFrameTicks`: how long the stream's last frame stays on display
    // where its packet does not say.
    explicit DisplaySchedule(std::int64_t lastFrameTicks) : lastFrameTicks_(lastFrameTicks) {}

    // Starts over from the frame `first` decodes; false when there is none.
    bool Restart(const Decode& first);

    // The frame on display at `target`, decoding on with `next` as far as
    // needed; the first frame when `target` precedes it, the last one when
    // `target` is past them all. Frames are only ever shown forwards: one
    // whose time lies before the frame shown follows it at once. No frame
    // when the restart found none. Valid until the next call.
    Shown At(std::int64_t target, const Decode& next, const Passed& passed = {});

    // Whether a frame is shown, and which: valid while Showing().
    bool Showing() const { return number_ >= 0; }
    Shown Current() const;
    // Whether the frame after the one shown has started by `target`.
    bool Due(std::int64_t target) const { return haveNext_ && nextStart_ <= target; }
    // Shows the next frame and decodes the one after it.
    void Step(const Decode& next, const Passed& passed = {});

private:
    std::int64_t lastFrameTicks_;
    FramePtr current_ = MakeFrame();
    FramePtr next_ = MakeFrame();
    std::int64_t number_ = -1;
    std::int64_t currentStart_ = 0;
    bool haveNext_ = false;
    std::int64_t nextStart_ = 0;
};

} // namespace media::av
