// The output's size: the AVI's as the cut really writes it, every kind's
// estimate against the file written and the word it comes with, how a size
// reads, and the refusal of a target whose file system has too little room.

#include "CutChecks.h"
#include "CutOutput.h"
#include "HeldMeasures.h"
#include "CutRender.h"
#include "OutputSize.h"
#include "SourceBytes.h"
#include "SpanSampler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;

struct SourceCase {
    const char* name;
    const char* fixture;
    const char* ffmpegArgs;
    double start;
    double stop;
};

class AviSizeOfCut : public testing::TestWithParam<SourceCase> {};

// Against the file the cut really writes, so that a change to the writer's
// layout shows here.
// A phone's upright picture stored on its side.
fs::path TurnedSource() {
    const fs::path flat = fixtures::Make("size-flat.mp4", "-f lavfi -i testsrc2=s=192x108:r=25:d=3 -c:v libx264 -preset ultrafast");
    return fixtures::Make("size-turned90.mov", "-i " + fixtures::Quote(flat.string()) + " -c copy -metadata:s:v:0 rotate=90");
}

TEST_P(AviSizeOfCut, MatchesTheWrittenFileWithinAFewKilobytes) {
    const SourceCase& c = GetParam();
    const fs::path source = *c.ffmpegArgs ? fixtures::Make(c.fixture, c.ffmpegArgs) : TurnedSource();
    const fs::path out = fixtures::TempDir(std::string("avi-size-") + c.name) / "cut.avi";
    cut::CutTimeline timeline = cut::BuildCutTimeline(source, c.start, c.stop);
    cut::HiddenProgress progress;
    cut::RenderCut(timeline, out, progress);

    const double written = double(fs::file_size(out));
    const double estimated = double(cut::AviSize(cut::ReadCutShape(source), c.stop - c.start));
    EXPECT_NEAR(estimated, written, 0.001 * written + 4096) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AviSizeOfCut,
    testing::Values(
        SourceCase{"PictureAndStereoSound", "size-av.mkv",
                   "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 -c:v ffv1 -c:a flac",
                   1, 3},
        SourceCase{"NtscRatePictureOnly", "size-ntsc.mp4",
                   "-f lavfi -i testsrc2=s=176x144:r=30000/1001:d=3 -c:v libx264 -preset ultrafast", 0, 2},
        // A phone's upright picture stored on its side: the AVI holds it
        // turned, at its displayed size.
        SourceCase{"TurnedPicture", "size-turned90.mov", "", 0, 2},
        SourceCase{"SoundOnly", "size-sound.wav", "-f lavfi -i sine=f=440:r=48000:d=3", 1, 3},
        // Every sound track is a stream of the AVI's own.
        SourceCase{"ThreeSoundTracks", "size-three-sounds.mkv",
                   "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 "
                   "-f lavfi -i sine=f=660:r=48000:d=3 -f lavfi -i sine=f=880:r=22050:d=3 -map 0 -map 1 -map 2 -map 3 "
                   "-ac 2 -c:v ffv1 -c:a flac",
                   1, 3}),
    [](const testing::TestParamInfo<SourceCase>& param) { return std::string(param.param.name); });

TEST(CutShape, ReadsTheDisplayedSizeRateAndSoundOfTheFile) {
    const cut::CutShape shape = cut::ReadCutShape(TurnedSource());
    EXPECT_EQ(shape.video.width, 108);
    EXPECT_EQ(shape.video.height, 192);
    EXPECT_EQ(double(shape.video.frameRateNum) / shape.video.frameRateDen, 25.0);
    EXPECT_FALSE(shape.HasAudio());

    const cut::CutShape sound = cut::ReadCutShape(fixtures::Make("size-sound.wav", "-f lavfi -i sine=f=440:r=48000:d=3"));
    EXPECT_FALSE(sound.HasVideo());
    EXPECT_EQ(sound.audio.sampleRate, 48000);
    EXPECT_EQ(sound.audio.channels, 1);

    EXPECT_THROW(cut::ReadCutShape("/no/such/file.avi"), cut::CutError);
}

TEST(EstimatedSize, TheCompressedKindsComeOutSmallerAndGrowWithTheLength) {
    // 720p at 25 frames a second with stereo sound, 42 s.
    cut::CutShape shape;
    shape.video = {.width = 1280, .height = 720, .frameRateNum = 25, .frameRateDen = 1};
    shape.audio = {.sampleRate = 48000, .channels = 2};
    const std::uintmax_t avi = cut::EstimatedSize(cut::OutputKind::Avi, shape, 42);
    const std::uintmax_t mkv = cut::EstimatedSize(cut::OutputKind::Matroska, shape, 42);
    const std::uintmax_t mp4 = cut::EstimatedSize(cut::OutputKind::Mp4, shape, 42);
    EXPECT_EQ(avi, cut::AviSize(shape, 42));
    EXPECT_NEAR(double(avi), 1280.0 * 720 * 3 * 25 * 42 + 48000.0 * 4 * 42, 0.001 * double(avi));
    EXPECT_LT(mkv, avi / 2);
    EXPECT_LT(mp4, mkv / 10);
    EXPECT_GT(mp4, 0u);
    EXPECT_NEAR(double(cut::EstimatedSize(cut::OutputKind::Mp4, shape, 84)), 2.0 * double(mp4), 1.0);
    // Sound alone still has a size; nothing at all has none.
    shape.video = {};
    EXPECT_GT(cut::EstimatedSize(cut::OutputKind::Mp4, shape, 42), 0u);
    EXPECT_EQ(cut::EstimatedSize(cut::OutputKind::Matroska, cut::CutShape{}, 42), 0u);
}

// The Matroska keeps the decoded samples: FLAC's share of 16 and 24 bits in
// up to 8 channels, the whole PCM of float, 32-bit and more channels.
TEST(EstimatedSize, MatroskaSoundCountsTheSamplesAsKept) {
    const struct {
        int bits;
        bool floating;
        int channels;
        double bytesPerSample;  // of one channel
    } cases[] = {{16, false, 2, 2 * 0.6}, {24, false, 2, 3 * 0.6}, {8, false, 1, 2 * 0.6}, {32, true, 2, 4},
                 {32, false, 2, 4},       {64, true, 1, 8},         {16, false, 16, 2},    {24, false, 12, 3}};
    for (const auto& c : cases) {
        cut::CutShape shape;
        shape.audio = {0, 0, 0, 0, 48000, c.channels, c.bits, c.floating};
        EXPECT_NEAR(double(cut::EstimatedSize(cut::OutputKind::Matroska, shape, 10)),
                    48000.0 * 10 * c.channels * c.bytesPerSample, 1.0)
            << c.bits << (c.floating ? "-bit float, " : "-bit, ") << c.channels << " channels";
    }
    const struct {
        const char* codec;
        int bits;
        bool floating;
    } read[] = {{"pcm_s16le", 16, false}, {"pcm_s24le", 24, false}, {"pcm_s32le", 32, false}, {"pcm_f32le", 32, true}};
    for (const auto& r : read) {
        const cut::CutShape shape = cut::ReadCutShape(
            fixtures::Make(std::string("size-") + r.codec + ".wav", std::string("-f lavfi -i sine=r=8000:d=1 -c:a ") + r.codec));
        EXPECT_EQ(shape.audio.sampleBits, r.bits) << r.codec;
        EXPECT_EQ(shape.audio.floatSamples, r.floating) << r.codec;
    }
}

// Each kind's estimate against the file a cut really writes: within 30 %
// where it says "about", within a factor of three where it says "roughly".
// Matroska's is measured on the span, as the window's sampler does.
struct KindCase {
    const char* name;
    const char* fixture;
    std::string ffmpegArgs;
    cut::OutputKind kind;
    bool reencode = true;  // an MP4's every picture; else a smart cut
};

class EstimateOfKind : public testing::TestWithParam<KindCase> {};

TEST_P(EstimateOfKind, HoldsAsItsWordingSays) {
    const KindCase& c = GetParam();
    const fs::path source = fixtures::Make(c.fixture, c.ffmpegArgs);
    std::string extension(cut::OutputKindLabel(c.kind));
    for (char& letter : extension) letter = char(std::tolower(static_cast<unsigned char>(letter)));
    const fs::path out = fixtures::TempDir(std::string("estimate-") + c.name) / ("cut." + extension);
    constexpr double kStart = 0.5, kStop = 2.5;
    cut::CutTimeline timeline = cut::BuildCutTimeline(source, kStart, kStop);
    cut::HiddenProgress progress;
    cut::OutputSettings settings{c.kind};
    settings.reencode = c.reencode;
    const cut::CutOutcome outcome = cut::RenderCut(timeline, out, settings, progress);
    // An engine that re-encoded everything without a reason has no smart
    // cut to offer: the source's bytes say nothing of its file.
    if (outcome.smart && !outcome.smart->passedThrough && outcome.smart->fallbackReason.empty())
        GTEST_SKIP() << "the render engine passes no picture through";

    const cut::CutShape shape = cut::ReadCutShape(source);
    std::optional<cut::SpanSample> sample;
    if (c.kind == cut::OutputKind::Matroska) sample = cut::MeasureSpan(source, kStart, kStop, shape);
    const cut::SpanSample* measured = sample ? &*sample : nullptr;
    const std::optional<std::uint64_t> sourceBytes = media::SourceVideoBytes(source, kStart, kStop);
    const double estimated = settings.Smart() ? double(cut::SmartCutSize(shape, kStop - kStart, sourceBytes))
                                              : double(cut::EstimatedSize(c.kind, shape, kStop - kStart, measured));
    const double written = double(fs::file_size(out));
    const std::string_view wording = settings.Smart() ? cut::SmartCutSizeWording(shape, sourceBytes)
                                                      : cut::SizeWording(c.kind, shape, measured);
    const double ratio = estimated / written;
    if (wording == "about") {
        EXPECT_GT(ratio, 0.7) << estimated << " against " << written;
        EXPECT_LT(ratio, 1.3) << estimated << " against " << written;
    } else {
        EXPECT_EQ(wording, "roughly");
        EXPECT_GT(ratio, 1 / 3.0) << estimated << " against " << written;
        EXPECT_LT(ratio, 3.0) << estimated << " against " << written;
    }
    fs::remove_all(out.parent_path());
}

constexpr const char* kPicturesAndSound =
    "-f lavfi -i testsrc2=s=640x360:r=25:d=3 -f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:v libx264 -preset veryfast "
    "-c:a aac";
// A phone's clip: 1080p at 30 frames a second with grain that moves, and
// stereo AAC.
constexpr const char* kPhoneLike =
    "-f lavfi -i testsrc2=s=1920x1080:r=30:d=3 -f lavfi -i sine=f=300:r=48000:d=3 -ac 2 "
    "-vf noise=alls=10:allf=t+u -c:v libx264 -preset veryfast -b:v 15M -g 60 -c:a aac";
// The same in groups of half a second at an even quality, so that most of
// the span passes whole: a smart cut's estimate is of the source's own
// bytes, which a span with no whole group (one edge, encoded again) does
// not keep.
constexpr const char* kPhoneInShortGroups =
    "-f lavfi -i testsrc2=s=1920x1080:r=30:d=3 -f lavfi -i sine=f=300:r=48000:d=3 -ac 2 "
    "-vf noise=alls=10:allf=t+u -c:v libx264 -preset veryfast -crf 20 -g 15 -c:a aac";
// H.264 in short groups with B-frames, as a smart cut passes it through.
constexpr const char* kShortGroups =
    "-f lavfi -i testsrc2=s=640x360:r=25:d=3 -f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:v libx264 -preset veryfast "
    "-g 12 -bf 2 -c:a aac";
const std::string kMusic = "-f lavfi -i aevalsrc='0.3*sin(2*PI*t*(300+150*t))+0.1*sin(2*PI*t*1250)|"
                           "0.3*sin(2*PI*t*(470+90*t))':s=44100:d=3 ";

using cut::OutputKind;
INSTANTIATE_TEST_SUITE_P(
    Sources, EstimateOfKind,
    testing::Values(
        KindCase{"PicturesToMatroska", "size-360.mp4", kPicturesAndSound, OutputKind::Matroska},
        KindCase{"PicturesToMp4", "size-360.mp4", kPicturesAndSound, OutputKind::Mp4},
        KindCase{"PhoneToMatroska", "size-phone.mp4", kPhoneLike, OutputKind::Matroska},
        KindCase{"PhoneToMp4", "size-phone.mp4", kPhoneLike, OutputKind::Mp4},
        KindCase{"PhoneToSmartMp4", "size-phone-crf-groups.mp4", kPhoneInShortGroups, OutputKind::Mp4, false},
        KindCase{"ShortGroupsToSmartMp4", "size-groups.mp4", kShortGroups, OutputKind::Mp4, false},
        KindCase{"TinyPicturesToMatroska", "size-av.mkv",
                 "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 -c:v ffv1 -c:a flac",
                 OutputKind::Matroska},
        KindCase{"Pcm24ToWav", "size-24.flac", "-f lavfi -i sine=f=440:r=48000:d=3 -c:a flac -sample_fmt s32",
                 OutputKind::Wav},
        KindCase{"AacToWav", "size-aac.m4a", "-f lavfi -i sine=f=440:r=44100:d=3 -c:a aac", OutputKind::Wav},
        KindCase{"MusicToFlac", "size-music.wav", kMusic, OutputKind::Flac},
        KindCase{"AacToM4a", "size-aac.m4a", "-f lavfi -i sine=f=440:r=44100:d=3 -c:a aac", OutputKind::M4a},
        KindCase{"PcmToM4a", "size-music.wav", kMusic, OutputKind::M4a},
        KindCase{"Mp3ToMp3", "size-music.mp3", kMusic + "-c:a libmp3lame -b:a 160k",
                 OutputKind::Mp3},
        KindCase{"VideoToWav", "size-360.mp4", kPicturesAndSound, OutputKind::Wav}),
    [](const testing::TestParamInfo<KindCase>& param) { return std::string(param.param.name); });

// A smart cut keeps the source's own pictures: its size is their bytes in
// the span, from the index where it lists every packet (MP4), from the rate
// where it does not (Matroska), and the sound's; pictures it cannot keep
// are estimated as the re-encode's.
TEST(SmartCutSize, CountsTheSourcesOwnPicturesInTheSpan) {
    const fs::path mp4 = fixtures::Make("size-groups.mp4", kShortGroups);
    const fs::path mkv = fixtures::Make("size-groups.mkv", "-i " + fixtures::Quote(mp4.string()) + " -c copy");
    std::string sizes;
    ASSERT_EQ(fixtures::Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
                                fixtures::Quote(mp4.string()),
                            &sizes),
              0);
    std::uint64_t whole = 0;
    for (std::size_t at = 0; at < sizes.size();) {
        whole += std::stoull(sizes.substr(at));
        at = sizes.find('\n', at);
        at = at == std::string::npos ? sizes.size() : at + 1;
    }
    EXPECT_EQ(media::SourceVideoBytes(mp4, 0, 3), whole);
    const std::optional<std::uint64_t> third = media::SourceVideoBytes(mp4, 1, 2);
    ASSERT_TRUE(third);
    EXPECT_GT(double(*third), 0.2 * double(whole));
    EXPECT_LT(double(*third), 0.5 * double(whole));
    const std::optional<std::uint64_t> byRate = media::SourceVideoBytes(mkv, 0, 3);
    ASSERT_TRUE(byRate);
    EXPECT_NEAR(double(*byRate), double(whole), 0.3 * double(whole));

    const cut::CutShape shape = cut::ReadCutShape(mp4);
    EXPECT_EQ(cut::SmartCutSize(shape, 1, third), *third + std::uint64_t(shape.audio.codedBitRate / 8));
    EXPECT_EQ(cut::SmartCutSizeWording(shape, third), "about");
    // Without the source's figure, or with pictures that are not H.264,
    // the cut re-encodes: its estimate is the re-encode's.
    const cut::CutShape mpeg4 = cut::ReadCutShape(cutcheck::MakeSource("size-mpeg4.avi", "-c:v mpeg4 -c:a pcm_s16le"));
    for (const auto& [what, of, bytes] : {std::tuple{"unknown bytes", shape, std::optional<std::uint64_t>()},
                                          std::tuple{"MPEG-4 pictures", mpeg4, third}}) {
        EXPECT_EQ(cut::SmartCutSize(of, 1, bytes), cut::EstimatedSize(cut::OutputKind::Mp4, of, 1)) << what;
        EXPECT_EQ(cut::SmartCutSizeWording(of, bytes), "roughly") << what;
    }
}

// The window's sampler measures off its own thread and answers for the
// span it measured only.
TEST(SpanSampler, MeasuresTheSpanAskedForOnItsOwnThread) {
    const fs::path source = fixtures::Make("size-360.mp4", kPicturesAndSound);
    const cut::CutShape shape = cut::ReadCutShape(source);
    std::mutex lock;
    std::condition_variable done;
    int ready = 0;
    cut::SpanSampler sampler([&] {
        std::lock_guard<std::mutex> hold(lock);
        ++ready;
        done.notify_all();
    });
    EXPECT_FALSE(sampler.Sample(source, 0.5, 2.5));
    sampler.Measure(source, 0.5, 2.5, shape);
    {
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return ready > 0; });
    }
    const auto sample = sampler.Sample(source, 0.5, 2.5);
    ASSERT_TRUE(sample);
    EXPECT_NEAR(sample->losslessBytesPerSecond, cut::MeasureSpan(source, 0.5, 2.5, shape).losslessBytesPerSecond,
                0.01 * sample->losslessBytesPerSecond);
    EXPECT_FALSE(sampler.Sample(source, 0.5, 2.0));
}

// Marks moved on and back while another span is measured: the span asked
// for last is the one answered, also when it had been measured before.
TEST(SpanSampler, AnswersTheSpanAskedForLastWhenItWasAskedAgainDuringAnotherMeasure) {
    const fs::path source = "any.mkv";
    fakes::HeldMeasures measures(1000);
    std::mutex lock;
    std::condition_variable done;
    int ready = 0;
    cut::SpanSampler sampler(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            ++ready;
            done.notify_all();
        },
        measures.Measurer());
    const auto waitFor = [&](int count) {
        std::unique_lock<std::mutex> hold(lock);
        return done.wait_for(hold, std::chrono::minutes(1), [&] { return ready >= count; });
    };
    sampler.Measure(source, 1, 3, {});
    measures.LetGo();
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE(sampler.Sample(source, 1, 3));

    sampler.Measure(source, 1, 4, {});
    while (measures.Begun() < 2) std::this_thread::yield();
    sampler.Measure(source, 1, 5, {});  // waiting, then no longer wanted
    sampler.Measure(source, 1, 3, {});
    measures.LetGo();
    measures.LetGo();
    ASSERT_TRUE(waitFor(3));
    EXPECT_TRUE(sampler.Sample(source, 1, 3));
    EXPECT_FALSE(sampler.Sample(source, 1, 5));
}

TEST(SizeText, ReadsInDecimalUnitsWithOneDecimal) {
    const struct {
        std::uintmax_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},          {999, "999 bytes"},         {1000, "1.0 kB"},
                 {999949, "999.9 kB"},    {999950, "1.0 MB"},        {1'234'567'890, "1.2 GB"},
                 {2'080'000'000, "2.1 GB"}, {11'000'000'000'000, "11.0 TB"}};
    for (const auto& c : cases) EXPECT_EQ(cut::SizeText(c.bytes), c.text) << c.bytes;
}

// The free space is asked through a query, so that a full disk needs no
// disk filled.
TEST(CheckFreeSpace, RefusesATargetWithoutRoomNamingBothFigures) {
    const fs::path dir = fixtures::TempDir("free-space");
    fs::path askedFolder;
    const auto freeBytes = [&](std::uintmax_t bytes) {
        return [&askedFolder, bytes](const fs::path& folder) -> std::optional<std::uintmax_t> {
            askedFolder = folder;
            return bytes;
        };
    };
    try {
        cut::CheckFreeSpace(dir / "cut.avi", 2'080'000'000, freeBytes(1'000'000'000));
        ADD_FAILURE() << "a cut of 2.1 GB was let onto 1.0 GB";
    } catch (const cut::CutError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("2.1 GB"), std::string::npos) << text;
        EXPECT_NE(text.find("1.0 GB"), std::string::npos) << text;
        EXPECT_NE(text.find((dir / "cut.avi").string()), std::string::npos) << text;
    }
    EXPECT_EQ(fs::canonical(askedFolder), fs::canonical(dir));
    EXPECT_NO_THROW(cut::CheckFreeSpace(dir / "cut.avi", 1'000'000'000, freeBytes(1'000'000'000)));
    EXPECT_NO_THROW(cut::CheckFreeSpace(dir / "cut.avi", 1'000'000'000,
                                        [](const fs::path&) { return std::optional<std::uintmax_t>(); }));

    // A link is followed to the folder the file will really be written in.
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "old.avi") << "old";
    fs::create_symlink(dir / "elsewhere" / "old.avi", dir / "link.avi");
    EXPECT_THROW(cut::CheckFreeSpace(dir / "link.avi", 2000, freeBytes(1000)), cut::CutError);
    EXPECT_EQ(fs::canonical(askedFolder), fs::canonical(dir / "elsewhere"));
    // A bare name is in the current folder.
    EXPECT_NO_THROW(cut::CheckFreeSpace("cut.avi", 1000, freeBytes(1000)));
    EXPECT_EQ(fs::canonical(askedFolder), fs::canonical(fs::current_path()));
}

TEST(CheckFreeSpace, TheRealQueryKnowsATemporaryFolderAndNotAMissingOne) {
    const std::optional<std::uintmax_t> free = cut::FreeSpaceIn(fixtures::TempDir("free-space-real"));
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(cut::FreeSpaceIn("/no/such/folder"));
}

} // namespace
