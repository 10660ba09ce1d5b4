#pragma once
// What the writer is told of each stream before anything streams: enough to
// write the file's header and to set up the stream's encoder, so that the
// writer never asks the threads that produce the packets. Internal to the
// media layer.

#include "av_owners.h"

#include <optional>
#include <string>
#include <vector>

namespace media {

// How a raw stream is encoded on the writer's thread.
struct EncoderSettings {
    std::string encoder;  // FFmpeg's name for it: "ffv1", "libx264", "flac", "aac", "pcm_s24le"
    // libx264's preset and quality.
    std::string x264Preset;
    int crf = -1;
    // FFV1's slices, coded on slice threads; 0 threads is one per core.
    int ffv1Slices = 0;
    int threads = 0;
    // AAC's bits a second.
    std::int64_t bitRate = 0;
};

struct StreamDescription {
    // The stream as its packets come: codec, sizes or sample format, colour
    // and pixel aspect, and extradata for packets copied from a source.
    av::CodecParametersPtr parameters = av::MakeCodecParameters();
    AVRational timeBase{1, 1};  // of the packets' times
    // Pictures a second as the source says (its nominal rate, also where the
    // frames keep their own, varying times); none for sound.
    AVRational frameRate{0, 1};
    // The source file's own title and creation time, where it has them.
    std::optional<std::string> title;
    std::optional<std::string> creationTime;
    // The display matrix a player turns the pictures by (36 bytes), for
    // pictures copied as the source stores them; empty for upright ones.
    std::vector<std::uint8_t> displayMatrix;
    // Empty for a stream written as it comes.
    std::optional<EncoderSettings> encoder;

    bool IsVideo() const { return parameters->codec_type == AVMEDIA_TYPE_VIDEO; }
    // Packets of decoded pictures, each a whole frame of pixels.
    bool IsRawVideo() const { return IsVideo() && parameters->codec_id == AV_CODEC_ID_RAWVIDEO; }
};

} // namespace media
