#include "Fixtures.h"
#include "MediaDet.h"
#include "PreviewCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using media::CreateMediaDet;
using media::MediaError;

namespace {

using media::PictureArea;

constexpr int kWidth = 360;
constexpr int kHeight = 270;
// Mean absolute difference per channel between our grab and the command
// line's decode of the same time; neighbouring frames of testsrc2 differ by
// far more.
constexpr double kSameFrame = 3.0;

const std::string kVideo = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 ";
const std::string kAudio = "-f lavfi -i sine=frequency=440:duration=6 ";

// B-frames and a two-second GOP: a grab that stops at the keyframe is wrong
// everywhere but on whole GOPs.
fs::path Avi() { return fixtures::Make("det-mpeg4-mp3.avi", kVideo + kAudio + "-c:v mpeg4 -bf 2 -g 50 -q:v 3 -c:a libmp3lame"); }
// Open GOPs; the program stream's clock starts at about half a second and
// is moved further on so that time 0 cannot be mistaken for timestamp 0.
fs::path Mpg() {
    return fixtures::Make("det-mpeg2-mp2.mpg",
                          kVideo + kAudio + "-c:v mpeg2video -bf 2 -g 30 -q:v 3 -c:a mp2 -output_ts_offset 7");
}
fs::path Asf() { return fixtures::Make("det-wmv2-wma2.asf", kVideo + kAudio + "-c:v wmv2 -g 40 -q:v 3 -c:a wmav2"); }
// One keyframe for the whole file.
fs::path LongGop() { return fixtures::Make("det-h264-longgop.mp4", kVideo + "-c:v libx264 -preset ultrafast -bf 3 -g 250 -pix_fmt yuv420p"); }
// Tiny and at 10 fps: the last frame starts at 59.8 s.
fs::path AlmostOneMinute() {
    return fixtures::Make("det-59.9s.avi", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=59.9 -c:v mpeg4 -g 100");
}
// Camera-style AVI: full-range JPEG pictures.
fs::path Mjpeg() { return fixtures::Make("det-mjpeg.avi", kVideo + "-c:v mjpeg -q:v 3"); }
fs::path AudioOnly() { return fixtures::Make("det-audio.mp3", kAudio + "-c:a libmp3lame"); }

// Reads a 24-bit bottom-up BMP back as top-down RGB24 rows, checking the
// headers a Windows reader relies on.
std::vector<std::uint8_t> ReadBitmapRgb24(const fs::path& file, int width, int height) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 | std::uint32_t(bytes.at(at + 2)) << 16 |
               std::uint32_t(bytes.at(at + 3)) << 24;
    };
    auto u16 = [&](std::size_t at) { return std::uint16_t(bytes.at(at) | bytes.at(at + 1) << 8); };
    const std::size_t columns = std::size_t(width), rows = std::size_t(height);
    const std::size_t row = (columns * 3 + 3) & ~std::size_t{3};
    EXPECT_EQ(bytes.size(), 54 + row * rows);
    EXPECT_EQ(bytes.at(0), 'B');
    EXPECT_EQ(bytes.at(1), 'M');
    EXPECT_EQ(u32(2), bytes.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), std::uint32_t(width));
    EXPECT_EQ(u32(22), std::uint32_t(height));
    EXPECT_EQ(u16(26), 1);
    EXPECT_EQ(u16(28), 24);
    EXPECT_EQ(u32(30), 0u);
    std::vector<std::uint8_t> rgb(columns * rows * 3);
    if (bytes.size() != 54 + row * rows) return rgb;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* source = bytes.data() + 54 + row * (rows - 1 - y);
        for (std::size_t x = 0; x < columns; ++x)
            for (std::size_t c = 0; c < 3; ++c) rgb[(y * columns + x) * 3 + c] = source[x * 3 + 2 - c];
    }
    return rgb;
}

// Opens `file` the way the window does: every stream visited in turn, so
// the current stream ends up the last one.
std::shared_ptr<media::IMediaDet> OpenLikeTheWindow(const fs::path& file) {
    auto detector = CreateMediaDet();
    detector->put_Filename(file);
    for (long i = 0; i < detector->get_OutputStreams(); ++i) detector->put_CurrentStream(i);
    return detector;
}

// The command line's decode of the frame on display at `second`. It gives
// the first frame starting at or after the time it is asked for, so it is
// asked for the start of the frame on display. Our time 0 is the first video
// frame, while the command line counts from the earliest stream (ASF files
// often start their audio first) and snaps frames to its output frame grid:
// it is asked for that many whole frames later, a millisecond early against
// rounded probe values.
std::vector<std::uint8_t> ReferenceAt(const fs::path& file, double second, int width = kWidth, int height = kHeight) {
    struct Clock {
        double fps, shift;
    };
    static std::map<fs::path, Clock> clocks;
    if (!clocks.count(file)) {
        const double offset = std::stod(fixtures::Probe(file, "v:0", "stream=start_time")) -
                              std::stod(fixtures::Probe(file, "v:0", "format=start_time"));
        const std::string rate = fixtures::Probe(file, "v:0", "stream=r_frame_rate");
        const double fps = std::stod(rate) / std::stod(rate.substr(rate.find('/') + 1));
        clocks[file] = {fps, std::round(offset * fps) / fps};
    }
    const Clock& clock = clocks[file];
    const double frameStart = std::floor(second * clock.fps + 1e-6) / clock.fps;
    return fixtures::ReferencePreviewRgb24(file, std::max(0.0, frameStart + clock.shift - 0.001), width, height);
}

fs::path AnimatedGif() { return fixtures::Make("det-animated.gif", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=6"); }

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// ---------------------------------------------------------------------------

struct StreamCase {
    const char* name;
    fs::path (*file)();
    std::vector<media::GUID> types;
    double length;  // of every stream, within a frame or an audio packet
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamFacts : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFacts, reportsEveryStreamsTypeAndLengthFromTheFirstFrame) {
    const StreamCase& c = GetParam();
    auto detector = CreateMediaDet();
    detector->put_Filename(c.file());
    ASSERT_EQ(detector->get_OutputStreams(), long(c.types.size()));
    for (std::size_t i = 0; i < c.types.size(); ++i) {
        detector->put_CurrentStream(long(i));
        EXPECT_EQ(detector->get_StreamType(), c.types[i]) << "stream " << i;
        EXPECT_NEAR(detector->get_StreamLength(), c.length, 0.08) << "stream " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamFacts,
    ::testing::Values(StreamCase{"avi", Avi, {media::MEDIATYPE_Video, media::MEDIATYPE_Audio}, 6.0},
                      StreamCase{"mpeg_program_stream", Mpg, {media::MEDIATYPE_Video, media::MEDIATYPE_Audio}, 6.0},
                      StreamCase{"asf", Asf, {media::MEDIATYPE_Video, media::MEDIATYPE_Audio}, 6.0},
                      StreamCase{"audio_only", AudioOnly, {media::MEDIATYPE_Audio}, 6.0},
                      StreamCase{"animated_gif", AnimatedGif, {media::MEDIATYPE_Video}, 6.0}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The window's frame steps follow this rate; sound has none.
TEST(MediaDet, tellsTheFrameRateOfItsVideoStreamsOnly) {
    const fs::path ntsc = fixtures::Make("det-ntsc.mp4", "-f lavfi -i testsrc2=size=64x48:rate=30000/1001:duration=1 "
                                                         "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac");
    auto detector = CreateMediaDet();
    detector->put_Filename(ntsc);
    ASSERT_EQ(detector->get_OutputStreams(), 2);
    detector->put_CurrentStream(0);
    EXPECT_NEAR(detector->get_FrameRate(), 30000.0 / 1001, 1e-9);
    detector->put_CurrentStream(1);
    EXPECT_EQ(detector->get_FrameRate(), 0.0);
    detector->put_Filename(AudioOnly());
    detector->put_CurrentStream(0);
    EXPECT_EQ(detector->get_FrameRate(), 0.0);
}

TEST(MediaDet, videoLengthTruncatesToTheWholeSecondsItReallyHas) {
    const fs::path underASecond =
        fixtures::Make("det-0.4s.avi", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.4 -c:v mpeg4");
    auto detector = CreateMediaDet();
    detector->put_Filename(AlmostOneMinute());
    EXPECT_EQ(long(detector->get_StreamLength()), 59);
    EXPECT_GT(detector->get_StreamLength(), 59.8);
    detector->put_Filename(underASecond);
    EXPECT_EQ(detector->get_OutputStreams(), 1);
    EXPECT_EQ(long(detector->get_StreamLength()), 0);
    EXPECT_GT(detector->get_StreamLength(), 0.3);
    EXPECT_TRUE(detector->WriteBitmapBits(0.0, kWidth, kHeight, fixtures::TempDir(TestName()) / "Frame1.bmp"));
}

// ---------------------------------------------------------------------------

struct GrabCase {
    const char* name;
    fs::path (*file)();
    // Asked in this order of one detector, so that grabs go forward within a
    // GOP, jump ahead over keyframes and come back. In the MPEG-2 file 1.16
    // and 2.36 are B-frames shown before the keyframe they follow in the
    // stream, decodable only from the GOP before.
    std::vector<double> seconds;
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.name; }

class FrameExactness : public ::testing::TestWithParam<GrabCase> {};

TEST_P(FrameExactness, grabShowsTheFrameOnDisplayAtThatSecond) {
    const GrabCase& c = GetParam();
    const fs::path file = c.file();
    const fs::path bitmap = fixtures::TempDir(TestName()) / "Frame1.bmp";
    auto detector = OpenLikeTheWindow(file);
    for (double second : c.seconds) {
        ASSERT_TRUE(detector->WriteBitmapBits(second, kWidth, kHeight, bitmap)) << "at " << second;
        const double difference = fixtures::MeanAbsDiff(ReadBitmapRgb24(bitmap, kWidth, kHeight),
                                                        ReferenceAt(file, second));
        EXPECT_LT(difference, kSameFrame) << "at " << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FrameExactness,
                         ::testing::Values(GrabCase{"avi_bframes", Avi, {0, 1, 1.4, 3, 2.5, 2, 5, 5.2}},
                                           GrabCase{"mpeg2_open_gop_offset_clock", Mpg, {0, 1.2, 2, 1.16, 1, 3, 2.36, 5, 4.6}},
                                           GrabCase{"asf", Asf, {0, 1, 3, 2.4, 5}},
                                           GrabCase{"mjpeg_full_range", Mjpeg, {0, 2.5}},
                                           GrabCase{"h264_one_gop", LongGop, {3, 4, 1.5, 5.2, 0}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The slider's maximum is the length in whole seconds; the length itself is
// at or past the last frame's start and still shows that frame.
TEST(MediaDet, grabAtTheLastSecondAndAtTheLengthShowsTheFrame) {
    const fs::path bitmap = fixtures::TempDir(TestName()) / "Frame2.bmp";
    struct Case {
        fs::path file;
        double grab;
        double lastFrame;
    };
    fs::path open;
    std::shared_ptr<media::IMediaDet> detector;
    // The AVI's last frame starts at 6.0 and has no time of its own (B-frames
    // delay it past the last decoding time); the one before it is asked for
    // afterwards.
    for (const Case& c : {Case{AlmostOneMinute(), 59.0, 59.0}, Case{AlmostOneMinute(), 59.9, 59.8},
                          Case{Avi(), 6.0, 6.0}, Case{Avi(), 5.96, 5.96}}) {
        if (c.file != open) detector = OpenLikeTheWindow(open = c.file);
        EXPECT_LE(c.grab, detector->get_StreamLength());
        ASSERT_TRUE(detector->WriteBitmapBits(c.grab, kWidth, kHeight, bitmap)) << c.file << " at " << c.grab;
        EXPECT_LT(fixtures::MeanAbsDiff(ReadBitmapRgb24(bitmap, kWidth, kHeight), ReferenceAt(c.file, c.lastFrame)),
                  kSameFrame)
            << c.file << " at " << c.grab;
    }
}

TEST(MediaDet, grabScalesToTheAskedSizeWithPaddedRows) {
    const fs::path bitmap = fixtures::TempDir(TestName()) / "odd.bmp";
    auto detector = OpenLikeTheWindow(Avi());
    ASSERT_TRUE(detector->WriteBitmapBits(1.0, 101, 37, bitmap));
    EXPECT_LT(fixtures::MeanAbsDiff(ReadBitmapRgb24(bitmap, 101, 37), ReferenceAt(Avi(), 1.0, 101, 37)),
              kSameFrame);
}

// Pictures of other shapes keep theirs inside the 360 x 270 bitmap, between
// black bars: wide, tall, turned by the file and with non-square pixels.
TEST(MediaDet, grabFitsThePictureInItsDisplayedShapeBetweenBlackBars) {
    const struct {
        const char* name;
        std::string args;
        PictureArea area;  // where the picture lies in the bitmap
    } cases[] = {
        {"det-wide.mp4", "-f lavfi -i testsrc2=s=320x180:r=25:d=2 -c:v libx264 -pix_fmt yuv420p", {0, 33, 360, 203}},
        {"det-tall.mp4", "-f lavfi -i testsrc2=s=180x320:r=25:d=2 -c:v libx264 -pix_fmt yuv420p", {104, 0, 152, 270}},
        // The turn is written only when the stream is copied.
        {"det-turned.mov",
         "-i " + fixtures::Quote(fixtures::Make("det-upright.mp4", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 "
                                                                   "-c:v libx264 -pix_fmt yuv420p").string()) +
             " -c copy -metadata:s:v:0 rotate=90",
         {78, 0, 203, 270}},
        {"det-anamorphic.avi", "-f lavfi -i testsrc2=s=720x576:r=25:d=2 -c:v mpeg2video -aspect 16:9",
         {0, 33, 360, 203}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fixtures::Make(c.name, c.args);
        const fs::path bitmap = fixtures::TempDir(TestName()) / "Frame1.bmp";
        auto detector = OpenLikeTheWindow(file);
        ASSERT_TRUE(detector->WriteBitmapBits(1.0, kWidth, kHeight, bitmap));
        const std::vector<std::uint8_t> shown = ReadBitmapRgb24(bitmap, kWidth, kHeight);
        EXPECT_LT(fixtures::MeanAbsDiff(shown, fixtures::ReferencePreviewRgb24(file, 1.0, kWidth, kHeight)), kSameFrame);
        // Black outside the picture, the picture inside (testsrc2 has no
        // black rows or columns at its edges).
        const auto pixel = [&](int x, int y) {
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 3;
            return shown[at] + shown[at + 1] + shown[at + 2];
        };
        const PictureArea& a = c.area;
        if (a.left > 0) {
            EXPECT_EQ(pixel(a.left - 2, kHeight / 2), 0);
            EXPECT_EQ(pixel(a.left + a.width + 1, kHeight / 2), 0);
        }
        if (a.top > 0) {
            EXPECT_EQ(pixel(kWidth / 2, a.top - 2), 0);
            EXPECT_EQ(pixel(kWidth / 2, a.top + a.height + 1), 0);
        }
        EXPECT_GT(pixel(a.left + 2, a.top + a.height / 2) + pixel(a.left + a.width / 2, a.top + 2), 60);

        // A quick look shows the same picture and says where it lies.
        const std::unique_ptr<media::IQuickLook> look = detector->OpenQuickLook();
        ASSERT_TRUE(look);
        std::vector<std::uint8_t> bgr;
        PictureArea area;
        ASSERT_TRUE(look->PreviewAt(1, kWidth, kHeight, bgr, area));
        EXPECT_EQ(area.left, a.left);
        EXPECT_EQ(area.top, a.top);
        EXPECT_EQ(area.width, a.width);
        EXPECT_EQ(area.height, a.height);
    }
}

// A quick look decodes on its own, shares what it finds with the detector's
// marks and finds what they hold, and shows nothing past the video's end.
TEST(MediaDet, quickLooksShowTheExactFrameAndShareTheDetectorsPreviews) {
    const fs::path file = LongGop();
    auto detector = OpenLikeTheWindow(file);
    const std::unique_ptr<media::IQuickLook> look = detector->OpenQuickLook();
    ASSERT_TRUE(look);
    std::vector<std::uint8_t> bgr;
    PictureArea area;
    const auto rgb = [&] {
        std::vector<std::uint8_t> swapped(bgr.size());
        for (std::size_t i = 0; i + 2 < bgr.size(); i += 3)
            swapped[i] = bgr[i + 2], swapped[i + 1] = bgr[i + 1], swapped[i + 2] = bgr[i];
        return swapped;
    };
    for (int second : {4, 1, 5, 0}) {
        ASSERT_TRUE(look->PreviewAt(second, kWidth, kHeight, bgr, area)) << second;
        EXPECT_LT(fixtures::MeanAbsDiff(rgb(), ReferenceAt(file, second)), kSameFrame) << second;
    }
    EXPECT_FALSE(look->PreviewAt(7, kWidth, kHeight, bgr, area));
    // The detector's grab of a second the look has seen, and the look's
    // answer for one the detector has grabbed, agree with the reference.
    const fs::path bitmap = fixtures::TempDir(TestName()) / "Frame2.bmp";
    ASSERT_TRUE(detector->WriteBitmapBits(3.0, kWidth, kHeight, bitmap));
    ASSERT_TRUE(look->PreviewAt(3, kWidth, kHeight, bgr, area));
    EXPECT_LT(fixtures::MeanAbsDiff(rgb(), ReadBitmapRgb24(bitmap, kWidth, kHeight)), 0.01);

    // A file without video offers none; opening another file leaves an
    // older look with its own file.
    auto sound = OpenLikeTheWindow(AudioOnly());
    EXPECT_EQ(sound->OpenQuickLook(), nullptr);
    detector->put_Filename(Avi());
    ASSERT_TRUE(look->PreviewAt(2, kWidth, kHeight, bgr, area));
    EXPECT_LT(fixtures::MeanAbsDiff(rgb(), ReferenceAt(file, 2)), kSameFrame);
}

// When there is no frame, an old bitmap at the path must not pass for one.
TEST(MediaDet, noFrameReturnsFalseAndRemovesTheOldBitmap) {
    const fs::path dir = fixtures::TempDir(TestName());
    const fs::path bitmap = dir / "Frame1.bmp";
    struct Case {
        fs::path file;
        double second;
    };
    for (const Case& c : {Case{Avi(), 6.5}, Case{Avi(), -1.0}, Case{AudioOnly(), 0.0}}) {
        std::ofstream(bitmap) << "an older picture";
        auto detector = OpenLikeTheWindow(c.file);
        EXPECT_FALSE(detector->WriteBitmapBits(c.second, kWidth, kHeight, bitmap)) << c.file << " at " << c.second;
        EXPECT_FALSE(fs::exists(bitmap)) << c.file << " at " << c.second;
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(MediaDet, unwritableBitmapThrowsNamingTheFileAndLeavesNothing) {
    const fs::path dir = fixtures::TempDir(TestName());
    auto detector = OpenLikeTheWindow(Avi());
    const fs::path missingDir = dir / "missing" / "Frame1.bmp";
    try {
        detector->WriteBitmapBits(1.0, kWidth, kHeight, missingDir);
        FAIL() << "no error";
    } catch (const MediaError& error) {
        EXPECT_NE(std::string(error.what()).find(missingDir.string()), std::string::npos) << error.what();
    }
    // A directory standing where the bitmap should go.
    fs::create_directory(dir / "Frame2.bmp");
    EXPECT_THROW(detector->WriteBitmapBits(1.0, kWidth, kHeight, dir / "Frame2.bmp"), MediaError);
    EXPECT_THROW(detector->WriteBitmapBits(1.0, 0, kHeight, dir / "Frame3.bmp"), MediaError);
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "Frame2.bmp");
    // The detector is still usable afterwards.
    EXPECT_TRUE(detector->WriteBitmapBits(1.0, kWidth, kHeight, dir / "Frame1.bmp"));
}

// ---------------------------------------------------------------------------

fs::path WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

fs::path TruncatedCopy(const fs::path& source, const fs::path& target, std::size_t size) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), std::streamsize(size));
    return WriteBytes(target, bytes);
}

TEST(MediaDet, unreadableFilesThrowNamingTheFileAndLeaveNothingOpen) {
    const fs::path dir = fixtures::TempDir(TestName());
    const std::vector<fs::path> files = {
        WriteBytes(dir / "empty.avi", ""),
        TruncatedCopy(Avi(), dir / "truncated header.avi", 300),
        TruncatedCopy(Mpg(), dir / "truncated.mpg", 10),
        WriteBytes(dir / "notes.mpg", "Shopping list: milk, eggs, a better video editor.\n"),
        dir / "missing.avi",
        dir,
    };
    auto detector = CreateMediaDet();
    for (const fs::path& file : files) {
        detector->put_Filename(Avi());
        try {
            detector->put_Filename(file);
            ADD_FAILURE() << file << " opened";
        } catch (const MediaError& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        }
        EXPECT_EQ(detector->get_OutputStreams(), 0) << file;
        EXPECT_EQ(detector->get_StreamType(), media::GUID_NULL) << file;
        EXPECT_EQ(detector->get_StreamLength(), 0.0) << file;
        EXPECT_FALSE(detector->WriteBitmapBits(0.0, kWidth, kHeight, dir / "Frame1.bmp")) << file;
    }
}

// A copy of the AVI `source` with 32-bit fields changed: each the one at
// `offset` in the first chunk `chunk`.
struct Field {
    std::string chunk;
    std::size_t offset;
    std::uint32_t value;
};
fs::path PatchedCopy(const fs::path& source, const fs::path& target, const std::vector<Field>& fields) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (const Field& f : fields) {
        const std::size_t at = bytes.find(f.chunk) + 8 + f.offset;
        for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = char(f.value >> (8 * i));
    }
    return WriteBytes(target, bytes);
}

// What the user reads when a file is refused: the reason in plain words.
TEST(MediaDet, refusalsSayWhyInPlainWords) {
    const fs::path dir = fixtures::TempDir(TestName());
    fs::create_symlink("loop-b.avi", dir / "loop-a.avi");
    fs::create_symlink("loop-a.avi", dir / "loop-b.avi");
    const struct {
        fs::path file;
        std::string reason;
    } cases[] = {
        {dir / "loop-a.avi", "Too many levels of symbolic links"},
        {dir / "missing.avi", "No such file or directory"},
        {fixtures::Make("det-still.png", "-f lavfi -i color=red:s=16x16 -frames:v 1"), ") is not supported"},
        {WriteBytes(dir / "notes.avi", "Shopping list: milk, eggs.\n"), "notes.avi is not a video or sound file"},
        // An AVI by its first bytes, cut off inside its header.
        {TruncatedCopy(Avi(), dir / "cut-off.avi", 100), "cut-off.avi is damaged or incomplete: its header cannot be read"},
        // Refused from the size its header declares, before anything is decoded.
        {PatchedCopy(Avi(), dir / "huge.avi", {{"strf", 4, 16384}, {"strf", 8, 16384}}),
         "the picture is too large (16384 x 16384)"},
    };
    auto detector = CreateMediaDet();
    for (const auto& c : cases) {
        try {
            detector->put_Filename(c.file);
            ADD_FAILURE() << c.file << " opened";
        } catch (const MediaError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.file.string()), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
}

// A header claiming years of video (here 2^31 - 1 frames) is not believed: the
// length is unknown, so the window's slider gets no absurd range.
TEST(MediaDet, implausiblyLongDeclaredLengthCountsAsUnknown) {
    const fs::path file = PatchedCopy(Avi(), fixtures::TempDir(TestName()) / "years.avi",
                                      {{"avih", 16, 0x7fffffff}, {"strh", 32, 0x7fffffff}});
    ASSERT_GT(std::stod(fixtures::Probe(file, "v:0", "stream=duration")), 7 * 24 * 3600.0);
    auto detector = CreateMediaDet();
    detector->put_Filename(file);
    detector->put_CurrentStream(0);
    EXPECT_EQ(detector->get_StreamType(), media::MEDIATYPE_Video);
    EXPECT_EQ(detector->get_StreamLength(), 0.0);
}

// A file cut short in its data still opens; grabs show what is there and
// never hang or fail to return.
TEST(MediaDet, fileCutShortShowsWhatItHas) {
    const fs::path dir = fixtures::TempDir(TestName());
    const fs::path file = TruncatedCopy(Avi(), dir / "half.avi", fs::file_size(Avi()) / 2);
    auto detector = OpenLikeTheWindow(file);
    ASSERT_TRUE(detector->WriteBitmapBits(1.0, kWidth, kHeight, dir / "Frame1.bmp"));
    EXPECT_LT(fixtures::MeanAbsDiff(ReadBitmapRgb24(dir / "Frame1.bmp", kWidth, kHeight),
                                    ReferenceAt(Avi(), 1.0)),
              kSameFrame);
    const bool late = detector->WriteBitmapBits(5.0, kWidth, kHeight, dir / "Frame2.bmp");
    EXPECT_EQ(late, fs::exists(dir / "Frame2.bmp"));
}

// Marks moved back within a GOP are answered from the previews kept while
// decoding towards a later second. Each must be the bitmap of the same frame
// a fresh detector writes just after that second, which it decodes and scales
// for itself (only whole seconds are kept); also at another size asked in
// between.
TEST(MediaDet, previewsKeptOnTheWayAreTheBitmapsOfFreshGrabs) {
    const fs::path dir = fixtures::TempDir(TestName());
    auto bytes = [](const fs::path& bitmap) {
        std::ifstream in(bitmap, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), {}};
    };
    struct Size {
        int width;
        int height;
    };
    for (fs::path (*make)() : {Avi, Mpg, Asf, LongGop}) {
        const fs::path file = make();
        auto detector = OpenLikeTheWindow(file);
        ASSERT_TRUE(detector->WriteBitmapBits(5, kWidth, kHeight, dir / "late.bmp"));
        for (int second : {4, 1, 3, 2})
            for (Size size : {Size{kWidth, kHeight}, Size{101, 37}, Size{kWidth, kHeight}}) {
                ASSERT_TRUE(detector->WriteBitmapBits(second, size.width, size.height, dir / "held.bmp"));
                ASSERT_TRUE(OpenLikeTheWindow(file)->WriteBitmapBits(second + 0.001, size.width, size.height,
                                                                     dir / "fresh.bmp"));
                EXPECT_EQ(bytes(dir / "held.bmp"), bytes(dir / "fresh.bmp"))
                    << file.filename() << " at " << second << ", " << size.width << " x " << size.height;
            }
    }
}

// After a grab the detector decodes ahead to the next whole second while
// nobody asks. What it keeps there, or leaves half done when asked for
// something else, is the bitmap a fresh detector writes; and it gives way to
// every call, also to a new file and to its own end.
TEST(MediaDet, decodingAheadKeepsTheBitmapsOfFreshGrabsAndGivesWay) {
    const fs::path dir = fixtures::TempDir(TestName());
    const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    for (fs::path (*make)() : {Avi, Mpg, Asf, LongGop}) {
        const fs::path file = make();
        auto detector = OpenLikeTheWindow(file);
        for (int second : {1, 2, 3}) {
            ASSERT_TRUE(detector->WriteBitmapBits(second, kWidth, kHeight, dir / "held.bmp"));
            if (second != 2) idle();  // at 2 the next grab comes at once
            ASSERT_TRUE(OpenLikeTheWindow(file)->WriteBitmapBits(second + 0.001, kWidth, kHeight, dir / "fresh.bmp"));
            EXPECT_EQ(ReadBitmapRgb24(dir / "held.bmp", kWidth, kHeight),
                      ReadBitmapRgb24(dir / "fresh.bmp", kWidth, kHeight))
                << file.filename() << " at " << second;
        }
        ASSERT_TRUE(detector->WriteBitmapBits(4, kWidth, kHeight, dir / "held.bmp"));
        detector->put_Filename(Avi());  // while decoding ahead in the old one
        EXPECT_TRUE(detector->WriteBitmapBits(0, kWidth, kHeight, dir / "other.bmp"));
        ASSERT_TRUE(detector->WriteBitmapBits(1, kWidth, kHeight, dir / "other.bmp"));
    }  // each detector ends while decoding ahead
}

// Second 0 again, after grabs further in, is the first frame a fresh
// detector shows, however the container gets back to its start (ASF lost
// its first frame to a seek to the file's first byte).
TEST(MediaDet, theFirstFrameIsFoundAgainAfterGrabsFurtherIn) {
    const fs::path dir = fixtures::TempDir(TestName());
    for (fs::path (*make)() : {Avi, Mpg, Asf, LongGop, Mjpeg}) {
        const fs::path file = make();
        auto detector = OpenLikeTheWindow(file);
        ASSERT_TRUE(detector->WriteBitmapBits(4, kWidth, kHeight, dir / "late.bmp"));
        ASSERT_TRUE(detector->WriteBitmapBits(0, kWidth, kHeight, dir / "again.bmp"));
        ASSERT_TRUE(OpenLikeTheWindow(file)->WriteBitmapBits(0, kWidth, kHeight, dir / "fresh.bmp"));
        EXPECT_EQ(ReadBitmapRgb24(dir / "again.bmp", kWidth, kHeight),
                  ReadBitmapRgb24(dir / "fresh.bmp", kWidth, kHeight))
            << file.filename();
    }
}

// The kept previews stay within their budget, the oldest making room.
TEST(PreviewCache, dropsTheOldestToStayWithinItsBudget) {
    media::av::PreviewCache cache;
    const std::size_t each = std::size_t(kWidth) * kHeight * 3;
    const std::int64_t fit = static_cast<std::int64_t>(media::av::PreviewCache::kBudget / each);
    for (std::int64_t second = 0; second <= fit; ++second) {
        std::uint8_t* room = cache.Add(second, kWidth, kHeight);
        ASSERT_NE(room, nullptr);
        room[0] = static_cast<std::uint8_t>(second);
    }
    EXPECT_LE(cache.Bytes(), media::av::PreviewCache::kBudget);
    EXPECT_EQ(cache.Find(0, kWidth, kHeight), nullptr);
    ASSERT_NE(cache.Find(fit, kWidth, kHeight), nullptr);
    EXPECT_EQ(cache.Find(fit, kWidth, kHeight)[0], static_cast<std::uint8_t>(fit));
    EXPECT_EQ(cache.Find(fit, 101, 37), nullptr);
    EXPECT_EQ(cache.Add(fit, kWidth, kHeight), nullptr);  // held already
    cache.Remove(fit, kWidth, kHeight);
    EXPECT_EQ(cache.Find(fit, kWidth, kHeight), nullptr);
    EXPECT_EQ(cache.Bytes(), std::size_t(fit - 1) * each);
}

} // namespace
