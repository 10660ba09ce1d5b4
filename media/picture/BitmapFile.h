#pragma once
// The 24-bit Windows bitmap files the detector leaves for the previews.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace media {

// Writes `width` x `height` pixels of BGR bytes (rows of `stride` bytes, top
// row first) as a bottom-up 24-bit BMP. The file is written under a
// temporary name beside `file` and renamed over it, so readers never see
// half a bitmap. Throws MediaError naming the file when it cannot be
// written, leaving nothing at `file`.
void WriteBitmapFile(const std::filesystem::path& file, int width, int height, const std::uint8_t* bgr,
                     std::ptrdiff_t stride);

} // namespace media
