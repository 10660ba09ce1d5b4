// File > Open, File > Close and the F5/F6 marks on a scripted detector.

#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

namespace fs = std::filesystem;
using media::MEDIATYPE_Audio;
using media::MEDIATYPE_Video;

namespace {

class OpenClose : public WindowTest {
protected:
    // Base setup must run before CreateWindows, and the picture is read only after that: with no
    // file opened yet, Image1 still holds the start-up placeholder, which every later
    // ShowsPlaceholder check is measured against.
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        placeholder_ = main_->Image1->Picture();
    }

    // QImage equality compares size, format and pixels, so a preview that reloads the same
    // placeholder still matches, while any grabbed frame differs.
    bool ShowsPlaceholder(const toolkit::TImage& image) const { return image.Picture() == placeholder_; }
    // A null picture fails at once. Otherwise only the top-left pixel is compared with the fake
    // detector's colour for that second, so a preview passes for second 40 when pixel (0, 0)
    // equals FrameColour(40).
    static bool ShowsSecond(const toolkit::TImage& image, int second) {
        return !image.Picture().isNull() && image.Picture().pixel(0, 0) == fakes::FrameColour(second);
    }

    // Taken once in SetUp and never refreshed, so a test that rebuilds the windows compares
    // against the first window's placeholder.
    QImage placeholder_;
};

TEST_F(OpenClose, OpenShowsThePathAndTheFirstFrameInBothPreviews) {
    // The sound stream runs longer (96.0) than the video (95.6). The expectations below show that
    // VideoLength and the slider range come from the video stream.
    detector_->streams = {{MEDIATYPE_Video, 95.6}, {MEDIATYPE_Audio, 96.0}};
    OpenThroughMenu(QStringLiteral("/clips/holiday.avi"));

    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora - /clips/holiday.avi"));
    EXPECT_EQ(main_->MediaFile, QStringLiteral("/clips/holiday.avi"));
    EXPECT_EQ(main_->Detector, detector_);
    EXPECT_EQ(detector_->opened, std::vector<fs::path>{"/clips/holiday.avi"});
    EXPECT_DOUBLE_EQ(main_->VideoLength, 95.6);
    // 95.6 is truncated to 95, not rounded up to 96.
    EXPECT_EQ(main_->TrackBar1->Max(), 95);
    // ASSERT ends the test before grabs[0] is indexed if nothing was grabbed. A single grab at 0.0
    // into Frame1.bmp is enough to fill both previews.
    ASSERT_EQ(detector_->grabs.size(), 1u);
    EXPECT_EQ(detector_->grabs[0].first, 0.0);
    EXPECT_EQ(detector_->grabs[0].second, appDir_ / "Frame1.bmp");
    EXPECT_TRUE(ShowsSecond(*main_->Image1, 0));
    EXPECT_TRUE(ShowsSecond(*main_->Image2, 0));
}

// Each row reopens a file in the same window: 59.9 gives 59, 0.6 collapses the range to 0..0, and
// 10.0 gives 10. The minimum stays 0 every time.
TEST_F(OpenClose, SliderRangeIsTheVideoLengthTruncatedToWholeSeconds) {
    const struct {
        double length;
        int max;
    } cases[] = {{59.9, 59}, {0.6, 0}, {10.0, 10}};
    for (const auto& c : cases) {
        detector_->streams = {{MEDIATYPE_Video, c.length}};
        OpenThroughMenu(QStringLiteral("/clips/a.avi"));
        EXPECT_EQ(main_->TrackBar1->Max(), c.max) << c.length;
        EXPECT_EQ(main_->TrackBar1->Min(), 0);
    }
}

// The 60-second file gets its end mark at 50, then its start mark at 40, which leaves the position
// at 40. A 20.5-second file is then opened over it.
TEST_F(OpenClose, ASecondOpenReusesTheDetectorResetsTheMarksAndClampsThePosition) {
    detector_->streams = {{MEDIATYPE_Video, 60.0}};
    OpenThroughMenu(QStringLiteral("/clips/first.avi"));
    main_->TrackBar1->SetPosition(50);
    main_->actSelEnd->trigger();
    main_->TrackBar1->SetPosition(40);
    main_->actSelStrart->trigger();

    QString offered;
    // The script records the name the dialog offers before answering, and returns two paths. The
    // expectations below show that only the first path is opened.
    main_->OpenDialog1->SetScript([&](const toolkit::TFileDialog& dialog) {
        offered = dialog.FileName();
        return QStringList{QStringLiteral("/clips/second.mpg"), QStringLiteral("/clips/third.mpg")};
    });
    detector_->streams = {{MEDIATYPE_Video, 20.5}};
    main_->Open1->trigger();

    EXPECT_EQ(offered, QStringLiteral("/clips/first.avi"));
    // Still 1 after two opens: the second open reuses the detector built by the first.
    EXPECT_EQ(detectorsMade_, 1);
    EXPECT_EQ(main_->MediaFile, QStringLiteral("/clips/second.mpg"));
    EXPECT_EQ(main_->TrackBar1->Max(), 20);
    // The position of 40 left by the marks above exceeds the new maximum of 20, so it is clamped
    // to 20. Both marks go back to 0.
    EXPECT_EQ(main_->TrackBar1->Position(), 20);
    EXPECT_EQ(main_->TrackBar1->SelStart(), 0);
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
}

// A file with sound only sets the range from its sound, whatever was open
// before (the video length is still the last video's), and its previews
// say it has no pictures; the next video's previews say nothing of it.
TEST_F(OpenClose, AFileWithSoundOnlySetsTheRangeFromItsSoundAndSaysItHasNoPictures) {
    // The first file's frame, still in Frame1.bmp, must not pass for this one's.
    detector_->streams = {{MEDIATYPE_Video, 3600.0}};
    OpenThroughMenu(QStringLiteral("/clips/video.avi"));
    ASSERT_TRUE(fs::exists(appDir_ / "Frame1.bmp"));
    // Second 3000 lies past the song's 180 seconds, so the later Position of 180 shows the clamp.
    main_->TrackBar1->SetPosition(3000);

    // Two sound streams, 180.4 and 95.0. The maximum of 180 is 180.4 truncated, not 95.
    detector_->streams = {{MEDIATYPE_Audio, 180.4}, {MEDIATYPE_Audio, 95.0}};
    OpenThroughMenu(QStringLiteral("/clips/song.mp3"));
    EXPECT_DOUBLE_EQ(main_->VideoLength, 3600.0);
    EXPECT_EQ(main_->TrackBar1->Max(), 180);
    EXPECT_EQ(main_->TrackBar1->Position(), 180);
    // Both previews keep the placeholder picture and carry the same caption.
    for (const toolkit::TImage* preview : {main_->Image1, main_->Image2}) {
        EXPECT_TRUE(ShowsPlaceholder(*preview));
        EXPECT_EQ(preview->Caption(), QStringLiteral("This file has no pictures, only sound"));
    }
    // Marks refresh the previews, which keep saying so.
    main_->actSelEnd->trigger();
    // Only a non-empty caption is checked after the F6 mark, not its exact words.
    EXPECT_FALSE(main_->Image2->Caption().isEmpty());
    EXPECT_TRUE(ErrorBoxes().empty());

    // Opening a video clears both captions again.
    detector_->streams = {{MEDIATYPE_Video, 30.0}};
    OpenThroughMenu(QStringLiteral("/clips/next.avi"));
    EXPECT_EQ(main_->TrackBar1->Max(), 30);
    EXPECT_TRUE(main_->Image1->Caption().isEmpty());
    EXPECT_TRUE(main_->Image2->Caption().isEmpty());

    // Close after a sound-only file also clears the caption.
    detector_->streams = {{MEDIATYPE_Audio, 20.0}};
    OpenThroughMenu(QStringLiteral("/clips/short.wav"));
    main_->Close1->trigger();
    EXPECT_TRUE(main_->Image1->Caption().isEmpty());
}

// With no earlier video, VideoLength stays 0.0, yet the range still comes from the 200-second
// sound and the detector is kept.
TEST_F(OpenClose, AFileWithSoundOnlyOpenedFirstRunsOverItsSound) {
    detector_->streams = {{MEDIATYPE_Audio, 200.0}};
    OpenThroughMenu(QStringLiteral("/clips/song.mp3"));
    EXPECT_EQ(main_->VideoLength, 0.0);
    EXPECT_EQ(main_->TrackBar1->Max(), 200);
    EXPECT_NE(main_->Detector, nullptr);
}

TEST_F(OpenClose, CancellingTheDialogChangesNothing) {
    detector_->streams = {{MEDIATYPE_Video, 30.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    // A script returning std::nullopt acts as a cancelled dialog.
    main_->OpenDialog1->SetScript([](const toolkit::TFileDialog&) { return std::nullopt; });
    main_->Open1->trigger();
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora - /clips/a.avi"));
    EXPECT_EQ(main_->MediaFile, QStringLiteral("/clips/a.avi"));
    // The dialog keeps the last opened path as its file name, so the next Open offers it again.
    EXPECT_EQ(main_->OpenDialog1->FileName(), QStringLiteral("/clips/a.avi"));
    EXPECT_EQ(detector_->opened.size(), 1u);
}

// This uses the real QFileDialog. A 10 ms timer finds it as the active modal widget, reads its
// filters and type combo, then rejects it, so trigger() can return.
TEST_F(OpenClose, TheOpenDialogStartsOnItsFirstEntryAndOffersEveryContainerThenAllFiles) {
    // The real dialog, read and cancelled as soon as it is up.
    QStringList filters, shown;
    int selected = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog is up do nothing.
        if (!dialog) return;
        filters = dialog->nameFilters();
        // If no combo is found by that object name, shown stays empty and selected stays -1, and
        // the expectations below fail.
        if (const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
            selected = types->currentIndex();
        }
        dialog->reject();
    });
    poll.start(10);
    // The timer's reads happen while trigger() is still running the dialog, which is why they
    // cannot simply follow the call.
    main_->Open1->trigger();
    poll.stop();

    // The first entry keeps its words and lists every container, as they
    // say; the second lets anything be tried.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("All supportet files"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(selected, 0);
    ASSERT_EQ(filters.size(), 2);
    // The names mix upper and lower case, so the first filter has to accept each extension in
    // either case.
    for (const char* name : {"a.avi", "b.MPG", "c.mpeg", "h.asf", "d.VOB", "e.ts", "f.MTS", "g.m2ts", "i.WMV", "j.mp4",
                             "k.M4V", "l.mov", "m.3gp", "n.MKV", "o.webm", "p.flv", "q.ogv", "r.Ogg", "s.mp3", "t.M4A",
                             "u.flac", "v.WAV", "w.oga", "x.opus"})
        EXPECT_TRUE(NameFilterMatches(filters[0], QString::fromLatin1(name))) << name;
    EXPECT_FALSE(NameFilterMatches(filters[0], QStringLiteral("notes.txt")));
    EXPECT_TRUE(NameFilterMatches(filters[1], QStringLiteral("notes.txt")));
    // Nothing was opened, so the title keeps no path.
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
}

TEST_F(OpenClose, CtrlOOpensAFileAsFileOpenDoes) {
    main_->show();
    main_->activateWindow();
    // Key shortcuts reach the window only once it is active, so the test stops here if activation
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    detector_->streams = {{MEDIATYPE_Video, 30.0}};
    main_->OpenDialog1->SetScript([](const toolkit::TFileDialog&) { return QStringList{QStringLiteral("/clips/a.avi")}; });
    // Ctrl+O is sent to the slider, yet it still opens the file, and focus comes back to the
    // slider afterwards.
    QTest::keyClick(main_->TrackBar1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(main_->MediaFile, QStringLiteral("/clips/a.avi"));
    EXPECT_EQ(main_->focusWidget(), main_->TrackBar1);
}

TEST_F(OpenClose, CancellingTheFirstOpenCreatesNoDetector) {
    main_->OpenDialog1->SetScript([](const toolkit::TFileDialog&) { return std::nullopt; });
    main_->Open1->trigger();
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    // A cancelled first Open never calls the factory.
    EXPECT_EQ(detectorsMade_, 0);
    EXPECT_EQ(main_->Detector, nullptr);
}

TEST_F(OpenClose, AFileThatCannotBeOpenedIsReportedOnceAndLeavesTheWindowIdle) {
    detector_->streams = {{MEDIATYPE_Video, 30.0}};
    OpenThroughMenu(QStringLiteral("/clips/good.avi"));
    main_->TrackBar1->SetPosition(12);
    main_->actSelEnd->trigger();

    // The fake is made to fail on its next open. The end mark at 12 set just before must be
    // cleared by the failure.
    detector_->openError = "Cannot open /clips/bad.avi: Invalid data found when processing input";
    OpenThroughMenu(QStringLiteral("/clips/bad.avi"));
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes()[0].text,
              QStringLiteral("Cannot open /clips/bad.avi: Invalid data found when processing input."));
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_TRUE(main_->MediaFile.isEmpty());
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image1));
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image2));

    // No later call reaches the detector that failed.
    const std::size_t grabs = detector_->grabs.size();
    // Marks after the failed open add no grabs.
    main_->actSelStrart->trigger();
    main_->actSelEnd->trigger();
    EXPECT_EQ(detector_->grabs.size(), grabs);

    // The next Open starts afresh with a new detector.
    detector_->openError.clear();
    OpenThroughMenu(QStringLiteral("/clips/good.avi"));
    // A count of 2 means the failed detector was dropped and the factory built a new one. The box
    // count stays 1, so the good open reports nothing.
    EXPECT_EQ(detectorsMade_, 2);
    EXPECT_EQ(main_->Detector, detector_);
    EXPECT_EQ(ErrorBoxes().size(), 1u);
}

TEST_F(OpenClose, ADetectorThatCannotBeCreatedIsReportedAndNothingIsOpen) {
    // A factory returning an empty shared_ptr stands for a detector that cannot be created.
    main_->MediaDetFactory = [] { return std::shared_ptr<media::IMediaDet>(); };
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_TRUE(main_->MediaFile.isEmpty());
    EXPECT_EQ(main_->Detector, nullptr);
}

// Close clears the file, detector, marks and previews. It leaves the slider's maximum (45), its
// position (30) and VideoLength as they were.
TEST_F(OpenClose, CloseReturnsToTheIdleLookAndKeepsTheRange) {
    detector_->streams = {{MEDIATYPE_Video, 45.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    main_->TrackBar1->SetPosition(30);
    main_->actSelEnd->trigger();
    main_->Close1->trigger();

    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_TRUE(main_->MediaFile.isEmpty());
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_EQ(main_->TrackBar1->SelStart(), 0);
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
    EXPECT_EQ(main_->TrackBar1->Max(), 45);
    EXPECT_EQ(main_->TrackBar1->Position(), 30);
    EXPECT_DOUBLE_EQ(main_->VideoLength, 45.0);
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image1));
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image2));

    // After Close, marks neither grab frames nor move SelEnd.
    const std::size_t grabs = detector_->grabs.size();
    main_->actSelStrart->trigger();
    main_->actSelEnd->trigger();
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
    EXPECT_EQ(detector_->grabs.size(), grabs);
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image2));
}

TEST_F(OpenClose, CloseWithoutThePlaceholderStillLetsTheFileGo) {
    detector_->streams = {{MEDIATYPE_Video, 45.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    // With noframe.jpg removed while a file is open, Close reports one error but still drops the
    // detector and the file name.
    fs::remove(appDir_ / "noframe.jpg");
    main_->Close1->trigger();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_TRUE(main_->MediaFile.isEmpty());
}

// The missing placeholder was reported at start-up; a file that then
// fails to open is reported for its own reason.
TEST_F(OpenClose, AFailedOpenWithoutThePlaceholderReportsTheFilesError) {
    // Both windows are destroyed before the file is removed, then rebuilt without it. The start-up
    // report is the one box asserted next.
    main_.reset();
    about_.reset();
    fs::remove(appDir_ / "noframe.jpg");
    CreateWindows(false);
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    detector_->openError = "Cannot open /clips/bad.avi: Invalid data found when processing input";
    OpenThroughMenu(QStringLiteral("/clips/bad.avi"));
    // The second box carries the file's own message, not another one about the placeholder.
    ASSERT_EQ(ErrorBoxes().size(), 2u);
    EXPECT_EQ(ErrorBoxes()[1].text,
              QStringLiteral("Cannot open /clips/bad.avi: Invalid data found when processing input."));
    EXPECT_EQ(main_->Detector, nullptr);
}

// No file is open, so the marks change nothing, grab nothing and raise no error.
TEST_F(OpenClose, MarksAtStartUpDoNothing) {
    main_->TrackBar1->SetPosition(5);
    main_->actSelStrart->trigger();
    main_->actSelEnd->trigger();
    EXPECT_EQ(main_->TrackBar1->SelStart(), 0);
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image1));
    EXPECT_TRUE(ErrorBoxes().empty());
}

// One row of the mark table: the marks and slider position before the key, which key is pressed,
// and the marks expected after it.
struct MarkCase {
    const char* name;
    int selStart, selEnd, position;
    bool start; // F5, else F6
    int expectedStart, expectedEnd;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

// Reuses OpenClose's setup and draws its rows from the table below.
class Marks : public OpenClose, public ::testing::WithParamInterface<MarkCase> {};

// Whichever mark moves, both previews are grabbed again, the start into Frame1.bmp and then the
// end into Frame2.bmp, in that order.
TEST_P(Marks, KeepStartAtOrBeforeEndAndRefreshBothPreviews) {
    const MarkCase& c = GetParam();
    detector_->streams = {{MEDIATYPE_Video, 60.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    main_->TrackBar1->SetSelStart(c.selStart);
    main_->TrackBar1->SetSelEnd(c.selEnd);
    main_->TrackBar1->SetPosition(c.position);
    // Cleared so that the check of two grabs counts only the grabs of this mark.
    detector_->grabs.clear();

    (c.start ? main_->actSelStrart : main_->actSelEnd)->trigger();

    EXPECT_EQ(main_->TrackBar1->SelStart(), c.expectedStart);
    EXPECT_EQ(main_->TrackBar1->SelEnd(), c.expectedEnd);
    ASSERT_EQ(detector_->grabs.size(), 2u);
    EXPECT_EQ(detector_->grabs[0], std::make_pair(double(c.expectedStart), appDir_ / "Frame1.bmp"));
    EXPECT_EQ(detector_->grabs[1], std::make_pair(double(c.expectedEnd), appDir_ / "Frame2.bmp"));
    EXPECT_TRUE(ShowsSecond(*main_->Image1, c.expectedStart));
    EXPECT_TRUE(ShowsSecond(*main_->Image2, c.expectedEnd));
    EXPECT_TRUE(ErrorBoxes().empty());
}

// Examples: start 10, end 30, position 40, F5 moves both marks to 40. The same marks with position
// 5 and F6 move both to 5. F5 at 10 changes nothing yet still grabs twice. The lambda names each
// instance after its row.
INSTANTIATE_TEST_SUITE_P(Table, Marks,
                         ::testing::Values(MarkCase{"FreshFileEnd", 0, 0, 30, false, 0, 30},
                                           MarkCase{"StartPastEndMovesEnd", 10, 30, 40, true, 40, 40},
                                           MarkCase{"EndBeforeStartMovesStart", 10, 30, 5, false, 5, 5},
                                           MarkCase{"SameStartAgain", 10, 30, 10, true, 10, 30},
                                           MarkCase{"EndAtMaximum", 0, 0, 60, false, 0, 60}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(OpenClose, AMarkWithoutAFrameShowsThePlaceholderInThatPreview) {
    detector_->streams = {{MEDIATYPE_Video, 60.0}};
    // With lastFrame at 50, a mark at 40 gets a frame but a mark at 55 does not. Image2 then shows
    // the placeholder while Image1 keeps second 0.
    detector_->lastFrame = 50;
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    main_->TrackBar1->SetPosition(40);
    main_->actSelEnd->trigger();
    ASSERT_TRUE(ShowsSecond(*main_->Image2, 40));

    main_->TrackBar1->SetPosition(55);
    main_->actSelEnd->trigger();
    EXPECT_TRUE(ShowsSecond(*main_->Image1, 0));
    EXPECT_TRUE(ShowsPlaceholder(*main_->Image2));
}

} // namespace
