#pragma once
// Memory for buffers of megabytes (pictures, the output's blocks), in
// transparent huge pages where the kernel offers them: a fault for every
// 4 KiB of them, and pinning every 4 KiB for direct I/O, cost a cut more
// than its copies, most of all in a virtual machine. Internal to the media
// layer.

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace media::av {

struct FreeDeleter { void operator()(std::uint8_t* p) const { std::free(p); } };
using LargeBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;
// Null when out of memory.
LargeBuffer AllocateLarge(std::size_t size);
// The same as an FFmpeg buffer, for av_buffer_pool_init.
AVBufferRef* AllocateLargeBuffer(std::size_t size);

} // namespace media::av
