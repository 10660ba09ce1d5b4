#include "OutputSize.h"

#include "CutMedia.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cut {

namespace {

// Each AVI chunk has an 8-byte header and a 16-byte entry in the index.
constexpr double kChunkOverhead = 8 + 16;
// The RIFF and stream headers with the muxer's reserved room for the
// OpenDML super index: 4.5 to 8.5 kB as written.
constexpr double kAviHeaders = 6 * 1024;
// The sound goes into a chunk per decoded frame, commonly about this long.
constexpr double kSamplesPerChunk = 1024;

// The compressed kinds depend on the pictures far more than on their size:
// measured on generated sources at 640 x 360, FFV1 took from 0.6 (flat test
// pattern) to 7.7 (grain on every pixel) bits a pixel and x264 at CRF 18
// from 0.1 to 2.2; camera and phone footage lies between, nearer the
// middle for FFV1 (about half of 8-bit 4:2:0, 12 bits a pixel) and the
// low end for x264 (a 720p phone clip took 0.12). So these are what a
// person can plan with, not a promise.
constexpr double kLosslessBitsPerPixel = 6;
constexpr double kSharingBitsPerPixel = 0.15;
// FLAC keeps about 60 % of its PCM on music and speech; AAC takes 192 kb/s
// for stereo, the same share for every other channel count.
constexpr double kLosslessSoundShare = 0.6;
constexpr double kSharingSoundBitsPerChannel = 96000;
// The Matroska keeps the decoded samples: FLAC where it holds them (16 and
// 24 bits in up to 8 channels), PCM of their own size otherwise.
constexpr int kFlacBits = 24;
constexpr int kFlacChannels = 8;

double Frames(const CutShape& shape, double seconds) {
    if (!shape.HasVideo()) return 0;
    return std::round(seconds * shape.video.frameRateNum / shape.video.frameRateDen);
}

double Pixels(const CutShape& shape, double seconds) {
    return Frames(shape, seconds) * shape.video.width * shape.video.height;
}

double Samples(const CutShape& shape, double seconds) {
    return shape.HasAudio() ? std::round(seconds * shape.audio.sampleRate) : 0;
}

double PcmBytes(const CutShape& shape, double seconds) { return Samples(shape, seconds) * 2 * shape.audio.channels; }

double LosslessSoundBytes(const CutShape& shape, double seconds) {
    const media::RecompFormat& sound = shape.audio;
    const bool flac = !sound.floatSamples && sound.sampleBits <= kFlacBits && sound.channels <= kFlacChannels;
    const double bytesPerSample = std::max(2, (sound.sampleBits + 7) / 8);
    return Samples(shape, seconds) * sound.channels * bytesPerSample * (flac ? kLosslessSoundShare : 1.0);
}

std::uintmax_t Whole(double bytes) { return static_cast<std::uintmax_t>(std::llround(std::max(bytes, 0.0))); }

media::RecompFormat ReadFormat(media::IAMTimeline& timeline, const media::GUID& majorType,
                               const std::filesystem::path& mediaFile) {
    const auto node = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_GROUP), "a timeline group");
    const auto group = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(node), "a timeline group");
    const auto clip = Need(std::dynamic_pointer_cast<media::IAMTimelineSrc>(
                               timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_SOURCE)),
                           "a timeline clip");
    media::AM_MEDIA_TYPE type;
    type.majortype = majorType;
    group->SetMediaType(type);
    clip->SetMediaName(mediaFile);
    group->SetRecompFormatFromSource(clip);
    return group->GetRecompFormat();
}

} // namespace

CutShape ReadCutShape(const std::filesystem::path& mediaFile) {
    return AsCutError([&] {
        const auto timeline = Need(media::CreateTimeline(), "the timeline");
        return CutShape{ReadFormat(*timeline, media::MEDIATYPE_Video, mediaFile),
                        ReadFormat(*timeline, media::MEDIATYPE_Audio, mediaFile)};
    });
}

std::uintmax_t AviSize(const CutShape& shape, double seconds) {
    const double pictures = Pixels(shape, seconds) * 3 + Frames(shape, seconds) * kChunkOverhead;
    const double sound = PcmBytes(shape, seconds) + std::ceil(Samples(shape, seconds) / kSamplesPerChunk) * kChunkOverhead;
    return Whole(kAviHeaders + pictures + sound);
}

std::uintmax_t EstimatedSize(OutputKind kind, const CutShape& shape, double seconds) {
    switch (kind) {
    case OutputKind::Matroska:
        return Whole(Pixels(shape, seconds) * kLosslessBitsPerPixel / 8 + LosslessSoundBytes(shape, seconds));
    case OutputKind::Mp4:
        return Whole(Pixels(shape, seconds) * kSharingBitsPerPixel / 8 +
                     (shape.HasAudio() ? seconds * shape.audio.channels * kSharingSoundBitsPerChannel / 8 : 0));
    case OutputKind::Avi: break;
    }
    return AviSize(shape, seconds);
}

std::string SizeText(std::uintmax_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double size = double(bytes) / 1000;
    std::size_t unit = 0;
    // 999.96 kB would read "1000.0 kB".
    while (size >= 999.95 && unit + 1 < std::size(units)) {
        size /= 1000;
        ++unit;
    }
    // Spelled out by hand: printf's decimal point follows the user's locale.
    const long long tenths = std::llround(size * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

} // namespace cut
