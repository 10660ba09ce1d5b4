#include "SourceChain.h"

#include "av_common.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace media {

namespace {

AVMediaType AvType(const GUID& type) {
    if (type == MEDIATYPE_Video) return AVMEDIA_TYPE_VIDEO;
    if (type == MEDIATYPE_Audio) return AVMEDIA_TYPE_AUDIO;
    return AVMEDIA_TYPE_UNKNOWN;
}

std::int64_t Microseconds(REFTIME seconds) { return std::llround(seconds * AV_TIME_BASE); }

RecompFormat FormatOf(AVFormatContext* input, AVStream* stream) {
    RecompFormat format;
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        format.width = p->width;
        format.height = p->height;
        AVRational rate = av_guess_frame_rate(input, stream, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
        av_reduce(&format.frameRateNum, &format.frameRateDen, rate.num, rate.den, INT32_MAX);
    } else {
        format.sampleRate = p->sample_rate;
        format.channels = p->ch_layout.nb_channels;
    }
    return format;
}

// Fills the fields of `format` that are still unknown from `stream`.
RecompFormat Complete(RecompFormat format, AVFormatContext* input, AVStream* stream, const std::filesystem::path& file) {
    const RecompFormat own = FormatOf(input, stream);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (format.width <= 0 || format.height <= 0) {
            format.width = own.width;
            format.height = own.height;
        }
        if (format.frameRateNum <= 0 || format.frameRateDen <= 0) {
            format.frameRateNum = own.frameRateNum;
            format.frameRateDen = own.frameRateDen;
        }
        if (format.width <= 0 || format.height <= 0)
            throw MediaError("Cannot decode " + file.string() + ": the picture size is unknown");
    } else {
        if (format.sampleRate <= 0) format.sampleRate = own.sampleRate;
        if (format.channels <= 0) format.channels = own.channels;
        if (format.sampleRate <= 0 || format.channels <= 0)
            throw MediaError("Cannot decode " + file.string() + ": the sound format is unknown");
    }
    return format;
}

// Demuxes and decodes one stream of a file; the interrupter outlives the
// format context it is attached to.
class Decoding {
public:
    Decoding(std::unique_ptr<av::Interrupter> interrupter, av::InputFormatPtr input, int index,
             std::filesystem::path file)
        : interrupter_(std::move(interrupter)), input_(std::move(input)), index_(index), file_(std::move(file)),
          stream_(input_->streams[index]), decoder_(av::OpenDecoder(stream_, file_)), packet_(av::MakePacket()) {
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (int(i) != index_) input_->streams[i]->discard = AVDISCARD_ALL;
        origin_ = av_rescale_q(av::MediaOrigin(input_.get()), AV_TIME_BASE_Q, stream_->time_base);
        start_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : origin_;
    }

    AVRational TimeBase() const { return stream_->time_base; }
    // The stream time `microseconds` after the file's time 0.
    std::int64_t At(std::int64_t microseconds) const {
        return origin_ + av_rescale_q(microseconds, AV_TIME_BASE_Q, stream_->time_base);
    }
    std::int64_t Origin() const { return origin_; }
    const std::filesystem::path& File() const { return file_; }
    void Cancel() { interrupter_->Cancel(); }

    // The next decoded frame; false at the end of the stream.
    bool Next(AVFrame* frame) {
        for (;;) {
            const int received = avcodec_receive_frame(decoder_.get(), frame);
            if (received == 0) return true;
            if (received == AVERROR_EOF) return false;
            // A damaged picture is skipped, as players do.
            if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA)
                av::Check(received, "Cannot decode", file_);
            if (received == AVERROR(EAGAIN)) Feed();
        }
    }

    // Frame time in the stream's time base: the decoder's best guess, else
    // continued from the frame before (AVI carries no presentation times).
    std::int64_t Time(const AVFrame* frame) {
        std::int64_t time = frame->best_effort_timestamp;
        if (time == AV_NOPTS_VALUE) time = guess_ != AV_NOPTS_VALUE ? guess_ : start_;
        std::int64_t duration = frame->pkt_duration;
        if (frame->nb_samples > 0 && frame->sample_rate > 0)
            duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, stream_->time_base);
        guess_ = time + std::max<std::int64_t>(duration, 1);
        return time;
    }

    // Leaves in `frame` the first intact frame decoded from a keyframe at or
    // before `target`, with its time in `time`. Demuxers that seek by
    // estimate (program streams) and decoders that drop the leading frames
    // of an open GOP can land after `target`; then this starts further back,
    // finally from the stream's start. False when the stream has no frame.
    bool Position(std::int64_t target, AVFrame* frame, std::int64_t& time) {
        constexpr std::array<int, 5> kBackoffSeconds{0, 1, 4, 15, 60};
        for (std::size_t attempt = 0;; ++attempt) {
            std::int64_t seekTo = start_;
            if (attempt < kBackoffSeconds.size())
                seekTo = target - av_rescale_q(kBackoffSeconds[attempt], AVRational{1, 1}, stream_->time_base);
            const bool fromStart = seekTo <= start_;
            if (!SeekTo(fromStart ? start_ : seekTo, fromStart)) continue;
            bool found = false;
            while (Next(frame)) {
                time = Time(frame);
                if (!(frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                    found = true;
                    break;
                }
                av_frame_unref(frame);
            }
            if (fromStart) return found;
            if (found && time <= target) return true;
            av_frame_unref(frame);
        }
    }

private:
    void Feed() {
        if (ended_) {
            av::Check(avcodec_send_packet(decoder_.get(), nullptr), "Cannot decode", file_);
            return;
        }
        for (;;) {
            interrupter_->Arm(av::kIoBudget);
            const int read = av_read_frame(input_.get(), packet_.get());
            readAny_ = true;
            if (read == AVERROR_EOF) {
                ended_ = true;
                av::Check(avcodec_send_packet(decoder_.get(), nullptr), "Cannot decode", file_);
                return;
            }
            av::Check(read, "Cannot read", file_);
            if (packet_->stream_index != index_) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent != AVERROR_INVALIDDATA) av::Check(sent, "Cannot decode", file_);
            return;
        }
    }

    // False when a seek inside the stream is not possible; from the start it
    // falls back to the file's first byte and fails only when that does too.
    bool SeekTo(std::int64_t timestamp, bool fromStart) {
        int sought = 0;
        if (fromStart && !readAny_) {
            // Nothing has been read yet: the file is at its start already.
        } else if (fromStart) {
            sought = av_seek_frame(input_.get(), index_, timestamp, AVSEEK_FLAG_BACKWARD);
            if (sought < 0) sought = avformat_seek_file(input_.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
            av::Check(sought, "Cannot seek in", file_);
        } else {
            interrupter_->Arm(av::kIoBudget);
            sought = avformat_seek_file(input_.get(), index_, INT64_MIN, timestamp, timestamp, 0);
            if (sought < 0) return false;
        }
        avcodec_flush_buffers(decoder_.get());
        ended_ = false;
        guess_ = AV_NOPTS_VALUE;
        return true;
    }

    std::unique_ptr<av::Interrupter> interrupter_;
    av::InputFormatPtr input_;
    int index_;
    std::filesystem::path file_;
    AVStream* stream_;
    av::CodecContextPtr decoder_;
    av::PacketPtr packet_;
    std::int64_t origin_ = 0;  // the file's time 0, in the stream's time base
    std::int64_t start_ = 0;   // the stream's first time
    std::int64_t guess_ = AV_NOPTS_VALUE;
    bool ended_ = false;
    bool readAny_ = false;
};

// Output frame k is the source frame on display at mediaStart + k / fps,
// as bottom-up BGR rows (how AVI stores uncompressed RGB).
class VideoChain final : public SourceChain {
public:
    VideoChain(Decoding decoding, const ClipRange& clip, const RecompFormat& format)
        : in_(std::move(decoding)), format_(format), frameDuration_{format.frameRateDen, format.frameRateNum},
          base_(in_.At(Microseconds(clip.mediaStart))),
          count_(av_rescale_rnd(Microseconds(clip.length), format.frameRateNum,
                                std::int64_t{format.frameRateDen} * AV_TIME_BASE, AV_ROUND_NEAR_INF)) {}

    bool IsVideo() const override { return true; }
    void GetTimeBase(int& num, int& den) const override {
        num = frameDuration_.num;
        den = frameDuration_.den;
    }

    void DescribeOutput(AVCodecParameters* p) const override {
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_RAWVIDEO;
        p->codec_tag = 0;
        p->format = AV_PIX_FMT_BGR24;
        p->width = format_.width;
        p->height = format_.height;
        p->bits_per_coded_sample = 24;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        av::FramePtr held = av::MakeFrame();
        av::FramePtr next = av::MakeFrame();
        std::int64_t heldTime = 0;
        if (!in_.Position(Target(0), held.get(), heldTime)) return;
        picture_.reset();
        for (;;) {
            if (!in_.Next(next.get())) {
                const std::int64_t shown = held->pkt_duration > 0
                                               ? held->pkt_duration
                                               : av_rescale_q(1, frameDuration_, in_.TimeBase());
                EmitUntil(held.get(), heldTime + shown, deliver);
                return;
            }
            const std::int64_t time = in_.Time(next.get());
            if (time > heldTime && (!EmitUntil(held.get(), time, deliver) || k_ >= count_)) return;
            std::swap(held, next);
            av_frame_unref(next.get());
            heldTime = std::max(heldTime, time);
            picture_.reset();
        }
    }

    void Cancel() override { in_.Cancel(); }

private:
    std::int64_t Target(std::int64_t k) const { return base_ + av_rescale_q(k, frameDuration_, in_.TimeBase()); }

    // Sends `frame` as every output frame due before `limit`; false when
    // the receiver wants no more.
    bool EmitUntil(const AVFrame* frame, std::int64_t limit, const Deliver& deliver) {
        for (; k_ < count_ && Target(k_) < limit; ++k_) {
            if (!picture_) picture_ = Convert(frame);
            av::PacketPtr packet = av::MakePacket();
            av::Check(av_packet_ref(packet.get(), picture_.get()), "Cannot convert the picture of", in_.File());
            packet->pts = packet->dts = k_;
            packet->duration = 1;
            if (!deliver(packet.get())) return false;
        }
        return true;
    }

    av::PacketPtr Convert(const AVFrame* frame) {
        const int rowBytes = format_.width * 3;
        const int size = rowBytes * format_.height;
        // Pictures come from a pool: fresh megabytes for every frame cost
        // page faults and time.
        if (!pictures_) pictures_.reset(av_buffer_pool_init(size, nullptr));
        av::PacketPtr packet = av::MakePacket();
        packet->buf = pictures_ ? av_buffer_pool_get(pictures_.get()) : nullptr;
        if (!packet->buf) throw MediaError("Out of memory");
        packet->data = packet->buf->data;
        packet->size = size;
        if (!av::PrepareScaler(scaler_, frame, format_.width, format_.height, AV_PIX_FMT_BGR24))
            throw MediaError("Cannot convert the picture: unsupported pixel format");
        // Writing from the last row up with a negative stride stores the
        // picture bottom-up in one pass.
        uint8_t* rows[4] = {packet->data + std::ptrdiff_t{rowBytes} * (format_.height - 1), nullptr, nullptr,
                            nullptr};
        const int strides[4] = {-rowBytes, 0, 0, 0};
        sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, rows, strides);
        packet->flags |= AV_PKT_FLAG_KEY;
        return packet;
    }

    Decoding in_;
    RecompFormat format_;
    AVRational frameDuration_;  // the output's time base
    std::int64_t base_;         // output time 0, in the stream's time base
    std::int64_t count_;
    std::int64_t k_ = 0;
    av::BufferPoolPtr pictures_;
    av::PacketPtr picture_;  // `held` converted, shared by its repeats
    av::SwsPtr scaler_;
};

// Output sample i is the source sample at mediaStart + i / rate, as
// interleaved signed 16-bit PCM.
class AudioChain final : public SourceChain {
public:
    AudioChain(Decoding decoding, const ClipRange& clip, const RecompFormat& format)
        : in_(std::move(decoding)), format_(format), startMicroseconds_(Microseconds(clip.mediaStart)),
          firstSample_(av_rescale_rnd(startMicroseconds_, format.sampleRate, AV_TIME_BASE,
                                      AV_ROUND_NEAR_INF)),
          count_(av_rescale_rnd(Microseconds(clip.length), format.sampleRate, AV_TIME_BASE, AV_ROUND_NEAR_INF)) {
        av_channel_layout_default(&outLayout_, format.channels);
    }
    ~AudioChain() override { av_channel_layout_uninit(&inLayout_); }

    bool IsVideo() const override { return false; }
    void GetTimeBase(int& num, int& den) const override {
        num = 1;
        den = format_.sampleRate;
    }

    void DescribeOutput(AVCodecParameters* p) const override {
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->codec_id = AV_CODEC_ID_PCM_S16LE;
        p->format = AV_SAMPLE_FMT_S16;
        p->sample_rate = format_.sampleRate;
        av_channel_layout_default(&p->ch_layout, format_.channels);
        p->bits_per_coded_sample = 16;
        p->block_align = 2 * format_.channels;
        p->bit_rate = std::int64_t{16} * format_.channels * format_.sampleRate;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        av::FramePtr frame = av::MakeFrame();
        std::int64_t time = 0;
        const AVRational sampleTime{1, format_.sampleRate};
        if (!in_.Position(in_.At(startMicroseconds_), frame.get(), time)) return;
        // Frames follow each other without gaps unless their times say
        // otherwise by more than this: timestamps jitter by a few samples.
        const std::int64_t slack = format_.sampleRate / 25;
        std::int64_t expected = AV_NOPTS_VALUE;
        do {
            std::int64_t position = av_rescale_q(time - in_.Origin(), in_.TimeBase(), sampleTime) - firstSample_;
            if (expected != AV_NOPTS_VALUE && std::llabs(position - expected) <= slack) position = expected;
            av::PacketPtr pcm = Convert(frame.get());
            const std::int64_t samples = pcm->size / format_.channels / 2;
            expected = position + samples;
            if (position > written_ && !Silence(std::min(position, count_) - written_, deliver)) return;
            const std::int64_t skip = written_ - position;
            const std::int64_t take = std::min(samples - skip, count_ - written_);
            if (take > 0) {
                const int bytesPerSample = 2 * format_.channels;
                pcm->data += skip * bytesPerSample;
                pcm->size = static_cast<int>(take * bytesPerSample);
                if (!Send(pcm.get(), take, deliver)) return;
            }
            if (written_ >= count_) return;
            av_frame_unref(frame.get());
            if (!in_.Next(frame.get())) return;
            time = in_.Time(frame.get());
        } while (true);
    }

    void Cancel() override { in_.Cancel(); }

private:
    bool Send(AVPacket* packet, std::int64_t samples, const Deliver& deliver) {
        packet->pts = packet->dts = written_;
        packet->duration = samples;
        packet->flags |= AV_PKT_FLAG_KEY;
        written_ += samples;
        return deliver(packet);
    }

    // Keeps the sound in step with the picture across a gap in the source.
    bool Silence(std::int64_t samples, const Deliver& deliver) {
        constexpr std::int64_t kChunk = 4096;
        while (samples > 0) {
            const std::int64_t n = std::min(samples, kChunk);
            av::PacketPtr packet = av::MakePacket();
            av::Check(av_new_packet(packet.get(), static_cast<int>(n * 2 * format_.channels)), "Cannot convert the sound of", in_.File());
            std::memset(packet->data, 0, packet->size);
            if (!Send(packet.get(), n, deliver)) return false;
            samples -= n;
        }
        return true;
    }

    av::PacketPtr Convert(const AVFrame* frame) {
        if (!resampler_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
            av_channel_layout_uninit(&inLayout_);
            av::Check(av_channel_layout_copy(&inLayout_, &frame->ch_layout), "Cannot convert the sound of", in_.File());
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            AVChannelLayout in{};
            if (inLayout_.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&in, inLayout_.nb_channels);
            else
                av::Check(av_channel_layout_copy(&in, &inLayout_), "Cannot convert the sound of", in_.File());
            SwrContext* raw = nullptr;
            const int made = swr_alloc_set_opts2(&raw, &outLayout_, AV_SAMPLE_FMT_S16, format_.sampleRate, &in,
                                                 static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
            av_channel_layout_uninit(&in);
            resampler_.reset(raw);
            av::Check(made, "Cannot convert the sound of", in_.File());
            av::Check(swr_init(resampler_.get()), "Cannot convert the sound of", in_.File());
        }
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        av::PacketPtr packet = av::MakePacket();
        av::Check(av_new_packet(packet.get(), std::max(room, 0) * 2 * format_.channels), "Cannot convert the sound of", in_.File());
        uint8_t* out[1] = {packet->data};
        const int converted = swr_convert(resampler_.get(), out, room, const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
        av::Check(converted, "Cannot convert the sound of", in_.File());
        av_shrink_packet(packet.get(), converted * 2 * format_.channels);
        return packet;
    }

    Decoding in_;
    RecompFormat format_;
    std::int64_t startMicroseconds_;
    std::int64_t firstSample_;  // mediaStart, in samples from the file's time 0
    std::int64_t count_;
    std::int64_t written_ = 0;
    AVChannelLayout outLayout_{};
    AVChannelLayout inLayout_{};
    int inFormat_ = -1;
    int inRate_ = 0;
    av::SwrPtr resampler_;
};

} // namespace

RecompFormat ReadRecompFormat(const std::filesystem::path& file, const GUID& type) {
    av::Interrupter interrupter;
    av::InputFormatPtr input = av::OpenInput(file, interrupter);
    const int index = av::BestStream(input.get(), AvType(type));
    return index < 0 ? RecompFormat{} : FormatOf(input.get(), input->streams[index]);
}

std::unique_ptr<SourceChain> SourceChain::Open(const GUID& type, const ClipRange& clip, RecompFormat format) {
    auto interrupter = std::make_unique<av::Interrupter>();
    av::InputFormatPtr input = av::OpenInput(clip.file, *interrupter);
    const int index = av::BestStream(input.get(), AvType(type));
    if (index < 0) return nullptr;
    format = Complete(format, input.get(), input->streams[index], clip.file);
    Decoding decoding(std::move(interrupter), std::move(input), index, clip.file);
    if (type == MEDIATYPE_Video) return std::make_unique<VideoChain>(std::move(decoding), clip, format);
    return std::make_unique<AudioChain>(std::move(decoding), clip, format);
}

} // namespace media
