// The open-media and preview decisions the main window delegates: the video
// length from the stream loop, the slider's range, where previews go, and
// which picture a preview shows.

#include "../window/FakeMediaDet.h"
#include "Fixtures.h"
#include "MediaPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;
using media::MEDIATYPE_Audio;
using media::MEDIATYPE_Video;

namespace {

// One row of the table below: the streams the fake detector reports, in order, the length passed
// in as the previous one, and the length OpenMediaFile must return.
struct LengthCase {
    const char* name;
    std::vector<fakes::Stream> streams;
    double previous;
    double expected;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class VideoLengthFromStreams : public ::testing::TestWithParam<LengthCase> {};

// The rule under test is that the length of the last video stream visited wins, and any other
// stream is ignored; in AudioThenVideo the audio's 70.0 is skipped and 59.9 comes back, and with
// no video stream the previous length returns unchanged.
TEST_P(VideoLengthFromStreams, TakesTheLastVideoStreamOrKeepsThePreviousLength) {
    fakes::FakeMediaDet detector;
    detector.streams = GetParam().streams;
    EXPECT_DOUBLE_EQ(media::OpenMediaFile(detector, "/clips/a.avi", GetParam().previous), GetParam().expected);
    // The file is opened exactly once, under the path passed in.
    ASSERT_EQ(detector.opened, std::vector<fs::path>{"/clips/a.avi"});
    // Every stream is visited in order, leaving the last one current.
    std::vector<long> all;
    for (long i = 0; i < long(GetParam().streams.size()); ++i)
        all.push_back(i);
    EXPECT_EQ(detector.streamsVisited, all);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoLengthFromStreams,
    ::testing::Values(LengthCase{"VideoThenAudio", {{MEDIATYPE_Video, 95.6}, {MEDIATYPE_Audio, 96.0}}, 0, 95.6},
                      LengthCase{"AudioThenVideo", {{MEDIATYPE_Audio, 70.0}, {MEDIATYPE_Video, 59.9}}, 0, 59.9},
                      LengthCase{"LastVideoWins", {{MEDIATYPE_Video, 10.0}, {MEDIATYPE_Video, 20.0}}, 0, 20.0},
                      LengthCase{"AudioOnlyKeepsPrevious", {{MEDIATYPE_Audio, 30.0}}, 12.5, 12.5},
                      LengthCase{"OtherTypesKeepPrevious", {{media::GUID_NULL, 30.0}}, 4.0, 4.0},
                      LengthCase{"NoStreams", {}, 7.0, 7.0}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The file's own facts beside the video length: its pictures' length and
// rate, or without pictures its longest sound's length.
TEST(OpenMediaFile, TellsTheFilesOwnLengthWhetherItHasPicturesAndTheirRate) {
    // Each row pairs the streams with the facts expected; the facts start as {-1, true, -1} so
    // that every field, even in the case with no streams, must be written by OpenMediaFile to
    // pass.
    const struct {
        std::vector<fakes::Stream> streams;
        media::FileFacts facts;
    } cases[] = {
        {{{MEDIATYPE_Audio, 96.0}, {MEDIATYPE_Video, 95.6, 25}}, {95.6, true, 25}},
        {{{MEDIATYPE_Video, 10.0, 30}, {MEDIATYPE_Video, 20.0, 60}}, {20.0, true, 60}},
        {{{MEDIATYPE_Audio, 192.7}, {MEDIATYPE_Audio, 95.0}}, {192.7, false, 0}},
        {{}, {0, false, 0}},
    };
    for (const auto& c : cases) {
        fakes::FakeMediaDet detector;
        detector.streams = c.streams;
        media::FileFacts facts{-1, true, -1};
        media::OpenMediaFile(detector, "/clips/a.avi", 12.5, &facts);
        EXPECT_DOUBLE_EQ(facts.length, c.facts.length);
        EXPECT_EQ(facts.hasVideo, c.facts.hasVideo);
        EXPECT_DOUBLE_EQ(facts.frameRate, c.facts.frameRate);
    }
}

// When the open fails, MediaError is thrown before any stream is visited, even though the fake
// holds a video stream.
TEST(OpenMediaFile, AFileThatCannotBeOpenedReadsNoStreams) {
    fakes::FakeMediaDet detector;
    detector.streams = {{MEDIATYPE_Video, 10.0}};
    detector.openError = "Cannot open /clips/bad.avi: Invalid data found when processing input";
    EXPECT_THROW(media::OpenMediaFile(detector, "/clips/bad.avi", 0), media::MediaError);
    EXPECT_TRUE(detector.streamsVisited.empty());
}

// Lengths are cut toward zero and clamped: 95.6 gives 95, 0.99 gives 0, negative lengths and NaN
// give 0, and 1e12, beyond int, gives the largest int.
TEST(SliderMaxFor, TruncatesTowardZeroIntoTheSlidersRange) {
    const struct {
        double length;
        int max;
    } cases[] = {{95.6, 95},
                 {59.9, 59},
                 {60.0, 60},
                 {0.99, 0},
                 {0.0, 0},
                 {-3.5, 0},
                 {std::nan(""), 0},
                 {1e12, std::numeric_limits<int>::max()}};
    for (const auto& c : cases)
        EXPECT_EQ(media::SliderMaxFor(c.length), c.max) << c.length;
}

TEST(PreviewDirectory, IsTheApplicationDirectoryWhenItCanBeWritten) {
    const fs::path dir = fixtures::TempDir("preview-writable");
    EXPECT_EQ(media::PreviewDirectory(dir), dir);
}

// A path below a regular file cannot be written, so the preview directory falls back to
// XDG_CACHE_HOME/velmora, which must also be created.
TEST(PreviewDirectory, FallsBackToThisProgramsFolderInTheUsersCache) {
    const fs::path dir = fixtures::TempDir("preview-readonly");
    // Even root cannot create files below a regular file.
    const fs::path notADirectory = dir / "file";
    std::ofstream(notADirectory) << "x";
    const fs::path cache = dir / "cache";
    ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);

    // The empty last element gives the path a trailing separator, naming it as a directory.
    const fs::path previews = media::PreviewDirectory(notADirectory / "");
    EXPECT_EQ(previews, cache / "velmora");
    EXPECT_TRUE(fs::is_directory(previews));
}

// XDG_CACHE_HOME only counts when absolute, so HOME/.cache/velmora is used instead; setenv changes
// the whole process, so each test sets the variables it relies on.
TEST(UserCacheDirectory, IgnoresARelativeXdgCacheHome) {
    ASSERT_EQ(setenv("XDG_CACHE_HOME", "relative/cache", 1), 0);
    ASSERT_EQ(setenv("HOME", "/home/someone", 1), 0);
    EXPECT_EQ(media::UserCacheDirectory(), fs::path("/home/someone/.cache/velmora"));
}

// The fake's last frame is at 9 s: the grab at 9 gives the bitmap's path, the one at 10 gives the
// placeholder, and both times are still asked of the detector.
TEST(PreviewPicture, ShowsTheBitmapOrThePlaceholderWhenThereIsNoFrame) {
    const fs::path dir = fixtures::TempDir("preview-picture");
    fakes::FakeMediaDet detector;
    detector.streams = {{MEDIATYPE_Video, 10.0}};
    detector.lastFrame = 9.0;
    detector.put_Filename("/clips/a.avi");

    EXPECT_EQ(media::PreviewPicture(detector, 9, dir / "Frame1.bmp", dir / "noframe.jpg"), dir / "Frame1.bmp");
    EXPECT_EQ(media::PreviewPicture(detector, 10, dir / "Frame2.bmp", dir / "noframe.jpg"), dir / "noframe.jpg");
    ASSERT_EQ(detector.grabs.size(), 2u);
    EXPECT_EQ(detector.grabs[0].first, 9.0);
    EXPECT_EQ(detector.grabs[1].first, 10.0);
}

} // namespace
