#include "SourceChain.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media {

namespace {

// How far before the clip decoding starts. Decoders need some frames before
// their output is right (the overlap of AAC, MP3 and Vorbis, Opus's
// pre-roll, MP3's bit reservoir); what comes before the clip is dropped.
constexpr REFTIME kPrerollSeconds = 0.5;

// Output sample i is the source sample at mediaStart + i / rate, as
// interleaved signed 16-bit PCM. Where the sound ends before the clip,
// silence fills it to the clip's end.
class AudioChain final : public SourceChain {
public:
    AudioChain(std::unique_ptr<ClipInput> input, const ClipRange& clip, const RecompFormat& format)
        : input_(std::move(input)),
          in_(input_->Cursor()),
          format_(format),
          start_(clip.mediaStart),
          firstSample_(av_rescale_rnd(std::llround(clip.mediaStart * AV_TIME_BASE), format.sampleRate, AV_TIME_BASE,
                                      AV_ROUND_NEAR_INF)),
          count_(CountIn(clip.length, AVRational{format.sampleRate, 1})) {
        // The source's own channel order where the count is the same: no
        // remixing of side into back channels.
        const AVChannelLayout& own = in_.Stream()->codecpar->ch_layout;
        if (own.order == AV_CHANNEL_ORDER_NATIVE && own.nb_channels == format.channels)
            av::Check(av_channel_layout_copy(&outLayout_, &own), "Cannot convert the sound of", in_.File());
        else
            av_channel_layout_default(&outLayout_, format.channels);
    }
    ~AudioChain() override {
        av_channel_layout_uninit(&inLayout_);
        av_channel_layout_uninit(&outLayout_);
    }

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
        av::Check(av_channel_layout_copy(&p->ch_layout, &outLayout_), "Cannot write the sound of", in_.File());
        p->bits_per_coded_sample = 16;
        p->block_align = 2 * format_.channels;
        p->bit_rate = std::int64_t{16} * format_.channels * format_.sampleRate;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        if (Decode(deliver)) Silence(count_ - written_, deliver, true);
    }

    void Cancel() override { input_->Cancel(); }

private:
    // Places every decoded sample from before the clip's start to its end;
    // false when the receiver wants no more.
    bool Decode(const Deliver& deliver) {
        av::FramePtr frame = av::MakeFrame();
        av::FramePtr next = av::MakeFrame();
        std::int64_t time = 0, nextTime = 0;
        const AVCodecParameters* codec = in_.Stream()->codecpar;
        REFTIME preroll = kPrerollSeconds;
        if (codec->seek_preroll > 0 && codec->sample_rate > 0)
            preroll = std::max(preroll, 2.0 * codec->seek_preroll / codec->sample_rate);
        input_->Arm();
        if (!in_.Position(in_.TicksAt(start_ - preroll), frame.get(), time)) return true;
        // Frames follow each other without gaps unless their times say
        // otherwise by more than this: timestamps jitter by a few samples.
        const std::int64_t slack = format_.sampleRate / 25;
        std::int64_t expected = AV_NOPTS_VALUE;
        for (;;) {
            const std::int64_t inputSamples = frame->nb_samples;
            const int inputRate = frame->sample_rate;
            av::PacketPtr pcm = Convert(frame.get());
            input_->Arm();
            const bool more = in_.Next(next.get(), nextTime);
            std::int64_t position = Position(time);
            if (expected == AV_NOPTS_VALUE && more && inputRate > 0) {
                // The first frame after a seek may carry a time that belongs
                // to another (program streams): it is placed by the one after.
                position = Position(nextTime) - av_rescale(inputSamples, format_.sampleRate, inputRate);
            } else if (expected != AV_NOPTS_VALUE && std::llabs(position - expected) <= slack) {
                position = expected;
            }
            const std::int64_t samples = pcm->size / format_.channels / 2;
            expected = position + samples;
            if (!Place(pcm.get(), position, samples, deliver)) return false;
            if (written_ >= count_ || !more) return written_ < count_;
            std::swap(frame, next);
            av_frame_unref(next.get());
            time = nextTime;
        }
    }

    // Output sample index of stream time `time`.
    std::int64_t Position(std::int64_t time) const {
        return av_rescale_q(time - in_.Origin(), in_.TimeBase(), AVRational{1, format_.sampleRate}) - firstSample_;
    }

    // Sends what of `pcm` (starting at output sample `position`) lies in the
    // clip, after silence for any gap before it.
    bool Place(AVPacket* pcm, std::int64_t position, std::int64_t samples, const Deliver& deliver) {
        if (position > written_ && !Silence(std::min(position, count_) - written_, deliver)) return false;
        const std::int64_t skip = written_ - position;
        const std::int64_t take = std::min(samples - skip, count_ - written_);
        if (take <= 0) return true;
        const int bytesPerSample = 2 * format_.channels;
        pcm->data += skip * bytesPerSample;
        pcm->size = static_cast<int>(take * bytesPerSample);
        return Send(pcm, take, deliver);
    }

    bool Send(AVPacket* packet, std::int64_t samples, const Deliver& deliver, bool filler = false) {
        packet->pts = packet->dts = written_;
        packet->duration = samples;
        packet->flags |= AV_PKT_FLAG_KEY;
        written_ += samples;
        return deliver(packet, filler);
    }

    bool Silence(std::int64_t samples, const Deliver& deliver, bool filler = false) {
        constexpr std::int64_t kChunk = 4096;
        while (samples > 0) {
            const std::int64_t n = std::min(samples, kChunk);
            av::PacketPtr packet = av::MakePacket();
            av::Check(av_new_packet(packet.get(), static_cast<int>(n * 2 * format_.channels)),
                      "Cannot convert the sound of", in_.File());
            std::memset(packet->data, 0, packet->size);
            if (!Send(packet.get(), n, deliver, filler)) return false;
            samples -= n;
        }
        return true;
    }

    av::PacketPtr Convert(const AVFrame* frame) {
        if (!resampler_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
            av_channel_layout_uninit(&inLayout_);
            av::Check(av_channel_layout_copy(&inLayout_, &frame->ch_layout), "Cannot convert the sound of",
                      in_.File());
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
        av::Check(av_new_packet(packet.get(), std::max(room, 0) * 2 * format_.channels), "Cannot convert the sound of",
                  in_.File());
        uint8_t* out[1] = {packet->data};
        const int converted = swr_convert(resampler_.get(), out, room,
                                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av::Check(converted, "Cannot convert the sound of", in_.File());
        av_shrink_packet(packet.get(), converted * 2 * format_.channels);
        return packet;
    }

    std::unique_ptr<ClipInput> input_;
    av::StreamCursor& in_;
    RecompFormat format_;
    REFTIME start_;             // mediaStart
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

std::unique_ptr<SourceChain> MakeAudioChain(std::unique_ptr<ClipInput> input, const ClipRange& clip,
                                            const RecompFormat& format) {
    return std::make_unique<AudioChain>(std::move(input), clip, format);
}

} // namespace media
