/*
 * Opens an FFmpeg decoder for one stream and guards it against oversized pictures. OpenDecoder
 * finds the decoder by the stream's codec id, copies the stream's parameters into a new context
 * and sets the packet time base and the pixel cap. It then rejects a declared picture that is too
 * large, picks the thread count and opens the decoder. CheckPictureSize also serves callers that
 * only need the size test.
 */
#include "av_decoder.h"

#include "MediaTypes.h"
#include "av_errors.h"

#include <algorithm>
#include <thread>

namespace media::av {

CodecContextPtr OpenDecoder(const AVStream* stream, const std::filesystem::path& file, DecoderThreads threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw MediaError("Cannot decode " + file.string() + ": no decoder for " +
                         avcodec_get_name(stream->codecpar->codec_id));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw MediaError("Out of memory");
    Check(avcodec_parameters_to_context(context.get(), stream->codecpar), "Cannot decode", file);
    // Packet timestamps arrive in the stream's time base, so the decoder is told that base to read
    // them.
    context->pkt_timebase = stream->time_base;
    context->max_pixels = kMaxPixels;
    CheckPictureSize(stream, "Cannot decode", file);
    // hardware_concurrency may report 0 when it cannot tell, so at least one core is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // PerCore is capped at 16 threads: 32 cores give 16 and 4 cores give 4, while One always gives
    // 1.
    context->thread_count = threads == DecoderThreads::One ? 1 : static_cast<int>(std::min(cores, 16u));
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Check(avcodec_open2(context.get(), codec, nullptr), "Cannot decode", file);
    return context;
}

void CheckPictureSize(const AVStream* stream, const std::string& what, const std::filesystem::path& file) {
    const AVCodecParameters* p = stream->codecpar;
    // A width or height of 0 or less is unknown and passes here, leaving max_pixels to catch it
    // while decoding. The product is taken in 64 bits: 8192 x 4608 = 37,748,736 is exactly
    // kMaxPixels and passes, while 8192 x 4609 throws.
    if (p->width > 0 && p->height > 0 && std::int64_t{p->width} * p->height > kMaxPixels)
        throw MediaError(what + " " + file.string() + ": the picture is too large (" + std::to_string(p->width) +
                         " x " + std::to_string(p->height) + ")");
}

} // namespace media::av
