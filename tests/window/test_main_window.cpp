// The main window as laid out, its idle look at start-up, and the F5/F6
// shortcuts.

#include "WindowTest.h"

#include "Picture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace fs = std::filesystem;

namespace {

class MainWindow : public WindowTest {
protected:
    // Keyboard tests need the window shown and active, or key clicks and QApplication::focusWidget
    // would not reach the slider; the ASSERT only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void ShowActive() {
        main_->show();
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    }
};

TEST_F(MainWindow, ControlsHaveTheirNamesPositionsAndSizes) {
    CreateWindows();
    const struct {
        const char* name;
        QRect geometry;
    } controls[] = {{"Image1", {20, 40, 360, 270}},    {"Image2", {412, 40, 360, 270}},
                    {"Label1", {222, 344, 348, 13}},   {"TrackBar1", {20, 360, 755, 41}},
                    {"BitBtn1", {358, 440, 75, 25}},   {"ProgressBar1", {24, 480, 745, 16}}};
    // Each control is found by its object name under the central widget; a missing or renamed
    // control fails on the ASSERT with its name instead of dereferencing null.
    for (const auto& control : controls) {
        const auto* widget = main_->centralWidget()->findChild<QWidget*>(control.name);
        ASSERT_NE(widget, nullptr) << control.name;
        EXPECT_EQ(widget->geometry(), control.geometry) << control.name;
    }
    // 792x504 is the client area only; the menu bar lies outside the central widget, which is why
    // the next test adds its height to the window's.
    EXPECT_EQ(main_->centralWidget()->size(), QSize(792, 504));
}

TEST_F(MainWindow, IsAFixedSizeCentredWindowWithOnlyACloseBox) {
    CreateWindows();
    main_->show();
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    // Equal minimum and maximum sizes are how a fixed-size window shows up in Qt.
    EXPECT_EQ(main_->minimumSize(), main_->maximumSize());
    EXPECT_EQ(main_->size().height(), 504 + main_->menuBar()->height());
    const Qt::WindowFlags flags = main_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Centred before the window manager adds its frame, so within a frame's width.
    const QPoint offCentre = main_->frameGeometry().center() - main_->screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4);
}

TEST_F(MainWindow, StartsIdleWithThePlaceholderInBothPreviews) {
    CreateWindows();
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(main_->AppDir, QString::fromStdString(appDir_.string()) + QLatin1Char('/'));
    const QImage placeholder = PictureOf(appDir_ / "noframe.jpg");
    EXPECT_EQ(placeholder.size(), QSize(360, 270));
    // Both previews are converted to RGB888 before comparing, since QImage equality also takes the
    // format into account.
    EXPECT_EQ(main_->Image1->Picture().convertToFormat(QImage::Format_RGB888), placeholder);
    EXPECT_EQ(main_->Image2->Picture().convertToFormat(QImage::Format_RGB888), placeholder);

    const toolkit::TTrackBar& slider = *main_->TrackBar1;
    EXPECT_EQ(slider.Min(), 0);
    // Before any file the slider spans 0 to 10; opening a file sets Max to its whole seconds, as
    // 12.5 s gives 12 in the drop test.
    EXPECT_EQ(slider.Max(), 10);
    EXPECT_EQ(slider.Position(), 0);
    EXPECT_EQ(slider.SelStart(), 0);
    EXPECT_EQ(slider.SelEnd(), 0);
    EXPECT_FALSE(slider.SelectionShown());
    EXPECT_EQ(slider.tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider.tickInterval(), 1);

    const toolkit::TProgressBar& progress = *main_->ProgressBar1;
    // isVisibleTo(main_) checks the bar's own hidden state relative to the window, so it holds
    // although the window is never shown here.
    EXPECT_FALSE(progress.isVisibleTo(main_.get()));
    EXPECT_EQ(progress.Min(), 0);
    EXPECT_EQ(progress.Max(), 1000);
    EXPECT_EQ(progress.Step(), 10);

    EXPECT_EQ(main_->Label1->text(), QStringLiteral("Press F5 to mark the starting position and F6 to mark the end"));
    EXPECT_TRUE(main_->Label1->font().bold());
    EXPECT_EQ(main_->BitBtn1->text(), QStringLiteral("Cut"));
    // A null icon would report an empty size, so getting 16x16 back proves the button has an
    // image.
    EXPECT_EQ(main_->BitBtn1->icon().actualSize(QSize(16, 16)), QSize(16, 16));
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_TRUE(main_->MediaFile.isEmpty());
    EXPECT_EQ(main_->VideoLength, 0.0);
}

TEST_F(MainWindow, StartingWithoutThePlaceholderShowsOneErrorAndEmptyPreviews) {
    CreateWindows(/*withPlaceholder=*/false);
    // Without noframe.jpg exactly one box appears, captioned with the application title and naming
    // the full path.
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes()[0].caption, toolkit::Application().Title);
    EXPECT_EQ(ErrorBoxes()[0].text,
              QStringLiteral("Cannot open file %1/noframe.jpg.").arg(QString::fromStdString(appDir_.string())));
    EXPECT_TRUE(main_->Image1->Picture().isNull());
    EXPECT_TRUE(main_->Image2->Picture().isNull());
    EXPECT_EQ(main_->AppDir, QString::fromStdString(appDir_.string()) + QLatin1Char('/'));

    // The window works normally: a file opens and shows its first frame.
    detector_->streams = {{media::MEDIATYPE_Video, 5.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    // The count stays at one, so opening a file adds no box, and Image2 takes frame 0's colour
    // from the fake detector.
    EXPECT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(main_->Image2->Picture().pixel(0, 0), fakes::FrameColour(0));
}

TEST_F(MainWindow, MenuHasItsAcceleratorsImagesAndOrder) {
    CreateWindows();
    const QList<QAction*> menus = main_->menuBar()->actions();
    // The Marks menu stands between the two, beside them.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Marks"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Help"));

    const struct {
        QAction* action;
        const char* name;
        const char* caption;
        bool image;
    } items[] = {{main_->Open1, "Open1", "&Open", true},
                 {main_->Close1, "Close1", "&Close", true},
                 {main_->N1, "N1", "", false},
                 {main_->Exit1, "Exit1", "E&xit", false}};
    const QList<QAction*> file = main_->File1->actions();
    ASSERT_EQ(file.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(file[i], items[i].action);
        EXPECT_EQ(file[i]->objectName(), QLatin1String(items[i].name));
        EXPECT_EQ(file[i]->text(), QLatin1String(items[i].caption));
        EXPECT_EQ(!file[i]->icon().isNull(), items[i].image) << items[i].name;
    }
    EXPECT_TRUE(main_->N1->isSeparator());
    EXPECT_EQ(main_->Help1->actions(), QList<QAction*>{main_->About1});
    EXPECT_EQ(main_->About1->text(), QStringLiteral("&About"));
    ASSERT_EQ(main_->ImageList1.size(), 2);
    // Equal cache keys show the menu icons share the image list's own entries rather than being
    // merely alike.
    EXPECT_EQ(main_->Open1->icon().cacheKey(), main_->ImageList1[0].cacheKey());
    EXPECT_EQ(main_->Close1->icon().cacheKey(), main_->ImageList1[1].cacheKey());
}

TEST_F(MainWindow, TheSliderTakesTheFocusAndIsFirstInTabOrder) {
    CreateWindows();
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    // The slider holds the focus at start, so Right moves it by one and Tab leads on to the Cut
    // button.
    EXPECT_EQ(QApplication::focusWidget(), main_->TrackBar1);
    QTest::keyClick(main_->TrackBar1, Qt::Key_Right);
    EXPECT_EQ(main_->TrackBar1->Position(), 1);
    EXPECT_EQ(main_->TrackBar1->nextInFocusChain(), main_->BitBtn1);
}

TEST_F(MainWindow, F5AndF6FireWhicheverControlHasTheFocusForTheBareKeysOnly) {
    CreateWindows();
    // A 60-second video gives the slider room for the positions 20 and 30 used below.
    detector_->streams = {{media::MEDIATYPE_Video, 60.0}};
    OpenThroughMenu(QStringLiteral("/clips/a.avi"));
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    toolkit::TTrackBar& slider = *main_->TrackBar1;

    const Qt::KeyboardModifier modifiers[] = {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier};
    slider.SetPosition(30);
    // Each modified press of F6 then F5 at position 30 must leave both marks at 0; streaming the
    // modifier names the one that failed.
    for (const Qt::KeyboardModifier modifier : modifiers) {
        QTest::keyClick(&slider, Qt::Key_F6, modifier);
        QTest::keyClick(&slider, Qt::Key_F5, modifier);
        EXPECT_EQ(slider.SelStart(), 0) << modifier;
        EXPECT_EQ(slider.SelEnd(), 0) << modifier;
    }

    QTest::keyClick(&slider, Qt::Key_F6);
    EXPECT_EQ(slider.SelEnd(), 30);
    slider.SetPosition(20);
    main_->BitBtn1->setFocus();
    // F5 pressed while the Cut button has the focus still marks the start at the slider's 20,
    // leaving the end at 30.
    QTest::keyClick(main_->BitBtn1, Qt::Key_F5);
    EXPECT_EQ(slider.SelStart(), 20);
    EXPECT_EQ(slider.SelEnd(), 30);
}

TEST_F(MainWindow, ExitClosesTheWindow) {
    CreateWindows();
    main_->show();
    // Triggering Exit hides the window at once, without any event loop running.
    main_->Exit1->trigger();
    EXPECT_FALSE(main_->isVisible());
}

} // namespace
