// The Marks menu beside the keys, Ctrl+G's go to time, and the keyboard
// focus coming back to the slider after a button or a dialog.

#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

namespace {

class MarksMenu : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        detector_->streams = {{media::MEDIATYPE_Video, 600.4, 25}};
        OpenThroughMenu(QStringLiteral("/clips/long.mp4"));
        ASSERT_TRUE(ErrorBoxes().empty());
    }

    void ShowActive() {
        main_->show();
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    }

    // The go-to-time box answers `typed` (nothing: Cancel) and counts itself.
    void AnswerTime(std::optional<QString> typed) {
        main_->TimeQuery1->SetScript([this, typed](const toolkit::TInputQuery&) {
            ++timeAsked_;
            return typed;
        });
    }

    int timeAsked_ = 0;
};

TEST_F(MarksMenu, StandsBetweenFileAndHelpNamingTheKeys) {
    QStringList menus;
    for (const QAction* action : main_->MainMenu1->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Marks"), QStringLiteral("&Help")}));

    QStringList items;
    for (const QAction* action : main_->Marks1->actions()) items << QString(action->text()).remove(u'&');
    EXPECT_EQ(items, (QStringList{QStringLiteral("Mark start (F5)"), QStringLiteral("Mark end (F6)"),
                                  QStringLiteral("Go to time\u2026 (Ctrl+G)"), QStringLiteral("Frame back (,)"),
                                  QStringLiteral("Frame on (.)"), QStringLiteral("Ten frames back (Shift+,)"),
                                  QStringLiteral("Ten frames on (Shift+.)"), QStringLiteral("Stop cut (Esc)")}));
    // The keys stay with their actions; the entries carry none of their own,
    // so that each key fires once.
    for (const QAction* action : main_->Marks1->actions()) EXPECT_TRUE(action->shortcut().isEmpty());
    EXPECT_EQ(main_->actGoToTime->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(main_->actStopCut->shortcut(), QKeySequence(Qt::Key_Escape));
    // Nothing to stop while no cut runs.
    EXPECT_FALSE(main_->Stopcut1->isEnabled());
    EXPECT_FALSE(main_->actStopCut->isEnabled());
}

TEST_F(MarksMenu, EntriesRunTheKeysHandlers) {
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    slider.SetPosition(40);
    main_->Markend1->trigger();
    slider.SetPosition(12);
    main_->Markstart1->trigger();
    EXPECT_EQ(slider.SelStart(), 12);
    EXPECT_EQ(slider.SelEnd(), 40);
    ASSERT_GE(detector_->grabs.size(), 2u);
    EXPECT_EQ(detector_->grabs.back().first, 40.0);

    AnswerTime(QStringLiteral("1:00"));
    main_->Gototime1->trigger();
    EXPECT_EQ(timeAsked_, 1);
    EXPECT_EQ(slider.Position(), 60);
}

// The position goes to the typed time exactly, within the file; the
// handle stands at the second it falls in.
TEST_F(MarksMenu, CtrlGGoesToTheTimeTypedExactlyWithinTheFile) {
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    const struct {
        const char* typed;
        double time;
    } cases[] = {{"7:23", 443},       {"0:07:23", 443}, {"443", 443},     {" 443.9 ", 443.9}, {"1:02:03", 600.4},
                 {"99999", 600.4},    {"0", 0},         {"0:59.5", 59.5}, {"10:00", 600},     {"9:59", 599}};
    for (const auto& c : cases) {
        slider.SetPosition(300);
        AnswerTime(QString::fromLatin1(c.typed));
        QTest::keyClick(&slider, Qt::Key_G, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(slider.PositionTime(), c.time) << c.typed;
        EXPECT_EQ(slider.Position(), int(c.time)) << c.typed;
    }
    EXPECT_EQ(timeAsked_, int(std::size(cases)));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:09:59 / 0:10:00 +10f"));
    EXPECT_TRUE(ErrorBoxes().empty());
    // Going to a time marks nothing; a mark there is the time itself.
    EXPECT_EQ(slider.SelStart(), 0);
    EXPECT_EQ(slider.SelEnd(), 0);
    AnswerTime(QStringLiteral("1:02.5"));
    main_->actGoToTime->trigger();
    main_->actSelEnd->trigger();
    EXPECT_DOUBLE_EQ(slider.SelEndTime(), 62.5);
    EXPECT_EQ(detector_->grabs.back().first, 62.5);
    EXPECT_EQ(main_->Label3->text(), QStringLiteral("End 0:01:02 +12f"));
}

// "," and "." step one frame of the video's grid, with Shift ten; the
// handle stays at the second the position falls in, the labels count the
// frames, and F5/F6 mark that very frame. End goes to the true end.
TEST_F(MarksMenu, FrameStepsMoveByTheVideosFramesAndTheMarksHoldThem) {
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    // A frame step lands a millisecond into its frame.
    const auto frame = [](int second, int frames) { return second + frames / 25.0 + 0.001; };
    slider.SetPosition(10);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double time;
        const char* shown;
    } steps[] = {
        {Qt::Key_Period, Qt::NoModifier, frame(10, 1), "0:00:10 +1f"},
        {Qt::Key_Period, Qt::ShiftModifier, frame(10, 11), "0:00:10 +11f"},
        {Qt::Key_Period, Qt::ShiftModifier, frame(10, 21), "0:00:10 +21f"},
        {Qt::Key_Period, Qt::NoModifier, frame(10, 22), "0:00:10 +22f"},
        {Qt::Key_Period, Qt::ShiftModifier, frame(11, 7), "0:00:11 +7f"},
        {Qt::Key_Comma, Qt::ShiftModifier, frame(10, 22), "0:00:10 +22f"},
        {Qt::Key_Comma, Qt::ShiftModifier, frame(10, 12), "0:00:10 +12f"},
        {Qt::Key_Comma, Qt::NoModifier, frame(10, 11), "0:00:10 +11f"},
    };
    for (const auto& step : steps) {
        QTest::keyClick(&slider, step.key, step.modifiers);
        EXPECT_NEAR(slider.PositionTime(), step.time, 1e-9) << step.shown;
        EXPECT_EQ(slider.Position(), int(step.time)) << step.shown;
        EXPECT_EQ(main_->Label4->text(), QString::fromLatin1(step.shown) + QStringLiteral(" / 0:10:00 +10f"));
    }
    QTest::keyClick(&slider, Qt::Key_F5);
    EXPECT_NEAR(slider.SelStartTime(), frame(10, 11), 1e-9);
    EXPECT_EQ(main_->Label2->text(), QStringLiteral("Start 0:00:10 +11f"));
    ASSERT_GE(detector_->grabs.size(), 2u);
    EXPECT_NEAR(detector_->grabs[detector_->grabs.size() - 2].first, frame(10, 11), 1e-9);

    // End is the video's end, past the last whole second; a frame back is
    // its last frame.
    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 600.4);
    EXPECT_EQ(slider.Position(), 600);
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:10:00 +10f / 0:10:00 +10f"));
    QTest::keyClick(&slider, Qt::Key_F6);
    EXPECT_DOUBLE_EQ(slider.SelEndTime(), 600.4);
    // 589.959 s: the frame a millisecond in is not counted yet.
    EXPECT_TRUE(main_->Label5->text().startsWith(QStringLiteral("Marked 0:09:49 +23f"))) << main_->Label5->text().toStdString();
    QTest::keyClick(&slider, Qt::Key_Period);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 600.4);
    QTest::keyClick(&slider, Qt::Key_Comma);
    EXPECT_NEAR(slider.PositionTime(), frame(600, 9), 1e-9);

    // The slider's own moves are whole seconds again, and so are their marks.
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(slider.PositionTime(), 599.0);
    QTest::keyClick(&slider, Qt::Key_Home);
    QTest::keyClick(&slider, Qt::Key_Comma);
    EXPECT_NEAR(slider.PositionTime(), frame(0, 0), 1e-9);
    QTest::keyClick(&slider, Qt::Key_Home);
    QTest::keyClick(&slider, Qt::Key_F5);
    EXPECT_EQ(slider.SelStartTime(), 0.0);
}

// Without pictures there are no frames: steps of 10 ms, told in hundredths.
TEST_F(MarksMenu, FrameStepsOfAFileWithSoundOnlyAreTenMilliseconds) {
    detector_->streams = {{media::MEDIATYPE_Audio, 5.0}};
    OpenThroughMenu(QStringLiteral("/clips/song.flac"));
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    QTest::keyClick(&slider, Qt::Key_Period);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 0.01);
    QTest::keyClick(&slider, Qt::Key_Period, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 0.11);
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:00.11 / 0:00:05"));
    QTest::keyClick(&slider, Qt::Key_F6);
    EXPECT_EQ(main_->Label5->text(), QStringLiteral("Marked 0:00:00.11"));
    QTest::keyClick(&slider, Qt::Key_End);
    QTest::keyClick(&slider, Qt::Key_Comma);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 4.99);
}

TEST_F(MarksMenu, ATextThatIsNoTimeOrCancelLeavesTheSliderWhereItWas) {
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    slider.SetPosition(300);
    for (const char* typed : {"", "7:6x", "-5", "1:60", "abc", "7::23"}) {
        ErrorBoxes().clear();
        AnswerTime(QString::fromLatin1(typed));
        main_->actGoToTime->trigger();
        EXPECT_EQ(slider.Position(), 300) << typed;
        ASSERT_EQ(ErrorBoxes().size(), 1u) << typed;
        EXPECT_TRUE(ErrorBoxes()[0].text.contains(QStringLiteral("is not a time"))) << typed;
    }
    ErrorBoxes().clear();
    AnswerTime(std::nullopt);
    main_->actGoToTime->trigger();
    EXPECT_EQ(slider.Position(), 300);
    EXPECT_TRUE(ErrorBoxes().empty());
}

TEST_F(MarksMenu, TheFocusComesBackToTheSliderAfterTheCutButtonAndADialog) {
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    slider.SetPosition(30);
    main_->actSelEnd->trigger();
    main_->SaveDialog1->SetScript([](const toolkit::TFileDialog&) { return std::nullopt; });
    QTest::mouseClick(main_->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), main_->TrackBar1);
    // The keys work at once: the first arrow moves the slider, End goes to
    // its end, and F5 marks where it is now.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(slider.Position(), 29);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(slider.Position(), 600);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(slider.SelStart(), 600);

    // A cut that cannot start ends in the error box, and the focus still
    // comes back.
    slider.SetPosition(600);
    main_->actSelEnd->trigger();
    QTest::mouseClick(main_->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), main_->TrackBar1);

    main_->BitBtn1->setFocus();
    AnswerTime(QStringLiteral("12"));
    QTest::keyClick(main_->BitBtn1, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(slider.Position(), 12);
    EXPECT_EQ(QApplication::focusWidget(), main_->TrackBar1);
}

} // namespace
