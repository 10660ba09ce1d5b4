#include "av_memory.h"

#include <algorithm>
#include <sys/mman.h>

namespace media::av {

LargeBuffer AllocateLarge(std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage;
    LargeBuffer buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded)));
    // Only a hint: without huge pages the memory is as good.
    if (buffer) madvise(buffer.get(), rounded, MADV_HUGEPAGE);
    return buffer;
}

AVBufferRef* AllocateLargeBuffer(std::size_t size) {
    LargeBuffer buffer = AllocateLarge(size);
    if (!buffer) return nullptr;
    AVBufferRef* ref = av_buffer_create(
        buffer.get(), size, [](void*, std::uint8_t* data) { FreeDeleter()(data); }, nullptr, 0);
    if (ref) buffer.release();  // now the FFmpeg buffer's
    return ref;
}

} // namespace media::av
