/*
 * Keeps one TApplication per process, reached through Application(), and sends its message boxes
 * through replaceable functions that by default show modal QMessageBox dialogs. Run wraps an event
 * handler so that any exception it throws goes to ShowException. ShowException turns the exception
 * into text, passes it through ErrorBoxText and shows it under Title. Title comes from the
 * executable's file name, cut at its first full stop.
 */
#include "Application.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cassert>

namespace toolkit {

namespace {

// Set by the constructor and cleared by the destructor; Application() asserts that it is set.
TApplication* instance = nullptr;

void ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    // Parented to the active window, if there is one, so the box stands over it.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowErrorMessageBox(const QString& caption, const QString& text) {
    ShowMessageBox(QMessageBox::Critical, caption, text);
}

void ShowInformationMessageBox(const QString& caption, const QString& text) {
    ShowMessageBox(QMessageBox::Information, caption, text);
}

bool ShowQuestionMessageBox(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    // No is the default button, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

QString TitleFromExeName(const QString& exeName) {
    const QString fileName = QFileInfo(exeName).fileName();
    // Without a full stop, indexOf gives -1 and left(-1) keeps the whole name; a leading full stop
    // gives index 0 and so an empty stem.
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    // The first character keeps its own case: "velmora" stays lower case, and "VELMORA" becomes
    // "Velmora".
    return stem.left(1) + stem.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    // Compares UTF-16 code units. '?' (0x3F) lies above '.' (0x2E) and gains a full stop, while
    // '!' (0x21) lies below it and does not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

// Title is built from ExeName, which is declared before it and so is initialised first.
TApplication::TApplication()
    : ExeName(QCoreApplication::applicationFilePath()), Title(TitleFromExeName(ExeName)),
      errorBox_(ShowErrorMessageBox), informationBox_(ShowInformationMessageBox),
      questionBox_(ShowQuestionMessageBox) {
    assert(!instance);
    instance = this;
}

TApplication::~TApplication() { instance = nullptr; }

void TApplication::Run(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        // Catching everything keeps Run's noexcept promise.
        ShowException(std::current_exception());
    }
}

void TApplication::ShowException(std::exception_ptr error) {
    QString message;
    try {
        // Rethrowing recovers the exception's type, so the text of a std::exception can be read.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Anything not derived from std::exception carries no text of its own.
        message = QStringLiteral("Unknown error");
    }
    errorBox_(Title, ErrorBoxText(message));
}

void TApplication::ShowInformation(const QString& text) { informationBox_(Title, text); }

bool TApplication::AskYesNo(const QString& text) { return questionBox_(Title, text); }

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

TApplication& Application() {
    assert(instance);
    return *instance;
}

} // namespace toolkit
