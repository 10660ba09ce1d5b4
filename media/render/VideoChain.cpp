#include "DisplaySchedule.h"
#include "OutputEncoders.h"
#include "Picture.h"
#include "SourceChain.h"
#include "av_errors.h"
#include "av_memory.h"
#include "av_scale.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace media {

namespace {

// Upright pictures: for the AVI as bottom-up BGR rows (how AVI stores
// uncompressed RGB), for the other kinds packed in the pixel format their
// encoder takes. The AVI has a constant rate: output frame k is the source
// frame on display at mediaStart + k / fps. Matroska and MP4 keep the
// source's own timing: each source frame on display in the clip once, at
// its own time from mediaStart (the one on display at mediaStart at 0), so
// that a variable frame rate is not filled up with repeated pictures.
// Where the picture ends before the clip, the last one is held to the
// clip's end.
class VideoChain final : public SourceChain {
public:
    VideoChain(std::unique_ptr<ClipInput> input, const ClipRange& clip, const RecompFormat& format,
               Container container)
        : input_(std::move(input)),
          in_(input_->Cursor()),
          format_(format),
          frameDuration_{format.frameRateDen, format.frameRateNum},
          start_(clip.mediaStart),
          count_(CountIn(clip.length, av_inv_q(frameDuration_))),
          startMicros_(std::llround(clip.mediaStart * AV_TIME_BASE)),
          stopMicros_(std::llround((clip.mediaStart + clip.length) * AV_TIME_BASE)),
          schedule_(av_rescale_q(1, frameDuration_, in_.Clock().TimeBase())),
          converter_(av::QuarterTurns(in_.Stream())) {
        ChooseForm(container);
    }

    const AVDictionary* SourceTags() const override { return input_->Tags(); }

    // The AVI's bottom-up RGB on its frame grid (also for a kind without
    // pictures, which leaves them out), or the raw form of the kind's
    // encoder at the frames' own times.
    void ChooseForm(Container container) {
        const AVCodecParameters* source = in_.Stream()->codecpar;
        const auto sourceFormat = static_cast<AVPixelFormat>(source->format);
        const int turns = av::QuarterTurns(in_.Stream());
        const PictureForm form = PicturesOf(container);
        ownTimes_ = form == PictureForm::Lossless || form == PictureForm::Yuv420;
        if (!ownTimes_) return;
        rawFormat_ = PictureFormatFor(container, sourceFormat, turns);
        // H.264 in 4:2:0 takes only even sizes: an odd one loses its last
        // pixel to a rescale.
        if (form == PictureForm::Yuv420) {
            format_.width = std::max(2, format_.width & ~1);
            format_.height = std::max(2, format_.height & ~1);
        }
        raw_.emplace(turns, rawFormat_, format_.width, format_.height);
        // Pixels that are not converted keep their range (the JPEG formats'
        // full one, relabelled); converted ones get the limited one, or none
        // as RGB (a palette's colours).
        const bool rgb = av_pix_fmt_desc_get(rawFormat_)->flags & AV_PIX_FMT_FLAG_RGB;
        colourRange_ = rawFormat_ == av::PlainFormat(sourceFormat).first
                           ? PictureRangeFor(sourceFormat, source->color_range)
                       : rgb ? AVCOL_RANGE_UNSPECIFIED
                             : AVCOL_RANGE_MPEG;
    }
    void GetTimeBase(int& num, int& den) const override {
        const AVRational unit = ownTimes_ ? AV_TIME_BASE_Q : frameDuration_;
        num = unit.num;
        den = unit.den;
    }
    AVRational FrameRate() const override { return av_inv_q(frameDuration_); }

    void DescribeOutput(AVCodecParameters* p) const override {
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_RAWVIDEO;
        p->codec_tag = 0;
        p->width = format_.width;
        p->height = format_.height;
        p->sample_aspect_ratio = PixelAspect();
        if (!raw_) {
            p->format = AV_PIX_FMT_BGR24;
            p->bits_per_coded_sample = 24;
            return;
        }
        const AVCodecParameters* source = in_.Stream()->codecpar;
        p->format = rawFormat_;
        p->color_range = colourRange_;
        p->color_primaries = source->color_primaries;
        p->color_trc = source->color_trc;
        p->color_space = source->color_space;
        p->chroma_location = source->chroma_location;
    }

    void Run(const Deliver& deliver) override {
        if (count_ <= 0) return;
        input_->Arm();
        // An empty picture track would pass for a cut; other programs refuse it.
        if (!schedule_.Restart([this](AVFrame* frame, std::int64_t& time) {
                return in_.Position(Target(0), frame, time);
            }))
            throw MediaError("Cannot decode the video of " + in_.File().string() +
                             ": none of its pictures can be decoded");
        const av::DisplaySchedule::Decode next = [this](AVFrame* frame, std::int64_t& time) {
            input_->Arm();
            return in_.Next(frame, time);
        };
        if (!ownTimes_) {
            for (; k_ < count_; ++k_)
                if (!EmitOnGrid(schedule_.At(Target(k_), next), deliver)) return;
            return;
        }
        for (std::int64_t at = Target(0);;) {
            const av::DisplaySchedule::Shown shown = schedule_.At(at, next);
            if (!Emit(shown, deliver) || shown.held || Micros(shown.end) >= stopMicros_) return;
            at = shown.end;
        }
    }

    void Cancel() override { input_->Cancel(); }

private:
    // The displayed shape survives a change of size (the MP4's even one
    // too): the same picture aspect over the output's pixel counts.
    AVRational PixelAspect() const {
        const AVRational source = av::DisplayedAspect(in_.Stream());
        int width = 0, height = 0;
        av::DisplayedSize(in_.Stream(), width, height);
        AVRational aspect{0, 1};
        if (source.num > 0 && width > 0 && height > 0 && format_.width > 0 && format_.height > 0)
            av_reduce(&aspect.num, &aspect.den, std::int64_t{source.num} * width * format_.height,
                      std::int64_t{source.den} * height * format_.width, INT32_MAX);
        return aspect;
    }

    std::int64_t Target(std::int64_t k) const { return in_.Clock().ToTicks(start_, k, frameDuration_); }

    // A source tick in microseconds from the file's time 0: fine enough
    // for the frames' own times whatever the source counts in (an AVI's
    // ticks are whole frames, which would move every one to the grid).
    std::int64_t Micros(std::int64_t ticks) const {
        if (ticks == std::numeric_limits<std::int64_t>::max()) return ticks;
        return av_rescale_q(ticks - in_.Clock().Origin(), in_.Clock().TimeBase(), AV_TIME_BASE_Q);
    }

    // Sends `shown` once at its own time, for as long as it is on display
    // in the clip; false when the receiver wants no more.
    bool Emit(const av::DisplaySchedule::Shown& shown, const Deliver& deliver) {
        const std::int64_t from = std::max(Micros(shown.start), startMicros_);
        const std::int64_t until = std::min(Micros(shown.end), stopMicros_);
        if (until <= from) return true;
        av::PacketPtr packet = Converted(shown);
        packet->pts = packet->dts = from - startMicros_;
        packet->duration = until - from;
        return deliver(packet.get(), shown.held);
    }

    // Sends `shown` as output frame k_; false when the receiver wants no more.
    bool EmitOnGrid(const av::DisplaySchedule::Shown& shown, const Deliver& deliver) {
        av::PacketPtr packet = Converted(shown);
        packet->pts = packet->dts = k_;
        packet->duration = 1;
        return deliver(packet.get(), shown.held);
    }

    // `shown` converted, once for all its repeats.
    av::PacketPtr Converted(const av::DisplaySchedule::Shown& shown) {
        if (shown.number != converted_) {
            picture_ = Convert(shown.frame);
            converted_ = shown.number;
        }
        av::PacketPtr packet = av::MakePacket();
        av::Check(av_packet_ref(packet.get(), picture_.get()), "Cannot convert the picture of", in_.File());
        return packet;
    }

    av::PacketPtr Convert(const AVFrame* frame) {
        const int rowBytes = format_.width * 3;
        const int size = raw_ ? raw_->Size() : rowBytes * format_.height;
        // Pictures come from a pool: fresh megabytes for every frame cost
        // page faults and time.
        if (!pictures_) pictures_.reset(av_buffer_pool_init(static_cast<std::size_t>(size), av::AllocateLargeBuffer));
        av::PacketPtr packet = av::MakePacket();
        packet->buf = pictures_ ? av_buffer_pool_get(pictures_.get()) : nullptr;
        if (!packet->buf) throw MediaError("Out of memory");
        packet->data = packet->buf->data;
        packet->size = size;
        // For the AVI from the last row up with a negative stride: bottom-up
        // in one pass.
        const bool converted = raw_ ? raw_->Convert(frame, packet->data)
                                    : converter_.Convert(frame, format_.width, format_.height,
                                                         packet->data + std::ptrdiff_t{rowBytes} * (format_.height - 1),
                                                         -rowBytes);
        if (!converted)
            throw MediaError("Cannot convert the picture of " + in_.File().string() + ": unsupported pixel format");
        packet->flags |= AV_PKT_FLAG_KEY;
        return packet;
    }

    std::unique_ptr<ClipInput> input_;
    av::StreamCursor& in_;
    RecompFormat format_;
    AVRational frameDuration_;  // the output's time base
    REFTIME start_;             // mediaStart
    std::int64_t count_;
    std::int64_t k_ = 0;
    // The clip in microseconds from the file's time 0, and whether its
    // frames keep their own times (else the grid of k and count_).
    std::int64_t startMicros_, stopMicros_;
    bool ownTimes_ = false;
    av::DisplaySchedule schedule_;
    av::BufferPoolPtr pictures_;
    av::PacketPtr picture_;          // the frame shown, converted
    std::int64_t converted_ = -1;    // and its number in the schedule
    av::PictureConverter converter_;                  // for the AVI
    std::optional<av::RawPictureConverter> raw_;      // for the other kinds
    AVPixelFormat rawFormat_ = AV_PIX_FMT_NONE;
    AVColorRange colourRange_ = AVCOL_RANGE_UNSPECIFIED;
};

} // namespace

std::unique_ptr<SourceChain> MakeVideoChain(std::unique_ptr<ClipInput> input, const ClipRange& clip,
                                            const RecompFormat& format, Container container) {
    return std::make_unique<VideoChain>(std::move(input), clip, format, container);
}

} // namespace media
