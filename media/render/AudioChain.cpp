#include "OutputEncoders.h"
#include "SoundPlacement.h"
#include "SourceChain.h"
#include "av_errors.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace media {

namespace {

// How far before the clip decoding starts. Decoders need some frames before
// their output is right (the overlap of AAC, MP3 and Vorbis, Opus's
// pre-roll, MP3's bit reservoir); what comes before the clip is dropped.
constexpr REFTIME kPrerollSeconds = 0.5;

// A run of frames is placed once this much of it is decoded, and its
// frames' times have narrowed its start to one sample or as far as they ever
// will (see RunStart::Narrowed), within a bound on the sound held back: on a
// millisecond clock 44.1 kHz AAC narrows in about 1.2 s, WMA's 2048-sample
// frames at that rate may take 11 s.
constexpr std::size_t kSettleFrames = 32;
constexpr REFTIME kSettleSeconds = 0.5;
constexpr REFTIME kSettleAtMostSeconds = 12.0;
constexpr std::size_t kSettleAtMostFrames = 512;

// Silence goes out in packets of this many samples.
constexpr std::int64_t kSilenceChunk = 4096;

// Output sample i is the source sample at mediaStart + i / rate, as
// interleaved PCM: signed 16-bit for the AVI, in the format and at the rate
// its encoder takes for the other kinds. Where the sound ends before the
// clip, silence fills it to the clip's end.
class AudioChain final : public SourceChain {
public:
    AudioChain(std::unique_ptr<ClipInput> input, const ClipRange& clip, const RecompFormat& format,
               Container container)
        : input_(std::move(input)),
          in_(input_->Cursor()),
          format_(format),
          start_(clip.mediaStart),
          firstSample_(av::StreamClock::Counting({format.sampleRate, 1}).NearestTicks(clip.mediaStart)),
          length_(clip.length),
          count_(CountIn(clip.length, AVRational{format.sampleRate, 1})),
          outRate_(format.sampleRate),
          outCount_(count_) {
        // The source's own channel order where the count is the same: no
        // remixing of side into back channels.
        const AVChannelLayout& own = in_.Stream()->codecpar->ch_layout;
        if (own.order == AV_CHANNEL_ORDER_NATIVE && own.nb_channels == format.channels)
            av::Check(av_channel_layout_copy(outLayout_.Get(), &own), "Cannot convert the sound of", in_.File());
        else
            av_channel_layout_default(outLayout_.Get(), format.channels);
        ChooseForm(container);
    }

    const AVDictionary* SourceTags() const override { return input_->Tags(); }

    // The sample format and rate the kind takes; throws MediaError when it
    // cannot hold the sound as it promises.
    void ChooseForm(Container container) {
        CheckSoundFits(container, in_.Stream()->codecpar, in_.File());
        outFormat_ = SoundFormatFor(container, static_cast<AVSampleFormat>(in_.Stream()->codecpar->format));
        outRate_ = SoundRateFor(container, format_.sampleRate);
        outCount_ = CountIn(length_, AVRational{outRate_, 1});
        if (outRate_ == format_.sampleRate) return;
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, outLayout_.Get(), outFormat_, outRate_, outLayout_.Get(),
                                             outFormat_, format_.sampleRate, 0, nullptr);
        rerate_.reset(raw);
        av::Check(made, "Cannot convert the sound of", in_.File());
        av::Check(swr_init(rerate_.get()), "Cannot convert the sound of", in_.File());
    }
    void GetTimeBase(int& num, int& den) const override {
        num = 1;
        den = outRate_;
    }

    void DescribeOutput(AVCodecParameters* p) const override {
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        const int bits = 8 * av_get_bytes_per_sample(outFormat_);
        p->codec_id = av_get_pcm_codec(outFormat_, 0);
        p->format = outFormat_;
        p->sample_rate = outRate_;
        av::Check(av_channel_layout_copy(&p->ch_layout, outLayout_.Get()), "Cannot write the sound of", in_.File());
        p->bits_per_coded_sample = bits;
        // 24-bit sound comes in 32-bit samples.
        p->bits_per_raw_sample = outFormat_ == AV_SAMPLE_FMT_S32 ? std::min(bits, format_.sampleBits) : bits;
        p->block_align = BytesPerFrame();
        p->bit_rate = std::int64_t{bits} * format_.channels * outRate_;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        if (Decode(deliver)) Silence(count_ - written_, deliver, true);
        if (rerate_ && !refused_) FinishRerate(deliver);
    }

    void Cancel() override { input_->Cancel(); }

private:
    // Places every decoded sample from before the clip's start to its end;
    // false when the receiver wants no more or the clip is full.
    bool Decode(const Deliver& deliver) {
        av::FramePtr frame = av::MakeFrame();
        av::FramePtr ahead = av::MakeFrame();  // the next, to know the stream's last
        std::int64_t aheadTime = 0;
        std::int64_t time = 0;
        const AVCodecParameters* codec = in_.Stream()->codecpar;
        REFTIME preroll = kPrerollSeconds;
        if (codec->seek_preroll > 0 && codec->sample_rate > 0)
            preroll = std::max(preroll, 2.0 * codec->seek_preroll / codec->sample_rate);
        input_->Arm();
        if (!in_.Position(in_.Clock().ToTicks(start_ - preroll), frame.get(), time)) return true;
        // Frames follow each other by their sample counts; times that leave
        // the count by more than this mark a real gap or overlap, where the
        // sound is filled or dropped once and a new run starts.
        const std::int64_t slack = format_.sampleRate / 25;
        const av::StreamClock sampleClock = av::StreamClock::Counting({format_.sampleRate, 1});
        const std::int64_t settleSamples = sampleClock.NearestTicks(kSettleSeconds);
        const std::int64_t settleAtMost = sampleClock.NearestTicks(kSettleAtMostSeconds);
        RunStart run = NewRun();
        std::vector<av::PacketPtr> held;  // the run's frames until its start is settled
        std::int64_t before = 0;          // samples of the run before the frame
        std::int64_t next = 0;            // where the next frame goes, once settled
        bool settled = false;
        bool decoderStart = true;
        for (;;) {
            input_->Arm();
            const bool more = in_.Next(ahead.get(), aheadTime);
            if (!more) end_ = StatedEnd(frame.get(), time);
            av::PacketPtr pcm = Convert(frame.get());
            const std::int64_t samples = pcm->size / BytesPerFrame();
            if (!run.Empty() && run.Off(time, before) > slack) {
                if (!settled && !PlaceHeld(run, held, next, deliver)) return false;
                run = NewRun();
                before = 0;
                settled = false;
            }
            if (!settled) run.Add(time, before, decoderStart);
            decoderStart = false;
            before += samples;
            if (settled) {
                if (!Place(pcm.get(), next, samples, deliver)) return false;
                next += samples;
            } else {
                held.push_back(std::move(pcm));
                if ((before >= settleSamples && run.Frames() >= kSettleFrames && run.Narrowed()) ||
                    before >= settleAtMost ||
                    run.Frames() >= kSettleAtMostFrames) {
                    if (!PlaceHeld(run, held, next, deliver)) return false;
                    settled = true;
                }
            }
            if (written_ >= count_ || !more) break;
            av_frame_unref(frame.get());
            std::swap(frame, ahead);
            time = aheadTime;
        }
        return (settled || PlaceHeld(run, held, next, deliver)) && written_ < count_;
    }

    // Where the sound ends, as an output sample, when the stream's last
    // frame at `time` is more than a tick of the clock longer than its
    // packet: the rest is the decoder's tail of the encoder's padding (AAC's
    // last frame in MP4), which the file does not hold as sound. The end is
    // the packet's by the file's clock, which holds where times wander.
    std::int64_t StatedEnd(const AVFrame* frame, std::int64_t time) const {
        constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
        if (frame->pkt_duration <= 0 || frame->sample_rate <= 0) return kNone;
        const AVRational tick = in_.Clock().TimeBase();
        const AVRational perSample{1, frame->sample_rate};
        const std::int64_t stated = av_rescale_q(frame->pkt_duration, tick, perSample);
        const std::int64_t slack = av_rescale_q_rnd(1, tick, perSample, AV_ROUND_UP);
        if (frame->nb_samples <= stated + slack) return kNone;
        const std::int64_t end = time + frame->pkt_duration - in_.Clock().Origin();
        return av_rescale_q(end, tick, AVRational{1, format_.sampleRate}) - firstSample_;
    }

    // Bytes of one sample on every channel.
    int BytesPerFrame() const { return av_get_bytes_per_sample(outFormat_) * format_.channels; }

    RunStart NewRun() const {
        return RunStart(in_.Clock().TimeBase(), format_.sampleRate, in_.Clock().Origin(), firstSample_);
    }

    // Places the frames held for `run` from its start on; `next` is then
    // where the frame after them goes.
    bool PlaceHeld(const RunStart& run, std::vector<av::PacketPtr>& held, std::int64_t& next, const Deliver& deliver) {
        next = run.Settle();
        for (av::PacketPtr& pcm : held) {
            const std::int64_t samples = pcm->size / BytesPerFrame();
            if (!Place(pcm.get(), next, samples, deliver)) return false;
            next += samples;
        }
        held.clear();
        return true;
    }

    // Sends what of `pcm` (starting at output sample `position`) lies in the
    // clip and before the sound's end, after silence for any gap before it.
    bool Place(AVPacket* pcm, std::int64_t position, std::int64_t samples, const Deliver& deliver) {
        if (position > written_ && !Silence(std::min(position, count_) - written_, deliver)) return false;
        const std::int64_t skip = written_ - position;
        const std::int64_t take = std::min({samples - skip, count_ - written_, end_ - written_});
        if (take <= 0) return true;
        const int bytesPerSample = BytesPerFrame();
        pcm->data += skip * bytesPerSample;
        pcm->size = static_cast<int>(take * bytesPerSample);
        return Send(pcm, take, deliver);
    }

    // Sends `samples` placed samples on; resampled where the output's rate
    // is another, from the output's sample 0 on, so that the resampler's
    // delay moves nothing.
    bool Send(AVPacket* packet, std::int64_t samples, const Deliver& deliver, bool filler = false) {
        written_ += samples;
        if (!rerate_) return Hand(packet, samples, deliver, filler);
        av::PacketPtr rerated = Rerate(packet->data, static_cast<int>(samples));
        // The resampler holds back a few samples of what came before.
        const bool onlyFiller = filler && lastFiller_;
        lastFiller_ = filler;
        return Hand(rerated.get(), rerated->size / BytesPerFrame(), deliver, onlyFiller);
    }

    // Hands on the first `samples` of `packet` at the output's rate, as far
    // as the clip reaches.
    bool Hand(AVPacket* packet, std::int64_t samples, const Deliver& deliver, bool filler) {
        samples = std::min(samples, outCount_ - handed_);
        if (samples <= 0) return true;
        packet->size = static_cast<int>(samples * BytesPerFrame());
        packet->pts = packet->dts = handed_;
        packet->duration = samples;
        packet->flags |= AV_PKT_FLAG_KEY;
        handed_ += samples;
        refused_ = !deliver(packet, filler);
        return !refused_;
    }

    bool Silence(std::int64_t samples, const Deliver& deliver, bool filler = false) {
        while (samples > 0) {
            const std::int64_t n = std::min(samples, kSilenceChunk);
            if (!Send(Zeros(n).get(), n, deliver, filler)) return false;
            samples -= n;
        }
        return true;
    }

    av::PacketPtr Zeros(std::int64_t samples) const {
        av::PacketPtr packet = av::MakePacket();
        av::Check(av_new_packet(packet.get(), static_cast<int>(samples * BytesPerFrame())),
                  "Cannot convert the sound of", in_.File());
        std::memset(packet->data, 0, static_cast<std::size_t>(packet->size));
        return packet;
    }

    // `samples` placed samples at `data` (none: what the resampler holds)
    // at the output's rate.
    av::PacketPtr Rerate(const uint8_t* data, int samples) {
        const int room = swr_get_out_samples(rerate_.get(), samples);
        av::PacketPtr packet = av::MakePacket();
        av::Check(av_new_packet(packet.get(), std::max(room, 0) * BytesPerFrame()), "Cannot convert the sound of",
                  in_.File());
        uint8_t* out[1] = {packet->data};
        const uint8_t* in[1] = {data};
        const int converted = swr_convert(rerate_.get(), out, room, data ? in : nullptr, samples);
        av::Check(converted, "Cannot convert the sound of", in_.File());
        av_shrink_packet(packet.get(), converted * BytesPerFrame());
        return packet;
    }

    // What the resampler still holds, then silence up to round(length x
    // rate) at the output's rate, where resampling gave a sample fewer.
    void FinishRerate(const Deliver& deliver) {
        av::PacketPtr rest = Rerate(nullptr, 0);
        if (!Hand(rest.get(), rest->size / BytesPerFrame(), deliver, lastFiller_)) return;
        while (handed_ < outCount_) {
            const std::int64_t n = std::min(outCount_ - handed_, kSilenceChunk);
            if (!Hand(Zeros(n).get(), n, deliver, true)) return;
        }
    }

    av::PacketPtr Convert(const AVFrame* frame) {
        if (!resampler_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
            av_channel_layout_compare(&frame->ch_layout, inLayout_.Get()) != 0) {
            av_channel_layout_uninit(inLayout_.Get());
            av::Check(av_channel_layout_copy(inLayout_.Get(), &frame->ch_layout), "Cannot convert the sound of",
                      in_.File());
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            av::ChannelLayout in;
            if (inLayout_.Get()->order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(in.Get(), inLayout_.Get()->nb_channels);
            else
                av::Check(av_channel_layout_copy(in.Get(), inLayout_.Get()), "Cannot convert the sound of", in_.File());
            SwrContext* raw = nullptr;
            const int made = swr_alloc_set_opts2(&raw, outLayout_.Get(), outFormat_, format_.sampleRate,
                                                 in.Get(), static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
            resampler_.reset(raw);
            av::Check(made, "Cannot convert the sound of", in_.File());
            av::Check(swr_init(resampler_.get()), "Cannot convert the sound of", in_.File());
        }
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        av::PacketPtr packet = av::MakePacket();
        av::Check(av_new_packet(packet.get(), std::max(room, 0) * BytesPerFrame()), "Cannot convert the sound of",
                  in_.File());
        uint8_t* out[1] = {packet->data};
        const int converted = swr_convert(resampler_.get(), out, room,
                                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av::Check(converted, "Cannot convert the sound of", in_.File());
        av_shrink_packet(packet.get(), converted * BytesPerFrame());
        return packet;
    }

    std::unique_ptr<ClipInput> input_;
    av::StreamCursor& in_;
    RecompFormat format_;
    REFTIME start_;             // mediaStart
    std::int64_t firstSample_;  // mediaStart, in samples from the file's time 0
    REFTIME length_;
    // Placed at the source's rate; handed on at the output's.
    std::int64_t count_;
    std::int64_t written_ = 0;
    std::int64_t end_ = std::numeric_limits<std::int64_t>::max();  // where the sound ends, where its last frame says
    int outRate_;
    std::int64_t outCount_;
    std::int64_t handed_ = 0;
    bool refused_ = false;     // the receiver wanted no more
    av::SwrPtr rerate_;        // from the source's rate to the output's, where they differ
    bool lastFiller_ = false;  // whether the last placed samples only filled the clip
    av::ChannelLayout outLayout_;
    av::ChannelLayout inLayout_;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_S16;
    int inFormat_ = -1;
    int inRate_ = 0;
    av::SwrPtr resampler_;
};

} // namespace

std::unique_ptr<SourceChain> MakeAudioChain(std::unique_ptr<ClipInput> input, const ClipRange& clip,
                                            const RecompFormat& format, Container container) {
    return std::make_unique<AudioChain>(std::move(input), clip, format, container);
}

} // namespace media
