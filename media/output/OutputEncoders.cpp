#include "OutputEncoders.h"

#include "ErrorTexts.h"
#include "av_errors.h"
#include "av_scale.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace media {

namespace {

// Whether version 3 refuses `slices` along a side of `size` pixels whose
// chroma is subsampled by `chromaShift`: along an odd side the last slice
// must not span whole chroma samples, as its chroma would come out a
// sample short.
bool SplitsChromaSample(int size, int slices, int chromaShift) {
    const int sample = 1 << chromaShift;
    const std::int64_t lastStart = std::int64_t{size} * (slices - 1) / slices;
    return size % sample != 0 && (size - lastStart) % sample == 0;
}

} // namespace

// FFV1 version 3 cuts a picture into v rows of h slices, v <= h < 2v, with
// no more slices across or down than the picture has chroma samples, pictures
// past 352 x 288 in two rows at least (where they have them), and no slice
// larger than its coder reckons with: (depth + 1) bits for each sample of
// each plane, 2^27 bits in all. Of the counts it takes, the nearest to the
// preferred one, the larger of two as near.
int Ffv1SlicesFor(int width, int height, AVPixelFormat format, unsigned cores) {
    const int preferred = PreferredFfv1Slices(cores);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || width <= 0 || height <= 0) return preferred;
    const int across = AV_CEIL_RSHIFT(width, desc->log2_chroma_w);
    const int down = AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
    const std::int64_t planes = (desc->nb_components >= 3 ? 3 : 1) + (desc->flags & AV_PIX_FMT_FLAG_ALPHA ? 1 : 0);
    const std::int64_t bits = desc->comp[0].depth + 1;
    constexpr std::int64_t kSliceBits = std::int64_t{8} << 24;
    constexpr int kMostRows = 31, kMostSlices = 256;
    int best = 0;
    for (int rows = std::min(width > 352 || height > 288 ? 2 : 1, down); rows <= std::min(down, kMostRows); ++rows)
        for (int columns = rows; columns < 2 * rows && columns <= across; ++columns) {
            const std::int64_t sliceWidth = (width + columns - 1) / columns, sliceHeight = (height + rows - 1) / rows;
            const int count = columns * rows;
            if (sliceWidth * sliceHeight * bits * planes > kSliceBits || count > kMostSlices ||
                SplitsChromaSample(width, columns, desc->log2_chroma_w) ||
                SplitsChromaSample(height, rows, desc->log2_chroma_h))
                continue;
            const int off = std::abs(count - preferred), bestOff = std::abs(best - preferred);
            if (!best || off < bestOff || (off == bestOff && count > best)) best = count;
        }
    return best ? best : preferred;
}

namespace {

// Whether pictures of `format` can be turned by moving whole pixels plane by
// plane: a quarter turn swaps the subsampling of width and height, and
// packed subsampled formats (YUYV) share chroma between neighbours.
bool TurnsWhole(AVPixelFormat format, int quarterTurns) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) return false;
    if (quarterTurns == 0) return true;
    if (av_pix_fmt_count_planes(format) == 1 && desc->nb_components >= 3 && desc->log2_chroma_w > 0) return false;
    return quarterTurns % 2 == 0 || desc->log2_chroma_w == desc->log2_chroma_h;
}

bool Listed(const AVPixelFormat* formats, AVPixelFormat format) {
    for (; formats && *formats != AV_PIX_FMT_NONE; ++formats)
        if (*formats == format) return true;
    return false;
}

const AVCodec* Encoder(const char* name, const std::filesystem::path& file) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw MediaError(CannotWriteText(file, std::string("the ") + name + " encoder is missing"));
    return codec;
}

// Whether FLAC keeps every bit of sound decoded as `format` (interleaved or
// planar) whose samples carry `bits` bits (0 where nobody says) on
// `channels` channels: integers of up to 16 bits, or of up to 24 in 32, on
// up to 8 channels.
bool FlacHoldsExactly(AVSampleFormat format, int bits, int channels) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const bool fits = packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 ||
                      (packed == AV_SAMPLE_FMT_S32 && bits > 0 && bits <= 24);
    return fits && channels <= kFlacChannels;
}

// Matroska's sound as the decoder gives it: FLAC where it holds every bit,
// PCM otherwise.
const char* LosslessSoundEncoder(const AVCodecParameters* raw) {
    const auto format = static_cast<AVSampleFormat>(raw->format);
    const int bits = raw->bits_per_raw_sample;
    if (FlacHoldsExactly(format, bits, raw->ch_layout.nb_channels)) return "flac";
    switch (format) {
    case AV_SAMPLE_FMT_S16: return "pcm_s16le";
    case AV_SAMPLE_FMT_S32: return bits > 0 && bits <= 24 ? "pcm_s24le" : "pcm_s32le";
    case AV_SAMPLE_FMT_DBL: return "pcm_f64le";
    default: return "pcm_f32le";
    }
}

} // namespace

AVPixelFormat PictureFormatFor(Container container, AVPixelFormat source, int quarterTurns) {
    switch (PicturesOf(container)) {
    case PictureForm::Rgb24: return AV_PIX_FMT_BGR24;
    case PictureForm::Yuv420: return AV_PIX_FMT_YUV420P;
    case PictureForm::Lossless:
    case PictureForm::None: break;
    }
    AVPixelFormat format = av::PlainFormat(source).first;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc) return AV_PIX_FMT_YUV444P;
    // A palette's colours, alpha and all, are exact only as RGB.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) format = AV_PIX_FMT_RGB32;
    else if (!TurnsWhole(format, quarterTurns))
        format = desc->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P16LE : AV_PIX_FMT_YUV444P;
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!ffv1 || Listed(ffv1->pix_fmts, format)) return format;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const AVPixelFormat closest = avcodec_find_best_pix_fmt_of_list(ffv1->pix_fmts, format, alpha, nullptr);
    return closest == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV444P16LE : closest;
}

AVColorRange PictureRangeFor(AVPixelFormat source, AVColorRange range) {
    return av::PlainFormat(source).second ? AVCOL_RANGE_JPEG : range;
}

AVSampleFormat SoundFormatFor(Container container, AVSampleFormat source) {
    switch (SoundOf(container)) {
    case SoundForm::Pcm16:
    case SoundForm::Copied: return AV_SAMPLE_FMT_S16;
    case SoundForm::AacFloat: return AV_SAMPLE_FMT_FLT;
    case SoundForm::DecodedPacked: {
        const AVSampleFormat packed = av_get_packed_sample_fmt(source);
        // WAV has no 64-bit integers; a double holds most of them.
        return packed == AV_SAMPLE_FMT_S64 || packed == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_DBL : packed;
    }
    case SoundForm::Decoded: break;
    }
    const AVSampleFormat packed = av_get_packed_sample_fmt(source);
    if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL) return packed;
    return av_get_bytes_per_sample(source) <= 2 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

int SoundRateFor(Container container, int source) {
    const AVCodec* aac = SoundOf(container) == SoundForm::AacFloat ? avcodec_find_encoder_by_name("aac") : nullptr;
    if (!aac || !aac->supported_samplerates) return source;
    // The nearest; of two as near, the higher.
    int nearest = 0;
    for (const int* rate = aac->supported_samplerates; *rate; ++rate)
        if (nearest == 0 || std::abs(*rate - source) < std::abs(nearest - source) ||
            (std::abs(*rate - source) == std::abs(nearest - source) && *rate > nearest))
            nearest = *rate;
    return nearest;
}

bool CopiesSound(Container container, const AVCodecParameters* source, bool passesPictures) {
    const bool aacKept = container == Container::M4a || (container == Container::Mp4 && passesPictures);
    return (aacKept && source->codec_id == AV_CODEC_ID_AAC) ||
           (container == Container::Mp3 && source->codec_id == AV_CODEC_ID_MP3);
}

void CheckSoundFits(Container container, const AVCodecParameters* source, const std::filesystem::path& file) {
    const auto decoded = static_cast<AVSampleFormat>(source->format);
    const std::string sound = "the sound of " + file.string();
    if (container == Container::Mp3 && source->codec_id != AV_CODEC_ID_MP3)
        throw MediaError("An MP3 file can take only MP3 sound as it is, and " + sound + " is " +
                         avcodec_get_name(source->codec_id) +
                         ": there is no MP3 encoder here. Write it as .m4a, .flac or .wav instead");
    const int channels = source->ch_layout.nb_channels;
    if (container != Container::Flac || FlacHoldsExactly(decoded, source->bits_per_raw_sample, channels)) return;
    if (channels > kFlacChannels)
        throw MediaError("FLAC holds at most " + std::to_string(kFlacChannels) + " channels, and " + sound + " has " +
                         std::to_string(channels) + ". Write it as .wav instead");
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoded);
    if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL)
        throw MediaError("FLAC cannot hold " + sound + " exactly: it decodes to floating-point samples (" +
                         avcodec_get_name(source->codec_id) + "), and FLAC holds integers of 16 or 24 bits. "
                         "Write it as .wav for the exact samples, or as .m4a");
    throw MediaError("FLAC cannot hold " + sound + " exactly: its samples have 32 bits, and FLAC holds "
                         "16 or 24. Write it as .wav instead");
}

namespace {

const char* EncoderName(Container container, const AVCodecParameters* raw) {
    // Packets already compressed (copied from the source) go in as they come.
    const bool pcm = raw->codec_id >= AV_CODEC_ID_FIRST_AUDIO && raw->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (raw->codec_id != AV_CODEC_ID_RAWVIDEO && !pcm) return nullptr;
    const bool video = raw->codec_type == AVMEDIA_TYPE_VIDEO;
    switch (container) {
    case Container::Avi: return nullptr;
    case Container::Matroska: return video ? "ffv1" : LosslessSoundEncoder(raw);
    case Container::Mp4:
    case Container::M4a: return video ? "libx264" : "aac";
    case Container::Flac: return "flac";
    case Container::Wav:
        // 24 bits arrive in 32: packed to three bytes, as WAV stores them.
        return raw->codec_id == AV_CODEC_ID_PCM_S32LE && raw->bits_per_raw_sample == 24 ? "pcm_s24le" : nullptr;
    case Container::Mp3: break;
    }
    return nullptr;
}

} // namespace

std::optional<EncoderSettings> EncoderFor(Container container, const AVCodecParameters* raw, int crf) {
    const char* name = EncoderName(container, raw);
    if (!name) return std::nullopt;
    EncoderSettings settings;
    settings.encoder = name;
    if (settings.encoder == "ffv1") {
        settings.ffv1Slices = Ffv1SlicesFor(raw->width, raw->height, static_cast<AVPixelFormat>(raw->format),
                                            std::thread::hardware_concurrency());
    } else if (settings.encoder == "libx264") {
        settings.x264Preset = X264Preset();
        settings.crf = crf;
    } else if (settings.encoder == "aac") {
        settings.bitRate = kAacStereoBitRate * raw->ch_layout.nb_channels / 2;
    }
    return settings;
}

// Interleaved sound in the raw stream's format, handed to the encoder in
// frames of its own size (the last may be shorter), planar where it wants.
struct StreamEncoder::SoundFifo {
    struct FifoDeleter { void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); } };
    std::unique_ptr<AVAudioFifo, FifoDeleter> samples;
    AVSampleFormat raw = AV_SAMPLE_FMT_NONE;
    std::int64_t next = AV_NOPTS_VALUE;  // the time of the first sample held
    av::FramePtr interleaved = av::MakeFrame();
};

StreamEncoder::StreamEncoder(const StreamDescription& stream, bool globalHeader, const std::filesystem::path& file)
    : file_(file) {
    const AVCodecParameters* raw = stream.parameters.get();
    const bool video = stream.IsVideo();
    if (!stream.encoder) throw MediaError(CannotWriteText(file, "its stream takes no encoder"));
    const EncoderSettings& settings = *stream.encoder;
    const AVCodec* codec = Encoder(settings.encoder.c_str(), file);
    const bool lossless = codec->id == AV_CODEC_ID_FFV1 || codec->id == AV_CODEC_ID_FLAC;
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw MediaError("Out of memory");
    AVCodecContext* c = codec_.get();
    c->time_base = stream.timeBase;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::Dictionary options;
    if (video) {
        c->width = raw->width;
        c->height = raw->height;
        c->pix_fmt = static_cast<AVPixelFormat>(raw->format);
        c->sample_aspect_ratio = raw->sample_aspect_ratio;
        const AVRational frameRate = stream.frameRate;
        c->framerate = frameRate.num > 0 && frameRate.den > 0 ? frameRate : av_inv_q(stream.timeBase);
        c->color_range = raw->color_range;
        c->color_primaries = raw->color_primaries;
        c->color_trc = raw->color_trc;
        c->colorspace = raw->color_space;
        c->chroma_sample_location = raw->chroma_location;
        if (lossless) {
            c->level = 3;
            // Slice threads only, FFV1 having no frame threads. Whole
            // pictures side by side, a context per core with every picture a
            // key frame, were tried: each context zeroes a packet buffer of
            // about 160 bytes a pixel on its first picture (145 MiB, 0.25 s
            // of page faults at 720p), and on two cores the benchmark's
            // Matroska cut came out no faster (medians 1.01 and 0.89 of
            // ffmpeg's time against 0.99 and 0.94). Neither did one thread
            // per slice, nor one per core, which splits the slices evenly
            // (0.98 and 0.99 against 0.97 and 0.95): the calling thread's
            // own share of each picture sets the pace.
            c->thread_count = settings.threads;
            c->thread_type = FF_THREAD_SLICE;
            options.Set("slices", std::to_string(settings.ffv1Slices).c_str());
            options.Set("slicecrc", "1");
        } else {
            options.Set("preset", settings.x264Preset.c_str());
            options.Set("crf", std::to_string(settings.crf).c_str());
        }
    } else {
        c->sample_rate = raw->sample_rate;
        av::Check(av_channel_layout_copy(&c->ch_layout, &raw->ch_layout), "Cannot write the sound of", file);
        const bool aac = codec->id == AV_CODEC_ID_AAC;
        c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : static_cast<AVSampleFormat>(raw->format);
        if (lossless && c->sample_fmt == AV_SAMPLE_FMT_S32)
            c->bits_per_raw_sample = raw->bits_per_raw_sample > 0 ? std::min(raw->bits_per_raw_sample, kFlacBits) : kFlacBits;
        if (aac) c->bit_rate = settings.bitRate;
    }
    // An encoder refusing its settings is never the source's fault.
    av::CheckWrite(avcodec_open2(c, codec, options.Address()), file);
    if (!video) {
        fifo_ = std::make_unique<SoundFifo>();
        fifo_->raw = static_cast<AVSampleFormat>(raw->format);
        fifo_->samples.reset(av_audio_fifo_alloc(fifo_->raw, c->ch_layout.nb_channels, 4096));
        if (!fifo_->samples) throw MediaError("Out of memory");
    }
}

StreamEncoder::~StreamEncoder() = default;

void StreamEncoder::DescribeOutput(AVCodecParameters* parameters) const {
    av::Check(avcodec_parameters_from_context(parameters, codec_.get()), "Cannot write", file_);
}

AVRational StreamEncoder::TimeBase() const { return codec_->time_base; }

void StreamEncoder::Send(const AVPacket* raw, const Emit& emit) {
    AVCodecContext* c = codec_.get();
    if (fifo_) {
        if (fifo_->next == AV_NOPTS_VALUE) fifo_->next = raw->pts;
        const int bytes = av_get_bytes_per_sample(fifo_->raw) * c->ch_layout.nb_channels;
        void* data[1] = {raw->data};
        const int samples = raw->size / bytes;
        if (av_audio_fifo_write(fifo_->samples.get(), data, samples) < samples) throw MediaError("Out of memory");
        SendSound(false, emit);
        return;
    }
    // The packet holds the picture packed; the frame points into it.
    av::FramePtr frame = av::MakeFrame();
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    frame->pts = raw->pts;
    frame->sample_aspect_ratio = c->sample_aspect_ratio;
    frame->color_range = c->color_range;
    frame->buf[0] = av_buffer_ref(raw->buf);
    if (!frame->buf[0]) throw MediaError("Out of memory");
    av::Check(av_image_fill_arrays(frame->data, frame->linesize, raw->data, c->pix_fmt, c->width, c->height, 1),
              "Cannot write", file_);
    SendFrame(frame.get(), emit);
}

void StreamEncoder::Drain(const Emit& emit) {
    if (fifo_) SendSound(true, emit);
    SendFrame(nullptr, emit);
}

// Whole encoder frames from the fifo; with `last` also what is left.
void StreamEncoder::SendSound(bool last, const Emit& emit) {
    AVCodecContext* c = codec_.get();
    const int size = c->frame_size > 0 ? c->frame_size : 4096;
    const int channels = c->ch_layout.nb_channels;
    for (;;) {
        const int held = av_audio_fifo_size(fifo_->samples.get());
        const int take = std::min(held, size);
        if (take == 0 || (take < size && !last)) return;
        AVFrame* in = fifo_->interleaved.get();
        av_frame_unref(in);
        in->format = fifo_->raw;
        in->nb_samples = take;
        av::Check(av_channel_layout_copy(&in->ch_layout, &c->ch_layout), "Cannot write the sound of", file_);
        av::Check(av_frame_get_buffer(in, 0), "Cannot write the sound of", file_);
        av_audio_fifo_read(fifo_->samples.get(), reinterpret_cast<void**>(in->data), take);
        in->pts = fifo_->next;
        fifo_->next += take;
        if (c->sample_fmt == fifo_->raw) {
            SendFrame(in, emit);
            continue;
        }
        // AAC takes float planes; the raw stream is interleaved float.
        av::FramePtr planar = av::MakeFrame();
        planar->format = c->sample_fmt;
        planar->nb_samples = take;
        planar->pts = in->pts;
        av::Check(av_channel_layout_copy(&planar->ch_layout, &c->ch_layout), "Cannot write the sound of", file_);
        av::Check(av_frame_get_buffer(planar.get(), 0), "Cannot write the sound of", file_);
        const auto* from = reinterpret_cast<const float*>(in->data[0]);
        for (int ch = 0; ch < channels; ++ch) {
            auto* to = reinterpret_cast<float*>(planar->extended_data[ch]);
            for (int i = 0; i < take; ++i) to[i] = from[std::size_t(i) * std::size_t(channels) + std::size_t(ch)];
        }
        SendFrame(planar.get(), emit);
    }
}

void StreamEncoder::SendFrame(const AVFrame* frame, const Emit& emit) { SendToEncoder(codec_.get(), frame, file_, emit); }

void SendToEncoder(AVCodecContext* encoder, const AVFrame* frame, const std::filesystem::path& file,
                   const std::function<void(AVPacket* packet)>& emit) {
    av::CheckWrite(avcodec_send_frame(encoder, frame), file);
    av::PacketPtr packet = av::MakePacket();
    for (;;) {
        const int got = avcodec_receive_packet(encoder, packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        av::CheckWrite(got, file);
        emit(packet.get());
        av_packet_unref(packet.get());
    }
}

} // namespace media
