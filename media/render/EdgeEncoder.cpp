#include "EdgeEncoder.h"

#include "OutputEncoders.h"
#include "OutputKinds.h"
#include "av_errors.h"

#include <algorithm>
#include <thread>

namespace media {

namespace {

// CRF 16 keeps an edge's pictures above 40 dB of the source's decode on
// grainy sources; the rate is held near the source's by VBV, so that an
// edge does not swell the file where the source was coded lean.
constexpr int kEdgeCrf = 16;
constexpr std::int64_t kEdgeRateOverSource = 2;
constexpr int kEdgeLookahead = 10;

} // namespace

std::optional<std::string> X264ProfileFor(int profile) {
    switch (profile) {
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_CONSTRAINED_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    default: return std::nullopt;
    }
}

std::optional<std::string> X265ProfileFor(int profile) {
    switch (profile) {
    case FF_PROFILE_HEVC_MAIN: return "main";
    case FF_PROFILE_HEVC_MAIN_10: return "main10";
    default: return std::nullopt;
    }
}

EdgeEncoder::EdgeEncoder(const AVStream* source, AVRational frameRate, const std::string& codecParams,
                         std::int64_t reorderDepth, const std::filesystem::path& file)
    : file_(file) {
    const AVCodecParameters* p = source->codecpar;
    const bool hevc = p->codec_id == AV_CODEC_ID_HEVC;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!encoder)
        throw MediaError("Cannot write " + file.string() +
                         (hevc ? ": there is no HEVC encoder (libx265)" : ": there is no H.264 encoder (libx264)"));
    codec_.reset(avcodec_alloc_context3(encoder));
    if (!codec_) throw MediaError("Out of memory");
    AVCodecContext* c = codec_.get();
    TakePictureFormat(c, p);
    // One tick a frame, as the source's own encoder had it: the timing in
    // the parameter sets then says the source's rate.
    c->framerate = frameRate;
    c->time_base = av_inv_q(frameRate);
    c->level = p->level;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::Dictionary options;
    const std::optional<std::string> profile = hevc ? X265ProfileFor(p->profile) : X264ProfileFor(p->profile);
    if (profile) options.Set("profile", profile->c_str());
    options.Set("preset", X264Preset());
    options.Set("crf", std::to_string(kEdgeCrf).c_str());
    if (p->bit_rate > 0) {
        const std::int64_t kilobits = std::max<std::int64_t>(1, p->bit_rate * kEdgeRateOverSource / 1000);
        c->rc_max_rate = kilobits * 1000;
        c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(kilobits * 1000, INT32_MAX));
    }
    // The two edges are encoded at once, a short run each: half the cores
    // apiece, and a short look-ahead, whose frames every thread would
    // otherwise allocate (and the kernel zero) for a few pictures' work.
    c->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    std::string params = codecParams + ":rc-lookahead=" + std::to_string(kEdgeLookahead);
    // libx265 takes no thread count from the context: its pool's size.
    if (hevc) params += ":pools=" + std::to_string(c->thread_count);
    askedDepth_ = profile == "baseline" ? 0 : std::clamp<std::int64_t>(reorderDepth, 0, 2);
    const char* pyramid[2] = {hevc ? ":b-pyramid=0" : ":b-pyramid=none", hevc ? ":b-pyramid=1" : ":b-pyramid=normal"};
    params += askedDepth_ == 0 ? ":bframes=0" : std::string(":bframes=3") + pyramid[askedDepth_ - 1];
    options.Set(hevc ? "x265-params" : "x264-params", params.c_str());
    av::CheckWrite(avcodec_open2(c, encoder, options.Address()), file);
}

// libx265 leaves the context's reorder depth unset: the B-frames asked
// for say it.
std::int64_t EdgeEncoder::ReorderDepth() const { return std::max<std::int64_t>(codec_->has_b_frames, askedDepth_); }

void EdgeEncoder::Send(const AVFrame* frame, std::int64_t k, const Emit& emit) {
    av_frame_unref(frame_.get());
    av::Check(av_frame_ref(frame_.get(), frame), "Cannot encode the pictures of", file_);
    frame_->pts = k;
    frame_->pict_type = AV_PICTURE_TYPE_NONE;
    SendToEncoder(codec_.get(), frame_.get(), file_, emit);
}

void EdgeEncoder::Drain(const Emit& emit) { SendToEncoder(codec_.get(), nullptr, file_, emit); }

} // namespace media
