#pragma once
// Window tests: a QApplication and the application object for the whole
// process, error boxes captured instead of shown, and a fresh application
// directory (with the placeholder) for every test.

#include "Application.h"
#include "FakeMediaDet.h"
#include "fAbout.h"
#include "fMain.h"

#include <QLabel>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>

// Failures print texts as they read.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

struct ErrorBoxShown {
    QString caption;
    QString text;
};

// Every error box shown since the test began.
std::vector<ErrorBoxShown>& ErrorBoxes();

// Whether a Qt name filter ("Description (*.a *.b)") lets a file `name` through.
bool NameFilterMatches(const QString& filter, const QString& name);

// Every information box shown since the test began.
std::vector<ErrorBoxShown>& InformationBoxes();

// Every yes-or-no question asked since the test began, and the answer the
// next ones get: Yes unless the test says otherwise.
std::vector<ErrorBoxShown>& QuestionBoxes();
bool& QuestionAnswer();

// What a label shows, as plain text also when it holds rich text.
QString ShownText(const QLabel& label);

// QImage of a picture file, for comparing what a preview shows.
QImage PictureOf(const std::filesystem::path& file);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates frmMain and frmAbout in the test's application directory, with
    // or without the placeholder beside the "executable".
    void CreateWindows(bool withPlaceholder = true);

    // Opens `file` through File > Open on `detector`'s script.
    void OpenThroughMenu(const QString& file);

    std::filesystem::path appDir_;
    std::shared_ptr<fakes::FakeMediaDet> detector_ = std::make_shared<fakes::FakeMediaDet>();
    int detectorsMade_ = 0;
    std::unique_ptr<TfrmMain> main_;
    std::unique_ptr<TfrmAbout> about_;
};
