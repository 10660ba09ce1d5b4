#pragma once
// The application object: its title, the one error box every handler's
// escaping error ends in, an information box, and message processing on
// demand.

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace toolkit {

// The executable's file name up to its first full stop, every character
// after the first in lower case ("/opt/x/VELMORA.EXE" gives "Velmora").
QString TitleFromExeName(const QString& exeName);

// The error box's text: a full stop is appended when the text is not empty
// and its last character's code lies above the full stop's.
QString ErrorBoxText(const QString& message);

class TApplication {
public:
    // Shows `text` with the error icon, an OK button and `caption`.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;

    // One per process; a QApplication must already exist.
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Full path of the executable; the windows take their directory from it.
    QString ExeName;
    // Caption of the error box, from the executable's name at start-up.
    QString Title;

    // Runs one event handler. An error escaping it is shown in the error box
    // and goes no further: no exception ever reaches Qt's event loop.
    void Run(const std::function<void()>& handler) noexcept;
    void ShowException(std::exception_ptr error);

    // Shows `text` with the information icon, an OK button and the title.
    void ShowInformation(const QString& text);
    // Asks `text` with Yes and No, No being the default; true for Yes.
    bool AskYesNo(const QString& text);

    // Tests capture messages here instead of blocking on a modal box.
    void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
    void SetInformationBox(ErrorBox box) { informationBox_ = std::move(box); }
    using QuestionBox = std::function<bool(const QString& caption, const QString& text)>;
    void SetQuestionBox(QuestionBox box) { questionBox_ = std::move(box); }

    // Handles every pending event, then returns.
    static void ProcessMessages();

private:
    ErrorBox errorBox_;
    ErrorBox informationBox_;
    QuestionBox questionBox_;
};

// The process's application object.
TApplication& Application();

// Connects `signal` of `sender` to the handler `method` of `form`, run
// through Application().Run; the handler receives `sender`.
template <typename Sender, typename Signal, typename Form>
void ConnectHandler(Sender* sender, Signal signal, Form* form, void (Form::*method)(QObject*)) {
    QObject::connect(sender, signal, form,
                     [sender, form, method] { Application().Run([&] { (form->*method)(sender); }); });
}

} // namespace toolkit
