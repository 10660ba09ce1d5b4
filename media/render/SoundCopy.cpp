#include "SourceChain.h"
#include "av_errors.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cstdlib>

namespace media {

namespace {

// The source's own packets that cover the clip, unchanged, timed in samples
// from the clip's start: the one before the clip's first sample leads them,
// as AAC's overlap and MP3's bit reservoir need the packet before to decode
// the first one right. The first packet thus starts before 0 (and the last
// may end after the clip): MP4's edit list says which samples to play.
class SoundCopy final : public SourceChain {
public:
    SoundCopy(std::unique_ptr<ClipInput> input, const ClipRange& clip)
        : input_(std::move(input)),
          stream_(input_->Cursor().Stream()),
          rate_{1, stream_->codecpar->sample_rate},
          first_(av::StreamClock::Counting(av_inv_q(rate_)).NearestTicks(clip.mediaStart)),
          count_(CountIn(clip.length, av_inv_q(rate_))) {}

    const AVDictionary* SourceTags() const override { return input_->Tags(); }

    void DescribeOutput(AVCodecParameters* p) const override { DescribeCopied(stream_, p, "the sound of", File()); }
    void GetTimeBase(int& num, int& den) const override {
        num = rate_.num;
        den = rate_.den;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        av::PacketReader& reader = input_->Cursor().Reader();
        const av::StreamClock& clock = input_->Cursor().Clock();
        // Where the demuxer knows every packet's place (MP4's index), seeking
        // there is exact; else reading from the start counts the packets.
        if (avformat_index_get_entries_count(stream_) > 0 && first_ > 0) {
            const std::int64_t before = clock.ToTicks(av_q2d(rate_) * double(first_) - 1.0);
            input_->Arm();
            if (!reader.SeekBefore(before)) reader.SeekToFirstByte(before);
        }
        av::PacketPtr packet = av::MakePacket();
        av::PacketPtr previous;  // the packet before the clip's first sample
        std::int64_t next = AV_NOPTS_VALUE;  // where the packet read next starts, by the count
        for (;;) {
            input_->Arm();
            if (!reader.Read(packet.get())) return;
            if (packet->size == 0) continue;
            const std::int64_t samples = Samples(*packet);
            const std::int64_t at = Place(*packet, clock, next, samples);
            next = at + samples;
            if (at >= first_ + count_) return;
            av::PacketPtr own = Own(*packet, at - first_, samples);
            av_packet_unref(packet.get());
            if (at + samples <= first_) {
                previous = std::move(own);
                continue;
            }
            if (previous && !deliver(previous.get(), false)) return;
            previous.reset();
            if (!deliver(own.get(), false)) return;
        }
    }

    void Cancel() override { input_->Cancel(); }

private:
    const std::filesystem::path& File() const { return input_->Cursor().File(); }

    // A packet's samples: the codec's frame where it has one size (AAC's
    // 1024, MP3's 1152; a millisecond clock rounds the durations), else
    // the packet's duration.
    std::int64_t Samples(const AVPacket& packet) const {
        if (stream_->codecpar->frame_size > 0) return stream_->codecpar->frame_size;
        return packet.duration > 0 ? av_rescale_q(packet.duration, stream_->time_base, rate_) : 1024;
    }

    // Where a packet starts, in samples from the file's time 0. Packets
    // follow each other by their sample counts; a time is taken only for
    // the first, and where it leaves the count by more than half a packet
    // (a real gap), so that a millisecond clock (Matroska) does not move
    // packets by a few samples. A time taken is put on the grid of frames
    // from the stream's first packet, where the codec's frames have one
    // size: the stream's frames follow each other from there.
    std::int64_t Place(const AVPacket& packet, const av::StreamClock& clock, std::int64_t next,
                       std::int64_t samples) const {
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (time == AV_NOPTS_VALUE) return next == AV_NOPTS_VALUE ? 0 : next;
        const auto inSamples = [&](std::int64_t ticks) {
            return av_rescale_q_rnd(ticks - clock.Origin(), stream_->time_base, rate_, AV_ROUND_NEAR_INF);
        };
        std::int64_t stamped = inSamples(time);
        if (next != AV_NOPTS_VALUE && std::llabs(stamped - next) <= samples / 2) return next;
        const int frame = stream_->codecpar->frame_size;
        const std::int64_t origin = FirstPacketTime();
        if (frame > 0 && origin != AV_NOPTS_VALUE) {
            const std::int64_t first = inSamples(origin);
            stamped = first + (stamped - first + (stamped >= first ? frame / 2 : -frame / 2)) / frame * frame;
        }
        return stamped;
    }

    // Where the stream's first packet starts, in its ticks: the first entry
    // of the index where the demuxer has one, as the stream's start time is
    // where its edit list begins to play, which need not be a packet's start.
    std::int64_t FirstPacketTime() const {
        if (const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream_), 0))
            return first->timestamp;
        return stream_->start_time;
    }

    // The packet's data alone (its demuxer's trimming is the output's to
    // say), at `pts`, lasting up to the clip's end.
    av::PacketPtr Own(const AVPacket& packet, std::int64_t pts, std::int64_t samples) const {
        av::PacketPtr own = av::MakePacket();
        av::Check(av_packet_ref(own.get(), &packet), "Cannot copy the sound of", File());
        av_packet_free_side_data(own.get());
        own->flags = AV_PKT_FLAG_KEY;
        own->pts = own->dts = pts;
        own->duration = std::min(samples, count_ - pts);
        own->pos = -1;
        return own;
    }

    std::unique_ptr<ClipInput> input_;
    const AVStream* stream_;
    AVRational rate_;     // one sample: the packets' time base
    std::int64_t first_;  // the clip's first sample, from the file's time 0
    std::int64_t count_;  // the clip's samples
};

} // namespace

std::unique_ptr<SourceChain> MakeSoundCopy(std::unique_ptr<ClipInput> input, const ClipRange& clip) {
    return std::make_unique<SoundCopy>(std::move(input), clip);
}

} // namespace media
