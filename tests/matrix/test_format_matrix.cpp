// One row per kind of source file: cuts through velmora-cut, each read back
// and held against what the ffmpeg command line decodes from the whole
// source and against the preview the media detector grabs at the cut's
// start; and the cuts' sound held against each other, which needs no
// reference at all.

#include "CutOutput.h"
#include "Fixtures.h"
#include "MediaDet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using cutcheck::Fact;
using cutcheck::PrintSeconds;
using cutcheck::Seconds;
using Picture = std::vector<std::uint8_t>;

namespace {

// Mean absolute difference per channel between our picture and the command
// line's decode of the same frame; neighbouring frames of testsrc2 differ by
// far more.
constexpr double kSameColours = 3.0;
// The same for the worst single column: a few columns of garbage hardly move
// the mean of a whole picture.
constexpr double kSameColumn = 12.0;
// The preview and the cut's first frame come from the same decode and
// conversion: they may differ by rounding only.
constexpr double kSamePreview = 1.0;
// Against the command line's squaring of the pixels, then its fitting: two
// scalings to our one.
constexpr double kSameRescaledPreview = 3.0;

// testsrc2's frame counter and moving shapes make every frame unlike the
// others.
std::string Video(const std::string& size, const std::string& rate, double seconds) {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds) + " ";
}

// A rising tone of its own on every channel, so that no stretch of sound
// repeats and swapped channels show.
std::string Audio(int channels, int rate, double seconds) {
    std::string tones;
    for (int c = 0; c < channels; ++c)
        tones += (c ? "|" : "") + std::string("0.4*sin(2*PI*t*(") + std::to_string(300 + 170 * c) + "+150*t))";
    return "-f lavfi -i aevalsrc='" + tones + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + " ";
}

// A time 0.7 of a frame interval past the start of frame `n`: in the second
// half of the interval, where rounding to the nearest tick picks the next
// frame.
double Into(int n, double fps) { return (n + 0.7) / fps; }

// What happens to a made file before it is cut, as old or broken writers
// leave theirs.
enum class Damage {
    None,
    // The AVI index does not flag the sound's chunks as key frames (old
    // capture programs).
    SoundNotKeyframes,
    // Copied half-way: the index promises the whole length, the data holds
    // about a third.
    CutOffShort,
};

struct Row {
    const char* name;
    const char* file;        // the fixture; its extension picks the container
    std::string make;        // ffmpeg arguments that make it
    double start, stop;      // a span that starts inside a group of pictures
    double endFrom;          // and one from here to the end of the video
    int clockHz = 0;         // the container's clock, where it is coarser than a sample
    std::string remux = {};  // ffmpeg arguments applied to the made file for the final one
    bool cameraChunks = false;  // the sound is stored as one chunk a second, ahead of the pictures
    // The decoder carries noise or dither from the stream's start (AAC's
    // noise substitution, AC-3, MP2): after any seek its values differ
    // slightly from a decode of the whole file, so the sound is held to its
    // placement, not to equal values.
    bool noisy = false;
    Damage damage = Damage::None;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";
const std::string kX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25:bframes=3 ";

const Row kRows[] = {
    {"AviMpeg4BFramesMp3At23976", "mx-mpeg4-mp3.avi",
     Video("160x120", "24000/1001", 4) + Audio(2, 44100, 4) + "-c:v mpeg4 -bf 2 -g 24 -q:v 3 -c:a libmp3lame",
     Into(30, 24000.0 / 1001), 2.5, Into(61, 24000.0 / 1001)},
    // B-frames delay the first picture after a keyframe by two frames, so a
    // cut just past the keyframe goes back to the stream's start.
    {"AviH264BFramesPcmJustPastAKeyframe", "mx-h264-pcm.avi",
     Video("160x120", "25", 4) + Audio(2, 44100, 4) + kX264 + "-bf 3 -g 25 -c:a pcm_s16le", Into(25, 25), 2.5,
     Into(61, 25)},
    {"AviMjpegPcmU8MonoAt29970", "mx-mjpeg-u8.avi",
     Video("160x120", "30000/1001", 4) + Audio(1, 22050, 4) + "-c:v mjpeg -q:v 3 -c:a pcm_u8",
     Into(20, 30000.0 / 1001), 2.2, Into(77, 30000.0 / 1001)},
    {"CameraAviMjpegU8At11024OneChunkASecond", "mx-camera.avi",
     Video("160x120", "15", 4) + Audio(1, 11024, 4) +
         "-af asetnsamples=n=11024:p=0 -c:v mjpeg -q:v 3 -c:a pcm_u8 -audio_preload 100000",
     Into(22, 15), 3.0, Into(8, 15), 0, {}, true},
    {"Mp4H264BFramesAacAt426x240At29970", "mx-h264-426x240.mp4",
     Video("426x240", "30000/1001", 3) + Audio(2, 48000, 3) + kX264 + "-bf 3 -g 30 -c:a aac",
     Into(40, 30000.0 / 1001), 2.1, Into(64, 30000.0 / 1001), 0, {}, false, true},
    {"Mp4H264At2x2AacMono8kHz", "mx-h264-2x2.mp4",
     Video("2x2", "25", 4) + Audio(1, 8000, 4) + kX264 + "-bf 2 -g 25 -c:a aac -b:a 24k",
     Into(33, 25), 2.0, Into(80, 25), 0, {}, false, true},
    {"Mp4Mpeg4VariableRateMp3", "mx-mpeg4-vfr.mp4",
     Video("160x120", "30", 4) + Audio(1, 16000, 4) +
         "-vf select='not(between(n\\,40\\,59)*mod(n\\,2))' -fps_mode vfr -c:v mpeg4 -q:v 3 -g 30 -c:a libmp3lame",
     Into(41, 30), 2.6, Into(95, 30)},
    {"MovHevcRotated90PcmS16", "mx-hevc-rotated.mov",
     Video("160x120", "30", 4) + Audio(2, 32000, 4) + kX265 + "-pix_fmt yuv420p -c:a pcm_s16le",
     Into(37, 30), 2.4, Into(70, 30), 0, "-c copy -metadata:s:v:0 rotate=90"},
    {"MkvHevcMain10At854x480OpusAudioFirst", "mx-hevc10.mkv",
     "-itsoffset 0.2 " + Video("854x480", "25", 2.5) + Audio(2, 48000, 2.7) + kX265 +
         "-pix_fmt yuv420p10le -c:a libopus",
     Into(33, 25), 2.0, 0.0, 1000},
    {"WebmVp8VorbisMono96kHzAt641x361At50", "mx-vp8.webm",
     Video("641x361", "50", 2.5) + Audio(1, 96000, 2.5) + "-c:v libvpx -b:v 1M -g 25 -c:a libvorbis",
     Into(36, 50), 1.9, Into(101, 50), 1000},
    {"WebmVp9Opus51AudioAfterVideoAt5994", "mx-vp9.webm",
     Video("320x180", "60000/1001", 3) + "-itsoffset 0.3 " + Audio(6, 48000, 2.7) +
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 30 -c:a libopus",
     Into(40, 60000.0 / 1001), 1.7, Into(3, 60000.0 / 1001), 1000},
    {"MpegPsMpeg2Mp2", "mx-mpeg2-mp2.mpg",
     Video("160x120", "25", 4) + Audio(2, 48000, 4) + "-c:v mpeg2video -bf 2 -g 15 -q:v 3 -c:a mp2 -b:a 192k",
     Into(62, 25), 4.0, Into(12, 25), 90000, {}, false, true},
    {"MpegTsH264BFramesAc351At5994", "mx-h264-ac3.ts",
     Video("160x120", "60000/1001", 3) + Audio(6, 48000, 3) + kX264 + "-bf 3 -g 60 -c:a ac3",
     Into(25, 60000.0 / 1001), 1.5, Into(100, 60000.0 / 1001), 90000, {}, false, true},
    {"MpegTsMpeg2AacAcrossThePtsWrap", "mx-wrap.ts",
     Video("160x120", "25", 4) + Audio(2, 44100, 4) +
         "-c:v mpeg2video -bf 2 -g 12 -q:v 3 -c:a aac -output_ts_offset 95442",
     Into(30, 25), 2.9, Into(47, 25), 90000, {}, false, true},
    {"AsfWmv2Wmav2", "mx-wmv2.asf",
     Video("160x120", "25", 4) + Audio(2, 22050, 4) + "-c:v wmv2 -g 40 -q:v 3 -c:a wmav2",
     Into(57, 25), 3.1, Into(73, 25), 1000},
    {"FlvH264Mp3AudioFirst", "mx-h264-mp3.flv",
     "-itsoffset 0.25 " + Video("160x120", "25", 4) + Audio(2, 22050, 4.25) + kX264 +
         "-bf 2 -g 25 -c:a libmp3lame",
     Into(36, 25), 2.3, 0.0, 1000},
    {"OggTheoraVorbisAt29970", "mx-theora.ogg",
     Video("160x120", "30000/1001", 4) + Audio(2, 44100, 4) + "-c:v libtheora -q:v 7 -g 30 -c:a libvorbis",
     Into(45, 30000.0 / 1001), 2.9, Into(98, 30000.0 / 1001)},
    {"AviMpeg2Anamorphic720x576PcmS24", "mx-anamorphic.avi",
     Video("720x576", "25", 2) + Audio(2, 48000, 2) +
         "-c:v mpeg2video -aspect 4:3 -bf 2 -g 12 -q:v 4 -c:a pcm_s24le",
     Into(15, 25), 1.2, Into(31, 25)},
    {"MkvH264AacAudioShorterThanVideo", "mx-short-audio.mkv",
     Video("160x120", "25", 4) + Audio(2, 48000, 2.5) + kX264 + "-bf 2 -g 25 -c:a aac",
     Into(32, 25), 2.7, Into(62, 25), 1000, {}, false, true},
    // Vorbis' first packet decodes to nothing, so the first frame does not
    // start at the stream's start; starts near a second used to come out
    // silent.
    {"MkvH264VorbisFromNearASecond", "mx-h264-vorbis.mkv",
     Video("160x120", "25", 8) + Audio(2, 48000, 8) + kX264 + "-g 50 -c:a libvorbis", Into(20, 25), 3.0,
     Into(30, 25), 1000},
    {"AviMjpegU8At11024SoundNotKeyframes", "mx-sound-not-key.avi",
     Video("160x120", "15", 4) + Audio(1, 11024, 4) + "-af asetnsamples=n=11024:p=0 -c:v mjpeg -q:v 3 -c:a pcm_u8",
     1.0, 3.0, 2.0, 0, {}, false, false, Damage::SoundNotKeyframes},
    // Packet times wandering around the 1024-sample grid, as phones write
    // them.
    {"MovH264AacJitteringTimes", "mx-aac-jitter.mov",
     Video("160x120", "25", 4) + Audio(2, 48000, 4) + kX264 +
         "-bf 2 -g 25 -c:a aac -aac_pns 0 -bsf:a 'setts=ts=TS+(mod(N\\,3)-1)*8'",
     Into(33, 25), 2.6, Into(61, 25)},
    // Blocks of 85.33 ms: their millisecond times are up to half a
    // millisecond off the true ones.
    {"MkvH264Flac4096At48kHz", "mx-flac-4096.mkv",
     Video("160x120", "25", 4) + Audio(2, 48000, 4) + kX264 + "-g 25 -c:a flac -frame_size 4096", Into(27, 25), 2.2,
     Into(58, 25), 1000},
    {"WmvWmv2Wmav2At44100", "mx-wmav2-44100.wmv",
     Video("160x120", "25", 4) + Audio(2, 44100, 4) + "-c:v wmv2 -g 40 -q:v 3 -c:a wmav2", Into(12, 25), 2.4,
     Into(66, 25), 1000},
    // Copied from inside a group of pictures, as cutters that copy streams
    // leave it: the pictures before the first keyframe cannot be decoded,
    // and a cut before it starts there. Reading from the file's first byte
    // resumes two clusters later.
    {"MkvH264CopiedFromInsideAGroupOfPictures", "mx-inside-gop.mkv",
     Video("160x120", "25", 8) + Audio(2, 48000, 8) + kX264 + "-g 50 -c:a aac -aac_pns 0", Into(12, 25), 2.5,
     Into(90, 25), 1000, "-ss 1.2 -c copy -copyinkf"},
    // A phone recording copied half-way: cut up to where its data ends.
    {"Mp4H264AacCutOffShort", "mx-cut-off-short.mp4",
     Video("160x120", "25", 20) + Audio(2, 48000, 20) + kX264 + "-g 25 -c:a aac -aac_pns 0 -movflags +faststart",
     Into(30, 25), 4.0, Into(112, 25), 0, {}, false, false, Damage::CutOffShort},
};

double Rate(const std::string& fraction) {
    const std::size_t slash = fraction.find('/');
    if (slash == std::string::npos) return Seconds(fraction);
    const double den = std::stod(fraction.substr(slash + 1));
    return den ? std::stod(fraction.substr(0, slash)) / den : 0.0;
}

int Number(const std::string& text) { return text.empty() || text == "N/A" ? 0 : std::stoi(text); }

// Mean colours of an 8 x 8 grid over the picture: enough to tell testsrc2's
// frames apart, cheap enough to hold every output frame against every source
// frame.
std::vector<double> Signature(const Picture& rgb, int width, int height) {
    std::vector<double> sum(8 * 8 * 3, 0.0), count(8 * 8, 0.0);
    const std::size_t columns = std::size_t(width), rows = std::size_t(height);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < columns; ++x) {
            const std::size_t cell = y * 8 / rows * 8 + x * 8 / columns;
            for (std::size_t c = 0; c < 3; ++c) sum[cell * 3 + c] += rgb[(y * columns + x) * 3 + c];
            count[cell] += 1;
        }
    for (std::size_t i = 0; i < sum.size(); ++i)
        if (count[i / 3] > 0) sum[i] /= count[i / 3];
    return sum;
}

double Distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
    return d;
}

// Mean absolute difference per channel of the column of `a` and `b` that
// differ most.
double WorstColumn(const Picture& a, const Picture& b, int width, int height) {
    double worst = 0;
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c);
                sum += std::abs(int(a[at]) - int(b[at]));
            }
        worst = std::max(worst, sum / (3.0 * height));
    }
    return worst;
}

struct Output {
    int width = 0, height = 0;
    double fps = 0;
    std::string sar;
    int rate = 0, channels = 0;
    std::vector<Picture> frames;
    std::vector<std::int16_t> samples;
};

Output ReadOutput(const fs::path& file) {
    Output out;
    out.width = Number(Fact(file, "v:0", "stream=width"));
    out.height = Number(Fact(file, "v:0", "stream=height"));
    out.fps = Rate(Fact(file, "v:0", "stream=r_frame_rate"));
    out.sar = Fact(file, "v:0", "stream=sample_aspect_ratio");
    out.rate = Number(Fact(file, "a:0", "stream=sample_rate"));
    out.channels = Number(Fact(file, "a:0", "stream=channels"));
    if (out.width > 0 && out.height > 0) out.frames = cutcheck::DecodeFrames(file, out.width, out.height);
    if (out.rate > 0) out.samples = cutcheck::DecodeSamples(file);
    return out;
}

// A sample aspect ratio that says something other than square pixels.
bool Anamorphic(const std::string& sar) { return !sar.empty() && sar != "N/A" && sar != "1:1" && sar != "0:1"; }

// Every entry of the AVI's idx1 for the chunks of stream 1's sound ("01wb")
// with its flags cleared.
void ClearSoundKeyframeFlags(std::string& avi) {
    const std::size_t index = avi.rfind("idx1");
    ASSERT_NE(index, std::string::npos) << "no idx1";
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | std::uint8_t(avi[index + 4 + std::size_t(i)]);
    int cleared = 0;
    for (std::size_t entry = index + 8; entry + 16 <= std::min(avi.size(), index + 8 + size); entry += 16)
        if (avi.compare(entry, 4, "01wb") == 0) {
            std::fill_n(avi.begin() + std::ptrdiff_t(entry) + 4, 4, '\0');
            ++cleared;
        }
    ASSERT_GT(cleared, 0) << "no sound chunks in idx1";
}

// `made` damaged as `damage` says, beside it; made once for all test
// processes, as fixtures are.
fs::path Damaged(const fs::path& made, Damage damage) {
    if (damage == Damage::None) return made;
    const fs::path target = made.parent_path() / ("damaged-" + made.filename().string());
    if (fs::exists(target)) return target;
    std::string bytes;
    {
        std::ifstream in(made, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (damage == Damage::SoundNotKeyframes) ClearSoundKeyframeFlags(bytes);
    if (damage == Damage::CutOffShort) bytes.resize(bytes.size() * 32 / 100);
    const fs::path partial = made.parent_path() / (std::to_string(getpid()) + "-" + target.filename().string());
    std::ofstream(partial, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    fs::rename(partial, target);
    return target;
}

// What the sound of one cut is held against: the whole-file decode and the
// other cuts of the same file.
// How a cut ends: at its stop mark; shortened to where the file's data
// ends, with the notice; or refused, wholly past the data.
enum class Ending { AtStop, AtDataEnd, Refused };

struct CutSound {
    double start = 0;
    std::vector<std::int16_t> samples;
};

class FormatMatrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        const fs::path made =
            row.remux.empty()
                ? fixtures::Make(row.file, row.make)
                : fixtures::Make(row.file, "-i " +
                                               fixtures::Quote(fixtures::Make(std::string("pre-") + row.file, row.make)
                                                                   .string()) +
                                               " " + row.remux);
        source_ = Damaged(made, row.damage);
        dir_ = fixtures::TempDir(std::string("matrix-") + row.name);

        // Time 0 of a cut is the start of the video stream; the sound is
        // placed against it.
        origin_ = cutcheck::StreamStart(source_, "v:0");
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0")) {
            times_.push_back(t.start - origin_);
            end_ = std::max(end_, t.start - origin_ + t.duration);
        }
        ASSERT_FALSE(times_.empty()) << source_;
        // AVI has no presentation times: its frames are judged, as ffmpeg's
        // decode gives them, by the times guessed from decoding order.
        const auto sound = cutcheck::FrameTimes(source_, "a:0");
        ASSERT_FALSE(sound.empty()) << source_;
        soundStart_ = sound.front().start - origin_;
        rate_ = Number(Fact(source_, "a:0", "stream=sample_rate"));
        channels_ = Number(Fact(source_, "a:0", "stream=channels"));
        sar_ = Fact(source_, "v:0", "stream=sample_aspect_ratio");
        width_ = Number(Fact(source_, "v:0", "stream=width"));
        height_ = Number(Fact(source_, "v:0", "stream=height"));
        const int rotation = Number(Fact(source_, "v:0", "stream_side_data=rotation"));
        if (std::abs(rotation) % 180 == 90) std::swap(width_, height_);
        samples_ = cutcheck::DecodeSamples(source_);
        if (row.cameraChunks) ExpectCameraLayout();
    }

    void TearDown() override { fs::remove_all(dir_); }

    // Seconds `start` to `stop` cut, read back and checked. `ending`: how
    // the cut is expected to end.
    void CheckCut(double startSeconds, double stopSeconds, Ending ending = Ending::AtStop) {
        const std::string startText = PrintSeconds(startSeconds), stopText = PrintSeconds(stopSeconds);
        const double start = std::stod(startText);
        double length = std::stod(stopText) - start;
        SCOPED_TRACE("cut " + startText + " to " + stopText);
        const fs::path out = dir_ / "cut.avi";
        std::string log;
        const int status = fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source_.string()) +
                                             " " + startText + " " + stopText + " " + fixtures::Quote(out.string()) +
                                             " 2>&1",
                                         &log);
        if (ending == Ending::Refused) {
            EXPECT_EQ(status, 1) << log;
            EXPECT_NE(log.find("holds no frame and no sound: it starts at " + media::SecondsText(start) +
                               " s, past the end of the file's data"),
                      std::string::npos)
                << log;
            EXPECT_FALSE(fs::exists(out));
            return;
        }
        ASSERT_EQ(status, 0) << log;
        if (ending == Ending::AtDataEnd) {
            // The notice names the length there is: up to the end of the
            // data, the last picture's end or about one sound packet past it.
            const std::size_t holds = log.find("the cut holds ");
            ASSERT_NE(holds, std::string::npos) << log;
            length = std::stod(log.substr(holds + 14));
            EXPECT_NEAR(length, end_ - start, 0.1) << log;
        }
        const Output cut = ReadOutput(out);
        // The cut's first frame as a preview of its size shows it: fitted in
        // its displayed shape, between black bars where that is another.
        const std::vector<std::uint8_t> firstAsPreview =
            cut.frames.empty() ? std::vector<std::uint8_t>{}
                               : fixtures::ReferencePreviewRgb24(out, 0, cut.width, cut.height);
        fs::remove(out);

        EXPECT_EQ(cut.width, width_);
        EXPECT_EQ(cut.height, height_);
        if (Anamorphic(sar_)) {
            EXPECT_EQ(cut.sar, sar_);
        }
        ASSERT_GT(cut.fps, 0);
        // Also a shortened cut holds the length its notice names in both streams.
        EXPECT_EQ(double(cut.frames.size()), std::round(length * cut.fps));
        // Pictures of another shape cannot be compared with the upright decode.
        if (cut.width == width_ && cut.height == height_) {
            CheckPictures(cut, start);
            CheckPreview(cut, firstAsPreview, start);
        }

        EXPECT_EQ(cut.rate, rate_);
        EXPECT_EQ(cut.channels, channels_);
        if (cut.rate != rate_ || cut.channels != channels_) return;
        EXPECT_EQ(double(cut.samples.size() / std::size_t(channels_)), std::round(length * rate_));
        CheckSound(cut, start);
        cuts_.push_back({start, cut.samples});
    }

    // Cuts of the file agree sample for sample on what they share, with no
    // shift: a cut's placement depends on the file alone, never on where a
    // seek happened to land.
    void CheckAgreement() {
        for (std::size_t a = 0; a < cuts_.size(); ++a)
            for (std::size_t b = 0; b < cuts_.size(); ++b) {
                const CutSound &early = cuts_[a], &late = cuts_[b];
                if (!(early.start < late.start)) continue;
                SCOPED_TRACE("the cuts from " + PrintSeconds(early.start) + " and " + PrintSeconds(late.start));
                const long offset = std::lround(late.start * rate_) - std::lround(early.start * rate_);
                const long shared = std::min(long(late.samples.size()), long(early.samples.size()) - offset * channels_) /
                                    channels_;
                if (shared <= 0) continue;
                const auto lateAt = [&](long j, long c) { return Sample(late.samples, j, c); };
                const auto earlyAt = [&](long j, long c) { return Sample(early.samples, offset + j, c); };
                long first = -1;
                const long bad = Mismatches(lateAt, earlyAt, shared, &first);
                EXPECT_EQ(bad, 0) << bad << (GetParam().noisy ? " blocks" : " samples")
                                  << " differ over the " << shared << " samples they share, the first at " << first
                                  << " (" << double(first) / rate_ << " s into the later cut)";
            }
    }

    double end() const { return end_; }
    // The end the file's header promises.
    double declaredEnd() const { return Seconds(fixtures::Probe(source_, "v:0", "format=duration")); }

private:
    const std::vector<Picture>& SourceFrames(int width, int height) {
        if (sourceFrames_.empty() || sourceWidth_ != width || sourceHeight_ != height) {
            sourceFrames_ = cutcheck::DecodeFrames(source_, width, height);
            sourceWidth_ = width, sourceHeight_ = height;
            signatures_.clear();
            for (const Picture& frame : sourceFrames_) signatures_.push_back(Signature(frame, width, height));
        }
        return sourceFrames_;
    }

    void CheckPictures(const Output& cut, double start) {
        const std::vector<Picture>& source = SourceFrames(cut.width, cut.height);
        ASSERT_EQ(source.size(), times_.size()) << "the decode and the frame times disagree";
        std::ostringstream wrong;
        int wrongFrames = 0;
        for (std::size_t k = 0; k < cut.frames.size(); ++k) {
            const double t = start + double(k) / cut.fps;
            const std::size_t want = cutcheck::OnDisplay(times_, t);
            const std::vector<double> signature = Signature(cut.frames[k], cut.width, cut.height);
            std::size_t best = 0;
            for (std::size_t i = 1; i < source.size(); ++i)
                if (Distance(signature, signatures_[i]) < Distance(signature, signatures_[best])) best = i;
            const double off = fixtures::MeanAbsDiff(cut.frames[k], source[want]);
            // Where two source frames look alike (2 x 2 pictures) either will do.
            const bool other = best != want && fixtures::MeanAbsDiff(cut.frames[k], source[best]) + 0.5 < off;
            const double column = WorstColumn(cut.frames[k], source[want], cut.width, cut.height);
            if (!other && off <= kSameColours && column <= kSameColumn) continue;
            if (++wrongFrames > 5) continue;
            wrong << "\n  frame " << k << " (" << t << " s): ";
            if (other) wrong << "shows the source frame at " << times_[best] << " s, ";
            wrong << "differs by " << off << " (by " << column << " in its worst column) from the frame at "
                  << times_[want] << " s";
        }
        EXPECT_EQ(wrongFrames, 0) << wrongFrames << " of " << cut.frames.size() << " frames wrong:" << wrong.str();
    }

    void CheckPreview(const Output& cut, const std::vector<std::uint8_t>& firstAsPreview, double start) {
        if (cut.frames.empty()) return;
        const auto detector = media::CreateMediaDet();
        ASSERT_TRUE(detector);
        detector->put_Filename(source_);
        const fs::path bitmap = dir_ / "start.bmp";
        ASSERT_TRUE(detector->WriteBitmapBits(start, cut.width, cut.height, bitmap));
        const auto preview = cutcheck::DecodeFrames(bitmap, cut.width, cut.height);
        ASSERT_EQ(preview.size(), 1u);
        EXPECT_LE(fixtures::MeanAbsDiff(preview[0], firstAsPreview), Anamorphic(cut.sar) ? kSameRescaledPreview : kSamePreview)
            << "the preview at the start mark is not the cut's first frame";
    }

    // The sample of `samples`' channel c at sample frame j; silence outside.
    int Sample(const std::vector<std::int16_t>& samples, long j, long c) const {
        return j >= 0 && j < long(samples.size()) / channels_ ? samples[std::size_t(j * channels_ + c)] : 0;
    }

    template <typename Cut, typename Reference>
    long Mismatches(const Cut& cut, const Reference& reference, long frames, long* first) const {
        return cutcheck::SoundMismatches(cut, reference, frames, channels_, GetParam().noisy, first);
    }

    // Sample j of the cut is the whole-file decode's sample at start + j /
    // rate, silence where the file has no sound; a container with a coarse
    // clock may place the sound up to one of its ticks off, as the decode's
    // own first time is rounded to that clock.
    void CheckSound(const Output& cut, double start) {
        const long channels = channels_;
        const long frames = long(cut.samples.size()) / channels;
        const long first = std::lround((start - soundStart_) * rate_);
        const long slack = GetParam().clockHz ? (rate_ + GetParam().clockHz - 1) / GetParam().clockHz : 0;
        long bestShift = 0;
        double bestCost = std::numeric_limits<double>::max();
        // Aligned where the file has sound: silence before it matches any shift.
        const long sounding = std::max(0L, -first);
        for (long shift = -slack; shift <= slack; ++shift) {
            double cost = 0;
            for (long j = sounding; j < std::min(frames, sounding + 8192L); ++j)
                for (long c = 0; c < channels; ++c)
                    cost +=
                        std::abs(cut.samples[std::size_t(j * channels + c)] - Sample(samples_, first + shift + j, c));
            if (cost < bestCost) bestCost = cost, bestShift = shift;
        }
        const auto cutAt = [&](long j, long c) { return Sample(cut.samples, j, c); };
        const auto referenceAt = [&](long j, long c) { return Sample(samples_, first + bestShift + j, c); };
        long firstBad = -1;
        const long bad = Mismatches(cutAt, referenceAt, frames, &firstBad);
        EXPECT_EQ(bad, 0) << bad << (GetParam().noisy ? " blocks" : " samples")
                          << " differ from the whole-file decode, the first at " << firstBad << " ("
                          << double(firstBad) / rate_ << " s into the cut); best alignment " << bestShift
                          << " samples off";
    }

    // The camera's layout is what makes its file hard: every chunk of sound
    // holds a whole second and the first comes before the first picture.
    void ExpectCameraLayout() {
        std::string packets;
        fixtures::Run("ffprobe -v error -show_entries packet=stream_index,size -of csv=p=0 " +
                          fixtures::Quote(source_.string()),
                      &packets);
        std::istringstream lines(packets);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "1,11024") << "the first chunk is not a second of sound";
        int chunks = 1;
        while (std::getline(lines, line))
            if (line.rfind("1,", 0) == 0) {
                ++chunks;
                EXPECT_EQ(line, "1,11024");
            }
        EXPECT_EQ(chunks, 4);
    }

    fs::path source_, dir_;
    double origin_ = 0, end_ = 0, soundStart_ = 0;
    std::vector<double> times_;
    int rate_ = 0, channels_ = 0, width_ = 0, height_ = 0;
    std::string sar_;
    std::vector<std::int16_t> samples_;
    std::vector<CutSound> cuts_;
    std::vector<Picture> sourceFrames_;
    std::vector<std::vector<double>> signatures_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
};

TEST_P(FormatMatrix, CutsHoldTheFramesAndSoundOfTheWholeFileDecode) {
    const Row& row = GetParam();
    {
        SCOPED_TRACE("a span from inside a group of pictures");
        CheckCut(row.start, row.stop);
    }
    if (row.damage == Damage::CutOffShort) {
        SCOPED_TRACE("a span to the end the index promises, past the data");
        CheckCut(row.endFrom, declaredEnd(), Ending::AtDataEnd);
        SCOPED_TRACE("a span wholly past the data");
        CheckCut(end() + 1, declaredEnd(), Ending::Refused);
    } else {
        SCOPED_TRACE("a span to the end of the video");
        CheckCut(row.endFrom, end());
    }
    if (row.start > 0 && row.endFrom > 0) {
        SCOPED_TRACE("a span from the start, the whole-file decode's own");
        CheckCut(0, row.stop);
    }
    CheckAgreement();
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace

namespace {

// Where the container's clock counts milliseconds, every frame's time is up
// to half of one off, and Opus trims the first frame after every seek as at
// the stream's start; wherever a cut starts, its sound must still line up
// with the whole-file decode at the same shift: every cut places the sound
// alike.
TEST(SoundPlacement, CutsFromManyStartsLineUpAlike) {
    const struct {
        const char* name;
        const char* file;
        std::string make;
    } sources[] = {
        {"OpusInMatroska", "sp-opus.mkv",
         Video("160x120", "25", 3) + Audio(2, 48000, 3) + kX264 + "-g 25 -c:a libopus"},
        {"OpusAfterThePictureInWebm", "sp-opus-late.webm",
         Video("160x120", "25", 3) + "-itsoffset 0.3 " + Audio(2, 48000, 2.7) +
             "-c:v libvpx -deadline realtime -cpu-used 8 -g 25 -c:a libopus"},
        // At 44.1 kHz a millisecond is 44.1 samples: the frames' times fall
        // on other fractions of a tick from frame to frame, and a few dozen of
        // them still leave a range several samples wide.
        {"AacAt44100InMatroska", "sp-aac-44100.mkv",
         Video("160x120", "25", 3) + Audio(2, 44100, 3) + kX264 + "-g 25 -c:a aac"},
        {"AacAt44100AfterThePictureInMatroska", "sp-aac-44100-late.mkv",
         Video("160x120", "25", 3) + "-itsoffset 0.3 " + Audio(2, 44100, 2.7) + kX264 + "-g 25 -c:a aac"},
    };
    const double starts[] = {0.5, 0.73, 0.91, 1.02, 1.17, 1.33, 1.48, 1.61, 1.79, 2.03};
    constexpr long kSearch = 96, kBlock = 4096, kInto = 4800;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const fs::path source = fixtures::Make(s.file, s.make);
        const fs::path dir = fixtures::TempDir(std::string("placement-") + s.name);
        const auto whole = cutcheck::DecodeSamples(source);
        const int rate = Number(Fact(source, "a:0", "stream=sample_rate"));
        const double soundStart = cutcheck::FrameTimes(source, "a:0").front().start - cutcheck::StreamStart(source, "v:0");
        std::vector<long> shifts;
        for (const double start : starts) {
            const fs::path out = dir / "cut.avi";
            std::string log;
            ASSERT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + " " +
                                        PrintSeconds(start) + " " + PrintSeconds(start + 0.5) + " " +
                                        fixtures::Quote(out.string()) + " 2>&1",
                                    &log),
                      0)
                << log;
            const auto cut = cutcheck::DecodeSamples(out);
            const long first = std::lround((start - soundStart) * rate);
            const auto at = [](const std::vector<std::int16_t>& samples, long j) {
                return j >= 0 && 2 * j < long(samples.size()) ? int(samples[std::size_t(2 * j)]) : 0;
            };
            const auto cost = [&](long shift) {
                double sum = 0;
                for (long j = kInto; j < kInto + kBlock; ++j) sum += std::abs(at(cut, j) - at(whole, first + shift + j));
                return sum;
            };
            long best = -kSearch;
            for (long shift = -kSearch; shift <= kSearch; ++shift)
                if (cost(shift) < cost(best)) best = shift;
            shifts.push_back(best);
        }
        for (std::size_t i = 1; i < shifts.size(); ++i)
            EXPECT_EQ(shifts[i], shifts[0]) << "the cut from " << starts[i] << " s lines up " << shifts[i]
                                            << " samples off the decode, the one from " << starts[0] << " s "
                                            << shifts[0];
        fs::remove_all(dir);
    }
}

} // namespace
