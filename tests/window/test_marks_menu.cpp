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
        detector_->streams = {{media::MEDIATYPE_Video, 600.4}};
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
                                  QStringLiteral("Go to time\u2026 (Ctrl+G)"), QStringLiteral("Stop cut (Esc)")}));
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

TEST_F(MarksMenu, CtrlGMovesTheSliderToTheTimeTypedWithinItsRange) {
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;
    const struct {
        const char* typed;
        int position;
    } cases[] = {{"7:23", 443},   {"0:07:23", 443}, {"443", 443},   {" 443.9 ", 443}, {"1:02:03", 600},
                 {"99999", 600},  {"0", 0},         {"0:59.5", 59}, {"10:00", 600},   {"9:59", 599}};
    for (const auto& c : cases) {
        slider.SetPosition(300);
        AnswerTime(QString::fromLatin1(c.typed));
        QTest::keyClick(&slider, Qt::Key_G, Qt::ControlModifier);
        EXPECT_EQ(slider.Position(), c.position) << c.typed;
    }
    EXPECT_EQ(timeAsked_, int(std::size(cases)));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:09:59 / 0:10:00"));
    EXPECT_TRUE(ErrorBoxes().empty());
    // Going to a time marks nothing.
    EXPECT_EQ(slider.SelStart(), 0);
    EXPECT_EQ(slider.SelEnd(), 0);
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
