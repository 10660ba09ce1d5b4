/*
 * Starts a QApplication, the media runtime and the toolkit application once for the whole test
 * process, routing the toolkit's error, information and question boxes into static lists instead
 * of dialogs. Before each test, SetUp empties those lists, resets the answer to Yes and makes a
 * fresh folder named after the test. CreateWindows then builds the main and about forms with the
 * executable name set inside that folder, and with a detector factory that returns the test's
 * shared fake. Tests call CreateWindows before OpenThroughMenu, since the latter drives the main
 * form's open dialog.
 */
#include "WindowTest.h"

#include "Fixtures.h"
#include "MediaRuntime.h"
#include "Picture.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextDocumentFragment>

namespace fs = std::filesystem;

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt keeps references to argc and argv, so they are members that live as long as the
        // QApplication.
        application_ = std::make_unique<QApplication>(argc_, argv_);
        // Remembered so that TearDown shuts the runtime down only when it started.
        mediaReady_ = media::MediaInitialize();
        velmora_ = std::make_unique<toolkit::TApplication>();
        velmora_->SetErrorBox([](const QString& caption, const QString& text) {
            ErrorBoxes().push_back({caption, text});
        });
        velmora_->SetInformationBox([](const QString& caption, const QString& text) {
            InformationBoxes().push_back({caption, text});
        });
        velmora_->SetQuestionBox([](const QString& caption, const QString& text) {
            QuestionBoxes().push_back({caption, text});
            return QuestionAnswer();
        });
    }
    // Objects are released in reverse order of creation, with the QApplication last.
    void TearDown() override {
        velmora_.reset();
        if (mediaReady_)
            media::MediaUninitialize();
        application_.reset();
    }

private:
    int argc_ = 1;
    char name_[12] = "window_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    bool mediaReady_ = false;
    std::unique_ptr<toolkit::TApplication> velmora_;
};

// Registered during static initialisation; gtest owns the environment and calls SetUp before the
// first test.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

std::vector<ErrorBoxShown>& ErrorBoxes() {
    // A function-local static outlives every test, so each test's SetUp clears it.
    static std::vector<ErrorBoxShown> boxes;
    return boxes;
}

bool NameFilterMatches(const QString& filter, const QString& name) {
    // "Videos (*.avi *.mpg)" gives "*.avi *.mpg)" after the last parenthesis. chopped drops the
    // ")", and splitting on spaces gives two wildcards, each turned into an anchored pattern.
    const QStringList patterns = filter.mid(filter.lastIndexOf(u'(') + 1).chopped(1).split(u' ');
    for (const QString& pattern : patterns)
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
            return true;
    return false;
}

std::vector<ErrorBoxShown>& InformationBoxes() {
    static std::vector<ErrorBoxShown> boxes;
    return boxes;
}

std::vector<ErrorBoxShown>& QuestionBoxes() {
    static std::vector<ErrorBoxShown> boxes;
    return boxes;
}

bool& QuestionAnswer() {
    static bool answer = true;
    return answer;
}

QString ShownText(const QLabel& label) {
    if (label.textFormat() != Qt::RichText)
        return label.text();
    // Rich text is reduced to its visible words, so tests compare what a user would read rather
    // than the markup.
    return QTextDocumentFragment::fromHtml(label.text()).toPlainText();
}

QImage PictureOf(const fs::path& file) {
    // Converting to RGB888 makes pixel comparisons independent of the format the file loaded in.
    return toolkit::LoadPicture(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB888);
}

void WindowTest::SetUp() {
    ErrorBoxes().clear();
    InformationBoxes().clear();
    QuestionBoxes().clear();
    QuestionAnswer() = true;
    appDir_ = fixtures::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

void WindowTest::TearDown() {
    // The forms are destroyed, and the global pointers to them cleared, so the next test never
    // reaches a form from this one.
    about_.reset();
    main_.reset();
    frmAbout = nullptr;
    frmMain = nullptr;
}

void WindowTest::CreateWindows(bool withPlaceholder) {
    if (withPlaceholder)
        fs::copy_file(fs::path(QCoreApplication::applicationDirPath().toStdString()) / "noframe.jpg",
                      appDir_ / "noframe.jpg", fs::copy_options::overwrite_existing);
    // The executable name is set to a path inside appDir_, the folder the placeholder was just
    // copied into.
    toolkit::Application().ExeName = QString::fromStdString((appDir_ / "Velmora").string());
    main_ = std::make_unique<TfrmMain>();
    frmMain = main_.get();
    // Every call hands out the same shared fake and counts the call, so a test sees all opens on
    // one detector and how often one was asked for.
    main_->MediaDetFactory = [this] {
        ++detectorsMade_;
        return detector_;
    };
    about_ = std::make_unique<TfrmAbout>();
    frmAbout = about_.get();
}

void WindowTest::OpenThroughMenu(const QString& file) {
    // The scripted dialog answers with `file` as if the user had chosen it, and then the menu
    // action runs.
    main_->OpenDialog1->SetScript([file](const toolkit::TFileDialog&) { return QStringList{file}; });
    main_->Open1->trigger();
}
