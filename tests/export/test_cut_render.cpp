/*
 * Checks that rendering a marked stretch of a source gives the right frames and sound, and what
 * happens around it. The two `Cut` helpers build a timeline from the marks and hand it to
 * `RenderCut` with a progress object. `RecordingProgress` logs every callback with its position,
 * so the wait-loop tests can check the order of calls after the cut. Sources come from
 * `cutcheck::MakeSource` and `fixtures::Make`, and each output goes to a fresh
 * `fixtures::TempDir`. The output is then read back with ffmpeg-based probes and decoders and
 * compared against references decoded from the source.
 */
#include "CutChecks.h"
#include "CutOutput.h"
#include "CutRender.h"
#include "CutTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cutcheck::Seconds;

// Records every call, to check the wait loop's sequence.
class RecordingProgress : public cut::CutProgress {
public:
    // `max_` is only reported back through `Max()`. `position_` starts at -1, so the reset to 0 in
    // `Show` is visible in the log.
    explicit RecordingProgress(int max) : max_(max) {}
    // Logs before resetting, so the Show entry holds the position from before the bar appeared.
    void Show() override { Log("Show"), position_ = 0; }
    // Steps before logging, so each StepIt entry holds the position after its step. The wait-loop
    // tests read 10, 20, … from these entries.
    void StepIt() override { position_ += 10, Log("StepIt"); }
    void ProcessMessages() override { Log("ProcessMessages"); }
    int Position() const override { return position_; }
    int Max() const override { return max_; }
    // Sets before logging, so the entry holds the new position, for example 0 when the wait loop
    // wraps.
    void SetPosition(int p) override { position_ = p, Log("SetPosition"); }
    void Hide() override { Log("Hide"); }
    struct Call {
        std::string name;
        int position;
    };
    // One entry per callback, in the order the renderer made them. Tests read it only after
    // `RenderCut` has returned or thrown.
    std::vector<Call> calls;

private:
    void Log(const char* name) { calls.push_back({name, position_}); }
    int max_;
    int position_ = -1;
};

// Lets any `cut::CutError` from building or rendering reach the test, which is how the failure
// tests catch it.
void Cut(const fs::path& source, double start, double stop, const fs::path& out, cut::CutProgress& progress) {
    cut::CutTimeline timeline = cut::BuildCutTimeline(source, start, stop);
    cut::RenderCut(timeline, out, progress);
}

// For tests that only look at the output, not at the progress calls.
void Cut(const fs::path& source, double start, double stop, const fs::path& out) {
    cut::HiddenProgress progress;
    Cut(source, start, stop, out, progress);
}

// MPEG-4 Part 2 with B-frames in AVI, which has no presentation times.
constexpr const char* kMpeg4Codecs = "-c:v mpeg4 -bf 2 -g 12 -q:v 3 -c:a libmp3lame -b:a 192k";
fs::path Mpeg4Avi() { return cutcheck::MakeSource("mpeg4_bframes.avi", kMpeg4Codecs); }

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Not recursive: counts only the folder's own entries, so a leftover temporary file or partial
// output shows as an extra count.
std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// `name` is both the fixture file name and, once sanitised, the test name. `video` and `audio` say
// which streams the source has, and so which the output must have.
struct SourceCase {
    std::string name;
    std::string codecs;
    bool video;
    bool audio;
};

// Lets gtest print the parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.name; }

class CutOfSource : public ::testing::TestWithParam<SourceCase> {};

// Seconds 1 to 3 of a 25 fps, 44.1 kHz stereo source: the start lies inside
// a GOP in every video case.
TEST_P(CutOfSource, holdsExactlyTheMarkedFramesAndSamples_inSync) {
    const SourceCase& c = GetParam();
    const fs::path source = cutcheck::MakeSource(c.name, c.codecs, c.video, c.audio);
    const fs::path out = fixtures::TempDir("cut-" + c.name) / "out.avi";
    constexpr double kStart = 1, kStop = 3;
    Cut(source, kStart, kStop, out);

    // The file's time 0 is its video's start; ffmpeg counts from the
    // container's, and its seek gives the first frame at or after a time:
    // half a frame early hits the frame on display.
    const double containerStart = Seconds(fixtures::Probe(source, "v", "format=start_time"));
    const double videoStart = Seconds(fixtures::Probe(source, "v:0", "stream=start_time"));
    const double audioStart = Seconds(fixtures::Probe(source, "a:0", "stream=start_time"));
    // Output time 0 is the video's start when there is video, otherwise the audio's.
    const double origin = c.video ? videoStart : audioStart;

    // The probe prints nothing for a missing stream, so an audio-only source must give an output
    // with no video stream, and the other way round.
    ASSERT_EQ(fixtures::Probe(out, "v", "stream=codec_name"), c.video ? "rawvideo" : "");
    ASSERT_EQ(fixtures::Probe(out, "a", "stream=codec_name"), c.audio ? "pcm_s16le" : "");
    if (c.video) {
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=pix_fmt"), "bgr24");
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=width,height"), "160\n120");
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=r_frame_rate"), "25/1");
        const auto frames = cutcheck::DecodeFrames(out, 160, 120);
        // 2 s between the marks at 25 fps gives 50 frames.
        ASSERT_EQ(frames.size(), 50u);
        for (int k : {0, 1, 12, 49}) {
            // Frame 12, with the video starting where the container does: 1 + 11.5 / 25 = 1.46 s.
            // That lies inside frame 12's display from 1.44 s to 1.48 s.
            const double at = kStart + (k - 0.5) / 25.0 + origin - containerStart;
            EXPECT_LT(fixtures::MeanAbsDiff(frames[static_cast<std::size_t>(k)],
                                            fixtures::ReferenceFrameRgb24(source, at, 160, 120)),
                      2.0)
                << "frame " << k;
        }
        // The tolerance tells neighbours apart: frame 0 is not the one before.
        EXPECT_GT(fixtures::MeanAbsDiff(frames[0], fixtures::ReferenceFrameRgb24(
                                                       source, kStart - 1.5 / 25.0 + origin - containerStart, 160, 120)),
                  4.0);
    }
    if (c.audio) {
        EXPECT_EQ(fixtures::Probe(out, "a:0", "stream=sample_rate,channels"), "44100\n2");
        const auto samples = cutcheck::DecodeSamples(out);
        // 2 s × 44100 Hz × 2 interleaved channels = 176400 values.
        ASSERT_EQ(samples.size(), 2u * 88200u);
        // Against the whole source decoded by ffmpeg, our sound sits where
        // the marks say, give or take a few samples of codec delay.
        const auto reference = cutcheck::DecodeSamples(source);
        // Where output sample frame 0 should sit in the decoded source, counted in sample frames
        // from the source audio's start.
        const long offset = std::lround((kStart + origin - audioStart) * 44100);
        long bestLag = 0;
        double bestError = 1e30;
        // Tries every shift of up to 64 sample frames either way and keeps the one with the least
        // total difference.
        for (long lag = -64; lag <= 64; ++lag) {
            double error = 0;
            // Skips the first 4096 and the last 4200 frames of the clip's 88200, where codec delay
            // and edges differ. Every 7th frame is compared, and index 2 * i + ch walks the
            // interleaved channels.
            for (long i = 4096; i < 84000; i += 7)
                for (int ch = 0; ch < 2; ++ch)
                    error += std::abs(samples[static_cast<std::size_t>(2 * i + ch)] -
                                      reference[static_cast<std::size_t>(2 * (i + offset + lag) + ch)]);
            if (error < bestError) bestError = error, bestLag = lag;
        }
        // A lag of 2 or less passes: that is codec delay, not a misplaced cut.
        EXPECT_LE(std::abs(bestLag), 2) << "sound off by " << bestLag << " samples";
        // Turns the total into a mean difference per compared value on the 16-bit scale.
        EXPECT_LT(bestError / (2 * (84000 - 4096) / 7), 200.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CutOfSource,
    ::testing::Values(
        SourceCase{"h264_bframes.mp4", "-c:v libx264 -preset veryfast -bf 3 -g 18 -pix_fmt yuv420p -c:a aac -b:a 128k",
                   true, true},
        SourceCase{"mpeg2_open_gop.mpg",
                   "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -b:a 192k -output_ts_offset 5 -f mpeg", true, true},
        SourceCase{"mpeg4_bframes.avi", kMpeg4Codecs, true, true},
        // Colours follow the matrix and range the source declares.
        SourceCase{"h264_bt709.mp4",
                   "-c:v libx264 -preset veryfast -bf 2 -g 18 -pix_fmt yuv420p -colorspace bt709 "
                   "-color_primaries bt709 -color_trc bt709 -c:a aac -b:a 128k",
                   true, true},
        SourceCase{"mjpeg_full_range.avi", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le", true, true},
        SourceCase{"video_only.mkv", "-c:v libx264 -preset veryfast -bf 2 -g 18 -pix_fmt yuv420p", true, false},
        SourceCase{"audio_only.mp3", "-c:a libmp3lame -b:a 128k", false, true}),
    [](const auto& instance) {
        // gtest parameter names may hold only letters, digits and underscores, so
        // "h264_bframes.mp4" becomes "h264_bframes_mp4".
        std::string name = instance.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Both streams hold the whole clip: silence where the sound has ended. AAC's
// last frame in MP4 is padded past the sound: the packet's duration says
// where the sound ends, and the decoder's tail beyond it is no sound.
TEST(Cut, streamThatEndsEarlyInTheSource_isFilledWithSilenceFromItsEnd) {
    // 4 s of video with 2 s of sound. Cut from 1 s to 3 s, the sound ends 1 s into the clip.
    const struct {
        const char* fixture;
        const char* make;
        std::size_t rate;
    } sources[] = {
        {"short_sound.avi",
         "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i "
         "sine=frequency=500:sample_rate=44100:duration=2 -c:v mpeg4 -g 12 -c:a pcm_s16le",
         44100},
        {"short_sound_aac.mp4",
         "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i "
         "sine=frequency=500:sample_rate=48000:duration=2 -c:v libx264 -preset veryfast -c:a aac -aac_pns 0",
         48000},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.fixture);
        const fs::path out = fixtures::TempDir("short-sound") / "out.avi";
        Cut(fixtures::Make(source.fixture, source.make), 1, 3, out);
        EXPECT_EQ(cutcheck::DecodeFrames(out, 160, 120).size(), 50u);
        const auto samples = cutcheck::DecodeSamples(out);
        const std::size_t end = source.rate;  // the sound's, a second in
        // Two seconds of `rate` values: one channel, with index `rate` the first sample past the
        // sound's end.
        ASSERT_EQ(samples.size(), 2 * source.rate);
        // Sound right before its end proves the silence check below is not passing on an
        // all-silent cut.
        EXPECT_NE(*std::max_element(samples.begin() + long(end) - 1000, samples.begin() + long(end)), 0);
        const auto sounding = std::find_if(samples.begin() + long(end), samples.end(), [](std::int16_t s) { return s != 0; });
        EXPECT_EQ(sounding, samples.end()) << "sound at sample " << sounding - samples.begin() << ", past its end at " << end;
    }
}

// `source` with the transport stream packets of `pid` moved behind (or in
// front of) all others but the program tables, as a badly interleaving
// muxer writes them.
fs::path WithStreamMoved(const fs::path& source, const std::string& name, int pid, bool toTheEnd) {
    const fs::path target = source.parent_path() / name;
    if (fs::exists(target)) return target;
    const std::string bytes = ReadAll(source);
    std::string tables, moved, rest;
    // Walks whole 188-byte transport packets; a trailing partial packet is dropped.
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        // The 13-bit packet id: the low 5 bits of byte 1, then byte 2.
        const int packetPid = (std::uint8_t(bytes[at + 1]) & 0x1f) << 8 | std::uint8_t(bytes[at + 2]);
        // Within each group the packets keep their order. Table packets go first in the file,
        // before both streams.
        std::string& into = packetPid == pid ? moved : packetPid < 0x20 || packetPid == 0x1000 ? tables : rest;
        into.append(bytes, at, 188);
    }
    // Written under a per-process name and then renamed into place. A parallel test process
    // therefore sees either no file or a whole one, and the `exists` check above never returns a
    // half-written copy.
    const fs::path partial = target.string() + "." + std::to_string(getpid());
    std::ofstream(partial, std::ios::binary) << tables << (toTheEnd ? rest + moved : moved + rest);
    fs::rename(partial, target);
    return target;
}

// All of one stream after 15 MB of the other: the first probe ends before
// the late stream's format is known.
TEST(Cut, badlyInterleavedTransportStream_keepsBothStreams) {
    const fs::path interleaved = fixtures::Make(
        "interleaved.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=3 -c:v mpeg2video -b:v 40M -minrate 40M "
                          "-maxrate 40M -bufsize 2M -c:a mp2 -f mpegts");
    // The probe prints the id in hexadecimal with a "0x" prefix, which `stoi` accepts in base 16.
    const int audioPid = std::stoi(fixtures::Probe(interleaved, "a:0", "stream=id"), nullptr, 16);
    for (const bool audioLast : {true, false}) {
        const fs::path source =
            WithStreamMoved(interleaved, audioLast ? "audio_last.ts" : "audio_first.ts", audioPid, audioLast);
        const fs::path out = fixtures::TempDir(audioLast ? "audio-last" : "audio-first") / "out.avi";
        Cut(source, 1, 2, out);
        // A 1 s cut: 25 frames and 44100 one-channel samples, whichever stream comes last.
        EXPECT_EQ(cutcheck::DecodeFrames(out, 160, 120).size(), 25u) << source;
        EXPECT_EQ(cutcheck::DecodeSamples(out).size(), 44100u) << source;
    }
}

// Frames lasting one and two frame times by turns: each output frame is the
// source frame on display at its time, repeated where the source holds it.
TEST(Cut, variableFrameRate_takesTheFrameOnDisplayAtEachOutputTime) {
    // setpts puts frame n at (n + n/2) / 25 s, giving times 0, 1, 3, 4, 6, … frame times. The
    // frames therefore last one and two frame times by turns.
    const fs::path source = fixtures::Make(
        "variable_rate.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -vf "
                             "\"setpts='(N+floor(N/2))/25/TB'\" -fps_mode vfr -c:v libx264 -preset veryfast -bf 2 "
                             "-g 18 -pix_fmt yuv420p");
    const fs::path out = fixtures::TempDir("variable-rate") / "out.avi";
    Cut(source, 1, 3, out);
    const auto frames = cutcheck::DecodeFrames(out, 160, 120);
    ASSERT_EQ(frames.size(), 50u);
    const auto sourceFrames = cutcheck::DecodeFrames(source, 160, 120);
    for (int k : {0, 1, 2, 3, 25, 49}) {
        // Source frame n is shown from (n + n / 2) / 25 s on.
        const int t = 25 + k;  // in frame times
        int shown = 0;
        while ((shown + 1) + (shown + 1) / 2 <= t) ++shown;
        const auto& expected = sourceFrames.at(static_cast<std::size_t>(shown));
        EXPECT_LT(fixtures::MeanAbsDiff(frames[static_cast<std::size_t>(k)], expected), 2.0) << "frame " << k;
    }
}

TEST(Cut, missingSource_failsNamingItAndWritesNothing) {
    const fs::path dir = fixtures::TempDir("missing-source");
    const fs::path missing = dir / "gone.avi";
    try {
        Cut(missing, 0, 2, dir / "out.avi");
        FAIL() << "the cut succeeded";
    } catch (const cut::CutError& error) {
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
    }
    // No output and no temporary file: the failure comes before anything is written in the folder.
    EXPECT_EQ(FilesIn(dir), 0u);
}

// A write error part-way (the file size limit stands in for a full disk).
TEST(Cut, failedWrite_keepsTheExistingTargetAndLeavesNoPartialFile) {
    const fs::path source = Mpeg4Avi();
    const fs::path dir = fixtures::TempDir("failed-write");
    const fs::path out = dir / "out.avi";
    std::ofstream(out) << "an earlier cut";

    // Ignored, so going past the size limit gives a failed write instead of killing the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // 256 KiB soft limit. The hard limit is kept, so the destructor below can raise the soft limit
    // back.
    const rlimit limit{256 * 1024, unlimited.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit is the process's: later tests in the same process write freely.
    const struct Restore {
        rlimit saved;
        ~Restore() { setrlimit(RLIMIT_FSIZE, &saved); }
    } restore{unlimited};
    RecordingProgress progress(1000);
    try {
        Cut(source, 0, 3, out, progress);
        FAIL() << "the cut succeeded";
    } catch (const cut::CutError& error) {
        // `rfind` at position 0 checks that the message starts with this text.
        EXPECT_EQ(std::string(error.what()).rfind("The cut failed: ", 0), 0u) << error.what();
    }
    EXPECT_EQ(ReadAll(out), "an earlier cut");
    EXPECT_EQ(FilesIn(dir), 1u);
    ASSERT_FALSE(progress.calls.empty());
    // The bar is hidden even when the cut throws.
    EXPECT_EQ(progress.calls.back().name, "Hide");
}

TEST(Cut, waitLoop_showsAtZeroStepsByTenAndHidesAtTheEnd) {
    const fs::path source = Mpeg4Avi();
    RecordingProgress progress(1000);
    Cut(source, 0, 2, fixtures::TempDir("wait-loop") / "out.avi", progress);

    const auto& calls = progress.calls;
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front().name, "Show");
    EXPECT_EQ(calls.back().name, "Hide");
    // After Show, the calls come in StepIt/ProcessMessages pairs. The StepIt at index 1 records
    // 10, at index 3 records 20, and so on.
    for (std::size_t i = 1; i + 1 < calls.size(); i += 2) {
        EXPECT_EQ(calls[i].name, "StepIt");
        EXPECT_EQ(calls[i].position, int(i / 2 + 1) * 10);
        EXPECT_EQ(calls[i + 1].name, "ProcessMessages");
    }
}

TEST(Cut, waitLoop_wrapsToZeroAtTheMaximum) {
    const fs::path source = Mpeg4Avi();
    // With a maximum of 10, every step of 10 reaches it. Each StepIt is then followed by
    // ProcessMessages and a SetPosition back to 0, so the loop walks in threes: 1, 4, 7, ….
    RecordingProgress progress(10);  // every step reaches the maximum
    Cut(source, 0, 2, fixtures::TempDir("wait-wrap") / "out.avi", progress);

    const auto& calls = progress.calls;
    ASSERT_GE(calls.size(), 5u);
    for (std::size_t i = 1; i + 1 < calls.size(); i += 3) {
        EXPECT_EQ(calls[i].name, "StepIt");
        EXPECT_EQ(calls[i].position, 10);
        EXPECT_EQ(calls[i + 1].name, "ProcessMessages");
        EXPECT_EQ(calls[i + 2].name, "SetPosition");
        EXPECT_EQ(calls[i + 2].position, 0);
    }
    EXPECT_EQ(calls.back().name, "Hide");
}

TEST(Cut, outputInAMissingFolder_failsAfterShowingTheBarAndHidesIt) {
    const fs::path source = Mpeg4Avi();
    const fs::path dir = fixtures::TempDir("missing-folder");
    RecordingProgress progress(1000);
    // Output goes to a folder that does not exist.
    EXPECT_THROW(Cut(source, 0, 2, dir / "no" / "out.avi", progress), cut::CutError);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front().name, "Show");
    EXPECT_EQ(progress.calls.back().name, "Hide");
    EXPECT_EQ(FilesIn(dir), 0u);
}

TEST(CutChecks, refusesTheOpenMediaFileAsOutput_alsoThroughLinks) {
    const fs::path dir = fixtures::TempDir("output-is-source");
    const fs::path media = dir / "movie.avi";
    std::ofstream(media) << "video";
    fs::create_symlink(media, dir / "symlink.avi");
    fs::create_hard_link(media, dir / "hardlink.avi");
    // The same file by path, through a symbolic link, through a hard link and through a path with
    // a "." step: each is refused.
    for (const fs::path& out : {media, dir / "symlink.avi", dir / "hardlink.avi", dir / "." / "movie.avi"})
        EXPECT_THROW(cut::CheckOutputFile(out, media), cut::CutError) << out;
    EXPECT_NO_THROW(cut::CheckOutputFile(dir / "new.avi", media));
    std::ofstream(dir / "other.avi") << "other";
    // An existing file that is a different file is allowed.
    EXPECT_NO_THROW(cut::CheckOutputFile(dir / "other.avi", media));
}

TEST(CutChecks, refusesNoOpenFileAndAnEmptySelection) {
    // An empty file name is refused, and so is a selection whose start equals its end.
    EXPECT_THROW(cut::CheckSelection("", 0, 0), cut::CutError);
    EXPECT_THROW(cut::CheckSelection("/videos/a.avi", 40, 40), cut::CutError);
    EXPECT_NO_THROW(cut::CheckSelection("/videos/a.avi", 12, 40));
}

TEST(CutTimeline, bothClipsTakeTheMarksAndSitAtZero) {
    const fs::path source = Mpeg4Avi();
    cut::CutTimeline t = cut::BuildCutTimeline(source, 1, 3);
    // Video is group 0 and audio is group 1.
    ASSERT_EQ(t.timeline->GetGroupCount(), 2);
    EXPECT_EQ(t.timeline->GetGroup(0), t.video.group);
    EXPECT_EQ(t.timeline->GetGroup(1), t.audio.group);
    EXPECT_EQ(t.video.groupInterface->GetMediaType().majortype, media::MEDIATYPE_Video);
    EXPECT_EQ(t.audio.groupInterface->GetMediaType().majortype, media::MEDIATYPE_Audio);
    for (const cut::CutGroup* g : {&t.video, &t.audio}) {
        media::REFTIME a = -1, b = -1;
        // On the timeline each clip runs from 0 to 2 s: the length between the marks.
        g->clip->GetStartStop2(a, b);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(b, 2.0);
        // Within the source each clip runs from the start mark to the stop mark.
        g->clipInterface->GetMediaTimes2(a, b);
        EXPECT_EQ(a, 1.0);
        EXPECT_EQ(b, 3.0);
        EXPECT_EQ(g->clipInterface->GetMediaName(), source);
        // Each group's composition holds only that group's track.
        EXPECT_EQ(g->composition->Tracks(), std::vector{g->track});
    }
    const media::RecompFormat video = t.video.groupInterface->GetRecompFormat();
    EXPECT_EQ(video.width, 160);
    EXPECT_EQ(video.height, 120);
    EXPECT_EQ(double(video.frameRateNum) / video.frameRateDen, 25.0);
    t.Release();
    // `Release` clears the timeline and the group pointers.
    EXPECT_FALSE(t.timeline || t.video.group || t.audio.clipInterface);
}

} // namespace
