#include "ClipSpan.h"
#include "PacketReader.h"
#include "SourceChain.h"
#include "av_errors.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace media {

namespace {

// Cues are placed to the millisecond, as Matroska and the subtitle formats
// count them.
constexpr AVRational kMillisecond{1, 1000};

// How far before the clip's start reading begins, to find the cues still on
// screen there: files index their pictures, not their cues, so the seek
// goes by the main stream. A cue shown for longer than this before the
// start is missed.
constexpr std::int64_t kLookBack = 60 * std::int64_t{AV_TIME_BASE};

// Room for one encoded cue; the encoders refuse what does not fit.
constexpr int kCueBytes = 1 << 20;

// How the cues reach the output: as they are, or decoded to their text and
// encoded as the kind's own text cues.
enum class Way { None, Copy, Encode };

bool TextSubtitles(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// The way `container` takes subtitles of `codec`, and the encoder where
// they are encoded.
Way WayInto(Container container, AVCodecID codec, const char*& encoder) {
    if (container == Container::Mp4) {
        encoder = "mov_text";
        return codec == AV_CODEC_ID_MOV_TEXT ? Way::Copy : TextSubtitles(codec) ? Way::Encode : Way::None;
    }
    if (container != Container::Matroska) return Way::None;
    encoder = "subrip";
    const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
    if (matroska && avformat_query_codec(matroska, codec, FF_COMPLIANCE_NORMAL) == 1) return Way::Copy;
    return TextSubtitles(codec) ? Way::Encode : Way::None;
}

// Every cue that shows during the clip, from its start: a cue on screen at
// the start begins at 0, one still on screen at the end ends there, each
// kept whole in between. A cue without a stated end (pictures: PGS clears
// the screen with a cue of its own) lasts until the next one.
class SubtitleChain final : public SourceChain {
public:
    SubtitleChain(ProbedFile source, int index, const ClipRange& clip, Way way, const char* encoder)
        : source_(std::move(source)),
          origin_(av::MediaOrigin(source_.input.get())),
          reader_(source_.input.get(), index, source_.file),
          stream_(reader_.Stream()),
          clipStart_(std::llround(clip.mediaStart * AV_TIME_BASE)),
          clipLength_(std::llround(clip.length * AV_TIME_BASE)) {
        if (way == Way::Encode) OpenCoders(encoder);
    }

    const AVDictionary* SourceTags() const override { return source_.input->metadata; }

    void DescribeOutput(AVCodecParameters* p) const override {
        if (encoder_) {
            av::Check(avcodec_parameters_from_context(p, encoder_.get()), "Cannot write the subtitles of", File());
            return;
        }
        DescribeCopied(stream_, p, "the subtitles of", File());
    }
    void GetTimeBase(int& num, int& den) const override {
        num = kMillisecond.num;
        den = kMillisecond.den;
    }

    void Run(const Deliver& deliver) override {
        if (clipLength_ <= 0) return;
        // Nothing has been read since the file was opened: a clip near the
        // start reads on from there.
        if (clipStart_ > kLookBack) {
            source_.interrupter->Arm(av::kIoBudget);
            if (!reader_.SeekFileBefore(origin_ + clipStart_ - kLookBack))
                reader_.SeekToFirstByte(std::numeric_limits<std::int64_t>::min());
        }
        av::PacketPtr packet = av::MakePacket();
        for (;;) {
            source_.interrupter->Arm(av::kIoBudget);
            const bool more = reader_.Read(packet.get());
            const std::int64_t start = more ? Start(*packet) : std::numeric_limits<std::int64_t>::max();
            if (more && start == AV_NOPTS_VALUE) continue;
            // The cue waiting for its end ends where this one starts.
            if (pending_ && !Hand(start, deliver)) return;
            if (!more || start >= clipStart_ + clipLength_) return;
            if (packet->duration > 0) {
                const std::int64_t end = start + av_rescale_q(packet->duration, stream_->time_base, AV_TIME_BASE_Q);
                if (!Send(*packet, {start, end}, true, deliver)) return;
            } else {
                // Held with its start, in microseconds, until the next cue.
                pending_ = av::MakePacket();
                av::Check(av_packet_ref(pending_.get(), packet.get()), "Cannot copy the subtitles of", File());
                pending_->pts = start;
            }
            av_packet_unref(packet.get());
        }
    }

    void Cancel() override { source_.interrupter->Cancel(); }

private:
    const std::filesystem::path& File() const { return source_.file; }

    void OpenCoders(const char* encoderName) {
        const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
        if (!decoder || !encoder)
            throw MediaError("Cannot turn the subtitles of " + File().string() + " into " + encoderName +
                             ": the decoder or the encoder is missing");
        decoder_.reset(avcodec_alloc_context3(decoder));
        encoder_.reset(avcodec_alloc_context3(encoder));
        if (!decoder_ || !encoder_) throw MediaError("Out of memory");
        av::Check(avcodec_parameters_to_context(decoder_.get(), stream_->codecpar), "Cannot decode the subtitles of",
                  File());
        decoder_->pkt_timebase = stream_->time_base;
        av::Check(avcodec_open2(decoder_.get(), decoder, nullptr), "Cannot decode the subtitles of", File());
        // The text's styles, as the decoder's header of ASS events says them.
        if (decoder_->subtitle_header && decoder_->subtitle_header_size > 0) {
            encoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(std::size_t(decoder_->subtitle_header_size) + 1));
            if (!encoder_->subtitle_header) throw MediaError("Out of memory");
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, std::size_t(decoder_->subtitle_header_size));
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        encoder_->time_base = kMillisecond;
        av::CheckWrite(avcodec_open2(encoder_.get(), encoder, nullptr), File());
    }

    // A cue's start in microseconds of the file's clock; AV_NOPTS_VALUE
    // when it has no time.
    std::int64_t Start(const AVPacket& packet) const {
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        return time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(time, stream_->time_base, AV_TIME_BASE_Q);
    }

    // Sends the held cue, ending at `end`.
    bool Hand(std::int64_t end, const Deliver& deliver) {
        av::PacketPtr held = std::move(pending_);
        if (end == std::numeric_limits<std::int64_t>::max()) end = origin_ + clipStart_ + clipLength_;
        return Send(*held, {held->pts, end}, false, deliver);
    }

    // Sends what of the cue `packet` shows during the clip, `shown` being
    // when (microseconds of the file's clock); the cue's duration is stated
    // where it was.
    bool Send(AVPacket& packet, Span shown, bool stated, const Deliver& deliver) {
        const std::optional<Span> kept = CutToClip({shown.start - origin_, shown.end - origin_}, clipStart_, clipLength_);
        if (!kept) return true;
        av::PacketPtr cue = encoder_ ? Encoded(packet) : Copied(packet);
        if (!cue) return true;
        cue->pts = cue->dts = av_rescale_q(kept->start, AV_TIME_BASE_Q, kMillisecond);
        const std::int64_t end = av_rescale_q(kept->end, AV_TIME_BASE_Q, kMillisecond);
        cue->duration = stated || encoder_ ? std::max<std::int64_t>(end - cue->pts, 1) : 0;
        cue->flags |= AV_PKT_FLAG_KEY;
        cue->pos = -1;
        return deliver(cue.get(), false);
    }

    av::PacketPtr Copied(const AVPacket& packet) const {
        av::PacketPtr cue = av::MakePacket();
        av::Check(av_packet_ref(cue.get(), &packet), "Cannot copy the subtitles of", File());
        return cue;
    }

    // The cue's text as the kind's own cue; empty for a cue that shows nothing.
    av::PacketPtr Encoded(AVPacket& packet) {
        int got = 0;
        const int used = avcodec_decode_subtitle2(decoder_.get(), decoded_.Reset(), &got, &packet);
        if (used < 0 || !got || decoded_.Get()->num_rects == 0) return nullptr;
        av::PacketPtr cue = av::MakePacket();
        av::Check(av_new_packet(cue.get(), kCueBytes), "Cannot write the subtitles of", File());
        const int size = avcodec_encode_subtitle(encoder_.get(), cue->data, cue->size, decoded_.Get());
        av::CheckWrite(size, File());
        if (size == 0) return nullptr;
        av_shrink_packet(cue.get(), size);
        return cue;
    }

    ProbedFile source_;
    // Before the reader, which leaves the file's other streams out of sight.
    std::int64_t origin_;      // the file's time 0, in microseconds of its clock
    av::PacketReader reader_;
    const AVStream* stream_;
    std::int64_t clipStart_;   // microseconds from the file's time 0
    std::int64_t clipLength_;  // microseconds
    av::PacketPtr pending_;    // a cue without a stated end, its pts its start in microseconds
    av::CodecContextPtr decoder_;
    av::CodecContextPtr encoder_;
    av::DecodedSubtitle decoded_;
};

} // namespace

std::unique_ptr<SourceChain> MakeSubtitleChain(ProbedFile source, int index, const ClipRange& clip,
                                               Container container) {
    const char* encoder = nullptr;
    const Way way = WayInto(container, source.input->streams[index]->codecpar->codec_id, encoder);
    if (way == Way::None) return nullptr;
    return std::make_unique<SubtitleChain>(std::move(source), index, clip, way, encoder);
}

} // namespace media
