// The widget layer: the application's title and error-box rules, picture
// loading, the slider, the progress bar and the file dialogs.

#include "WindowTest.h"

#include "Dialogs.h"
#include "Image.h"
#include "Picture.h"
#include "ProgressBar.h"
#include "TrackBar.h"

#include "Fixtures.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <fstream>

#include <jerror.h>

namespace fs = std::filesystem;

namespace {

// Each case pairs an executable path with the title expected. "/opt/velmora" shows that the first
// letter keeps its own case, and "/opt/.hidden" shows that a name starting with a full stop yields
// an empty title.
TEST(ApplicationTitle, IsTheFileNameUpToItsFirstFullStopCapitalisedOnce) {
    const struct {
        const char* exe;
        const char* title;
    } cases[] = {{"/usr/lib/velmora/Velmora", "Velmora"}, {"C:/Tools/VELMORA.EXE", "Velmora"},
                 {"/opt/velmora", "velmora"},             {"/opt/my.cut.tool", "my"},
                 {"/opt/mIxEd", "mixed"},                 {"/opt/.hidden", ""}};
    // The path is streamed after a failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(toolkit::TitleFromExeName(QString::fromUtf8(c.exe)), QString::fromUtf8(c.title)) << c.exe;
}

// The cases sit on either side of the full stop's code. '!', ')', ',', '-' and space lie below it
// and are left alone; '?', '/', '0', a letter and the non-ASCII 'ü' lie above it and get a full
// stop. "Done." ends in the full stop itself, which is not above it.
TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {{"", ""},
                 {"Disk full", "Disk full."},
                 {"Done.", "Done."},
                 {"Why?", "Why?."},
                 {"Stop!", "Stop!"},
                 {"(x)", "(x)"},
                 {"a,", "a,"},
                 {"ends in -", "ends in -"},
                 {"/tmp/", "/tmp/."},
                 {"code 0", "code 0."},
                 {"trailing ", "trailing "},
                 {"f\xc3\xbcr", "f\xc3\xbcr."}};
    for (const auto& c : cases)
        EXPECT_EQ(toolkit::ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// Fixture that copies a known JPEG into appDir_, so each test loads its pictures from there.
class PictureLoading : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        good_ = appDir_ / "good.jpg";
        // The source picture lies beside the test executable. By default copy_file throws if
        // good.jpg already exists, so appDir_ must start without it.
        fs::copy_file(fs::path(QCoreApplication::applicationDirPath().toStdString()) / "noframe.jpg", good_);
    }
    fs::path Write(const char* name, const std::string& bytes) {
        const fs::path file = appDir_ / name;
        // Binary mode keeps the bytes exactly as given, so the empty and damaged files hold just
        // the content in the table.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // Converts a path for the toolkit's QString-based calls.
    static QString Q(const fs::path& file) { return QString::fromStdString(file.string()); }
    fs::path good_;
};

// Extension matching is checked in both letter cases: the same bytes named ".JPEG" must load
// identically, and a BMP written by Qt must load too.
TEST_F(PictureLoading, LoadsJpegAndBitmapByExtensionInAnyCase) {
    const QImage reference = toolkit::LoadPicture(Q(good_));
    // 360 by 270 is the fixture picture's size; the later comparisons depend on it having loaded.
    ASSERT_EQ(reference.size(), QSize(360, 270));
    const fs::path upper = appDir_ / "GOOD.JPEG";
    fs::copy_file(good_, upper);
    EXPECT_EQ(toolkit::LoadPicture(Q(upper)), reference);

    ASSERT_TRUE(reference.save(Q(appDir_ / "copy.BMP"), "BMP"));
    // The bitmap can come back in another pixel format, and QImage equality takes the format into
    // account, so it is converted before comparing.
    EXPECT_EQ(toolkit::LoadPicture(Q(appDir_ / "copy.BMP")).convertToFormat(reference.format()), reference);
}

// Each bad file must throw EPictureError with a message beginning with the expected text, and must
// leave the previously loaded picture untouched.
TEST_F(PictureLoading, AFailedLoadKeepsThePreviousPictureAndSaysWhy) {
    std::string truncated;
    {
        std::ifstream in(good_, std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Four bytes keep only the start of a valid JPEG, so the decoder fails somewhere later. That
    // case matches just the "JPEG error #" prefix, leaving the number open.
    truncated.resize(4);
    const struct {
        fs::path file;
        QString text;
    } cases[] = {
        {appDir_ / "missing.bmp", QStringLiteral("Cannot open file %1").arg(Q(appDir_ / "missing.bmp"))},
        {appDir_ / "missing.jpg", QStringLiteral("Cannot open file %1").arg(Q(appDir_ / "missing.jpg"))},
        {Write("damaged.bmp", "BM not really a bitmap"), QStringLiteral("Bitmap image is not valid")},
        {Write("empty.bmp", ""), QStringLiteral("Bitmap image is not valid")},
        {Write("damaged.jpg", "not a JPEG at all"), QStringLiteral("JPEG error #%1").arg(JERR_NO_SOI)},
        {Write("empty.jpg", ""), QStringLiteral("JPEG error #%1").arg(JERR_INPUT_EMPTY)},
        {Write("cut.jpg", truncated), QStringLiteral("JPEG error #")},
    };
    toolkit::TImage image;
    // A good picture is loaded first so each failure can be checked against it.
    image.LoadFromFile(Q(good_));
    const QImage before = image.Picture();
    for (const auto& c : cases) {
        try {
            image.LoadFromFile(Q(c.file));
            // Reaching here means a bad file loaded without throwing.
            ADD_FAILURE() << c.file << " loaded";
        } catch (const toolkit::EPictureError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.text)) << e.what();
        }
        // Checked whether or not the load threw.
        EXPECT_EQ(image.Picture(), before) << c.file;
    }
}

// Every case starts from 100 on a 0 to 600 range. Arrows step by 1 and pages by 2 whatever Shift
// or the keypad flag say. With Ctrl, arrows step by 10 and pages by 60, so PageUp gives 100 - 60 =
// 40. Home and End always go to the ends.
TEST(TrackBar, KeysMoveAsOnTheDesktopSliderAlsoWithShiftAndFurtherWithCtrl) {
    const struct {
        Qt::Key key;
        int position;
        int withCtrl;
    } cases[] = {{Qt::Key_Right, 101, 110},   {Qt::Key_Down, 101, 110}, {Qt::Key_Left, 99, 90}, {Qt::Key_Up, 99, 90},
                 {Qt::Key_PageDown, 102, 160}, {Qt::Key_PageUp, 98, 40}, {Qt::Key_Home, 0, 0},  {Qt::Key_End, 600, 600}};
    const struct {
        Qt::KeyboardModifiers modifiers;
        bool ctrl;
    } modifiers[] = {{Qt::NoModifier, false},
                     {Qt::ShiftModifier, false},
                     {Qt::KeypadModifier, false},
                     {Qt::ControlModifier, true},
                     {Qt::ShiftModifier | Qt::ControlModifier, true},
                     {Qt::KeypadModifier | Qt::ControlModifier, true}};
    for (const auto& m : modifiers)
        for (const auto& c : cases) {
            // A fresh slider for each case, so no earlier key leaves its position behind.
            toolkit::TTrackBar slider;
            slider.SetMax(600);
            slider.SetPosition(100);
            QTest::keyClick(&slider, c.key, m.modifiers);
            EXPECT_EQ(slider.Position(), m.ctrl ? c.withCtrl : c.position) << c.key << " with " << m.modifiers.toInt();
            // With no exact time set, the exact time follows the whole position.
            EXPECT_EQ(slider.PositionTime(), slider.Position());
        }
    // Near the ends, ten seconds and a minute stop at them.
    toolkit::TTrackBar slider;
    slider.SetMax(600);
    slider.SetPosition(595);
    // 595 + 10 would pass 600, and 30 - 60 would pass 0; both moves stop at the end.
    QTest::keyClick(&slider, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(slider.Position(), 600);
    slider.SetPosition(30);
    QTest::keyClick(&slider, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(slider.Position(), 0);
}

// The exact time lies in the handle's unit; moving the handle makes it
// whole again, and End goes to the true end past the last whole unit.
TEST(TrackBar, HoldsAnExactPositionWithinTheHandlesUnit) {
    toolkit::TTrackBar slider;
    // The range is 12 whole units, but the true end, 12.7, lies inside the last unit.
    slider.SetMax(12);
    slider.SetEndTime(12.7);
    // 3.25 lies in unit 3: the handle shows 3, while the exact time keeps the fraction.
    slider.SetPositionTime(3.25);
    EXPECT_EQ(slider.Position(), 3);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 3.25);
    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_EQ(slider.Position(), 12);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 12.7);
    // Home from 0.4, which lies in unit 0, must still give exactly 0.
    slider.SetPositionTime(0.4);
    QTest::keyClick(&slider, Qt::Key_Home);
    EXPECT_EQ(slider.PositionTime(), 0.0);
    // A time past the end is clamped to the true end, 12.7, not to the maximum, 12.
    slider.SetPositionTime(99);
    EXPECT_DOUBLE_EQ(slider.PositionTime(), 12.7);
    // Setting a whole position drops the fraction.
    slider.SetPosition(5);
    EXPECT_EQ(slider.PositionTime(), 5.0);
    // An end outside the last unit is no end: a new range left it behind.
    slider.SetMax(20);
    EXPECT_EQ(slider.EndTime(), 20.0);
}

// F5 and F6 keep the start at or before the end: the other mark follows
// the one set when they would cross, and stays put otherwise.
TEST(TrackBar, AMarkSetPastTheOtherOneTakesItAlong) {
    // Each row gives the marks before, which key is pressed and at what time, and both marks
    // after. Times such as 20.52 and 30.04 check that marks keep fractional times rather than
    // whole units.
    const struct {
        const char* what;
        double start, end;  // before
        bool startMark;     // F5, else F6
        double at;
        double startAfter, endAfter;
    } rows[] = {
        {"a fresh end", 0, 0, false, 30, 0, 30},
        {"a start past the end", 10, 30, true, 40, 40, 40},
        {"an end before the start", 10, 30, false, 5, 5, 5},
        {"a start at the start", 10, 30, true, 10, 10, 30},
        {"a start within", 10, 30, true, 20.52, 20.52, 30},
        {"an end within", 10, 30, false, 10.04, 10, 10.04},
        {"a start a frame past the end", 10, 30, true, 30.04, 30.04, 30.04},
        {"an end a frame before the start", 10, 30, false, 9.96, 9.96, 9.96},
    };
    for (const auto& row : rows) {
        toolkit::TTrackBar slider;
        // Sixty units leave room for every time in the table.
        slider.SetMax(60);
        slider.SetSelStartTime(row.start);
        slider.SetSelEndTime(row.end);
        if (row.startMark)
            slider.MarkStart(row.at);
        else
            slider.MarkEnd(row.at);
        EXPECT_DOUBLE_EQ(slider.SelStartTime(), row.startAfter) << row.what;
        EXPECT_DOUBLE_EQ(slider.SelEndTime(), row.endAfter) << row.what;
    }
}

// The slider's handle as the slider itself draws it.
class DrawnSlider : public toolkit::TTrackBar {
public:
    // initStyleOption is protected, so this subclass reads the handle's rectangle exactly as the
    // widget's own style computes it.
    QRect Handle() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
};

// The handle's centre at a time is over the handle as it is drawn at the
// unit the time falls in, and at the range's ends beyond them.
TEST(TrackBar, TellsWhereTheHandleStandsAtATime) {
    DrawnSlider slider;
    // A fixed size gives the groove a definite width, so positions map to definite pixels.
    slider.resize(755, 41);
    slider.SetMax(100);
    for (const int unit : {0, 37, 100}) {
        slider.SetPosition(unit);
        // A time 0.9 past a unit still lies in that unit, so the centre must match the handle
        // drawn there.
        EXPECT_EQ(slider.HandleCentreAt(unit + 0.9), slider.Handle().center().x()) << unit;
    }
    EXPECT_LT(slider.HandleCentreAt(0), slider.HandleCentreAt(37));
    // Times outside 0 to 100 are clamped to the ends.
    EXPECT_EQ(slider.HandleCentreAt(-3), slider.HandleCentreAt(0));
    EXPECT_EQ(slider.HandleCentreAt(250), slider.HandleCentreAt(100));
}

// A click in the groove puts the handle where it is clicked, and the press
// drags it on from there; a click on the handle only takes it.
TEST(TrackBar, AClickInTheGrooveMovesTheHandleThereAndDragsOn) {
    toolkit::TTrackBar slider;
    slider.resize(755, 41);
    slider.SetMax(3600);
    // The slider is shown and exposed so mouse events reach a laid-out widget.
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    // Builds the style option by hand, since initStyleOption cannot be called from outside the
    // class, then asks the style where the handle is.
    const auto handleCentre = [&] {
        QStyleOptionSlider option;
        option.initFrom(&slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider.minimum();
        option.maximum = slider.maximum();
        option.sliderPosition = slider.sliderPosition();
        option.sliderValue = slider.value();
        return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
    };
    // Every click uses the handle's height, so it lands in the groove.
    const int y = handleCentre().y();
    std::vector<int> actions;
    // Records slider actions, showing that the drag moved the handle through QAbstractSlider's own
    // machinery.
    QObject::connect(&slider, &QAbstractSlider::actionTriggered, [&](int action) { actions.push_back(action); });

    // Three quarters of 3600 is 2700; the bounds allow for the groove's margins at either end.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(slider.width() * 3 / 4, y));
    const int clicked = slider.Position();
    EXPECT_GT(clicked, 2400);
    EXPECT_LT(clicked, 3000);
    // The button is still held, so the handle is being dragged.
    EXPECT_TRUE(slider.isSliderDown());
    QTest::mouseMove(&slider, QPoint(slider.width() / 4, y));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() / 4, y));
    // Released at a quarter of the width, about 900.
    EXPECT_LT(slider.Position(), 1200);
    EXPECT_FALSE(actions.empty());

    const int before = slider.Position();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, handleCentre());
    // Clicking on the handle itself must not make it jump; one unit of slack covers pixel
    // rounding.
    EXPECT_NEAR(slider.Position(), before, 1);
}

TEST(TrackBar, DrawsTheSelectionBandOnlyWhileAMarkIsSet) {
    toolkit::TTrackBar slider;
    slider.resize(755, 41);
    slider.SetMax(100);
    // The band is recognised by pixels in the palette's highlight colour.
    const QColor highlight = slider.palette().color(QPalette::Highlight);
    const auto bandPixels = [&] {
        const QImage shot = slider.grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixelColor(x, y) == highlight;
        return count;
    };
    // With no mark set there is no band.
    EXPECT_EQ(bandPixels(), 0);
    slider.SetSelEnd(50);
    // Start 0 to end 50 covers half the range.
    const int half = bandPixels();
    EXPECT_GT(half, 0);
    slider.SetSelStart(25);
    const int quarter = bandPixels();
    EXPECT_GT(quarter, 0);
    // 25 to 50 is narrower than 0 to 50, so fewer pixels are highlighted.
    EXPECT_LT(quarter, half);
    slider.SetSelStart(0);
    slider.SetSelEnd(0);
    // Both marks back at 0 remove the band.
    EXPECT_EQ(bandPixels(), 0);
}

// A tick per unit would be a billion ticks drawn one by one: only as many
// as fit are drawn, and the paint returns.
TEST(TrackBar, PaintsAHugeRangeWithTheTicksThatFit) {
    toolkit::TTrackBar slider;
    slider.resize(755, 41);
    slider.SetMax(1'000'000'000);
    slider.SetSelEnd(500'000'000);
    // A non-null grab shows that the paint finished.
    EXPECT_FALSE(slider.grab().isNull());
}

TEST(ProgressBar, StepsByTenAndStartsOverPastTheMaximum) {
    toolkit::TProgressBar bar;
    // A fresh bar starts at 0, so one step gives 10.
    bar.StepIt();
    EXPECT_EQ(bar.Position(), 10);
    bar.SetPosition(990);
    bar.StepIt();
    // 990 + 10 reaches 1000 and stays there; the next step would pass it and starts over at 0.
    EXPECT_EQ(bar.Position(), 1000);
    bar.StepIt();
    EXPECT_EQ(bar.Position(), 0);
}

// Three description and pattern pairs. Each entry's letters are spelled as a bracket pair of both
// cases, so the patterns match any case.
TEST(OpenDialogFilter, GivesOneEntryAPairMatchingItsPatternsInAnyLetterCase) {
    const QStringList filters = toolkit::NameFiltersAnyCase(
        QStringLiteral("All supportet files|*.AVI;*.MPG;*.MPEG;*.ASF|Video files|*.MP4;*.M2TS|All files (*)|*"));
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("All supportet files (")));
    EXPECT_TRUE(filters[1].startsWith(QStringLiteral("Video files (")));
    // The description already ends in "(*)", yet the patterns are appended again, since
    // NameFiltersAnyCase always appends them. "*" has no letters, so it stays as it is.
    EXPECT_EQ(filters[2], QStringLiteral("All files (*) (*)"));
    // The near misses show that the patterns match whole names. "clip.avi.txt" and "avi" lack the
    // pattern's ending, "clip.mpe" is neither MPG nor MPEG, and "x.m2t" is not M2TS.
    const struct {
        int entry;
        const char* name;
        bool matched;
    } cases[] = {{0, "clip.avi", true},     {0, "CLIP.AVI", true},  {0, "Clip.Mpg", true},      {0, "movie.mpeg", true},
                 {0, "talk.ASF", true},     {0, "x.aSf", true},     {0, "clip.mp4", false},     {0, "clip.avi.txt", false},
                 {0, "avi", false},         {0, "clip.mpe", false}, {1, "phone.mp4", true},     {1, "CAM.M2TS", true},
                 {1, "clip.avi", false},    {1, "x.m2t", false},    {2, "anything.txt", true}, {2, "noextension", true}};
    for (const auto& c : cases)
        EXPECT_EQ(NameFilterMatches(filters[c.entry], QString::fromLatin1(c.name)), c.matched) << c.entry << " " << c.name;
}

TEST(FileDialog, RemembersTheLastConfirmedPathAndTakesTheFirstOfSeveral) {
    // The script takes the real dialog's place, returning the chosen paths, or nullopt for Cancel.
    toolkit::TOpenDialog dialog(nullptr, QStringLiteral("All supportet files|*.AVI"));
    std::optional<QStringList> answer = QStringList{QStringLiteral("/a/one.avi"), QStringLiteral("/a/two.avi")};
    QString offered;
    dialog.SetScript([&](const toolkit::TFileDialog& shown) {
        offered = shown.FileName();
        return answer;
    });
    // Two paths were chosen, but only the first is kept.
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/a/one.avi"));

    answer = std::nullopt;
    EXPECT_FALSE(dialog.Execute());
    // The second showing was offered the name confirmed first, and Cancel kept it.
    EXPECT_EQ(offered, QStringLiteral("/a/one.avi"));
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/a/one.avi"));
}

// The save dialog adds the chosen entry's extension to a name typed without
// one, and only then; entries without an extension add nothing.
TEST(FileDialog, TheChosenSaveEntryAddsItsExtensionToANameWithoutOne) {
    // Extensions to add, one per entry: only entry 1, "B", adds "b".
    toolkit::TSaveDialog dialog(nullptr, QStringLiteral("A|*.a|B|*.b|All|*"),
                                {QString(), QStringLiteral("b"), QString()});
    // Each row picks an entry and types a name. A dot after the name's first character counts as
    // an extension, so "clip.a" and "clip." keep theirs. A dot in the folder, as in "/x.y", or a
    // leading dot, as in ".hidden", does not stop ".b" being added.
    const struct {
        int entry;
        const char* typed;
        const char* saved;
    } cases[] = {{0, "/x/clip", "/x/clip"},         {1, "/x/clip", "/x/clip.b"},     {2, "/x/clip", "/x/clip"},
                 {1, "/x/clip.a", "/x/clip.a"},     {1, "/x/clip.b", "/x/clip.b"},   {1, "/x.y/clip", "/x.y/clip.b"},
                 {1, "/x/.hidden", "/x/.hidden.b"}, {1, "/x/clip.", "/x/clip."},     {1, "clip", "clip.b"}};
    for (const auto& c : cases) {
        dialog.SetScript([&](toolkit::TFileDialog& shown) {
            shown.SetFilterIndex(c.entry);
            return QStringList{QString::fromLatin1(c.typed)};
        });
        // The script chose the entry before answering, and on success that entry is kept.
        ASSERT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName(), QString::fromLatin1(c.saved)) << c.entry << " " << c.typed;
        EXPECT_EQ(dialog.FilterIndex(), c.entry);
    }
    // Cancel keeps the entry confirmed last, whatever was chosen meanwhile.
    dialog.SetScript([](toolkit::TFileDialog& shown) -> std::optional<QStringList> {
        shown.SetFilterIndex(0);
        return std::nullopt;
    });
    EXPECT_FALSE(dialog.Execute());
    // The last row confirmed entry 1 and "clip.b", and Cancel restores both.
    EXPECT_EQ(dialog.FilterIndex(), 1);
    EXPECT_EQ(dialog.FileName(), QStringLiteral("clip.b"));
}

// Replacing an existing file is asked first, with its name, after the
// entry's extension is added; No shows the dialog again with that name,
// and a Cancel then keeps the name confirmed before.
TEST(FileDialog, TheSaveDialogAsksBeforeAFileThatExistsIsReplaced) {
    // Clears the question boxes recorded so far, so the counts below start at zero.
    QuestionBoxes().clear();
    const fs::path dir = fixtures::TempDir("save-dialog-asks");
    // clip.mp4 exists as a file, and folder.mp4 as a directory.
    std::ofstream(dir / "clip.mp4") << "an earlier cut";
    fs::create_directory(dir / "folder.mp4");
    toolkit::TSaveDialog dialog(nullptr, QStringLiteral("AVI|*.avi|MP4|*.mp4"), {QString(), QStringLiteral("mp4")});
    const QString earlier = QString::fromStdString((dir / "earlier.avi").string());
    // The name the dialog starts from, which Cancel must restore.
    dialog.SetFileName(earlier);
    const QString typed = QString::fromStdString((dir / "clip").string());
    const QString existing = typed + QStringLiteral(".mp4");
    std::vector<QString> offered;
    std::vector<std::optional<QStringList>> answers;
    // Each showing records the name offered, chooses the MP4 entry and takes the next queued
    // answer.
    dialog.SetScript([&](toolkit::TFileDialog& shown) -> std::optional<QStringList> {
        offered.push_back(shown.FileName());
        shown.SetFilterIndex(1);
        std::optional<QStringList> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });

    // No to the question. "clip" becomes "clip.mp4", which exists, so the dialog comes back
    // offering that name, and the second answer cancels.
    QuestionAnswer() = false;
    answers = {QStringList{typed}, std::nullopt};
    EXPECT_FALSE(dialog.Execute());
    ASSERT_EQ(QuestionBoxes().size(), 1u);
    EXPECT_EQ(QuestionBoxes()[0].text, QStringLiteral("clip.mp4 already exists. Replace it?"));
    // The first showing got the starting name, and the second got the name with the extension
    // added.
    EXPECT_EQ(offered, (std::vector<QString>{earlier, existing}));
    EXPECT_EQ(dialog.FileName(), earlier);

    // Yes: the existing file is accepted after one more question.
    QuestionAnswer() = true;
    answers = {QStringList{typed}};
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), existing);
    EXPECT_EQ(QuestionBoxes().size(), 2u);

    // New names, folders (which the cut refuses itself) and the open dialog
    // ask nothing.
    answers = {QStringList{QString::fromStdString((dir / "new.mp4").string())},
               QStringList{QString::fromStdString((dir / "folder.mp4").string())}};
    // A new name and a folder both return without a question, the folder because only existing
    // entries that are not directories are asked about.
    EXPECT_TRUE(dialog.Execute());
    EXPECT_TRUE(dialog.Execute());
    // The open dialog never asks, even for an existing file.
    toolkit::TOpenDialog open(nullptr, QStringLiteral("All|*"));
    open.SetScript([&](const toolkit::TFileDialog&) { return QStringList{existing}; });
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(QuestionBoxes().size(), 2u);
}

} // namespace
