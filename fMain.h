#pragma once
// The main window: the two previews, the slider holding the marks, the
// "Cut" button, the menu and the F5/F6 actions, and the state of the open
// media file.

#include "Dialogs.h"
#include "Image.h"
#include "ProgressBar.h"
#include "TrackBar.h"

#include "SliderPeek.h"

#include "CutChecks.h"
#include "MediaDet.h"
#include "OutputSize.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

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
    // The picture under the slider: the frame at the second the slider moves
    // to, with its time, standing above the handle while the slider moves.
    QLabel* Image3;
    QMenuBar* MainMenu1;
    QList<QIcon> ImageList1;
    std::unique_ptr<toolkit::TOpenDialog> OpenDialog1;
    QAction* actSelStrart;
    QAction* actSelEnd;
    QAction* actGoToTime;  // Ctrl+G
    QAction* actStopCut;   // Esc, enabled while a cut runs
    std::unique_ptr<toolkit::TSaveDialog> SaveDialog1;
    std::unique_ptr<toolkit::TInputQuery> TimeQuery1;

    QMenu* File1;
    QAction* Open1;
    QAction* Close1;
    QAction* N1;
    QAction* Exit1;
    // The keys' commands, with the keys in their captions.
    QMenu* Marks1;
    QAction* Markstart1;
    QAction* Markend1;
    QAction* Gototime1;
    QAction* Stopcut1;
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
    // Reads the streams a cut of the opened file writes, for the size the
    // marked length stands for; and asks a folder's file system for its
    // free space before an AVI is written. Tests answer in their place.
    std::function<cut::CutShape(const std::filesystem::path&)> ReadCutShape = cut::ReadCutShape;
    cut::FreeSpaceQuery FreeSpace = cut::FreeSpaceIn;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void Open1Click(QObject* Sender);
    void Close1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void actSelStrartExecute(QObject* Sender);
    void actSelEndExecute(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    // Asks for a time and moves the slider there, as its keys would.
    void actGoToTimeExecute(QObject* Sender);
    // Stops the innermost running cut.
    void actStopCutExecute(QObject* Sender);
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
    // A key pressed anywhere in the window ends the line about the last cut.
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // "Marked 0:00:42 — about 1.2 GB as AVI", as far as the size is known.
    QString MarkedText() const;
    cut::CutShape ReadCutShapeOf(const QString& file) const;

    void ForgetLastCut();
    // The slider moved to `second` by the user (keys, mouse, Go to time).
    void SliderMoved(int second);
    void ShowPeek(int second, const QImage& picture);
    void HidePeek();

    // Cuts in progress: a second cut can run inside the first one's wait.
    // Each has its stop flag here, the innermost last.
    std::vector<bool*> cutStops_;
    bool closeRequested_ = false;
    // The running cut's progress text; empty while none runs.
    QString cutText_;
    // How the last cut ended, until the next key press, mark or open.
    QString lastCutText_;
    // Whole seconds of the open file as the length label shows them.
    int fileSeconds_ = 0;
    // The streams a cut of the open file writes; zero while none is open.
    cut::CutShape cutShape_;
    // The kind of the last output file chosen, whose size the label tells.
    cut::OutputKind outputKind_ = cut::OutputKind::Avi;
    SliderPeek* peek_;
    // Runs from each move of the slider; the picture goes when it ends.
    QTimer* peekRest_;
};

extern TfrmMain* frmMain;
