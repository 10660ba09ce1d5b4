#pragma once
// Opening a stream's decoder, with a cap on the picture size. Internal to
// the media layer.

#include "av_owners.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace media::av {

// Decoder threads: one per core for throughput (frame threading where the
// codec has it), or a single one for the latency of one picture, which
// frame threads only add to.
enum class DecoderThreads { PerCore, One };

// Opens a decoder for `stream` with a cap on the picture size. Throws
// MediaError naming the file.
CodecContextPtr OpenDecoder(const AVStream* stream, const std::filesystem::path& file,
                            DecoderThreads threads = DecoderThreads::PerCore);

// Largest decoded picture accepted, in pixels (8K and 4096 x 4096 fit).
inline constexpr std::int64_t kMaxPixels = 8192LL * 4608LL;

// Throws MediaError "<what> <file>: the picture is too large" when
// `stream` declares a picture of more than kMaxPixels.
void CheckPictureSize(const AVStream* stream, const std::string& what, const std::filesystem::path& file);

} // namespace media::av
