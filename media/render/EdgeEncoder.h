#pragma once
// libx264 or libx265, as the source is H.264 or HEVC, set up to encode a
// smart cut's edges so that its pictures stand in one track beside the
// source's own: the source's profile, level, pixel format, colours, pixel
// aspect and frame rate, B-frames to the source's reorder depth, and what
// the codec's part of the chain asks of the parameter sets (libx264 takes
// their id; libx265's are renumbered in its output). Opened on the
// caller's thread, so that its parameter sets are known for the track's
// record before any picture is encoded. Internal to the render engine.

#include "NalUnits.h"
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
// The same for libx265 and an HEVC general_profile_idc: Main and Main 10.
std::optional<std::string> X265ProfileFor(int profile);

class EdgeEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // For pictures of `source`, timed in whole frames of `frameRate`,
    // with `codecParams` added to the encoder's own parameters, B-frames as
    // deep as `reorderDepth` (0, 1, or 2 and more for a pyramid). Throws
    // MediaError naming `file`.
    EdgeEncoder(const AVStream* source, AVRational frameRate, const std::string& codecParams,
                std::int64_t reorderDepth, const std::filesystem::path& file);

    // The encoder's global header: its parameter sets in Annex B form.
    av::NalSpan Header() const { return {codec_->extradata, static_cast<std::size_t>(codec_->extradata_size)}; }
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
    std::int64_t askedDepth_ = 0;  // of the B-frames it was set to
    std::filesystem::path file_;
};

} // namespace media
