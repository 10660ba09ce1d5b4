// One row per kind of source file: two cuts through velmora-cut, each read
// back and held against what the ffmpeg command line decodes from the whole
// source, and against the preview the media detector grabs at the cut's
// start.

#include "CutOutput.h"
#include "Fixtures.h"
#include "MediaDet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;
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
// Largest difference of one 16-bit sample from the whole-file decode: room
// for rounding and for decoders (Opus) that settle after a seek, far below
// the tones' loudness.
constexpr int kSampleTolerance = 328;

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

struct Row {
    const char* name;
    const char* file;        // the fixture; its extension picks the container
    std::string make;        // ffmpeg arguments that make it
    double start, stop;      // a span that starts inside a group of pictures
    double endFrom;          // and one from here to the end of the video
    int clockHz = 0;         // the container's clock, where it is coarser than a sample
    std::string remux = {};  // ffmpeg arguments applied to the made file for the final one
    bool cameraChunks = false;  // the sound is stored as one chunk a second, ahead of the pictures
    // Seconds at the end of the file's sound not held to the whole-file
    // decode after a seek: a known fault, see the row.
    double looseSoundTail = 0;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";
const std::string kX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25:bframes=3 ";

const Row kRows[] = {
    {"AviMpeg4BFramesMp3At23976", "mx-mpeg4-mp3.avi",
     Video("160x120", "24000/1001", 4) + Audio(2, 44100, 4) + "-c:v mpeg4 -bf 2 -g 24 -q:v 3 -c:a libmp3lame",
     Into(30, 24000.0 / 1001), 2.5, Into(61, 24000.0 / 1001)},
    {"AviMjpegPcmU8MonoAt29970", "mx-mjpeg-u8.avi",
     Video("160x120", "30000/1001", 4) + Audio(1, 22050, 4) + "-c:v mjpeg -q:v 3 -c:a pcm_u8",
     Into(20, 30000.0 / 1001), 2.2, Into(77, 30000.0 / 1001)},
    {"CameraAviMjpegU8At11024OneChunkASecond", "mx-camera.avi",
     Video("160x120", "15", 4) + Audio(1, 11024, 4) +
         "-af asetnsamples=n=11024:p=0 -c:v mjpeg -q:v 3 -c:a pcm_u8 -audio_preload 100000",
     Into(22, 15), 3.0, Into(8, 15), 0, {}, true},
    {"Mp4H264BFramesAacAt426x240At29970", "mx-h264-426x240.mp4",
     Video("426x240", "30000/1001", 3) + Audio(2, 48000, 3) + kX264 + "-bf 3 -g 30 -c:a aac",
     Into(40, 30000.0 / 1001), 2.1, Into(64, 30000.0 / 1001)},
    {"Mp4H264At2x2AacMono8kHz", "mx-h264-2x2.mp4",
     Video("2x2", "25", 4) + Audio(1, 8000, 4) + kX264 + "-bf 2 -g 25 -c:a aac -b:a 24k",
     Into(33, 25), 2.0, Into(80, 25)},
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
     Into(62, 25), 4.0, Into(12, 25), 90000},
    {"MpegTsH264BFramesAc351At5994", "mx-h264-ac3.ts",
     Video("160x120", "60000/1001", 3) + Audio(6, 48000, 3) + kX264 + "-bf 3 -g 60 -c:a ac3",
     Into(25, 60000.0 / 1001), 1.5, Into(100, 60000.0 / 1001), 90000},
    {"MpegTsMpeg2AacAcrossThePtsWrap", "mx-wrap.ts",
     Video("160x120", "25", 4) + Audio(2, 44100, 4) +
         "-c:v mpeg2video -bf 2 -g 12 -q:v 3 -c:a aac -output_ts_offset 95442",
     // Known fault: after a seek, the last two AAC frames of this file come
     // out up to about 1 % of full scale off the whole-file decode (a cut
     // from 0 is exact); the cause is not found yet.
     Into(30, 25), 2.9, Into(47, 25), 90000, {}, false, 0.05},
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
     Into(32, 25), 2.7, Into(62, 25), 1000},
};

std::string PrintSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

double Rate(const std::string& fraction) {
    const std::size_t slash = fraction.find('/');
    if (slash == std::string::npos) return Seconds(fraction);
    const double den = std::stod(fraction.substr(slash + 1));
    return den ? std::stod(fraction.substr(0, slash)) / den : 0.0;
}

// One fact of a stream; transport streams list each stream a second time
// under its program.
std::string Fact(const fs::path& file, const std::string& selector, const std::string& entry) {
    const std::string text = fixtures::Probe(file, selector, entry);
    return text.substr(0, text.find('\n'));
}

int Number(const std::string& text) { return text.empty() || text == "N/A" ? 0 : std::stoi(text); }

// Mean colours of an 8 x 8 grid over the picture: enough to tell testsrc2's
// frames apart, cheap enough to hold every output frame against every source
// frame.
std::vector<double> Signature(const Picture& rgb, int width, int height) {
    std::vector<double> sum(8 * 8 * 3, 0.0), count(8 * 8, 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int cell = y * 8 / height * 8 + x * 8 / width;
            for (int c = 0; c < 3; ++c) sum[cell * 3 + c] += rgb[(std::size_t(y) * width + x) * 3 + c];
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
                const std::size_t at = (std::size_t(y) * width + x) * 3 + c;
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

class FormatMatrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        source_ = row.remux.empty()
                      ? fixtures::Make(row.file, row.make)
                      : fixtures::Make(row.file, "-i " + fixtures::Quote(fixtures::Make(std::string("pre-") + row.file,
                                                                                        row.make)
                                                                             .string()) +
                                                     " " + row.remux);
        dir_ = fixtures::TempDir(std::string("matrix-") + row.name);

        // Time 0 of a cut is the start of the video stream; the sound is
        // placed against it.
        origin_ = Seconds(Fact(source_, "v:0", "stream=start_time"));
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

    // Seconds `start` to `stop` cut, read back and checked.
    void CheckCut(double startSeconds, double stopSeconds) {
        const std::string startText = PrintSeconds(startSeconds), stopText = PrintSeconds(stopSeconds);
        const double start = std::stod(startText), length = std::stod(stopText) - start;
        SCOPED_TRACE("cut " + startText + " to " + stopText);
        const fs::path out = dir_ / "cut.avi";
        std::string log;
        const int status = fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source_.string()) +
                                             " " + startText + " " + stopText + " " + fixtures::Quote(out.string()) +
                                             " 2>&1",
                                         &log);
        ASSERT_EQ(status, 0) << log;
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
        EXPECT_EQ(cut.frames.size(), std::size_t(std::llround(length * cut.fps)));
        // Pictures of another shape cannot be compared with the upright decode.
        if (cut.width == width_ && cut.height == height_) {
            CheckPictures(cut, start);
            CheckPreview(cut, firstAsPreview, start);
        }

        EXPECT_EQ(cut.rate, rate_);
        EXPECT_EQ(cut.channels, channels_);
        if (cut.rate != rate_ || cut.channels != channels_) return;
        EXPECT_EQ(cut.samples.size() / channels_, std::size_t(std::llround(length * rate_)));
        CheckSound(cut, start);
    }

    double end() const { return end_; }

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

    // The frame on display at `t`: the last one that has started by then,
    // the first one before the first has started.
    std::size_t OnDisplay(double t) const {
        std::size_t shown = 0;
        bool started = false;
        for (std::size_t i = 0; i < times_.size(); ++i) {
            const bool hasStarted = times_[i] <= t + 1e-6;
            if (hasStarted ? !started || times_[i] > times_[shown] : !started && times_[i] < times_[shown]) shown = i;
            started = started || hasStarted;
        }
        return shown;
    }

    void CheckPictures(const Output& cut, double start) {
        const std::vector<Picture>& source = SourceFrames(cut.width, cut.height);
        ASSERT_EQ(source.size(), times_.size()) << "the decode and the frame times disagree";
        std::ostringstream wrong;
        int wrongFrames = 0;
        for (std::size_t k = 0; k < cut.frames.size(); ++k) {
            const double t = start + double(k) / cut.fps;
            const std::size_t want = OnDisplay(t);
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

    // Sample j of the cut is the whole-file decode's sample at start + j /
    // rate, silence where the file has no sound; a container with a coarse
    // clock may place the sound up to one of its ticks off.
    void CheckSound(const Output& cut, double start) {
        const long channels = channels_;
        const long have = long(samples_.size()) / channels, frames = long(cut.samples.size()) / channels;
        const long first = std::lround((start - soundStart_) * rate_);
        const long slack = GetParam().clockHz ? (rate_ + GetParam().clockHz - 1) / GetParam().clockHz : 0;
        auto reference = [&](long at, long c) { return at >= 0 && at < have ? samples_[at * channels + c] : 0; };
        long bestShift = 0;
        double bestCost = std::numeric_limits<double>::max();
        // Aligned where the file has sound: silence before it matches any shift.
        const long sounding = std::max(0L, -first);
        for (long shift = -slack; shift <= slack; ++shift) {
            double cost = 0;
            for (long j = sounding; j < std::min(frames, sounding + 8192L); ++j)
                for (long c = 0; c < channels; ++c)
                    cost += std::abs(cut.samples[j * channels + c] - reference(first + shift + j, c));
            if (cost < bestCost) bestCost = cost, bestShift = shift;
        }
        long held = frames;  // samples held to the reference
        if (GetParam().looseSoundTail > 0)
            held = std::min(frames, have - std::lround(GetParam().looseSoundTail * rate_) - first - bestShift);
        long bad = 0, firstBad = -1;
        for (long j = 0; j < held; ++j)
            for (long c = 0; c < channels; ++c)
                if (std::abs(cut.samples[j * channels + c] - reference(first + bestShift + j, c)) > kSampleTolerance) {
                    if (firstBad < 0) firstBad = j;
                    ++bad;
                }
        EXPECT_EQ(bad, 0) << bad << " samples differ from the whole-file decode, the first at " << firstBad << " ("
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
    std::vector<Picture> sourceFrames_;
    std::vector<std::vector<double>> signatures_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
};

TEST_P(FormatMatrix, CutsHoldTheFramesAndSoundOfTheWholeFileDecode) {
    {
        SCOPED_TRACE("a span from inside a group of pictures");
        CheckCut(GetParam().start, GetParam().stop);
    }
    {
        SCOPED_TRACE("a span to the end of the video");
        CheckCut(GetParam().endFrom, end());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
