// The compressed kinds against the AVI and the source, one row per source
// and kind: Matroska must give back the source's decode bit for bit, in its
// own pixel and sample formats; MP4 must hold the AVI's frames closely and
// its sound from time 0, lined up with the AVI's to the sample.

#include "CutOutput.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Frames of the MP4 against the AVI's: H.264 at CRF 18 stays above this at
// 640 x 360 (testsrc2 at a quarter of that size is too fine for it); a
// neighbouring frame falls far below it.
constexpr double kMinPsnr = 40.0;
constexpr int kNeighbours = 2;
// AAC's frame: the MP4 may end up to one of them late, where the muxer
// cannot mark the last frame's padding.
constexpr long kAacFrame = 1024;
// The MP4's sound is held against the AVI's in blocks this long, each
// lining up best with no shift within this many samples either way.
constexpr long kBlock = 2048;
constexpr long kSearch = 24;

std::string Video(const std::string& rate, double seconds) {
    return "-f lavfi -i testsrc2=size=640x360:rate=" + rate + ":duration=" + std::to_string(seconds) + " ";
}

// A rising tone of its own on every channel.
std::string Audio(int rate, double seconds, int channels = 2, const std::string& loudness = "0.4") {
    std::string tones;
    for (int c = 0; c < channels; ++c)
        tones += (c ? "|" : "") + loudness + "*sin(2*PI*t*(" + std::to_string(300 + 170 * c) + "+150*t))";
    return "-f lavfi -i aevalsrc='" + tones + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + " ";
}

enum class Kind { Matroska, Mp4 };

struct Source {
    const char* name;
    const char* file;
    std::string make;
    std::string remux = {};  // applied to the made file for the final one
    double start = 0, stop = 0;
    // The decoder carries noise from the stream's start (AAC's noise
    // substitution): its values after a seek differ slightly from a decode
    // of the whole file, so the Matroska's sound is held against the AVI's,
    // to their rounding. Other sound is held against the whole-file decode,
    // bit for bit.
    bool noisySound = false;
    // How the Matroska keeps the sound: what the decoder gives, exactly.
    const char* mkvSound = "flac";
    // The rate the MP4's sound is resampled to, where AAC does not take the
    // source's; 0 for the source's own.
    int mp4Rate = 0;
    bool toMp4 = true;  // false where the MP4 cannot hold the sound as it is
};

const std::string kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";

const Source kSources[] = {
    {"Mp4H264BFramesAac", "kd360-h264-aac.mp4", Video("25", 3) + Audio(48000, 3) + kX264 + "-bf 3 -g 25 -c:a aac",
     {}, 0.93, 2.41, true, "pcm_f32le"},
    {"MovH264Rotated90PcmS16", "kd360-rotated.mov", Video("30", 3) + Audio(32000, 3) + kX264 + "-bf 2 -g 30 -c:a pcm_s16le",
     "-c copy -metadata:s:v:0 rotate=90", 1.23, 2.5},
    {"AviMpeg4BFramesPcmS24", "kd360-mpeg4-s24.avi",
     Video("24000/1001", 3) + Audio(44100, 3) + "-c:v mpeg4 -bf 2 -g 24 -q:v 3 -c:a pcm_s24le", {}, 1.1, 2.3},
    {"AviMjpegFullRangePcmS16", "kd360-mjpeg.avi",
     Video("25", 3) + Audio(22050, 3) + "-c:v mjpeg -q:v 3 -c:a pcm_s16le", {}, 0.5, 1.9},
    // Float sound past full scale stays float, peaks and all.
    {"MkvH264PcmF32PeakingAt1Point8", "kd360-f32.mkv", Video("25", 3) + Audio(48000, 3, 2, "1.8") + kX264 + "-c:a pcm_f32le",
     {}, 0.7, 2.2, false, "pcm_f32le", 0, false},
    {"AviMpeg4PcmS32", "kd360-s32.avi", Video("25", 3) + Audio(48000, 3) + "-c:v mpeg4 -q:v 3 -c:a pcm_s32le", {}, 0.6,
     2.0, false, "pcm_s32le"},
    // More channels than FLAC holds; AAC holds no more than 8 either.
    {"MkvH264Pcm16Channels", "kd360-16ch.mkv", Video("25", 3) + Audio(48000, 3, 16) + kX264 + "-c:a pcm_s16le", {},
     0.5, 1.8, false, "pcm_s16le", 0, false},
    {"MovH264PcmS16At22000", "kd360-22000.mov", Video("25", 3) + Audio(22000, 3) + kX264 + "-c:a pcm_s16le", {}, 0.8,
     2.2, false, "flac", 22050},
};

struct Row {
    Source source;
    Kind kind;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.source.name << (row.kind == Kind::Mp4 ? "ToMp4" : "ToMkv"); }

std::string PrintSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string Fact(const fs::path& file, const std::string& selector, const std::string& entry) {
    const std::string text = fixtures::Probe(file, selector, entry);
    return text.substr(0, text.find('\n'));
}

int Number(const std::string& text) { return text.empty() || text == "N/A" ? 0 : std::stoi(text); }

double Rate(const std::string& fraction) {
    const std::size_t slash = fraction.find('/');
    return slash == std::string::npos ? 0.0 : std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squares += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

class OutputKinds : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Source& source = GetParam().source;
        source_ = source.remux.empty()
                      ? fixtures::Make(source.file, source.make)
                      : fixtures::Make(source.file, "-i " + fixtures::Quote(fixtures::Make(std::string("pre-") +
                                                                                                source.file,
                                                                                            source.make)
                                                                                  .string()) +
                                                        " " + source.remux);
        dir_ = fixtures::TempDir(std::string("kinds-") + source.name);
        length_ = std::stod(PrintSeconds(source.stop)) - std::stod(PrintSeconds(source.start));
        avi_ = Cut("cut.avi");
        fps_ = Rate(Fact(avi_, "v:0", "stream=r_frame_rate"));
        rate_ = Number(Fact(avi_, "a:0", "stream=sample_rate"));
        channels_ = Number(Fact(avi_, "a:0", "stream=channels"));
        ASSERT_GT(fps_, 0);
        ASSERT_GT(rate_, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Cut(const std::string& name) {
        const Source& source = GetParam().source;
        const fs::path out = dir_ / name;
        std::string log;
        const int status = fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source_.string()) +
                                             " " + PrintSeconds(source.start) + " " + PrintSeconds(source.stop) + " " +
                                             fixtures::Quote(out.string()) + " 2>&1",
                                         &log);
        EXPECT_EQ(status, 0) << log;
        return out;
    }

    // Frame k is, bit for bit, the source's decode of the frame on display
    // at start + k / fps, in the source's own pixel format; sample i the
    // source's at start + i / rate.
    void CheckMatroska(const fs::path& mkv) {
        EXPECT_EQ(Fact(mkv, "v:0", "stream=codec_name"), "ffv1");
        EXPECT_EQ(Fact(mkv, "a:0", "stream=codec_name"), GetParam().source.mkvSound);
        const std::string sourceFormat = Fact(source_, "v:0", "stream=pix_fmt");
        const std::string format = Fact(mkv, "v:0", "stream=pix_fmt");
        // The JPEG formats are the plain ones at full range.
        EXPECT_EQ(format, sourceFormat == "yuvj420p" ? "yuv420p" : sourceFormat == "yuvj422p" ? "yuv422p" : sourceFormat);
        const auto frames = cutcheck::DecodeRawFrames(mkv, format);
        const auto source = cutcheck::DecodeRawFrames(source_, sourceFormat);
        EXPECT_EQ(double(frames.size()), std::round(length_ * fps_));
        const double origin = cutcheck::StreamStart(source_, "v:0");
        std::vector<double> times;
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0")) times.push_back(t.start - origin);
        ASSERT_EQ(times.size(), source.size());
        int wrong = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::size_t want = cutcheck::OnDisplay(times, GetParam().source.start + double(k) / fps_);
            if (frames[k] != source[want] && ++wrong <= 3)
                ADD_FAILURE() << "frame " << k << " is not the source's frame at " << times[want] << " s";
        }
        EXPECT_EQ(wrong, 0);

        if (GetParam().source.noisySound) {
            const auto sound = cutcheck::DecodeSamples(mkv), avi = cutcheck::DecodeSamples(avi_);
            EXPECT_EQ(long(sound.size()) / channels_, std::lround(length_ * rate_));
            ASSERT_EQ(sound.size(), avi.size());
            long differing = 0;
            for (std::size_t i = 0; i < sound.size(); ++i) differing += std::abs(sound[i] - avi[i]) > 1;
            EXPECT_EQ(differing, 0) << "samples differ from the AVI's";
            return;
        }
        const double soundStart = cutcheck::FrameTimes(source_, "a:0").front().start - origin;
        if (std::string(GetParam().source.mkvSound) == "pcm_f32le") CheckExactSound<float>(mkv, soundStart);
        else CheckExactSound<std::int32_t>(mkv, soundStart);
    }

    // Sample i of `mkv` is the whole-file decode's at start + i / rate, bit
    // for bit, silence where the source has no sound.
    template <typename Sample>
    void CheckExactSound(const fs::path& mkv, double soundStart) {
        const auto sound = cutcheck::DecodeSamples<Sample>(mkv);
        const auto whole = cutcheck::DecodeSamples<Sample>(source_);
        EXPECT_EQ(long(sound.size()) / channels_, std::lround(length_ * rate_));
        const long first = std::lround((GetParam().source.start - soundStart) * rate_) * channels_;
        long differing = 0;
        for (long i = 0; i < long(sound.size()); ++i) {
            const long j = first + i;
            const Sample want = j >= 0 && j < long(whole.size()) ? whole[std::size_t(j)] : Sample{};
            differing += std::memcmp(&sound[std::size_t(i)], &want, sizeof want) != 0;
        }
        EXPECT_EQ(differing, 0) << "samples differ from the whole-file decode";
    }

    // round(L x fps) frames at a constant rate, frame k the AVI's frame k;
    // the sound from time 0, round(L x rate) samples or up to an AAC frame
    // more, and in step with the AVI's; at the nearest rate AAC takes where
    // it does not take the source's, in step with the AVI's resampled so.
    void CheckMp4(const fs::path& mp4) {
        EXPECT_EQ(Fact(mp4, "v:0", "stream=codec_name"), "h264");
        EXPECT_EQ(Fact(mp4, "a:0", "stream=codec_name"), "aac");
        // A full-range source stays full range: the same format, labelled so.
        const std::string format = Fact(mp4, "v:0", "stream=pix_fmt");
        EXPECT_TRUE(format == "yuv420p" || format == "yuvj420p") << format;
        const int width = Number(Fact(avi_, "v:0", "stream=width")), height = Number(Fact(avi_, "v:0", "stream=height"));
        EXPECT_EQ(Number(Fact(mp4, "v:0", "stream=width")), width);
        EXPECT_EQ(Number(Fact(mp4, "v:0", "stream=height")), height);
        const auto frames = cutcheck::DecodeFrames(mp4, width, height);
        const auto reference = cutcheck::DecodeFrames(avi_, width, height);
        EXPECT_EQ(double(frames.size()), std::round(length_ * fps_));
        ASSERT_EQ(frames.size(), reference.size());
        const auto times = cutcheck::FrameTimes(mp4, "v:0");
        ASSERT_EQ(times.size(), frames.size());
        for (std::size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k].start, double(k) / fps_, 0.5e-3) << "frame " << k << " is off the constant rate";
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const double own = Psnr(frames[k], reference[k]);
            EXPECT_GE(own, kMinPsnr) << "frame " << k;
            for (int d = -kNeighbours; d <= kNeighbours; ++d) {
                const long n = long(k) + d;
                if (d == 0 || n < 0 || n >= long(reference.size())) continue;
                EXPECT_LT(Psnr(frames[k], reference[std::size_t(n)]), own) << "frame " << k << " looks like " << n;
            }
        }

        const int mp4Rate = GetParam().source.mp4Rate ? GetParam().source.mp4Rate : rate_;
        EXPECT_EQ(Number(Fact(mp4, "a:0", "stream=sample_rate")), mp4Rate);
        const auto sound = cutcheck::FrameTimes(mp4, "a:0");
        ASSERT_FALSE(sound.empty());
        EXPECT_NEAR(sound.front().start, 0.0, 0.5 / mp4Rate) << "the sound does not start at 0";
        const auto samples = cutcheck::DecodeSamples(mp4);
        EXPECT_EQ(long(cutcheck::DecodeSamples(avi_).size()) / channels_, std::lround(length_ * rate_));
        const auto aviSamples =
            cutcheck::DecodeSamples(avi_, mp4Rate == rate_ ? "" : "-ar " + std::to_string(mp4Rate));
        const long count = long(samples.size()) / channels_, expected = std::lround(length_ * mp4Rate);
        EXPECT_GE(count, expected);
        EXPECT_LE(count, expected + kAacFrame);
        const auto at = [&](const std::vector<std::int16_t>& s, long j) {
            return j >= 0 && j < long(s.size()) / channels_ ? int(s[std::size_t(j * channels_)]) : 0;
        };
        int blocks = 0;
        for (long block = kSearch; block + kBlock + kSearch < expected; block += kBlock) {
            const auto cost = [&](long shift) {
                double sum = 0;
                for (long j = block; j < block + kBlock; ++j) sum += std::abs(at(samples, j) - at(aviSamples, j + shift));
                return sum;
            };
            long best = 0;
            for (long shift = -kSearch; shift <= kSearch; ++shift)
                if (cost(shift) < cost(best)) best = shift;
            EXPECT_EQ(best, 0) << "the block at sample " << block << " lines up " << best << " samples off the AVI's";
            ++blocks;
        }
        EXPECT_GT(blocks, 0);
    }

    fs::path source_, dir_, avi_;
    double length_ = 0, fps_ = 0;
    int rate_ = 0, channels_ = 0;
};

TEST_P(OutputKinds, HoldTheAvisFramesAndSound) {
    if (GetParam().kind == Kind::Matroska) CheckMatroska(Cut("cut.mkv"));
    else CheckMp4(Cut("cut.mp4"));
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Source& source : kSources)
        for (Kind kind : {Kind::Matroska, Kind::Mp4})
            if (kind == Kind::Matroska || source.toMp4) rows.push_back({source, kind});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Sources, OutputKinds, ::testing::ValuesIn(Rows()), [](const ::testing::TestParamInfo<Row>& row) {
    return std::string(row.param.source.name) + (row.param.kind == Kind::Mp4 ? "ToMp4" : "ToMkv");
});

// Cuts seconds 0.5 to 1.5 of `source` into `out`: velmora-cut's exit
// status, and what it printed in `log`.
int CutSecond(const fs::path& source, const fs::path& out, std::string& log) {
    return fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + " 0.5 1.5 " +
                             fixtures::Quote(out.string()) + " 2>&1",
                         &log);
}

// Sound at a rate AAC does not take goes into the MP4 at the nearest one it
// does, round(L x rate) samples of it or up to an AAC frame more.
TEST(Mp4SoundRates, ResampledToTheNearestRateAacTakes) {
    const struct {
        int source, mp4;
    } rates[] = {{22000, 22050}, {37800, 32000}, {44056, 44100}, {50000, 48000}, {176400, 96000}, {192000, 96000}};
    const fs::path dir = fixtures::TempDir("kinds-rates");
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.source);
        const fs::path source = fixtures::Make("kd-rate-" + std::to_string(rate.source) + ".wav",
                                               Audio(rate.source, 2) + "-c:a pcm_s16le");
        const fs::path out = dir / "cut.mp4";
        std::string log;
        ASSERT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) +
                                    " 0.25 1.75 " + fixtures::Quote(out.string()) + " 2>&1",
                                &log),
                  0)
            << log;
        EXPECT_EQ(Number(Fact(out, "a:0", "stream=sample_rate")), rate.mp4);
        const long count = long(cutcheck::DecodeSamples(out).size()) / 2, expected = std::lround(1.5 * rate.mp4);
        EXPECT_GE(count, expected);
        EXPECT_LE(count, expected + kAacFrame);
    }
    fs::remove_all(dir);
}

// The source's title, creation time and pixel shape reach every kind's own
// tags; the AVI's are its INFO chunks INAM and ICRD.
TEST(OutputKindTags, TitleCreationTimeAndPixelAspectCarried) {
    const fs::path source = fixtures::Make(
        "kd360-tagged.mp4", Video("25", 2) + Audio(48000, 2) + kX264 +
                             "-vf setsar=4/3 -c:a aac -metadata title='A day out' -metadata creation_time=2024-05-01T10:20:30Z");
    const fs::path dir = fixtures::TempDir("kinds-tags");
    for (const std::string name : {"cut.avi", "cut.mkv", "cut.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir / name;
        std::string log;
        ASSERT_EQ(CutSecond(source, out, log), 0) << log;
        EXPECT_EQ(Fact(out, "v:0", "format_tags=title"), "A day out");
        const std::string created =
            Fact(out, "v:0", name == "cut.avi" ? "format_tags=date" : "format_tags=creation_time");
        EXPECT_EQ(created.substr(0, 19), "2024-05-01T10:20:30");
        EXPECT_EQ(Fact(out, "v:0", "stream=sample_aspect_ratio"), "4:3");
    }
    fs::remove_all(dir);
}

// H.264 in 4:2:0 takes even sizes only: the MP4 of an odd-sized source is a
// pixel smaller each way, its pixel aspect worked out again so that the
// picture keeps its shape (321 x 241 at 964:963 is 4:3, as 320 x 240 at 1:1).
TEST(OutputKindTags, OddSizeRoundedDownForMp4KeepsTheDisplayedShape) {
    const fs::path source =
        fixtures::Make("kd-odd-size.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                                          "-vf scale=321:241,setsar=sar=964/963:max=1000 "
                                          "-c:v libx264 -preset veryfast -pix_fmt yuv444p");
    ASSERT_EQ(Fact(source, "v:0", "stream=sample_aspect_ratio"), "964:963");
    const fs::path dir = fixtures::TempDir("kinds-odd-size");
    const fs::path out = dir / "cut.mp4";
    std::string log;
    ASSERT_EQ(CutSecond(source, out, log), 0) << log;
    EXPECT_EQ(Fact(out, "v:0", "stream=width"), "320");
    EXPECT_EQ(Fact(out, "v:0", "stream=height"), "240");
    EXPECT_EQ(Fact(out, "v:0", "stream=display_aspect_ratio"), "4:3");
    fs::remove_all(dir);
}

} // namespace
