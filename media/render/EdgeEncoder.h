#pragma once
// libx264 set up to encode a smart cut's edges so that its pictures stand
// in one track beside the source's own: the source's profile, level, pixel
// format, colours, pixel aspect and frame rate, B-frames to the source's
// reorder depth, and parameter sets under an id the source does not use.
// Opened on the caller's thread, so that its parameter sets are known for
// the track's record before any picture is encoded. Internal to the render
// engine.

#include "AvcParameterSets.h"
#include "av_owners.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace media {

// The profile libx264 is asked for to write pictures of `profile` (an
// H.264 profile_idc with FFmpeg's constraint flags); none for those it
// cannot write as that profile (Extended, 4:4:4, the intra-only ones).
std::optional<std::string> X264ProfileFor(int profile);

class EdgeEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // For pictures of `source`, timed in whole frames of `frameRate`,
    // with parameter sets under `setId`, B-frames as deep as `reorderDepth`
    // (0, 1, or 2 and more for a pyramid). Throws MediaError naming `file`.
    EdgeEncoder(const AVStream* source, AVRational frameRate, int setId, std::int64_t reorderDepth,
                const std::filesystem::path& file);

    // The encoder's parameter sets, as its global header gives them.
    const av::ParameterSets& Sets() const { return sets_; }
    // How many places its packets may come before their place on display.
    std::int64_t ReorderDepth() const;

    // Encodes `frame` as frame number `k`; the packets the encoder gives
    // back, in Annex B form timed in frames, go to `emit`.
    void Send(const AVFrame* frame, std::int64_t k, const Emit& emit);
    // Encodes what is left; the encoder takes nothing after it.
    void Drain(const Emit& emit);

private:
    av::CodecContextPtr codec_;
    av::FramePtr frame_ = av::MakeFrame();
    av::ParameterSets sets_;
    std::filesystem::path file_;
};

} // namespace media
