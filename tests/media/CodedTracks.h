#pragma once
// A video track's coded pictures read from a file, made by one of
// libavcodec's encoders, and decoded back, for the tests of the bitstream
// tools: what a decoder makes of packets that were split, renumbered or
// joined, against what it makes of them as they were.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace coded {

using Bytes = std::vector<std::uint8_t>;

// A video track's record (or extradata) and packets in decoding order, with
// their key flags and presentation times.
struct Track {
    Bytes extradata;
    std::vector<Bytes> packets;
    std::vector<bool> key;
    std::vector<std::int64_t> pts;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

Track ReadTrack(const std::filesystem::path& file);

inline constexpr int kWidth = 64;
inline constexpr int kHeight = 48;

// `frames` pictures of kWidth x kHeight in `format` from the encoder named
// `encoder` (libx264, libx265), with its private options `options` ("key"
// to value pairs), its parameter sets in the extradata when `globalHeader`
// asks for them, else in-band. Every packet is Annex B.
Track Encode(const char* encoder, AVPixelFormat format, int frames, bool globalHeader,
             const std::vector<std::pair<std::string, std::string>>& options);

// The MD5 of each frame `packets` decode to through `extradata`, in output
// order. Fails the test where a packet is refused, a frame is flagged
// damaged or the decoder reports an error.
std::vector<std::string> DecodedFrames(AVCodecID codec, const Bytes& extradata, const std::vector<Bytes>& packets);

} // namespace coded
