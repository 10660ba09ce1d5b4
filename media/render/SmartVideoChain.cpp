#include "AvcParameterSets.h"
#include "DisplaySchedule.h"
#include "EdgeEncoder.h"
#include "KeyframeMap.h"
#include "SmartCutPlan.h"
#include "SourceChain.h"
#include "av_errors.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>

namespace media {

namespace {

// Why the source's pictures cannot pass into an MP4 as they are, judged by
// the stream alone; none when they may.
std::optional<std::string> UnfitStream(const AVStream* stream) {
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_id != AV_CODEC_ID_H264) return "the video is not H.264";
    if (p->field_order != AV_FIELD_PROGRESSIVE && p->field_order != AV_FIELD_UNKNOWN) return "the video is interlaced";
    switch (p->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV422P10LE: break;
    default: return "the video's pictures are not 4:2:0 or 4:2:2 of 8 or 10 bits";
    }
    if (!X264ProfileFor(p->profile)) return "libx264 cannot write the video's H.264 profile";
    // Annex B sources (transport streams) carry their sets in-band, and
    // have no record for the encoder's sets to join.
    if (p->extradata_size < 7 || p->extradata[0] != 1) return "the video's pictures are not framed as MP4 keeps them";
    return std::nullopt;
}

// The output's time base: a whole number of ticks a frame, and at least
// 10 000 a second, as MP4's muxer would make it.
AVRational OutputUnit(AVRational frameRate, std::int64_t& frameTicks) {
    std::int64_t scale = 1;
    while (frameRate.num * scale < 10000) scale *= 2;
    frameTicks = frameRate.den * scale;
    return {1, static_cast<int>(frameRate.num * scale)};
}

// The source's own H.264 pictures of a clip passed through as they are,
// the partial groups at both ends decoded and encoded again (EdgeEncoder),
// on one grid: output frame k at k frames from 0 is the source's frame on
// display at mediaStart + k / fps.
class SmartVideoChain final : public SourceChain {
public:
    SmartVideoChain(std::unique_ptr<ClipInput> input, const ClipRange& clip, const RecompFormat& format)
        : input_(std::move(input)),
          in_(input_->Cursor()),
          frameRate_{format.frameRateNum, format.frameRateDen},
          unit_(OutputUnit(frameRate_, frameTicks_)),
          config_(av::ReadAvcConfig(av::AvcSpan(in_.Stream()->codecpar->extradata,
                                                std::size_t(in_.Stream()->codecpar->extradata_size)))),
          file_(clip.file) {
        const std::int64_t count = CountIn(clip.length, frameRate_);
        for (std::int64_t k = 0; k < count; ++k)
            targets_.push_back(in_.Clock().ToTicks(clip.mediaStart, k, av_inv_q(frameRate_)));
    }

    // Reads the clip's packets once to plan it; the reason it cannot pass
    // any picture, or none once it can and its edge encoders are open.
    std::optional<std::string> Plan() {
        const std::optional<std::string> scanned = Scan();
        if (scanned) return scanned;
        plan_ = PlanSmartCut(packets_, targets_, throughEnd_);
        if (!plan_.PassesAny()) return plan_.fallbackReason;
        const std::optional<int> id = av::FreeSharedId(used_);
        if (!id) return "no parameter-set id is free";
        const std::int64_t sourceDepth = std::max<std::int64_t>(in_.Stream()->codecpar->video_delay, plan_.passedReorderDelay);
        if (plan_.headFrames > 0) head_.emplace(in_.Stream(), frameRate_, *id, sourceDepth, file_);
        if (plan_.tailFrom < Count()) tail_.emplace(in_.Stream(), frameRate_, *id, sourceDepth, file_);
        if (head_ && tail_ && (head_->Sets().sequence != tail_->Sets().sequence ||
                               head_->Sets().picture != tail_->Sets().picture))
            throw MediaError("Cannot write " + file_.string() + ": the edges' encoders disagree on their settings");
        delay_ = plan_.passedReorderDelay;
        const EdgeEncoder* edge = head_ ? &*head_ : tail_ ? &*tail_ : nullptr;
        if (edge) {
            delay_ = std::max({delay_, head_ ? head_->ReorderDepth() : 0, tail_ ? tail_->ReorderDepth() : 0});
            joined_ = av::JoinedAvcConfig(config_, edge->Sets());
        } else {
            joined_ = av::WriteAvcConfig(config_);
        }
        return std::nullopt;
    }

    SmartRenderOutcome Outcome() const {
        SmartRenderOutcome outcome;
        outcome.passedThrough = true;
        outcome.recompressed = double(plan_.headFrames + Count() - plan_.tailFrom) * av_q2d(av_inv_q(frameRate_));
        return outcome;
    }

    const AVDictionary* SourceTags() const override { return input_->Tags(); }

    void DescribeOutput(AVCodecParameters* p) const override {
        av::Check(avcodec_parameters_copy(p, in_.Stream()->codecpar), "Cannot copy the video of", file_);
        p->codec_tag = 0;  // the output's own: avc1, the record holding every set
        av_freep(&p->extradata);
        p->extradata = static_cast<std::uint8_t*>(av_mallocz(joined_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata) throw MediaError("Out of memory");
        std::copy(joined_.begin(), joined_.end(), p->extradata);
        p->extradata_size = static_cast<int>(joined_.size());
        p->video_delay = static_cast<int>(delay_);
        p->sample_aspect_ratio = av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(in_.Stream()), nullptr);
    }
    void GetTimeBase(int& num, int& den) const override {
        num = unit_.num;
        den = unit_.den;
    }
    AVRational FrameRate() const override { return frameRate_; }
    // The edges are encoded as the source stores its pictures, unturned.
    std::vector<std::uint8_t> DisplayMatrix() const override {
        std::size_t size = 0;
        const std::uint8_t* matrix = av_stream_get_side_data(in_.Stream(), AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
        return {matrix, matrix + 9 * sizeof(std::int32_t)};
    }

    void Run(const Deliver& deliver) override {
        DecodeTimes times(delay_, 0, frameTicks_);
        const auto send = [&](AVPacket* packet) {
            packet->dts = times.Next(packet->pts);
            packet->duration = frameTicks_;
            return deliver(packet, false);
        };
        if (head_ && !Encode(*head_, 0, plan_.headFrames, send)) return;
        if (!Pass(send)) return;
        if (tail_) Encode(*tail_, plan_.tailFrom, Count(), send);
    }

    void Cancel() override { input_->Cancel(); }

private:
    using Send = std::function<bool(AVPacket*)>;

    std::int64_t Count() const { return std::int64_t(targets_.size()); }

    // The packets from the keyframe before the start to the first IDR
    // after the end (or the stream's end), with the parameter-set ids they
    // use. Once for the plan: the groups' bounds are facts of the packets.
    std::optional<std::string> Scan() {
        if (targets_.empty()) return "the span holds no whole frame";
        av::PacketReader& reader = in_.Reader();
        const av::KeyJudge judge(*in_.Stream()->codecpar);
        used_.Add(config_.sets);
        input_->Arm();
        if (!reader.SeekBefore(targets_.front())) reader.SeekToFirstByte(targets_.front());
        av::PacketPtr packet = av::MakePacket();
        throughEnd_ = true;
        for (;;) {
            input_->Arm();
            if (!reader.Read(packet.get())) break;
            if (packet->size == 0) continue;
            if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE)
                return "the source's pictures have no composition times";
            PlannedPacket planned{packet->pts, packet->dts, judge.Judge(*packet) == av::KeyKind::Idr};
            if ((packet->flags & AV_PKT_FLAG_DISCARD) && packet->pts >= targets_.front())
                return "the source hides pictures inside the span with its edit list";
            used_.Add(av::InBandParameterSets(
                av::SplitLengthPrefixed(av::AvcSpan(packet->data, std::size_t(packet->size)), config_.lengthSize)));
            packets_.push_back(planned);
            if (planned.idr && planned.pts > targets_.back()) {
                throughEnd_ = false;
                break;
            }
        }
        const bool reordered = std::any_of(packets_.begin(), packets_.end(),
                                           [](const PlannedPacket& p) { return p.pts != p.dts; });
        if (in_.Stream()->codecpar->video_delay > 0 && !reordered)
            return "the source's B-frames have no composition times";
        return std::nullopt;
    }

    // Output frames [from, to) decoded from the source and encoded again.
    bool Encode(EdgeEncoder& encoder, std::int64_t from, std::int64_t to, const Send& send) {
        av::DisplaySchedule schedule(av_rescale_q(1, av_inv_q(frameRate_), in_.Clock().TimeBase()));
        input_->Arm();
        if (!schedule.Restart([&](AVFrame* frame, std::int64_t& time) {
                return in_.Position(targets_[std::size_t(from)], frame, time);
            }))
            throw MediaError("Cannot decode the video of " + file_.string() + ": none of its pictures can be decoded");
        const av::DisplaySchedule::Decode next = [this](AVFrame* frame, std::int64_t& time) {
            input_->Arm();
            return in_.Next(frame, time);
        };
        bool more = true;
        const EdgeEncoder::Emit emit = [&](AVPacket* encoded) {
            if (!more) return;
            const av::AvcBytes framed =
                av::ToLengthPrefixed(av::AvcSpan(encoded->data, std::size_t(encoded->size)), config_.lengthSize);
            av::PacketPtr packet = av::MakePacket();
            av::Check(av_new_packet(packet.get(), static_cast<int>(framed.size())), "Cannot encode the video of", file_);
            std::copy(framed.begin(), framed.end(), packet->data);
            packet->pts = encoded->pts * frameTicks_;
            packet->flags = encoded->flags & AV_PKT_FLAG_KEY;
            more = send(packet.get());
        };
        for (std::int64_t k = from; k < to && more; ++k) {
            const av::DisplaySchedule::Shown shown = schedule.At(targets_[std::size_t(k)], next);
            encoder.Send(shown.frame, k, emit);
        }
        if (more) encoder.Drain(emit);
        return more;
    }

    // The planned packets as they are in the source, placed on the grid.
    bool Pass(const Send& send) {
        if (!plan_.PassesAny()) return true;
        av::PacketReader& reader = in_.Reader();
        const PlannedPacket& first = packets_[plan_.firstPassed];
        input_->Arm();
        if (!reader.SeekBefore(first.dts)) reader.SeekToFirstByte(first.dts);
        av::PacketPtr packet = av::MakePacket();
        std::size_t next = plan_.firstPassed;
        while (next < plan_.endPassed) {
            input_->Arm();
            if (!reader.Read(packet.get()) || (next == plan_.firstPassed && packet->dts > first.dts))
                throw MediaError("Cannot read the video of " + file_.string() + " again: its packets moved");
            if (packet->size == 0 || (next == plan_.firstPassed && packet->dts < first.dts)) continue;
            if (packet->pts != packets_[next].pts || packet->dts != packets_[next].dts)
                throw MediaError("Cannot read the video of " + file_.string() + " again: its packets moved");
            av::PacketPtr own = av::MakePacket();
            av::Check(av_packet_ref(own.get(), packet.get()), "Cannot copy the video of", file_);
            av_packet_free_side_data(own.get());
            own->pts = plan_.passedFrames[next - plan_.firstPassed] * frameTicks_;
            own->flags &= AV_PKT_FLAG_KEY;
            own->pos = -1;
            if (!send(own.get())) return false;
            ++next;
        }
        return true;
    }

    std::unique_ptr<ClipInput> input_;
    av::StreamCursor& in_;
    AVRational frameRate_;
    std::int64_t frameTicks_ = 1;  // of the output's unit
    AVRational unit_;
    av::AvcConfig config_;
    std::filesystem::path file_;
    std::vector<std::int64_t> targets_;  // output frame k is the source's on display at targets_[k]
    // Found by Plan, on the caller's thread.
    std::vector<PlannedPacket> packets_;
    bool throughEnd_ = false;
    av::UsedParameterSetIds used_;
    SmartCutPlan plan_;
    std::optional<EdgeEncoder> head_, tail_;
    std::int64_t delay_ = 0;  // the track's reorder depth, of both parts
    av::AvcBytes joined_;
};

} // namespace

std::unique_ptr<SourceChain> MakeSmartVideoChain(std::unique_ptr<ClipInput>& input, const ClipRange& clip,
                                                 const RecompFormat& format, SmartRenderOutcome& outcome) {
    const AVStream* stream = input->Cursor().Stream();
    if (const std::optional<std::string> unfit = UnfitStream(stream)) {
        outcome.fallbackReason = *unfit;
        return nullptr;
    }
    const int index = stream->index;
    auto chain = std::make_unique<SmartVideoChain>(std::move(input), clip, format);
    if (const std::optional<std::string> reason = chain->Plan()) {
        outcome.fallbackReason = *reason;
        // The plan read the file: the full re-encode starts on it afresh.
        input = std::make_unique<ClipInput>(OpenProbed(clip.file), index);
        return nullptr;
    }
    outcome = chain->Outcome();
    return chain;
}

} // namespace media
