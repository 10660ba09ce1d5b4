// Velmora: cuts one continuous segment out of a video or sound file into a
// new file of the kind its name asks for.

#include "Application.h"
#include "fAbout.h"
#include "fMain.h"

#include "MediaRuntime.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    media::ReopenStandardDescriptors();
    // The only argument is a file to open (Qt's own options are not taken).
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication qtApplication(qtArgc, argv);
    toolkit::TApplication application;
    const bool mediaReady = media::MediaInitialize();
    if (argc > 2) {
        std::fputs("Velmora: extra arguments ignored:", stderr);
        for (int i = 2; i < argc; ++i)
            std::fprintf(stderr, " %s", argv[i]);
        std::fputc('\n', stderr);
    }

    int exitCode = 0;
    {
        auto mainForm = std::make_unique<TfrmMain>();
        frmMain = mainForm.get();
        QApplication::setWindowIcon(mainForm->windowIcon());
        auto aboutBox = std::make_unique<TfrmAbout>();
        frmAbout = aboutBox.get();

        mainForm->show();
        // Opened once the window is up, so that an error box comes over it.
        if (argc > 1)
            QTimer::singleShot(0, mainForm.get(),
                               [form = mainForm.get(), file = QFile::decodeName(argv[1])] { form->OpenFile(file); });
        exitCode = QApplication::exec();

        frmAbout = nullptr;
        frmMain = nullptr;
    }
    if (mediaReady)
        media::MediaUninitialize();
    return exitCode;
}
