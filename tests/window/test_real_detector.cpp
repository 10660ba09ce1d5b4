// File > Open and the marks on the real media detector and generated files.

#include "WindowTest.h"

#include "Fixtures.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Only 3 × width bytes are copied from each scanline, so any row padding is left out and rows sit
// back to back. A 360 × 270 picture gives 291600 bytes.
std::vector<std::uint8_t> Rgb24(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < rgb.height(); ++y)
        bytes.insert(bytes.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
    return bytes;
}

// The real detector factory is installed only after CreateWindows, so every open in these tests
// goes through it.
class RealDetector : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        main_->MediaDetFactory = media::CreateMediaDet;
    }
};

// A 3.5-second clip at 25 fps: the range truncates to 3. Previews must match the decoded reference
// frame at 360 × 270 within a mean difference of 6.
TEST_F(RealDetector, OpenAndMarksShowTheExactFrames) {
    const fs::path clip =
        fixtures::Make("window-clip.avi", "-f lavfi -i testsrc2=s=320x240:r=25:d=3.5 -c:v mpeg4 -q:v 3 -g 50");
    OpenThroughMenu(QString::fromStdString(clip.string()));
    // The message after << is built only when the assertion fails, that is, only when a box
    // exists, so index 0 is valid there.
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(main_->TrackBar1->Max(), 3);
    const auto first = fixtures::ReferenceFrameRgb24(clip, 0, 360, 270);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image1->Picture()), first), 6);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image2->Picture()), first), 6);

    main_->TrackBar1->SetPosition(3);
    main_->actSelEnd->trigger();
    // The end mark at second 3 leaves the start preview on frame 0.
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image1->Picture()), first), 6);
    EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(main_->Image2->Picture()), fixtures::ReferenceFrameRgb24(clip, 3, 360, 270)),
              6);
}

// Frame steps on a file that counts milliseconds (Matroska) show the very
// frames ffmpeg decodes there; End reaches the last frame, past the last
// whole second, and the cut from a frame step to the end holds every frame.
TEST_F(RealDetector, FrameStepsAndEndShowAndCutTheExactFrames) {
    // A 2.7-second clip at 30 fps has frames 0 to 80 and a slider maximum of 2.
    const fs::path clip = fixtures::Make("window-frames.mkv", "-f lavfi -i testsrc2=s=320x240:r=30:d=2.7 "
                                                              "-c:v mpeg4 -q:v 3 -g 30 -f matroska");
    // Frame k is decoded at k / 30 seconds.
    const auto frame = [&](int k) { return fixtures::ReferenceFrameRgb24(clip, k / 30.0, 360, 270); };
    // Neighbouring frames differ little: frame k is the nearest of them.
    const auto isFrame = [&](const std::vector<std::uint8_t>& shown, int k) {
        // The shown picture must be nearer frame k than frame k − 1, and also nearer than k + 1
        // unless k is 80, the last frame, which has no successor.
        const double diff = fixtures::MeanAbsDiff(shown, frame(k));
        return diff < fixtures::MeanAbsDiff(shown, frame(k - 1)) &&
               (k == 80 || diff < fixtures::MeanAbsDiff(shown, frame(k + 1)));
    };
    OpenThroughMenu(QString::fromStdString(clip.string()));
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    ASSERT_EQ(main_->TrackBar1->Max(), 2);

    // Second 1 is frame 30. Three single steps and one step of ten reach frame 43, shown as +13f.
    main_->TrackBar1->SetPosition(1);
    for (int i = 0; i < 3; ++i) main_->actFrameOn->trigger();
    main_->actTenFramesOn->trigger();
    main_->actSelStrart->trigger();
    EXPECT_EQ(main_->Label2->text(), QStringLiteral("Start 0:00:01 +13f"));
    EXPECT_TRUE(isFrame(Rgb24(main_->Image1->Picture()), 43));

    main_->TrackBar1->setFocus();
    // The End key puts the slider at 2, but the end mark reaches frame 80, at about 2.67 s.
    QTest::keyClick(main_->TrackBar1, Qt::Key_End);
    main_->actSelEnd->trigger();
    EXPECT_EQ(main_->TrackBar1->Position(), 2);
    EXPECT_TRUE(isFrame(Rgb24(main_->Image2->Picture()), 80));

    const fs::path out = appDir_ / "to-the-end.avi";
    main_->SaveDialog1->SetScript([&](const toolkit::TFileDialog&) { return QStringList{QString::fromStdString(out.string())}; });
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_TRUE(InformationBoxes().empty());
    // The cut runs from frame 43 to frame 80 inclusive: 80 − 43 + 1 = 38 frames. Its frame at 0
    // must be 43 and its frame at 37 / 30 s must be 80.
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "38");
    EXPECT_TRUE(isFrame(fixtures::ReferenceFrameRgb24(out, 0, 360, 270), 43));
    EXPECT_TRUE(isFrame(fixtures::ReferenceFrameRgb24(out, 37 / 30.0, 360, 270), 80));
}

// A portrait phone clip and a wide one show in their own shape, between
// black bars, in both previews; the bitmaps stay 360 x 270, 24-bit.
TEST_F(RealDetector, PreviewsShowWideAndTallPicturesInTheirShape) {
    // Expected rectangles: 180 × 320 scaled to 270 high is 151.9, so 152 wide, starting at (360 −
    // 152) / 2 = 104. 320 × 180 scaled to 360 wide is 202.5, so 203 high, starting at row 33.
    const struct {
        const char* name;
        const char* args;
        QRect picture;
    } clips[] = {
        {"window-tall.mp4", "-f lavfi -i testsrc2=s=180x320:r=25:d=3 -c:v libx264 -pix_fmt yuv420p", {104, 0, 152, 270}},
        {"window-wide.mp4", "-f lavfi -i testsrc2=s=320x180:r=25:d=3 -c:v libx264 -pix_fmt yuv420p", {0, 33, 360, 203}},
    };
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const fs::path clip = fixtures::Make(c.name, c.args);
        OpenThroughMenu(QString::fromStdString(clip.string()));
        ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        main_->TrackBar1->SetPosition(2);
        main_->actSelEnd->trigger();
        const QImage shown = main_->Image2->Picture().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), QSize(360, 270));
        EXPECT_LT(fixtures::MeanAbsDiff(Rgb24(shown), fixtures::ReferencePreviewRgb24(clip, 2, 360, 270)), 6);
        // Black just outside the picture on both sides, never inside it.
        const QRect& p = c.picture;
        // Pillarboxed pictures are checked 2 px left and right of the picture on row 135.
        // Letterboxed ones are checked 2 px above and below on column 180. The tall clip gives x =
        // 102 and x = 257.
        const QPoint outside[] = {p.left() > 0 ? QPoint(p.left() - 2, 135) : QPoint(180, p.top() - 2),
                                  p.left() > 0 ? QPoint(p.right() + 2, 135) : QPoint(180, p.bottom() + 2)};
        // The alpha byte is masked off, so only the RGB value must be zero.
        for (const QPoint& point : outside) EXPECT_EQ(shown.pixel(point) & 0xFFFFFF, 0u) << point.x() << "," << point.y();
        const QImage bitmap = PictureOf(appDir_ / "Frame2.bmp");
        EXPECT_EQ(bitmap.size(), QSize(360, 270));
        EXPECT_EQ(main_->Image1->Picture().size(), QSize(360, 270));
    }
    // In a BMP, byte 28 is the low byte of the bits-per-pixel field (14-byte file header plus 14
    // bytes into the info header).
    std::ifstream bitmap(appDir_ / "Frame1.bmp", std::ios::binary);
    char header[30] = {};
    bitmap.read(header, sizeof header);
    EXPECT_EQ(header[28], 24);  // bits per pixel
}

// Every container the open dialog's first entry promises opens with its
// length, each from a file of its own kind.
TEST_F(RealDetector, EveryContainerOfTheDialogsFirstEntryOpens) {
    // A shared 64 × 48, one-second test-pattern input that each recipe's codec and container
    // options are appended to.
    const std::string clip = "-f lavfi -i testsrc2=s=64x48:r=25:d=1 ";
    const std::map<QString, std::string> recipes = {
        {"AVI", "-c:v mpeg4"},
        {"MPG", "-c:v mpeg1video -f mpeg"},
        {"MPEG", "-c:v mpeg1video -f mpeg"},
        {"VOB", "-c:v mpeg2video -f vob"},
        {"TS", "-c:v mpeg2video -f mpegts"},
        {"MTS", "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1"},
        {"M2TS", "-c:v libx264 -f mpegts -mpegts_m2ts_mode 1"},
        {"M2T", "-c:v mpeg2video -f mpegts"},
        {"ASF", "-c:v wmv2 -f asf"},
        {"WMV", "-c:v wmv2 -f asf"},
        {"MP4", "-c:v libx264 -f mp4"},
        {"M4V", "-c:v mpeg4 -f mp4"},
        {"MOV", "-c:v mpeg4 -f mov"},
        {"3GP", "-c:v mpeg4 -f 3gp"},
        {"3G2", "-c:v mpeg4 -f 3g2"},
        {"MKV", "-c:v mpeg4 -f matroska"},
        {"WEBM", "-c:v libvpx -f webm"},
        {"FLV", "-c:v flv -f flv"},
        {"OGV", "-c:v libtheora -f ogg"},
        {"OGG", "-c:v libtheora -f ogg"},
        {"NUT", "-c:v mpeg4 -f nut"},
        {"RM", "-c:v rv20 -f rm"},
        {"RMVB", "-c:v rv20 -f rm"},
        {"MXF", "-c:v mpeg2video -f mxf"},
        {"IVF", "-c:v libvpx -f ivf"},
        {"Y4M", "-pix_fmt yuv420p -f yuv4mpegpipe"},
    };
    // The containers of sound only, each with its usual codec.
    const std::map<QString, std::string> sounds = {
        {"MP3", "-c:a libmp3lame -f mp3"}, {"M4A", "-c:a aac -f ipod"},      {"FLAC", "-c:a flac -f flac"},
        {"WAV", "-c:a pcm_s16le -f wav"},  {"OGA", "-c:a flac -f ogg"},      {"OPUS", "-c:a libopus -f opus"},
    };
    // Entry 0 of the filter string is the description and entry 1 the ';'-separated patterns.
    // mid(2) drops the "*." of each pattern.
    const QStringList entries = main_->OpenDialog1->Filter().split(u'|');
    ASSERT_GE(entries.size(), 2);
    ASSERT_EQ(entries[0], QStringLiteral("All supportet files"));
    for (const QString& pattern : entries[1].split(u';')) {
        const QString extension = pattern.mid(2);
        SCOPED_TRACE(extension.toStdString());
        std::string args;
        // DV needs its own frame size and pixel format. Any other extension found in neither table
        // fails the test and the loop moves on.
        if (extension == QStringLiteral("DV"))
            args = "-f lavfi -i testsrc2=s=720x576:r=25:d=1 -pix_fmt yuv420p -c:v dvvideo -f dv";
        else if (const auto recipe = recipes.find(extension); recipe != recipes.end())
            args = clip + recipe->second;
        else if (const auto sound = sounds.find(extension); sound != sounds.end())
            args = "-f lavfi -i sine=r=48000:d=1 " + sound->second;
        else {
            ADD_FAILURE() << "no fixture for this container";
            continue;
        }
        const fs::path file = fixtures::Make("container." + extension.toLower().toStdString(), args);
        // Cleared for each container, so a failure names the container that caused it.
        ErrorBoxes().clear();
        OpenThroughMenu(QString::fromStdString(file.string()));
        EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        // The slider runs to the end of the file's pictures, or of its sound.
        EXPECT_GT(main_->TrackBar1->EndTime(), 0.5);
        EXPECT_LT(main_->TrackBar1->EndTime(), 1.5);
        main_->Close1->trigger();
    }
}

TEST_F(RealDetector, AnEmptyFileIsReportedOnceWithItsPath) {
    const fs::path empty = appDir_ / "empty.avi";
    // The temporary stream creates a zero-byte file and closes it at once.
    std::ofstream{empty};
    OpenThroughMenu(QString::fromStdString(empty.string()));
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes()[0].text.contains(QString::fromStdString(empty.string()))) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
}

} // namespace
