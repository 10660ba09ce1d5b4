#include "av_decoder.h"

#include "MediaTypes.h"
#include "av_errors.h"
#include "av_memory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <mutex>
#include <thread>

namespace media::av {

namespace {

// The decoder's pictures in large buffers, all planes of one picture in
// one: libavcodec's own pool takes each plane in 4 KiB pages, each faulted
// in and zeroed as the pool fills.
class PicturePool {
public:
    static int GetBuffer(AVCodecContext* c, AVFrame* frame, int flags) {
        auto* pool = static_cast<PicturePool*>(c->opaque);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (!pool || !(c->codec->capabilities & AV_CODEC_CAP_DR1) || !desc ||
            (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
            return avcodec_default_get_buffer2(c, frame, flags);
        return pool->Get(c, frame);
    }

private:
    // Planes start this far apart at least, as every CPU's vector code
    // wants them, and end with as much again that the decoder may read.
    static constexpr std::size_t kAlignment = 64;

    int Get(AVCodecContext* c, AVFrame* frame) {
        std::lock_guard hold(lock_);
        if (!pool_ || frame->format != format_ || frame->width != width_ || frame->height != height_) {
            if (!Plan(c, frame)) return AVERROR(EINVAL);
            pool_.reset(av_buffer_pool_init(size_, AllocateLargeBuffer));
            if (!pool_) return AVERROR(ENOMEM);
        }
        frame->buf[0] = av_buffer_pool_get(pool_.get());
        if (!frame->buf[0]) return AVERROR(ENOMEM);
        for (int p = 0; p < 4; ++p) {
            frame->data[p] = planeSizes_[p] ? frame->buf[0]->data + offsets_[p] : nullptr;
            frame->linesize[p] = linesizes_[p];
        }
        frame->extended_data = frame->data;
        return 0;
    }

    // Lays out a picture as libavcodec's own pool would: the size widened
    // and each row padded as the decoder requires. Under lock_.
    bool Plan(AVCodecContext* c, const AVFrame* frame) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        int width = frame->width, height = frame->height;
        int rowAlignment[AV_NUM_DATA_POINTERS] = {};
        avcodec_align_dimensions2(c, &width, &height, rowAlignment);
        // Widened by its lowest set bit until every row is aligned.
        for (;; width += width & ~(width - 1)) {
            if (av_image_fill_linesizes(linesizes_, format, width) < 0) return false;
            bool aligned = true;
            for (int p = 0; p < 4; ++p)
                aligned = aligned && (!rowAlignment[p] || linesizes_[p] % rowAlignment[p] == 0);
            if (aligned) break;
        }
        std::ptrdiff_t strides[4] = {linesizes_[0], linesizes_[1], linesizes_[2], linesizes_[3]};
        if (av_image_fill_plane_sizes(planeSizes_, format, height, strides) < 0) return false;
        size_ = 0;
        for (int p = 0; p < 4; ++p) {
            offsets_[p] = size_;
            if (planeSizes_[p]) size_ += (planeSizes_[p] + 2 * kAlignment - 1) / kAlignment * kAlignment;
        }
        format_ = frame->format;
        width_ = frame->width;
        height_ = frame->height;
        return size_ > 0;
    }

    std::mutex lock_;  // the decoder's threads ask at once
    // All the following fields are protected by lock_.
    BufferPoolPtr pool_;
    int format_ = -1, width_ = 0, height_ = 0;
    int linesizes_[4] = {};
    std::size_t planeSizes_[4] = {};
    std::size_t offsets_[4] = {};
    std::size_t size_ = 0;
};

} // namespace

CodecContextPtr OpenDecoder(const AVStream* stream, const std::filesystem::path& file, DecoderThreads threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw MediaError("Cannot decode " + file.string() + ": no decoder for " +
                         avcodec_get_name(stream->codecpar->codec_id));
    const bool video = codec->type == AVMEDIA_TYPE_VIDEO;
    const auto pictures = video ? std::make_shared<PicturePool>() : nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec), CodecContextDeleter{pictures});
    if (!context) throw MediaError("Out of memory");
    if (video) {
        context->opaque = pictures.get();
        context->get_buffer2 = PicturePool::GetBuffer;
    }
    Check(avcodec_parameters_to_context(context.get(), stream->codecpar), "Cannot decode", file);
    context->pkt_timebase = stream->time_base;
    context->max_pixels = kMaxPixels;
    CheckPictureSize(stream, "Cannot decode", file);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    context->thread_count = threads == DecoderThreads::One ? 1 : static_cast<int>(std::min(cores, 16u));
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Check(avcodec_open2(context.get(), codec, nullptr), "Cannot decode", file);
    return context;
}

void CheckPictureSize(const AVStream* stream, const std::string& what, const std::filesystem::path& file) {
    const AVCodecParameters* p = stream->codecpar;
    if (p->width > 0 && p->height > 0 && std::int64_t{p->width} * p->height > kMaxPixels)
        throw MediaError(what + " " + file.string() + ": the picture is too large (" + std::to_string(p->width) +
                         " x " + std::to_string(p->height) + ")");
}

} // namespace media::av
