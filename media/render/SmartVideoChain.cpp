#include "AvcParameterSets.h"
#include "DisplaySchedule.h"
#include "EdgeEncoder.h"
#include "HevcParameterSets.h"
#include "KeyframeMap.h"
#include "SmartCutPlan.h"
#include "SourceChain.h"
#include "av_errors.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <pthread.h>
#include <thread>

namespace media {

namespace {

// Why the source's pictures cannot pass into an MP4 as they are, judged by
// the stream alone; none when they may.
std::optional<std::string> UnfitStream(const AVStream* stream) {
    const AVCodecParameters* p = stream->codecpar;
    const bool hevc = p->codec_id == AV_CODEC_ID_HEVC;
    if (p->codec_id != AV_CODEC_ID_H264 && !hevc) return "the video is neither H.264 nor HEVC";
    if (p->field_order != AV_FIELD_PROGRESSIVE && p->field_order != AV_FIELD_UNKNOWN) return "the video is interlaced";
    switch (p->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV420P10LE: break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV422P10LE:
        if (!hevc) break;
        return "the video's pictures are not 4:2:0 of 8 or 10 bits";
    default:
        return hevc ? "the video's pictures are not 4:2:0 of 8 or 10 bits"
                    : "the video's pictures are not 4:2:0 or 4:2:2 of 8 or 10 bits";
    }
    if (hevc ? !X265ProfileFor(p->profile) : !X264ProfileFor(p->profile))
        return hevc ? "libx265 cannot write the video's HEVC profile" : "libx264 cannot write the video's H.264 profile";
    // Annex B sources (transport streams) carry their sets in-band, and
    // have no record for the encoder's sets to join.
    if (p->extradata_size < 7 || p->extradata[0] != 1) return "the video's pictures are not framed as MP4 keeps them";
    return std::nullopt;
}

// What a source picture is to where a passed part may start, by its NAL
// units, never the container's key flag: open groups flag their CRA
// pictures key, whose RASL pictures need the group before.
PictureKind KindOf(const av::KeyJudge& judge, const AVPacket& packet) {
    switch (judge.Judge(packet)) {
    case av::KeyKind::Idr: return PictureKind::Idr;
    case av::KeyKind::Cra: return PictureKind::Cra;
    default: break;
    }
    const std::optional<int> type = judge.HevcPictureTypeOf(packet);
    if (type && av::IsHevcRasl(*type)) return PictureKind::Rasl;
    if (type && av::IsHevcRadl(*type)) return PictureKind::Radl;
    return PictureKind::Other;
}

// A packet of its own holding `bytes`, with the times and flags of `like`
// where one is given: an edge's packet reframed, or a source's rewritten.
av::PacketPtr PacketHolding(const av::NalBytes& bytes, const AVPacket* like) {
    av::PacketPtr packet = av::MakePacket();
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0 ||
        (like && av_packet_copy_props(packet.get(), like) < 0))
        throw MediaError("Out of memory");
    std::copy(bytes.begin(), bytes.end(), packet->data);
    return packet;
}

// What the chain does differently for the source's codec: the ids its
// parameter sets use, the edges' sets beside them in one record, and the
// edges' packets in the source's framing.
class CodecPart {
public:
    virtual ~CodecPart() = default;
    // Takes what it needs of a source packet: the ids its in-band
    // parameter sets use, and for HEVC the HDR10 metadata its SEI carries.
    virtual void Read(av::NalSpan packet) = 0;
    // What the edges' encoder is told so that its sets may join the
    // source's; none when no id is free for them.
    virtual std::optional<std::string> EncoderParams() = 0;
    // The track's record: the source's sets, and the edges' when `edge`.
    virtual av::NalBytes Record(const EdgeEncoder* edge) = 0;
    // An edge's Annex B packet as the track holds it.
    virtual av::NalBytes Framed(av::NalSpan annexB) const = 0;
    // Mends an edge's packet, framed, that comes right before or after a
    // passed one, where the two break a rule of the codec together.
    virtual void Join(AVPacket& edge, const AVPacket& passed) const = 0;
    // The source's packet that opens the passed part, as the track holds
    // it after the head.
    virtual av::NalBytes Opening(av::NalSpan packet) const = 0;
    // The sample entry's tag; 0 for the muxer's own.
    virtual unsigned Tag() const = 0;
};

// libx264 numbers both its sets with the id it is given: one the source
// leaves free for either kind.
class AvcPart final : public CodecPart {
public:
    explicit AvcPart(av::NalSpan record) : config_(av::ReadAvcConfig(record)) { Add(config_.sets); }
    void Read(av::NalSpan packet) override {
        Add(av::InBandParameterSets(av::SplitLengthPrefixed(packet, config_.lengthSize)));
    }
    std::optional<std::string> EncoderParams() override {
        const std::optional<int> id = av::FreeSharedId(used_);
        if (!id) return std::nullopt;
        return "sps-id=" + std::to_string(*id);
    }
    av::NalBytes Record(const EdgeEncoder* edge) override {
        if (!edge) return av::WriteAvcConfig(config_);
        const av::ParameterSets sets = av::ExtradataParameterSets(edge->Header());
        Learn(sets);
        return av::JoinedAvcConfig(config_, sets);
    }
    av::NalBytes Framed(av::NalSpan annexB) const override { return av::ToLengthPrefixed(annexB, config_.lengthSize); }
    // Two IDR pictures in a row must differ in idr_pic_id: libx264 numbers
    // its first 0, as the source may have numbered the one beside it.
    void Join(AVPacket& edge, const AVPacket& passed) const override {
        const std::optional<unsigned> passedId = IdrPictureId(passed), edgeId = IdrPictureId(edge);
        if (!passedId || edgeId != passedId) return;
        const unsigned other = av::OtherIdrPictureId(*edgeId);
        av::NalBytes mended;
        for (const av::NalUnit& unit : Units(edge)) {
            if (unit.type != av::kNalIdrSlice) {
                av::AppendLengthPrefixed(mended, unit.bytes, config_.lengthSize);
                continue;
            }
            const std::optional<av::AvcSliceHeaderCoding> coding = CodingOf(unit.bytes);
            if (!coding) return;
            av::AppendLengthPrefixed(mended, av::WithIdrPictureId(unit.bytes, *coding, other), config_.lengthSize);
        }
        const av::PacketPtr packet = PacketHolding(mended, &edge);
        av_packet_unref(&edge);
        av_packet_move_ref(&edge, packet.get());
    }
    // An IDR, which needs nothing before it.
    av::NalBytes Opening(av::NalSpan packet) const override { return {packet.begin(), packet.end()}; }
    unsigned Tag() const override { return 0; }  // avc1, the record holding every set

private:
    void Add(const av::ParameterSets& sets) {
        used_.Add(sets);
        Learn(sets);
    }
    // How the slices under each set code their headers; a set too short to
    // say is left unknown, as its slices' joins are.
    void Learn(const av::ParameterSets& sets) {
        for (const av::AvcBytes& sps : sets.sequence) {
            std::optional<av::AvcSliceHeaderCoding>& coding = codings_[std::size_t(av::SequenceParameterSetId(sps))];
            try {
                coding = av::SliceHeaderCodingOf(sps);
            } catch (const MediaError&) {
                coding.reset();
            }
        }
        for (const av::AvcBytes& pps : sets.picture) {
            const av::PictureParameterSetIds ids = av::PictureParameterSetIdsOf(pps);
            spsOfPps_[std::size_t(ids.pps)] = ids.sps;
        }
    }
    std::optional<av::AvcSliceHeaderCoding> CodingOf(av::NalSpan slice) const {
        const std::optional<int> sps = spsOfPps_[std::size_t(av::SlicePictureParameterSetId(slice))];
        return sps ? codings_[std::size_t(*sps)] : std::nullopt;
    }
    std::vector<av::NalUnit> Units(const AVPacket& packet) const {
        return av::SplitLengthPrefixed(av::NalSpan(packet.data, std::size_t(packet.size)), config_.lengthSize);
    }
    // The idr_pic_id of an IDR picture's packet; none for another picture,
    // one under sets the track does not hold, or one too damaged to read:
    // a source's damaged packet passes as it is, as it would elsewhere.
    std::optional<unsigned> IdrPictureId(const AVPacket& packet) const {
        try {
            for (const av::NalUnit& unit : Units(packet)) {
                if (unit.type != av::kNalIdrSlice) continue;
                const std::optional<av::AvcSliceHeaderCoding> coding = CodingOf(unit.bytes);
                return coding ? std::optional(av::IdrPictureId(unit.bytes, *coding)) : std::nullopt;
            }
        } catch (const MediaError&) {
        }
        return std::nullopt;
    }

    av::AvcConfig config_;
    av::UsedParameterSetIds used_;
    std::array<std::optional<av::AvcSliceHeaderCoding>, av::kMaxSpsId + 1> codings_;
    std::array<std::optional<int>, av::kMaxPpsId + 1> spsOfPps_;
};

// libx265 numbers its sets 0 whatever it is told: they are renumbered into
// ids the source leaves free, in the record and in every edge packet. Its
// level and tier are the source's record's, so that the one record is true
// of both; no HRD, whose SEI names parameter sets the renumbering leaves.
class HevcPart final : public CodecPart {
public:
    explicit HevcPart(av::NalSpan record) : config_(av::ReadHevcConfig(record)) { used_.Add(config_.Sets()); }
    void Read(av::NalSpan packet) override {
        const std::vector<av::HevcNalUnit> units = av::SplitHevcLengthPrefixed(packet, config_.lengthSize);
        used_.Add(av::HevcInBandParameterSets(units));
        if (!hdr_.display && !hdr_.light) hdr_ = av::HevcHdr10Of(units);
    }
    std::optional<std::string> EncoderParams() override {
        const std::optional<av::HevcIds> ids = av::FreeHevcIds(used_, kEncoderIds);
        if (!ids) return std::nullopt;
        ids_ = *ids;
        return "level-idc=" + std::to_string(config_.level / 3) + ":high-tier=" + (config_.tier ? "1" : "0") +
               ":hrd=0:repeat-headers=0:info=0:log-level=error" + Hdr10Params();
    }
    av::NalBytes Record(const EdgeEncoder* edge) override {
        if (!edge) return av::WriteHevcConfig(config_);
        const av::HevcParameterSets sets = av::HevcExtradataParameterSets(edge->Header());
        for (const av::HevcBytes& vps : sets.video)
            if (av::HevcVpsId(vps) != kEncoderIds.vps)
                throw MediaError("libx265 numbered its parameter sets other than 0");
        return av::JoinedHevcConfig(config_, av::RenumberedHevcSets(sets, kEncoderIds, ids_));
    }
    av::NalBytes Framed(av::NalSpan annexB) const override {
        return av::RenumberedHevcPacket(annexB, kEncoderIds, ids_, config_.lengthSize);
    }
    // HEVC's IDR pictures carry no number of their own.
    void Join(AVPacket&, const AVPacket&) const override {}
    // A CRA after the head's pictures is marked a broken link: a decoder
    // then takes its order count afresh and outputs the head's pictures
    // before it, as after an IDR. BLA_W_RADL, as its RASL pictures are
    // left out of the track and its RADL pictures, which need nothing
    // before it, stay; BLA_W_LP would have the decoder look for RASL
    // pictures to skip. An IDR passes as it is.
    av::NalBytes Opening(av::NalSpan packet) const override {
        const std::vector<av::HevcNalUnit> units = av::SplitHevcLengthPrefixed(packet, config_.lengthSize);
        if (av::HevcPictureType(units) != av::kHevcCra) return {packet.begin(), packet.end()};
        return av::MarkedBrokenLink(packet, config_.lengthSize, true);
    }
    unsigned Tag() const override { return MKTAG('h', 'v', 'c', '1'); }  // sets in the record only

private:
    static constexpr av::HevcIds kEncoderIds{};  // libx265's, always 0

    // The source's HDR10 metadata, for libx265 to write with each of its
    // random-access pictures as the source does.
    std::string Hdr10Params() const {
        std::string params;
        if (const auto& d = hdr_.display) {
            const auto pair = [](unsigned x, unsigned y) {
                std::string text(1, '(');
                text.append(std::to_string(x)).append(1, ',').append(std::to_string(y)).append(1, ')');
                return text;
            };
            params += ":master-display=G" + pair(d->primaries[0], d->primaries[1]) + "B" +
                      pair(d->primaries[2], d->primaries[3]) + "R" + pair(d->primaries[4], d->primaries[5]) + "WP" +
                      pair(d->whiteX, d->whiteY) + "L" + pair(d->maxLuminance, d->minLuminance);
        }
        if (const auto& l = hdr_.light)
            params += ":max-cll=" + std::to_string(l->maxContent) + "," + std::to_string(l->maxAverage);
        return params.empty() ? params : std::string(":hdr10=1").append(params);
    }

    av::HevcConfig config_;
    av::HevcUsedIds used_;
    av::HevcIds ids_;
    av::HevcHdr10 hdr_;
};

std::unique_ptr<CodecPart> MakeCodecPart(const AVCodecParameters& p) {
    const av::NalSpan record(p.extradata, std::size_t(p.extradata_size));
    if (p.codec_id == AV_CODEC_ID_HEVC) return std::make_unique<HevcPart>(record);
    return std::make_unique<AvcPart>(record);
}

// The output's time base for times counted in `tick`s: 1 / (the tick's
// denominator, doubled until it is at least 10 000), as MP4's muxer takes
// its time scale from the denominator alone; `perTick` of its ticks make
// one `tick`.
AVRational OutputUnit(AVRational tick, std::int64_t& perTick) {
    std::int64_t parts = 1;
    while (std::int64_t{tick.den} * parts < 10000) parts *= 2;
    perTick = tick.num * parts;
    return {1, static_cast<int>(tick.den * parts)};
}

// The source's own H.264 or HEVC pictures of a clip passed through as they are,
// the partial groups at both ends decoded and encoded again (EdgeEncoder),
// the whole clip so where no group lies in it whole, on one grid: output frame k at k frames from 0 is the source's frame on
// display at mediaStart + k / fps. A source whose frames come at a varying
// rate keeps its own times instead: each frame on display in the clip
// once, at its time from mediaStart (the one on display there at 0).
class SmartVideoChain final : public SourceChain {
public:
    SmartVideoChain(std::unique_ptr<ClipInput> input, const ClipRange& clip, const RecompFormat& format)
        : input_(std::move(input)),
          in_(input_->Cursor()),
          frameRate_{format.frameRateNum, format.frameRateDen},
          unit_(OutputUnit(av_inv_q(frameRate_), frameTicks_)),
          codec_(MakeCodecPart(*in_.Stream()->codecpar)),
          file_(clip.file),
          startTicks_(in_.Clock().ToTicks(clip.mediaStart)),
          endTicks_(in_.Clock().ToTicks(clip.mediaStart + clip.length)) {
        const std::int64_t count = CountIn(clip.length, frameRate_);
        // A clock of milliseconds (Matroska) rounds a frame's time to the
        // nearest tick, up to half a tick late: a target a tick short of
        // a frame's time is taken as that frame's, so that such a source
        // at a constant rate passes its groups whole.
        const AVRational tick = in_.Clock().TimeBase();
        const std::int64_t rounding = av_cmp_q(tick, AVRational{1, 10000}) > 0 ? 1 : 0;
        for (std::int64_t k = 0; k < count; ++k)
            targets_.push_back(in_.Clock().ToTicks(clip.mediaStart, k, av_inv_q(frameRate_)) + rounding);
    }

    // Reads the clip's packets once to plan it; the reason it cannot be
    // cut so, or none once it can and its edge encoders are open.
    std::optional<std::string> Plan() {
        const std::optional<std::string> scanned = Scan();
        if (scanned) return scanned;
        // Where the file's data ends inside the clip (a file copied only
        // part of the way), the pictures end with its last frame: no frame
        // is made up past it.
        if (throughEnd_ && !packets_.empty()) {
            std::int64_t last = packets_.front().pts;
            for (const PlannedPacket& packet : packets_) last = std::max(last, packet.pts);
            const std::int64_t end = last + NominalFrame();
            while (!targets_.empty() && targets_.back() >= end) targets_.pop_back();
        }
        plan_ = PlanSmartCut(packets_, targets_, throughEnd_);
        // Where no group lies whole in the span, the span is one edge, so
        // that the source's codec, depth and colours stay, timed as the
        // converting chain times it; other reasons leave the pictures to
        // that chain.
        const bool oneEdge = !plan_.PassesAny() && plan_.fallbackReason == kNoWholeGroup && !packets_.empty();
        if (plan_.uneven || oneEdge) KeepOwnTimes();
        if (!plan_.PassesAny() && (plan_.fallbackReason != kNoWholeGroup || packets_.empty()))
            return plan_.fallbackReason;
        if (times_.empty())
            for (std::int64_t k = 0; k <= Count(); ++k) times_.push_back(k * frameTicks_);
        const std::optional<std::string> params = codec_->EncoderParams();
        if (!params) return "no parameter-set id is free";
        // One edge joins no passed picture: without B-frames its decoding
        // times are its presentation times, which readers take best in a
        // span of a frame or two (GStreamer drops a picture whose offset
        // reaches past so short a track).
        const std::int64_t sourceDepth =
            oneEdge ? 0 : std::max<std::int64_t>(in_.Stream()->codecpar->video_delay, plan_.passedReorderDelay);
        if (plan_.headFrames > 0) head_.emplace(in_.Stream(), frameRate_, *params, sourceDepth, file_);
        if (plan_.tailFrom < Count()) {
            tail_.emplace(in_.Stream(), frameRate_, *params, sourceDepth, file_);
            tailInput_ = std::make_unique<ClipInput>(OpenProbed(file_), in_.Stream()->index);
        }
        if (head_ && tail_ && !std::ranges::equal(head_->Header(), tail_->Header()))
            throw MediaError("Cannot write " + file_.string() + ": the edges' encoders disagree on their settings");
        delay_ = plan_.passedReorderDelay;
        const EdgeEncoder* edge = head_ ? &*head_ : tail_ ? &*tail_ : nullptr;
        if (edge) delay_ = std::max({delay_, head_ ? head_->ReorderDepth() : 0, tail_ ? tail_->ReorderDepth() : 0});
        joined_ = codec_->Record(edge);
        return std::nullopt;
    }

    // The input, untouched by the plan, for the chain that encodes every
    // picture; the chain is done with then.
    std::unique_ptr<ClipInput> GiveBack() { return std::move(input_); }

    // A span encoded as one edge is told as re-encoded, with the reason
    // no group passed.
    SmartRenderOutcome Outcome() const {
        SmartRenderOutcome outcome;
        outcome.passedThrough = plan_.PassesAny();
        if (!outcome.passedThrough) outcome.fallbackReason = plan_.fallbackReason;
        const std::int64_t ticks = times_[std::size_t(plan_.headFrames)] + times_.back() - times_[std::size_t(plan_.tailFrom)];
        outcome.recompressed = double(ticks) * av_q2d(unit_);
        return outcome;
    }

    const AVDictionary* SourceTags() const override { return input_->Tags(); }

    void DescribeOutput(AVCodecParameters* p) const override {
        av::Check(avcodec_parameters_copy(p, in_.Stream()->codecpar), "Cannot copy the video of", file_);
        p->codec_tag = codec_->Tag();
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
        // Each packet is held until the next comes, so that the two at a
        // join between an edge and the passed groups are seen together.
        av::PacketPtr held = av::MakePacket();
        bool holding = false, heldEdge = false;
        const auto forward = [&](AVPacket* packet, bool edge) {
            packet->dts = times.Next(packet->pts);
            if (holding && heldEdge != edge) codec_->Join(edge ? *packet : *held, edge ? *held : *packet);
            if (holding && !deliver(held.get(), false)) return false;
            av_packet_unref(held.get());
            av_packet_move_ref(held.get(), packet);
            holding = true;
            heldEdge = edge;
            return true;
        };
        const Send sendEdge = [&](AVPacket* packet) { return forward(packet, true); };
        const Send sendPassed = [&](AVPacket* packet) { return forward(packet, false); };
        // The tail is encoded ahead, on its own copy of the file, while the
        // head is encoded and the groups pass; it waits to be sent after
        // them (one group of compressed pictures at most).
        TailAhead ahead(*this);
        if (head_ && !Encode(*input_, *head_, 0, plan_.headFrames, sendEdge)) return;
        if (!Pass(sendPassed)) return;
        for (const av::PacketPtr& packet : ahead.Packets())
            if (!sendEdge(packet.get())) return;
        if (holding) deliver(held.get(), false);
    }

    void Cancel() override {
        input_->Cancel();
        if (tailInput_) tailInput_->Cancel();
    }

private:
    using Send = std::function<bool(AVPacket*)>;

    // The tail's encoding on the thread "velmora-edge", from Run's start;
    // its packets once it is done. Leaving stops it and joins it.
    class TailAhead {
    public:
        explicit TailAhead(SmartVideoChain& chain) : chain_(chain) {
            if (!chain_.tail_) return;
            thread_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "velmora-edge");
                try {
                    chain_.Encode(*chain_.tailInput_, *chain_.tail_, chain_.plan_.tailFrom, chain_.Count(),
                                  [this](AVPacket* packet) {
                                      av::PacketPtr own = av::MakePacket();
                                      av_packet_move_ref(own.get(), packet);
                                      packets_.push_back(std::move(own));
                                      return !stopped_.load();
                                  });
                } catch (...) {
                    error_ = std::current_exception();
                }
            });
        }
        ~TailAhead() {
            if (!thread_.joinable()) return;
            stopped_ = true;
            chain_.tailInput_->Cancel();
            thread_.join();
        }
        const std::vector<av::PacketPtr>& Packets() {
            if (thread_.joinable()) thread_.join();
            if (error_) std::rethrow_exception(error_);
            return packets_;
        }

    private:
        SmartVideoChain& chain_;
        std::thread thread_;
        std::atomic<bool> stopped_ = false;
        // The thread's own until it is joined.
        std::vector<av::PacketPtr> packets_;
        std::exception_ptr error_;
    };

    std::int64_t Count() const { return std::int64_t(targets_.size()); }
    // One frame at the nominal rate, in the source's ticks.
    std::int64_t NominalFrame() const { return av_rescale_q(1, av_inv_q(frameRate_), in_.Clock().TimeBase()); }

    // Output frame k's place: its time and how long it lasts.
    void Place(AVPacket& packet, std::int64_t k) const {
        packet.pts = times_[std::size_t(k)];
        packet.duration = times_[std::size_t(k) + 1] - packet.pts;
    }

    // The frames at their own times (of a source at a varying rate, or of
    // a clip encoded whole): the one on display at the clip's start, then
    // every one that starts in the clip, in the source's ticks split as
    // the muxer takes them.
    void KeepOwnTimes() {
        const std::int64_t start = targets_.front();
        std::vector<std::int64_t> starts;
        for (const PlannedPacket& packet : packets_)
            if (packet.pts > start && packet.pts < endTicks_) starts.push_back(packet.pts);
        std::sort(starts.begin(), starts.end());
        targets_.assign(1, start);
        targets_.insert(targets_.end(), starts.begin(), starts.end());
        std::int64_t perTick = 1;
        unit_ = OutputUnit(in_.Clock().TimeBase(), perTick);
        times_.clear();
        // From the clip's start itself: a target may lie a tick after it.
        for (const std::int64_t target : targets_) times_.push_back((target - startTicks_) * perTick);
        times_.front() = 0;
        // The last frame lasts to the clip's end, or its own end where the
        // file's data ends sooner.
        const std::int64_t end = throughEnd_ ? std::min(endTicks_, dataEnd_) : endTicks_;
        times_.push_back(std::max(times_.back() + 1, (end - startTicks_) * perTick));
        frameTicks_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frameRate_), unit_));
        plan_ = PlanSmartCut(packets_, targets_, throughEnd_);
    }

    // The packets from the keyframe before the start to the first IDR or
    // CRA after the end, with the leading pictures that follow it and may
    // show inside the clip (or to the stream's end), with the parameter-set
    // ids they use. Once for the plan: the groups' bounds are facts of the packets.
    // Read on a copy of the file of its own: the chain's input is left
    // as opened, for decoding that may start from the file's first frame.
    std::optional<std::string> Scan() {
        if (targets_.empty()) return "the span holds no whole frame";
        ProbedFile scan = OpenProbed(file_);
        av::PacketReader reader(scan.input.get(), in_.Stream()->index, file_);
        const auto arm = [&] { scan.interrupter->Arm(av::kIoBudget); };
        const av::KeyJudge judge(*in_.Stream()->codecpar);
        arm();
        if (!reader.SeekBefore(targets_.front())) reader.SeekToFirstByte(targets_.front());
        av::PacketPtr packet = av::MakePacket();
        throughEnd_ = true;
        std::optional<std::int64_t> startAfter;  // of the first group after the clip
        for (;;) {
            arm();
            if (!reader.Read(packet.get())) break;
            if (packet->size == 0) continue;
            if (packet->pts == AV_NOPTS_VALUE) return "the source's pictures have no presentation times";
            if (startAfter && packet->pts > *startAfter) break;  // its leading pictures all come before this one
            // Matroska gives no decoding times; its index is by presentation time.
            const std::int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            PlannedPacket planned{packet->pts, dts, KindOf(judge, *packet)};
            if ((packet->flags & AV_PKT_FLAG_DISCARD) && packet->pts >= targets_.front())
                return "the source hides pictures inside the span with its edit list";
            codec_->Read(av::NalSpan(packet->data, std::size_t(packet->size)));
            packets_.push_back(planned);
            const std::int64_t lasts = packet->duration > 0 ? packet->duration : NominalFrame();
            dataEnd_ = std::max(dataEnd_, packet->pts + lasts);
            const bool opensGroup = planned.kind == PictureKind::Idr || planned.kind == PictureKind::Cra;
            if (!startAfter && opensGroup && planned.pts > targets_.back() && planned.pts >= endTicks_) {
                startAfter = planned.pts;
                throughEnd_ = false;
            }
        }
        const bool reordered = std::any_of(packets_.begin(), packets_.end(),
                                           [](const PlannedPacket& p) { return p.pts != p.dts; });
        if (in_.Stream()->codecpar->video_delay > 0 && !reordered)
            return "the source's B-frames have no composition times";
        return std::nullopt;
    }

    // Output frames [from, to) decoded from `input` and encoded again.
    bool Encode(ClipInput& input, EdgeEncoder& encoder, std::int64_t from, std::int64_t to, const Send& send) {
        av::StreamCursor& in = input.Cursor();
        av::DisplaySchedule schedule(NominalFrame());
        input.Arm();
        if (!schedule.Restart([&](AVFrame* frame, std::int64_t& time) {
                return in.Position(targets_[std::size_t(from)], frame, time);
            }))
            throw MediaError("Cannot decode the video of " + file_.string() + ": none of its pictures can be decoded");
        const av::DisplaySchedule::Decode next = [&](AVFrame* frame, std::int64_t& time) {
            input.Arm();
            return in.Next(frame, time);
        };
        bool more = true;
        const EdgeEncoder::Emit emit = [&](AVPacket* encoded) {
            if (!more) return;
            const av::PacketPtr packet =
                PacketHolding(codec_->Framed(av::NalSpan(encoded->data, std::size_t(encoded->size))), nullptr);
            Place(*packet, encoded->pts);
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
        const std::string moved = "Cannot read the video of " + file_.string() + " again: its packets moved";
        std::size_t next = plan_.firstPassed;
        for (; next < plan_.endPassed; ++next) {
            // The seek lands on the passed IDR or CRA or a keyframe before it.
            do {
                input_->Arm();
                if (!reader.Read(packet.get())) throw MediaError(moved);
            } while (packet->size == 0 || (next == plan_.firstPassed && packet->pts != first.pts));
            if (packet->pts != packets_[next].pts) throw MediaError(moved);
            const std::optional<std::int64_t> frame = plan_.passedFrames[next - plan_.firstPassed];
            if (!frame) continue;
            av::PacketPtr own;
            if (next == plan_.firstPassed) {
                own = PacketHolding(codec_->Opening(av::NalSpan(packet->data, std::size_t(packet->size))), packet.get());
            } else {
                own = av::MakePacket();
                av::Check(av_packet_ref(own.get(), packet.get()), "Cannot copy the video of", file_);
            }
            av_packet_free_side_data(own.get());
            Place(*own, *frame);
            own->flags &= AV_PKT_FLAG_KEY;
            own->pos = -1;
            if (!send(own.get())) return false;
        }
        return true;
    }

    std::unique_ptr<ClipInput> input_;
    av::StreamCursor& in_;
    AVRational frameRate_;
    std::int64_t frameTicks_ = 1;  // a nominal frame in the output's unit
    AVRational unit_;              // of the output's times
    std::unique_ptr<CodecPart> codec_;
    std::filesystem::path file_;
    std::int64_t startTicks_;            // the clip's start, in the source's ticks
    std::int64_t endTicks_;              // and its end
    std::int64_t dataEnd_ = 0;           // where the last frame read ends, in the source's ticks
    std::vector<std::int64_t> targets_;  // output frame k is the source's on display at targets_[k]
    std::vector<std::int64_t> times_;    // and lies from times_[k] to times_[k + 1], in unit_
    // Found by Plan, on the caller's thread.
    std::vector<PlannedPacket> packets_;
    bool throughEnd_ = false;
    SmartCutPlan plan_;
    std::optional<EdgeEncoder> head_, tail_;
    std::unique_ptr<ClipInput> tailInput_;  // the tail's decoding, on the thread "velmora-edge"
    std::int64_t delay_ = 0;  // the track's reorder depth, of both parts
    av::NalBytes joined_;
};

} // namespace

std::unique_ptr<SourceChain> MakeSmartVideoChain(std::unique_ptr<ClipInput>& input, const ClipRange& clip,
                                                 const RecompFormat& format, SmartRenderOutcome& outcome) {
    const AVStream* stream = input->Cursor().Stream();
    if (const std::optional<std::string> unfit = UnfitStream(stream)) {
        outcome.fallbackReason = *unfit;
        return nullptr;
    }
    auto chain = std::make_unique<SmartVideoChain>(std::move(input), clip, format);
    if (const std::optional<std::string> reason = chain->Plan()) {
        outcome.fallbackReason = *reason;
        input = chain->GiveBack();
        return nullptr;
    }
    outcome = chain->Outcome();
    return chain;
}

} // namespace media
