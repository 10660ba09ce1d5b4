// Paletted pictures (8-bit AVI and MOV, as ffmpeg writes them): the demuxer hands the palette over
// once, with the first packet after opening, so cuts and previews that start
// after a seek must keep it. Every kind, from inside the file, holds the
// whole-file decode's pictures: the Matroska exactly, in an RGB format, the
// AVI exactly, the MP4 closely; the preview at the start mark is that frame.

#include "CutOutput.h"
#include "Fixtures.h"
#include "MediaDet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr double kFps = 25;
// H.264 at CRF 18 in 4:2:0 on dithered palette pictures comes within this;
// pictures without their palette are black, over 100 off.
constexpr double kMp4Colours = 12.0;
constexpr double kSamePreview = 1.0;

struct Row {
    const char* name;
    const char* file;
    const char* codec;
};

const Row kRows[] = {
    {"AviRawvideoPal8", "pal-rawvideo.avi", "rawvideo"},
    {"MovRawvideoPal8", "pal-rawvideo.mov", "rawvideo"},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Fact(const fs::path& file, const std::string& entry) {
    const std::string text = fixtures::Probe(file, "v:0", entry);
    return text.substr(0, text.find('\n'));
}

class PaletteSources : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        source_ = fixtures::Make(GetParam().file, "-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                                                      std::to_string(kHeight) + ":rate=25:duration=3 -pix_fmt pal8 " +
                                                      "-c:v " + GetParam().codec);
        ASSERT_EQ(Fact(source_, "stream=pix_fmt"), "pal8");
        dir_ = fixtures::TempDir(std::string("palette-") + GetParam().name);
        whole_ = cutcheck::DecodeFrames(source_, kWidth, kHeight);
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0")) times_.push_back(t.start);
        ASSERT_EQ(whole_.size(), times_.size());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::vector<std::uint8_t>> Cut(const std::string& name) {
        const fs::path out = dir_ / name;
        std::string log;
        EXPECT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source_.string()) + " " +
                                    Text(kStart) + " " + Text(kStop) + " " + fixtures::Quote(out.string()) + " 2>&1",
                                &log),
                  0)
            << log;
        if (name == "cut.mkv") {
            // FFV1 keeps RGB exactly; the palette's colours in 4:4:4 YUV it does not.
            const std::string format = Fact(out, "stream=pix_fmt");
            EXPECT_TRUE(format == "bgra" || format == "bgr0" || format == "rgb32" || format == "0rgb" ||
                        format == "gbrp")
                << format;
        }
        return cutcheck::DecodeFrames(out, kWidth, kHeight);
    }

    // The cut's frames against the whole-file decode's: the AVI's frame k is
    // the one on display at start + k / fps; Matroska and MP4 hold each frame
    // on display in the span once, at its own time. The largest mean
    // difference over the cut's frames.
    double WorstFrame(const std::vector<std::vector<std::uint8_t>>& frames, bool ownTimes = true) const {
        const std::size_t first = cutcheck::OnDisplay(times_, kStart);
        const double count = ownTimes ? double(cutcheck::OnDisplay(times_, kStop - 1e-6) - first + 1)
                                      : std::round((kStop - kStart) * kFps);
        EXPECT_EQ(double(frames.size()), count);
        double worst = frames.empty() ? 255 : 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::size_t shown = ownTimes ? first + k : cutcheck::OnDisplay(times_, kStart + double(k) / kFps);
            worst = std::max(worst, fixtures::MeanAbsDiff(frames[k], whole_[std::min(shown, whole_.size() - 1)]));
        }
        return worst;
    }

    static std::string Text(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", seconds);
        return text;
    }

    static constexpr double kStart = 1.3, kStop = 2.1;
    fs::path source_, dir_;
    std::vector<std::vector<std::uint8_t>> whole_;
    std::vector<double> times_;
};

TEST_P(PaletteSources, EveryKindCutFromInsideTheFileKeepsThePalette) {
    EXPECT_EQ(WorstFrame(Cut("cut.avi"), false), 0.0) << "the AVI";
    EXPECT_EQ(WorstFrame(Cut("cut.mkv")), 0.0) << "the Matroska";
    EXPECT_LE(WorstFrame(Cut("cut.mp4")), kMp4Colours) << "the MP4";
}

TEST_P(PaletteSources, PreviewAfterASeekKeepsThePalette) {
    const auto detector = media::CreateMediaDet();
    ASSERT_TRUE(detector);
    detector->put_Filename(source_);
    const fs::path bitmap = dir_ / "preview.bmp";
    for (const double second : {2.0, 1.0}) {
        SCOPED_TRACE(second);
        ASSERT_TRUE(detector->WriteBitmapBits(second, kWidth, kHeight, bitmap));
        const auto preview = cutcheck::DecodeFrames(bitmap, kWidth, kHeight);
        ASSERT_EQ(preview.size(), 1u);
        EXPECT_LE(fixtures::MeanAbsDiff(preview[0], whole_[cutcheck::OnDisplay(times_, second)]), kSamePreview);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PaletteSources, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace
