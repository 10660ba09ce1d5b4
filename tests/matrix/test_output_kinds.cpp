// The compressed kinds against the AVI and the source, one row per source
// and kind: Matroska must give back the source's decode bit for bit, in its
// own pixel and sample formats and frame times; MP4 must hold the AVI's
// frames closely, at the source's own times, and its sound from time 0,
// lined up with the AVI's to the sample.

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
using cutcheck::Fact;
using cutcheck::PrintSeconds;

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

// The source's frames on display in [start, stop), each at its own time
// from `start` (the one on display at `start` at 0), as Matroska and MP4
// keep them: their times, and their indexes among `times`.
struct OwnFrames {
    std::vector<double> times;
    std::vector<std::size_t> frames;
};
OwnFrames OwnTimes(const std::vector<double>& times, double start, double stop) {
    OwnFrames own;
    own.times.push_back(0);
    own.frames.push_back(cutcheck::OnDisplay(times, start));
    std::vector<std::size_t> order(times.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    for (std::size_t i : order)
        if (times[i] > start + 1e-9 && times[i] < stop - 1e-9) {
            own.times.push_back(times[i] - start);
            own.frames.push_back(i);
        }
    return own;
}

// The times of `file`'s video frames, from its start, in presentation order.
std::vector<double> PresentedTimes(const fs::path& file) {
    std::vector<double> times;
    for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(file, "v:0")) times.push_back(t.start);
    return times;
}

std::vector<double> SourceTimes(const fs::path& source) {
    const double origin = cutcheck::StreamStart(source, "v:0");
    std::vector<double> times = PresentedTimes(source);
    for (double& t : times) t -= origin;
    return times;
}

// Matroska counts milliseconds.
constexpr double kTimeSlack = 0.6e-3;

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

    // Frame k is, bit for bit, the source's decode of its k-th frame on
    // display in the segment, at that frame's own time from the start, in
    // the source's own pixel format; sample i the source's at start + i / rate.
    void CheckMatroska(const fs::path& mkv) {
        EXPECT_EQ(Fact(mkv, "v:0", "stream=codec_name"), "ffv1");
        EXPECT_EQ(Fact(mkv, "a:0", "stream=codec_name"), GetParam().source.mkvSound);
        const std::string sourceFormat = Fact(source_, "v:0", "stream=pix_fmt");
        const std::string format = Fact(mkv, "v:0", "stream=pix_fmt");
        // The JPEG formats are the plain ones at full range.
        EXPECT_EQ(format, sourceFormat == "yuvj420p" ? "yuv420p" : sourceFormat == "yuvj422p" ? "yuv422p" : sourceFormat);
        const auto frames = cutcheck::DecodeRawFrames(mkv, format);
        const auto source = cutcheck::DecodeRawFrames(source_, sourceFormat);
        const std::vector<double> times = SourceTimes(source_);
        ASSERT_EQ(times.size(), source.size());
        const OwnFrames own = OwnTimes(times, GetParam().source.start, GetParam().source.stop);
        ASSERT_EQ(frames.size(), own.frames.size());
        const std::vector<double> written = PresentedTimes(mkv);
        ASSERT_EQ(written.size(), frames.size());
        int wrong = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            EXPECT_NEAR(written[k], own.times[k], kTimeSlack) << "frame " << k << " is not at its own time";
            if (frames[k] != source[own.frames[k]] && ++wrong <= 3)
                ADD_FAILURE() << "frame " << k << " is not the source's frame at " << times[own.frames[k]] << " s";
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
        const double soundStart = cutcheck::FrameTimes(source_, "a:0").front().start - cutcheck::StreamStart(source_, "v:0");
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

    // The source's frames in the segment at their own times, each the
    // AVI's frame that first shows it; the sound from time 0, round(L x rate)
    // samples or up to an AAC frame more, and in step with the AVI's; at the
    // nearest rate AAC takes where it does not take the source's, in step
    // with the AVI's resampled so.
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
        EXPECT_EQ(double(reference.size()), std::round(length_ * fps_));
        const OwnFrames own = OwnTimes(SourceTimes(source_), GetParam().source.start, GetParam().source.stop);
        ASSERT_EQ(frames.size(), own.times.size());
        const std::vector<double> times = PresentedTimes(mp4);
        ASSERT_EQ(times.size(), frames.size());
        for (std::size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k], own.times[k], kTimeSlack) << "frame " << k << " is not at its own time";
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // The AVI's frame k' shows the source's frame on display at k' / fps.
            const auto first = std::size_t(std::ceil(own.times[k] * fps_ - 1e-6));
            if (first >= reference.size()) continue;
            const double same = Psnr(frames[k], reference[first]);
            EXPECT_GE(same, kMinPsnr) << "frame " << k;
            for (int d = -kNeighbours; d <= kNeighbours; ++d) {
                const long n = long(first) + d;
                if (d == 0 || n < 0 || n >= long(reference.size())) continue;
                EXPECT_LT(Psnr(frames[k], reference[std::size_t(n)]), same) << "frame " << k << " looks like " << n;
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

// A screen recording's variable rate: 30 frames a second for the first
// 1.5 s, then every third frame only. Matroska and MP4 hold the frames that
// exist, each at its own time and (Matroska) bit for bit; the AVI keeps its
// constant rate, repeating pictures.
TEST(VariableFrameRate, MatroskaAndMp4KeepTheSourcesFrameTimes) {
    const fs::path source = fixtures::Make(
        "kd-vfr.mkv", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -vf \"select='lt(t,1.5)+not(mod(n,3))'\" "
                      "-fps_mode vfr " + kX264);
    const double start = 1.1, stop = 2.6;
    const std::vector<double> times = SourceTimes(source);
    const OwnFrames own = OwnTimes(times, start, stop);
    ASSERT_LT(own.times.size(), std::size_t(std::lround((stop - start) * 30))) << "the fixture is not variable";
    const fs::path dir = fixtures::TempDir("kinds-vfr");
    const auto cut = [&](const std::string& name) {
        const fs::path out = dir / name;
        std::string log;
        EXPECT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + " " +
                                    PrintSeconds(start) + " " + PrintSeconds(stop) + " " +
                                    fixtures::Quote(out.string()) + " 2>&1",
                                &log),
                  0)
            << log;
        return out;
    };
    const auto sourceFrames = cutcheck::DecodeRawFrames(source, "yuv420p");
    ASSERT_EQ(sourceFrames.size(), times.size());
    for (const std::string name : {"cut.mkv", "cut.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path out = cut(name);
        const std::vector<double> written = PresentedTimes(out);
        ASSERT_EQ(written.size(), own.times.size());
        for (std::size_t k = 0; k < written.size(); ++k)
            EXPECT_NEAR(written[k], own.times[k], kTimeSlack) << "frame " << k;
        if (name != "cut.mkv") continue;
        const auto frames = cutcheck::DecodeRawFrames(out, "yuv420p");
        ASSERT_EQ(frames.size(), own.frames.size());
        for (std::size_t k = 0; k < frames.size(); ++k)
            EXPECT_TRUE(frames[k] == sourceFrames[own.frames[k]]) << "frame " << k;
    }
    EXPECT_EQ(Number(fixtures::Probe(cut("cut.avi"), "v:0", "stream=nb_read_frames", true)),
              std::lround((stop - start) * 30));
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

// The sound-only kinds, one row per source and target: the kind the name
// asks for, in the form the kind promises, holding the segment's samples
// as a decode of the whole source gives them; or refused before anything
// is written, saying why.
namespace sound_only {

struct SoundRow {
    const char* name;
    const char* file;
    std::string make;
    const char* target;
    const char* codec;            // of the output; empty when the cut is refused
    const char* sampleFormat;     // as ffprobe names the output's
    bool exact = true;            // integer sound, bit for bit; else within one 16-bit step
    const char* said = "";        // in the output of velmora-cut
    bool copied = false;          // the output's packets are the source's own
};

std::string Tone(int rate, int channels = 2) {
    const std::string left = "0.4*sin(2*PI*t*(300+150*t))", right = "0.3*sin(2*PI*t*(470+90*t))";
    return "-f lavfi -i aevalsrc='" + left + (channels == 1 ? "" : "|" + right) + "':s=" + std::to_string(rate) +
           ":d=4 ";
}

const SoundRow kSoundRows[] = {
    {"WavS16ToWav", "so-s16.wav", Tone(44100) + "-c:a pcm_s16le", "cut.wav", "pcm_s16le", "s16"},
    {"WavU8ToWav", "so-u8.wav", Tone(22050, 1) + "-c:a pcm_u8", "cut.wav", "pcm_u8", "u8"},
    {"Flac24ToWav", "so-24.flac", Tone(48000) + "-c:a flac -sample_fmt s32", "cut.wav", "pcm_s24le", "s32"},
    {"WavF32ToWav", "so-f32.wav", Tone(48000) + "-c:a pcm_f32le", "cut.wav", "pcm_f32le", "flt"},
    {"WavS16ToFlac", "so-s16.wav", Tone(44100) + "-c:a pcm_s16le", "cut.flac", "flac", "s16"},
    {"Flac24ToFlac", "so-24.flac", Tone(48000) + "-c:a flac -sample_fmt s32", "cut.flac", "flac", "s32"},
    {"WavF32ToFlacIsRefused", "so-f32.wav", Tone(48000) + "-c:a pcm_f32le", "cut.flac", "", "", true,
     "FLAC cannot hold the sound of"},
    {"M4aAacToM4a", "so-aac.m4a", Tone(44100) + "-c:a aac -aac_pns 0 -b:a 128k", "cut.m4a", "aac", "fltp", false, "",
     true},
    // Matroska counts milliseconds: the packets keep AAC's frame grid.
    {"MatroskaAacToM4a", "so-aac.mka", Tone(44100) + "-c:a aac -aac_pns 0 -b:a 128k", "cut.m4a", "aac", "fltp", false,
     "", true},
    {"WavS16ToM4a", "so-s16.wav", Tone(44100) + "-c:a pcm_s16le", "cut.m4a", "aac", "fltp", false},
    {"Mp3ToMp3", "so.mp3", Tone(44100) + "-c:a libmp3lame -b:a 128k", "cut.mp3", "mp3", "fltp", false, "", true},
    {"WavS16ToMp3IsRefused", "so-s16.wav", Tone(44100) + "-c:a pcm_s16le", "cut.mp3", "", "", true,
     "there is no MP3 encoder"},
    {"Mp4WithVideoToWav", "so-video.mp4", Video("25", 4) + Tone(48000) + kX264 + "-c:a pcm_s16le -f mov", "cut.wav",
     "pcm_s16le", "s16", true, "holds the segment's sound only"},
    {"VideoWithoutSoundToWavIsRefused", "so-silent.mp4", Video("25", 4) + kX264, "cut.wav", "", "", true,
     "has no sound"},
};

void PrintTo(const SoundRow& row, std::ostream* os) { *os << row.name; }

constexpr double kStart = 1.23, kStop = 2.71;

// The bytes of each packet of the first audio stream, in order.
std::vector<std::string> PacketHashes(const fs::path& file) {
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams a:0 -show_entries packet=size,data_hash -show_data_hash CRC32 "
                  "-of compact " + fixtures::Quote(file.string()),
                  &text);
    std::vector<std::string> hashes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("data_hash=");
        if (line.rfind("packet|", 0) == 0 && at != std::string::npos)
            hashes.push_back(line.substr(at, line.find('|', at) - at));
    }
    return hashes;
}

class SoundOnlyKinds : public ::testing::TestWithParam<SoundRow> {};

TEST_P(SoundOnlyKinds, WriteTheKindTheNameAsksFor) {
    const SoundRow& row = GetParam();
    const fs::path source = fixtures::Make(row.file, row.make);
    const fs::path dir = fixtures::TempDir(std::string("sound-only-") + row.name);
    const fs::path out = dir / row.target;
    std::string log;
    const int status = fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + " " +
                                         PrintSeconds(kStart) + " " + PrintSeconds(kStop) + " " +
                                         fixtures::Quote(out.string()) + " 2>&1",
                                     &log);
    EXPECT_NE(log.find(row.said), std::string::npos) << log;
    if (std::string(row.codec).empty()) {
        EXPECT_EQ(status, 1) << log;
        EXPECT_TRUE(fs::is_empty(dir)) << "something was written";
        fs::remove_all(dir);
        return;
    }
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(Fact(out, "v", "stream=codec_name"), "") << "a sound-only kind holds no pictures";
    EXPECT_EQ(Fact(out, "a:0", "stream=codec_name"), row.codec);
    EXPECT_EQ(Fact(out, "a:0", "stream=sample_fmt"), row.sampleFormat);
    const int rate = Number(Fact(source, "a:0", "stream=sample_rate"));
    const int channels = Number(Fact(source, "a:0", "stream=channels"));
    EXPECT_EQ(Number(Fact(out, "a:0", "stream=sample_rate")), rate);
    EXPECT_EQ(Number(Fact(out, "a:0", "stream=channels")), channels);

    const long expected = std::lround((kStop - kStart) * rate);
    const auto sound = cutcheck::DecodeSamples<std::int32_t>(out);
    const auto whole = cutcheck::DecodeSamples<std::int32_t>(source);
    const long count = long(sound.size()) / channels;
    if (std::string(row.codec) == "mp3") {
        // Whole frames, from the one before the start to the one holding the end.
        EXPECT_GE(count, expected);
        EXPECT_LE(count, expected + 3 * 1152);
    } else if (std::string(row.codec) == "aac") {
        // The edit list marks the start; the end may run on to the frame's.
        EXPECT_GE(count, expected);
        EXPECT_LE(count, expected + kAacFrame);
    } else {
        EXPECT_EQ(count, expected);
    }
    if (row.copied) {
        const auto own = PacketHashes(out), theirs = PacketHashes(source);
        ASSERT_FALSE(own.empty());
        const auto first = std::search(theirs.begin(), theirs.end(), own.begin(), own.end());
        EXPECT_NE(first, theirs.end()) << "the packets are not the source's own, in order";
    }
    if (std::string(row.codec) == "mp3" || (std::string(row.codec) == "aac" && !row.copied)) {
        fs::remove_all(dir);
        return;  // encoded anew, or whole frames: not the source's samples
    }
    const double origin = cutcheck::StreamStart(source, "a:0");
    const double soundStart = cutcheck::FrameTimes(source, "a:0").front().start - origin;
    const long first = std::lround((kStart - soundStart) * rate) * channels;
    long differing = 0;
    for (long i = 0; i < expected * channels && i < long(sound.size()); ++i) {
        const long j = first + i;
        const std::int32_t want = j >= 0 && j < long(whole.size()) ? whole[std::size_t(j)] : 0;
        const std::int64_t off = std::llabs(std::int64_t{sound[std::size_t(i)]} - want);
        differing += row.exact ? off != 0 : off > 65536;
    }
    EXPECT_EQ(differing, 0) << "samples differ from the whole-file decode";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundOnlyKinds, ::testing::ValuesIn(kSoundRows),
                         [](const ::testing::TestParamInfo<SoundRow>& row) { return std::string(row.param.name); });

} // namespace sound_only
