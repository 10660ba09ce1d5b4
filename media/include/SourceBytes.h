#pragma once
// What a copy of a source's own pictures would take: the bytes of its
// compressed video in a span, as the file's index lists them.

#include "MediaTypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace media {

// The bytes of the played video stream's packets of `file` that start from
// `start` to before `stop` (seconds from the file's time 0), summed from the
// container's index where it lists every packet (MP4 and MOV do), else the
// stream's bit rate over the span (for Matroska, the file's less the other
// streams'). Empty when the file has no video or says neither. Opens the file for itself; throws MediaError when it cannot be
// read.
std::optional<std::uint64_t> SourceVideoBytes(const std::filesystem::path& file, REFTIME start, REFTIME stop);

} // namespace media
