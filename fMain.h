#pragma once
// The main window: the two previews, the slider holding the marks, the
// "Cut" button, the menu and the keys' actions, and the state of the open
// media file.

#include "Dialogs.h"
#include "Image.h"
#include "ProgressBar.h"
#include "TrackBar.h"

#include "PeekPicture.h"
#include "SliderPeek.h"

#include "CutChecks.h"
#include "MakeCut.h"
#include "MediaDet.h"
#include "MediaPreview.h"
#include "OutputSize.h"
#include "SpanSampler.h"

#include <QDesktopServices>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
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
    PeekPicture* Image3;
    QMenuBar* MainMenu1;
    QList<QIcon> ImageList1;
    std::unique_ptr<toolkit::TOpenDialog> OpenDialog1;
    QAction* actSelStrart;
    QAction* actSelEnd;
    QAction* actGoToTime;  // Ctrl+G
    QAction* actStopCut;   // Esc, enabled while a cut runs
    // One frame back / on (",", "."), ten with Shift.
    QAction* actFrameBack;
    QAction* actFrameOn;
    QAction* actTenFramesBack;
    QAction* actTenFramesOn;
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
    QAction* Frameback1;
    QAction* Frameon1;
    QAction* Tenframesback1;
    QAction* Tenframeson1;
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
    // Measures the marked span for a Matroska file's size, on the sampler's
    // thread; tests hold it to see a measure under way.
    cut::SpanSampler::Measurer MeasureSpan = cut::MeasureSpan;
    // Shows a folder in the desktop's file manager; tests see what is asked.
    std::function<bool(const QUrl&)> OpenUrl = QDesktopServices::openUrl;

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
    // Move the position by frames of the open file's video (10 ms steps
    // for a file with sound only), between the slider's whole seconds.
    void actFrameBackExecute(QObject* Sender);
    void actFrameOnExecute(QObject* Sender);
    void actTenFramesBackExecute(QObject* Sender);
    void actTenFramesOnExecute(QObject* Sender);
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
    // Grabs the frame at `time` into the preview bitmap `bitmapName`;
    // returns the picture to show for it.
    QString Preview(double time, const char* bitmapName);
    void RefreshPreviews();
    // Under a placeholder shown for an open file without pictures, a line
    // saying so.
    void CaptionPreviews();
    QString PlaceholderFile() const;
    void ShowTimes();
    // The line under the slider's times about the cuts: how the last one
    // ended, and how far the one running has got.
    void ShowCutLine();
    void StepFrames(int frames);
    // "Marked 0:00:42 — about 1.2 GB as AVI", as far as the size is known,
    // from the sample of the marked span once it is measured.
    QString MarkedText() const;
    // Asks for the sample of the marked span where the size is to be told
    // as Matroska; the label follows when it is measured.
    void AskForSample();
    cut::CutShape ReadCutShapeOf(const QString& file) const;

    void ForgetLastCut();
    // The position moved to `time` by the user (keys, mouse, Go to time).
    void SliderMoved(double time);
    void ShowPeek(double time, const QImage& picture);
    void HidePeek();

    // A cut in progress: a second cut can run inside the first one's wait,
    // so that the first one's render may end while the second one waits.
    struct RunningCut {
        explicit RunningCut(std::filesystem::path target) : out(std::move(target)) {}
        std::filesystem::path out;
        bool stopAsked = false;
        // Asks the render whether it is complete (see cut::CutProgress).
        std::function<std::optional<cut::CutOutcome>()> finished;
        // Its "Saved" line has been shown from inside a later cut's wait.
        bool told = false;
        // The output passed the checks, and whether a file stood there then.
        bool checked = false;
        bool targetExisted = false;
    };
    // How a cut ended, as the line under the slider tells it.
    struct EndedCut {
        std::filesystem::path out;
        bool saved = false;
        bool targetExisted = false;  // for a stopped cut
        double length = 0;
        std::uintmax_t size = 0;
        // Said after the rest: the tracks kept or left out, and the
        // pictures a sound-only kind left out.
        QString notice{};
        // Said after the size: how a smart cut went.
        QString how{};
    };
    static EndedCut SavedCut(const std::filesystem::path& out, const cut::CutReport& report);
    class ProgressBarView;
    // The complete renders of cuts waiting beneath the running one, told now.
    void TellFinishedCuts();

    // The cuts in progress, the innermost last.
    std::vector<RunningCut*> cuts_;
    bool closeRequested_ = false;
    // The running cut's progress text; empty while none runs.
    QString cutText_;
    // How the last cut ended, until the next key press, mark or open.
    std::optional<EndedCut> lastCut_;
    // What the open file is: its length, whether it has pictures and their rate.
    media::FileFacts openFile_;
    // The streams a cut of the open file writes; zero while none is open.
    cut::CutShape cutShape_;
    // How the last output file chosen is written, whose size the label tells.
    cut::OutputSettings output_;
    // The span asked of the sampler last, so that a repeat is not asked.
    struct MarkedSpan {
        QString file;
        double start = 0, stop = 0;
        bool operator==(const MarkedSpan&) const = default;
    };
    std::optional<MarkedSpan> sampleAsked_;
    // The source's video bytes in a span, for a smart cut's size; read once
    // for each span.
    std::optional<std::uint64_t> SourceVideoBytes(double selStart, double selEnd) const;
    mutable std::optional<std::pair<MarkedSpan, std::optional<std::uint64_t>>> sourceBytes_;
    // Made on the first ask; a measure of a file since closed finishes
    // unseen, as the label asks only for the open file's marks. Stopped
    // when the window goes.
    std::unique_ptr<cut::SpanSampler> sampler_;
    SliderPeek* peek_;
    // Runs from each move of the slider; the picture goes when it ends.
    QTimer* peekRest_;
};

extern TfrmMain* frmMain;
