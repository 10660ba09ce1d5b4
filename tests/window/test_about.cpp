// The About box: its layout, and the keys that close it or not.

#include "WindowTest.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Fixture that builds the windows and shows the main window before each test, so that Help > About
// has a visible owner to open from.
class AboutBox : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        main_->show();
    }

    // Shows the box through Help > About and runs `whileShown` once it is
    // up; returns whether About1Click returned, closing it if it stays up.
    bool RunAbout(const std::function<void()>& whileShown) {
        bool running = false;
        // The zero-delay timer fires from the event loop that runs while the box is up, so this
        // lambda sees the box after trigger has shown it.
        QTimer::singleShot(0, [&] {
            running = QTest::qWaitForWindowActive(about_.get());
            EXPECT_TRUE(running);
            whileShown();
            if (about_->isVisible()) {
                stayedUp_ = true;
                // A box that ignored the keys would keep trigger from returning; rejecting it lets
                // the test go on, and stayedUp_ records that it had to.
                about_->done(QDialog::Rejected);
            }
        });
        main_->About1->trigger();
        // This is false when the box never became active, and every caller asserts on it.
        return running;
    }

    // This is only ever set to true, so a later check also fails if an earlier run in the same
    // test left the box up.
    bool stayedUp_ = false;
};

TEST_F(AboutBox, HasItsCaptionLabelsAndDefaultOkButton) {
    EXPECT_EQ(about_->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(about_->size(), QSize(416, 228));
    EXPECT_TRUE(about_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(about_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(about_->Label1->text(), QStringLiteral("Ostrivane DirectShow SDK example conversion by"));
    EXPECT_EQ(about_->Label1->pos(), QPoint(58, 40));
    EXPECT_EQ(about_->Label2->text(), QStringLiteral("Dorrin"));
    EXPECT_EQ(about_->Label2->pos(), QPoint(188, 80));
    EXPECT_TRUE(about_->Label2->font().bold());
    EXPECT_EQ(about_->BitBtn1->geometry(), QRect(166, 152, 75, 25));
    EXPECT_EQ(about_->BitBtn1->text(), QStringLiteral("OK"));
    EXPECT_FALSE(about_->BitBtn1->icon().isNull());
    EXPECT_TRUE(about_->BitBtn1->isDefault());
    // CreateWindows builds the box but leaves it hidden until Help > About shows it.
    EXPECT_FALSE(about_->isVisible());
}

TEST_F(AboutBox, EnterClosesItAndEscDoesNothing) {
    ASSERT_TRUE(RunAbout([&] {
        QTest::keyClick(about_.get(), Qt::Key_Escape);
        EXPECT_TRUE(about_->isVisible()) << "Esc closed the box";
        QTest::keyClick(about_->BitBtn1, Qt::Key_Return);
    }));
    EXPECT_FALSE(stayedUp_) << "Enter did not close the box";
    EXPECT_EQ(about_->result(), QDialog::Accepted);
}

TEST_F(AboutBox, OkAndTheCloseBoxCloseIt) {
    ASSERT_TRUE(RunAbout([&] { QTest::mouseClick(about_->BitBtn1, Qt::LeftButton); }));
    EXPECT_FALSE(stayedUp_);
    ASSERT_TRUE(RunAbout([&] { about_->close(); }));
    EXPECT_FALSE(stayedUp_);
}

TEST_F(AboutBox, TheMainWindowTakesNoInputWhileItIsUp) {
    // The 60-second video gives the slider room. Position 30 is where an F6 press could set a
    // selection end, so the later check that it is still 0 shows that neither press reached the
    // main window.
    detector_->streams = {{media::MEDIATYPE_Video, 60.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    main_->TrackBar1->SetPosition(30);
    ASSERT_TRUE(RunAbout([&] {
        EXPECT_TRUE(about_->isModal());
        QTest::keyClick(main_->TrackBar1, Qt::Key_F6);
        QTest::keyClick(about_.get(), Qt::Key_F6);
    }));
    EXPECT_EQ(main_->TrackBar1->SelEnd(), 0);
}

} // namespace
