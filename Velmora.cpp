// Velmora: cuts one continuous segment out of a video file into a new AVI.

#include "Application.h"
#include "fAbout.h"
#include "fMain.h"

#include "MediaRuntime.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    media::ReopenStandardDescriptors();
    // The program takes no arguments, Qt's own included.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication qtApplication(qtArgc, argv);
    toolkit::TApplication application;
    const bool mediaReady = media::MediaInitialize();

    int exitCode = 0;
    {
        auto mainForm = std::make_unique<TfrmMain>();
        frmMain = mainForm.get();
        QApplication::setWindowIcon(mainForm->windowIcon());
        auto aboutBox = std::make_unique<TfrmAbout>();
        frmAbout = aboutBox.get();

        mainForm->show();
        exitCode = QApplication::exec();

        frmAbout = nullptr;
        frmMain = nullptr;
    }
    if (mediaReady)
        media::MediaUninitialize();
    return exitCode;
}
