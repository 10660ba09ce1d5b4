#pragma once
// The main window: the two previews, the slider holding the marks, the
// "Cut" button, the menu and the F5/F6 actions, and the state of the open
// media file.

#include "Dialogs.h"
#include "Image.h"
#include "ProgressBar.h"
#include "TrackBar.h"

#include "MediaDet.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // Runs FormCreate; an error in it is shown before the window appears.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Controls, in creation order; all owned by the window.
    toolkit::TImage* Image1;
    toolkit::TImage* Image2;
    QLabel* Label1;
    toolkit::TTrackBar* TrackBar1;
    QPushButton* BitBtn1;
    toolkit::TProgressBar* ProgressBar1;
    // Times while a file is open: the start mark under Image1, the end mark
    // under Image2, and under the slider its position against the length,
    // then the marked length (or, while a cut runs, how far it has got).
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QMenuBar* MainMenu1;
    QList<QIcon> ImageList1;
    std::unique_ptr<toolkit::TOpenDialog> OpenDialog1;
    QAction* actSelStrart;
    QAction* actSelEnd;
    std::unique_ptr<toolkit::TSaveDialog> SaveDialog1;

    QMenu* File1;
    QAction* Open1;
    QAction* Close1;
    QAction* N1;
    QAction* Exit1;
    QMenu* Help1;
    QAction* About1;

    // Present from a successful Open until Close: the test for an open file.
    std::shared_ptr<media::IMediaDet> Detector;
    QString MediaFile;
    // Seconds of the video stream of the last opened file that had one.
    double VideoLength = 0;
    // The executable's directory, ending in a separator.
    QString AppDir;

    // Makes the detector on the first Open; tests put a fake in its place.
    std::function<std::shared_ptr<media::IMediaDet>()> MediaDetFactory = media::CreateMediaDet;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void Open1Click(QObject* Sender);
    void Close1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void actSelStrartExecute(QObject* Sender);
    void actSelEndExecute(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    // A file dropped on the window opens as File > Open's choice does.
    void FormDropFiles(QObject* Sender, const QStringList& files);
    // The file named on the command line opens, by its full path, as
    // File > Open's choice does; an error is shown in the error box.
    void OpenFile(const QString& path);

protected:
    // While a cut renders, closing is put off until the cut has ended.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void CreateActions();
    void OpenMedia(const QString& path);
    void ShowPlaceholder();
    // Grabs the frame at `second` into the preview bitmap `bitmapName`;
    // returns the picture to show for it.
    QString Preview(int second, const char* bitmapName);
    void RefreshPreviews();
    QString PlaceholderFile() const;
    void ShowTimes();

    // Cuts in progress: a second cut can run inside the first one's wait.
    int cutsRunning_ = 0;
    bool closeRequested_ = false;
    // The running cut's progress text; empty while none runs.
    QString cutText_;
};

extern TfrmMain* frmMain;
