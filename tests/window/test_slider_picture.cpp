// The picture under the slider: the frame at the slider's second while it
// moves, grabbed away from the window's thread, gone when the slider rests
// or a mark is set.

#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cmath>

namespace {

class SliderPicture : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        detector_->looks = looks_;
        detector_->streams = {{media::MEDIATYPE_Video, 60.0, 25}};
        OpenThroughMenu(QStringLiteral("/clips/a.mp4"));
        ASSERT_TRUE(ErrorBoxes().empty());
        main_->show();
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
        grabsAfterOpen_ = detector_->grabs.size();
    }

    // The colour in the middle of the picture part (above the time).
    QRgb PictureColour() const {
        const QImage shown = main_->Image3->pixmap().toImage();
        return shown.isNull() ? 0 : shown.pixel(shown.width() / 2, shown.height() / 3);
    }

    void Press(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(main_->TrackBar1, key);
    }

    std::shared_ptr<fakes::FakeLooks> looks_ = std::make_shared<fakes::FakeLooks>();
    std::size_t grabsAfterOpen_ = 0;
};

TEST_F(SliderPicture, ShowsTheFrameAtTheSlidersSecondAboveTheHandleThenGoesWhenItRests) {
    EXPECT_FALSE(main_->Image3->isVisible());
    Press(Qt::Key_Right, 3);
    QTRY_VERIFY(main_->Image3->isVisible());
    QTRY_COMPARE(PictureColour(), fakes::FrameColour(3));

    // Standing on the slider, inside the window, about 160 px wide.
    const QRect picture = main_->Image3->geometry();
    EXPECT_EQ(picture.bottom() + 1, main_->TrackBar1->y());
    EXPECT_TRUE(main_->centralWidget()->rect().contains(picture));
    EXPECT_EQ(picture.width(), 160);
    // Further along the slider, further right.
    const int atThree = picture.center().x();
    Press(Qt::Key_End);
    QTRY_COMPARE(PictureColour(), fakes::FrameColour(60));
    EXPECT_GT(main_->Image3->geometry().center().x(), atThree);

    QTRY_VERIFY_WITH_TIMEOUT(!main_->Image3->isVisible(), 10000);
    // The previews' bitmaps were never written for it.
    EXPECT_EQ(detector_->grabs.size(), grabsAfterOpen_);
    EXPECT_EQ(main_->TrackBar1->SelStart(), 0);
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
}

TEST_F(SliderPicture, AMarkTakesItAwayAndAPictureArrivingLaterStaysAway) {
    Press(Qt::Key_Right);
    QTRY_VERIFY(main_->Image3->isVisible());
    looks_->Hold();
    Press(Qt::Key_Right);
    QTRY_COMPARE(looks_->Asked().back(), 2.0);
    QTest::keyClick(main_->TrackBar1, Qt::Key_F5);
    EXPECT_FALSE(main_->Image3->isVisible());
    EXPECT_EQ(main_->TrackBar1->SelStart(), 2);
    looks_->LetGo();
    // The late picture of second 2 is dropped.
    QTest::qWait(200);
    EXPECT_FALSE(main_->Image3->isVisible());
}

TEST_F(SliderPicture, SecondsTheSliderHasPassedAreNeverGrabbedAndTheWindowNeverWaits) {
    looks_->Hold();
    Press(Qt::Key_Right);
    QTRY_COMPARE(looks_->Asked(), std::vector<media::REFTIME>{1});
    // The grab of second 1 hangs; the keys still move the slider at once.
    Press(Qt::Key_Right, 5);
    Press(Qt::Key_PageDown);
    EXPECT_EQ(main_->TrackBar1->Position(), 8);
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:08 / 0:01:00"));
    looks_->LetGo();
    QTRY_COMPARE(looks_->Asked(), (std::vector<media::REFTIME>{1, 8}));
    QTRY_COMPARE(PictureColour(), fakes::FrameColour(8));
}

TEST_F(SliderPicture, GoToTimeMovesItAsTheKeysDo) {
    main_->TimeQuery1->SetScript([](const toolkit::TInputQuery&) { return QStringLiteral("0:42"); });
    main_->actGoToTime->trigger();
    QTRY_COMPARE(PictureColour(), fakes::FrameColour(42));
    EXPECT_TRUE(main_->Image3->isVisible());
}

// Frame steps ask for the very frame, which stands over the handle's second.
TEST_F(SliderPicture, AFrameStepShowsThatFrame) {
    Press(Qt::Key_Right, 2);
    QTest::keyClick(main_->TrackBar1, Qt::Key_Period);
    QTRY_VERIFY(!looks_->Asked().empty() && std::abs(looks_->Asked().back() - (2 + 1 / 25.0 + 0.001)) < 1e-9);
    QTest::keyClick(main_->TrackBar1, Qt::Key_Period, Qt::ShiftModifier);
    QTRY_VERIFY(std::abs(looks_->Asked().back() - (2 + 11 / 25.0 + 0.001)) < 1e-9);
    QTRY_VERIFY(main_->Image3->isVisible());
    EXPECT_EQ(main_->TrackBar1->Position(), 2);
}

TEST_F(SliderPicture, NoneWithoutAFileOrAfterClose) {
    main_->Close1->trigger();
    Press(Qt::Key_Right, 2);
    QTest::qWait(100);
    EXPECT_FALSE(main_->Image3->isVisible());
    EXPECT_TRUE(looks_->Asked().empty());
}

} // namespace
