#include "OutputSize.h"

#include "CutMedia.h"
#include "CutRender.h"
#include "CutTimeline.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <iterator>
#include <unistd.h>

namespace cut {

namespace {

// Each AVI chunk has an 8-byte header and a 16-byte entry in the index.
constexpr double kChunkOverhead = 8 + 16;
// The RIFF and stream headers with the muxer's reserved room for the
// OpenDML super index: 4.5 to 8.5 kB as written.
constexpr double kAviHeaders = 6 * 1024;
// Each further stream's headers, most of them the room for its OpenDML
// super index (256 entries of 16 bytes).
constexpr double kAviStreamHeaders = 4200;
// The sound goes into a chunk per decoded frame, commonly about this long.
constexpr double kSamplesPerChunk = 1024;

// H.264 at CRF 18 ("faster") took 0.11 bits a pixel on a phone-like
// 1080p clip (grain over a moving pattern), 0.17 at 640 x 360 and 0.33 to
// 0.43 at 160 x 120: fewer a pixel the more pixels a picture has, by about
// the 0.27th power of their count. Six steps of CRF halve or double it, as
// x264's scale says. Grain on every pixel takes up to ten times as much,
// and still pictures far less, so the figure is a rough one.
constexpr double kSharingBitsPerPixel = 0.17;
constexpr double kSharingReferencePixels = 640 * 360;
constexpr double kSharingPixelPower = -0.27;
// FFV1 took from 0.6 (flat test pattern) to 7.7 (grain on every pixel)
// bits a pixel; measured on the span itself it is met closely, otherwise
// about half of 8-bit 4:2:0 serves as a guess.
constexpr double kLosslessBitsPerPixel = 6;
// FLAC keeps about 60 % of the PCM on music and speech, from a third (a
// pure tone) to nearly all (noise); AAC takes 192 kb/s for stereo, the same
// share for every other channel count, and keeps to its rate closely.
constexpr double kLosslessSoundShare = 0.6;
constexpr double kSharingSoundBitsPerChannel = media::kAacStereoBitRate / 2;
// How many pictures a measured sample renders in each half of the span:
// FFV1's run of pictures between key frames (12), whose first costs a third
// more than the rest as its contexts start afresh; few enough to be quick.
constexpr int kSampledPictures = 12;
// The Matroska keeps the decoded samples: FLAC where it holds them
// (media::kFlacBits in up to media::kFlacChannels), PCM of their own size
// otherwise.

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

double PcmBytes(const CutShape& shape, double seconds, int bits = 8 * media::kAviBytesPerSample) {
    return Samples(shape, seconds) * (bits / 8) * shape.audio.channels;
}

// The sample size WAV stores the source's sound in (whole bytes, 24 bits
// packed to three, other sizes past 16 in 32); FLAC's at most 24 bits.
int WavBits(const CutShape& shape) {
    const int bits = shape.audio.sampleBits;
    if (bits <= 0) return 16;
    return bits <= 8 ? 8 : bits <= 16 ? 16 : bits == 24 ? 24 : bits <= 32 ? 32 : 64;
}
int FlacBits(const CutShape& shape) { return WavBits(shape) <= 16 ? 16 : 24; }

double SharingSoundBytes(const CutShape& shape, double seconds) {
    return shape.HasAudio() ? seconds * shape.audio.channels * kSharingSoundBitsPerChannel / 8 : 0;
}

// The source's own sound bytes in the span, as the copying kinds keep them.
double CopiedSoundBytes(const CutShape& shape, double seconds) {
    return double(shape.audio.codedBitRate) * seconds / 8;
}

bool Copies(OutputKind kind, const CutShape& shape) {
    return shape.audio.codedBitRate > 0 && ((kind == OutputKind::M4a && shape.audio.codec == "aac") ||
                                            (kind == OutputKind::Mp3 && shape.audio.codec == "mp3"));
}

double SharingPictureBytes(const CutShape& shape, double seconds, int crf) {
    if (!shape.HasVideo()) return 0;
    const double pixels = double(shape.video.width) * shape.video.height;
    const double bits = kSharingBitsPerPixel * std::pow(pixels / kSharingReferencePixels, kSharingPixelPower) *
                        std::exp2((media::kDefaultCrf - crf) / 6.0);
    return Pixels(shape, seconds) * bits / 8;
}

double LosslessSoundBytes(const CutShape& shape, double seconds) {
    const media::RecompFormat& sound = shape.audio;
    const bool flac = !sound.floatSamples && sound.sampleBits <= media::kFlacBits && sound.channels <= media::kFlacChannels;
    const double bytesPerSample = std::max(2, (sound.sampleBits + 7) / 8);
    return Samples(shape, seconds) * sound.channels * bytesPerSample * (flac ? kLosslessSoundShare : 1.0);
}

// What `bytes` reckons for the sound of `shape`, summed over its main and
// every further sound track.
template <class Bytes>
double EverySoundTrack(const CutShape& shape, Bytes bytes) {
    double sum = bytes(shape);
    for (const media::RecompFormat& sound : shape.moreSound) {
        CutShape track;
        track.audio = sound;
        sum += bytes(track);
    }
    return sum;
}

std::uintmax_t Whole(double bytes) { return static_cast<std::uintmax_t>(std::llround(std::max(bytes, 0.0))); }

media::RecompFormat ReadFormat(media::IAMTimeline& timeline, const media::GUID& majorType,
                               const std::filesystem::path& mediaFile, long number = 0) {
    const auto node = Need(timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_GROUP), "a timeline group");
    const auto group = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(node), "a timeline group");
    const auto clip = Need(std::dynamic_pointer_cast<media::IAMTimelineSrc>(
                               timeline.CreateEmptyNode(media::TIMELINE_MAJOR_TYPE_SOURCE)),
                           "a timeline clip");
    media::AM_MEDIA_TYPE type;
    type.majortype = majorType;
    group->SetMediaType(type);
    clip->SetMediaName(mediaFile);
    clip->SetStreamNumber(number);
    group->SetRecompFormatFromSource(clip);
    return group->GetRecompFormat();
}

} // namespace

CutShape ReadCutShape(const std::filesystem::path& mediaFile) {
    return AsCutError([&] {
        const auto timeline = Need(media::CreateTimeline(), "the timeline");
        CutShape shape{ReadFormat(*timeline, media::MEDIATYPE_Video, mediaFile),
                       ReadFormat(*timeline, media::MEDIATYPE_Audio, mediaFile)};
        for (long number = 1;; ++number) {
            media::RecompFormat sound = ReadFormat(*timeline, media::MEDIATYPE_Audio, mediaFile, number);
            if (!sound.Found()) return shape;
            shape.moreSound.push_back(std::move(sound));
        }
    });
}

std::uintmax_t AviSize(const CutShape& shape, double seconds) {
    const double pictures = Pixels(shape, seconds) * media::kAviBytesPerPixel + Frames(shape, seconds) * kChunkOverhead;
    const double sound = EverySoundTrack(shape, [&](const CutShape& track) {
        return PcmBytes(track, seconds) + std::ceil(Samples(track, seconds) / kSamplesPerChunk) * kChunkOverhead;
    });
    return Whole(kAviHeaders + kAviStreamHeaders * double(shape.moreSound.size()) + pictures + sound);
}

std::uintmax_t EstimatedSize(OutputKind kind, const CutShape& shape, double seconds, const SpanSample* sample,
                             int crf) {
    switch (kind) {
    case OutputKind::Matroska:
        if (sample && sample->losslessBytesPerSecond > 0) return Whole(sample->losslessBytesPerSecond * seconds);
        return Whole(Pixels(shape, seconds) * kLosslessBitsPerPixel / 8 +
                     EverySoundTrack(shape, [&](const CutShape& track) { return LosslessSoundBytes(track, seconds); }));
    case OutputKind::Mp4:
        return Whole(SharingPictureBytes(shape, seconds, crf) +
                     EverySoundTrack(shape, [&](const CutShape& track) { return SharingSoundBytes(track, seconds); }));
    case OutputKind::Wav: return Whole(PcmBytes(shape, seconds, WavBits(shape)));
    case OutputKind::Flac: return Whole(PcmBytes(shape, seconds, FlacBits(shape)) * kLosslessSoundShare);
    case OutputKind::M4a:
        return Whole(Copies(kind, shape) ? CopiedSoundBytes(shape, seconds) : SharingSoundBytes(shape, seconds));
    case OutputKind::Mp3: return Whole(CopiedSoundBytes(shape, seconds));
    case OutputKind::Avi: break;
    }
    return AviSize(shape, seconds);
}

namespace {

bool PassesPicturesThrough(const CutShape& shape, std::optional<std::uint64_t> sourceVideoBytes) {
    return shape.HasVideo() && (shape.video.codec == "h264" || shape.video.codec == "hevc") && sourceVideoBytes;
}

} // namespace

std::uintmax_t SmartCutSize(const CutShape& shape, double seconds, std::optional<std::uint64_t> sourceVideoBytes) {
    if (!PassesPicturesThrough(shape, sourceVideoBytes)) return EstimatedSize(OutputKind::Mp4, shape, seconds);
    const bool copiesSound = shape.audio.codec == "aac" && shape.audio.codedBitRate > 0;
    return Whole(double(*sourceVideoBytes) +
                 (copiesSound ? CopiedSoundBytes(shape, seconds) : SharingSoundBytes(shape, seconds)));
}

std::string_view SmartCutSizeWording(const CutShape& shape, std::optional<std::uint64_t> sourceVideoBytes) {
    return PassesPicturesThrough(shape, sourceVideoBytes) ? "about" : SizeWording(OutputKind::Mp4, shape);
}

std::string_view SizeWording(OutputKind kind, const CutShape& shape, const SpanSample* sample) {
    switch (kind) {
    case OutputKind::Matroska: return sample && sample->losslessBytesPerSecond > 0 ? "about" : "roughly";
    case OutputKind::Mp4: return shape.HasVideo() ? "roughly" : "about";
    case OutputKind::Flac: return "roughly";
    case OutputKind::M4a:
    case OutputKind::Mp3:
    case OutputKind::Avi:
    case OutputKind::Wav: break;
    }
    return "about";
}

namespace {

// A sample's render: nobody sees it, and it stops when its measurer asks.
class SampleProgress : public HiddenProgress {
public:
    explicit SampleProgress(const std::function<bool()>& stopRequested) : stopRequested_(stopRequested) {}
    bool StopRequested() const override { return stopRequested_ && stopRequested_(); }

private:
    const std::function<bool()>& stopRequested_;
};

} // namespace

SpanSample MeasureSpan(const std::filesystem::path& mediaFile, double start, double stop, const CutShape& shape,
                       const std::function<bool()>& stopRequested) {
    const double picture = shape.HasVideo() ? double(shape.video.frameRateDen) / shape.video.frameRateNum : 0.04;
    const double piece = kSampledPictures * picture;
    // A name of its own for every sample, also when two are measured at once.
    static std::atomic<unsigned> samples{0};
    std::error_code error;
    const std::filesystem::path out = std::filesystem::temp_directory_path(error) /
                                      ("velmora-sample-" + std::to_string(getpid()) + "-" +
                                       std::to_string(samples++) + ".mkv");
    double bytes = 0, seconds = 0;
    // A piece in the middle of each half: pictures that grow or shrink
    // along the span average out.
    const double quarter = (stop - start) / 4;
    double covered = start;
    for (const double middle : {start + quarter, stop - quarter}) {
        const double at = std::max(covered, middle - piece / 2);
        const double to = std::min(at + piece, stop);
        if (!(to > at)) continue;
        covered = to;
        CutTimeline timeline = BuildCutTimeline(mediaFile, at, to);
        SampleProgress progress(stopRequested);
        const CutOutcome outcome = RenderCut(timeline, out, OutputSettings{OutputKind::Matroska}, progress);
        bytes += double(std::filesystem::file_size(out, error));
        seconds += outcome.length;
        std::filesystem::remove(out, error);
    }
    return {seconds > 0 ? bytes / seconds : 0};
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
