// File > Open and the marks on the real media detector and generated files.

#include "WindowTest.h"

#include "Fixtures.h"

#include <QAction>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Rgb24(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < rgb.height(); ++y)
        bytes.insert(bytes.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
    return bytes;
}

class RealDetector : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        main_->MediaDetFactory = media::CreateMediaDet;
    }
};

TEST_F(RealDetector, OpenAndMarksShowTheExactFrames) {
    const fs::path clip =
        fixtures::Make("window-clip.avi", "-f lavfi -i testsrc2=s=320x240:r=25:d=3.5 -c:v mpeg4 -q:v 3 -g 50");
    OpenThroughMenu(QString::fromStdString(clip.string()));
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(main_->TrackBar1->Max(), 3);
    const auto first = fixtures::ReferenceFrameRgb24(clip, 0, 360, 270);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image1->Picture()), first), 6);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image2->Picture()), first), 6);

    main_->TrackBar1->SetPosition(3);
    main_->actSelEnd->trigger();
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image1->Picture()), first), 6);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image2->Picture()), fixtures::ReferenceFrameRgb24(clip, 3, 360, 270)),
              6);
}

TEST_F(RealDetector, AnEmptyFileIsReportedOnceWithItsPath) {
    const fs::path empty = appDir_ / "empty.avi";
    std::ofstream{empty};
    OpenThroughMenu(QString::fromStdString(empty.string()));
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes()[0].text.contains(QString::fromStdString(empty.string()))) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
}

} // namespace
