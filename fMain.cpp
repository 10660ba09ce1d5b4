#include "fMain.h"

#include "Application.h"
#include "Fonts.h"
#include "TimeLabels.h"
#include "fAbout.h"

#include "CutChecks.h"
#include "MakeCut.h"
#include "MediaPreview.h"
#include "OutputSize.h"
#include "SourceBytes.h"
#include "SpanSampler.h"
#include "TimeText.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QApplication>

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

TfrmMain* frmMain = nullptr;

// The artwork sits in a static library, whose resources the linker would
// otherwise drop.
static void InitArtwork() { Q_INIT_RESOURCE(velmora); }

namespace {

const QString kCaption = QStringLiteral("Velmora");
// The first entry is the one the dialog starts with: it names every
// container the media layer's demuxers open, the sound-only ones last (raw
// elementary streams, which carry no length, are left out); the second
// lets anything be tried.
const QString kFilter = QStringLiteral(
    "All supportet files|*.AVI;*.MPG;*.MPEG;*.ASF;*.VOB;*.TS;*.MTS;*.M2TS;*.M2T;*.WMV;*.MP4;*.M4V;*.MOV;*.3GP;*.3G2;"
    "*.MKV;*.WEBM;*.FLV;*.OGV;*.OGG;*.DV;*.NUT;*.RM;*.RMVB;*.MXF;*.IVF;*.Y4M;"
    "*.MP3;*.M4A;*.FLAC;*.WAV;*.OGA;*.OPUS"
    "|All files (*)|*");

// The steps of a file with sound only, which has no frames: 10 ms.
constexpr double kSoundStepsPerSecond = 100;
// A frame step lands this far into its frame: containers that count
// milliseconds place a frame up to half a millisecond after its true time.
constexpr double kIntoTheFrame = 0.001;

const QString kNoPictures = QStringLiteral("This file has no pictures, only sound");

// The kinds a cut can write. The entries past the AVI's add their
// extension to a name typed without one; the kind itself follows the name,
// so the AVI and "All files" entries leave the name as typed. The MP4 is
// written in two ways, one entry each: a smart cut, or every picture
// re-encoded, which the re-encoding entry alone asks for.
const QString kSaveFilter = QStringLiteral(
    "AVI, uncompressed (*.avi)|*.avi|Matroska, lossless (*.mkv)|*.mkv|MP4, original quality (*.mp4)|*.mp4"
    "|MP4, re-encoded (*.mp4)|*.mp4"
    "|WAV, sound only (*.wav)|*.wav|FLAC, sound only (*.flac)|*.flac|M4A, sound only (*.m4a)|*.m4a"
    "|MP3, sound only (*.mp3)|*.mp3|All files (*)|*");
const QStringList kSaveExtensions{QString(),           QStringLiteral("mkv"), QStringLiteral("mp4"),
                                  QStringLiteral("mp4"), QStringLiteral("wav"), QStringLiteral("flac"),
                                  QStringLiteral("m4a"), QStringLiteral("mp3"), QString()};
constexpr int kReencodedMp4Entry = 3;

// How long the slider rests before the picture under it goes.
constexpr std::chrono::milliseconds kPeekRest{900};

std::filesystem::path ToPath(const QString& file) { return QFile::encodeName(file).toStdString(); }

// The local files among dropped URLs, in their order.
QStringList LocalFiles(const QMimeData* data) {
    QStringList files;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                files << url.toLocalFile();
    return files;
}

QString FromPath(const std::filesystem::path& file) {
    return QFile::decodeName(QByteArray::fromStdString(file.native()));
}

} // namespace

// The cut's progress bar is ProgressBar1; its event pump is the application's.
// The written share goes to `written`, as the bar itself only cycles, and
// `checked` is told once the output has passed the checks.
// A stop is asked for through `cut`, whose flag the window's Esc sets, and
// the render's word on being complete is kept there.
class TfrmMain::ProgressBarView : public cut::CutProgress {
public:
    ProgressBarView(toolkit::TProgressBar& bar, std::function<void()> checked, std::function<void(double)> written,
                    RunningCut& cut)
        : bar_(bar), checked_(std::move(checked)), written_(std::move(written)), cut_(cut) {}
    void Checked() override { checked_(); }
    void Show() override {
        bar_.SetPosition(0);
        bar_.setVisible(true);
    }
    void StepIt() override { bar_.StepIt(); }
    void ProcessMessages() override { toolkit::TApplication::ProcessMessages(); }
    int Position() const override { return bar_.Position(); }
    int Max() const override { return bar_.Max(); }
    void SetPosition(int position) override { bar_.SetPosition(position); }
    void Hide() override { bar_.setVisible(false); }
    void Written(double fraction) override { written_(fraction); }
    bool StopRequested() const override { return cut_.stopAsked; }
    void Running(std::function<std::optional<cut::CutOutcome>()> finished) override {
        cut_.finished = std::move(finished);
    }

private:
    toolkit::TProgressBar& bar_;
    std::function<void()> checked_;
    std::function<void(double)> written_;
    RunningCut& cut_;
};

namespace {

// Gives the keyboard focus back to the slider when a handler ends, however it
// ends: after a button or a dialog the keys are meant for the slider.
class FocusBackTo {
public:
    explicit FocusBackTo(QWidget& widget) : widget_(widget) {}
    ~FocusBackTo() { widget_.setFocus(); }
    FocusBackTo(const FocusBackTo&) = delete;
    FocusBackTo& operator=(const FocusBackTo&) = delete;

private:
    QWidget& widget_;
};

QString FileNameOf(const std::filesystem::path& file) { return FromPath(file.filename()); }

// The folder a file is in, in full, as a file manager would show it.
QString FolderOf(const std::filesystem::path& file) {
    std::error_code unknown;
    const std::filesystem::path full = std::filesystem::absolute(file, unknown);
    return FromPath((unknown ? file : full).parent_path());
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    InitArtwork();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/velmora/MAINICON.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(toolkit::ShellDlgFont(11));

    CreateControls();
    CreateMenu();
    CreateActions();
    setAcceptDrops(true);
    qApp->installEventFilter(this);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    toolkit::Application().Run([this] { FormCreate(this); });
}

TfrmMain::~TfrmMain() { FormDestroy(this); }

void TfrmMain::CreateControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(792, 504);
    setCentralWidget(client);

    const auto place = [](QWidget* control, const char* name, int left, int top, int width, int height) {
        control->setObjectName(QLatin1String(name));
        control->setGeometry(left, top, width, height);
    };

    Image1 = new toolkit::TImage(client);
    place(Image1, "Image1", 20, 40, 360, 270);
    Image2 = new toolkit::TImage(client);
    place(Image2, "Image2", 412, 40, 360, 270);

    Label1 = new QLabel(QStringLiteral("Press F5 to mark the starting position and F6 to mark the end"), client);
    place(Label1, "Label1", 222, 344, 348, 13);
    QFont bold = font();
    bold.setBold(true);
    Label1->setFont(bold);

    TrackBar1 = new toolkit::TTrackBar(client);
    place(TrackBar1, "TrackBar1", 20, 360, 755, 41);

    BitBtn1 = new QPushButton(QIcon(QStringLiteral(":/velmora/scissors.png")), QStringLiteral("Cut"), client);
    place(BitBtn1, "BitBtn1", 358, 440, 75, 25);
    BitBtn1->setIconSize(QSize(16, 16));
    toolkit::ConnectHandler(BitBtn1, &QPushButton::clicked, this, &TfrmMain::BitBtn1Click);

    ProgressBar1 = new toolkit::TProgressBar(client);
    place(ProgressBar1, "ProgressBar1", 24, 480, 745, 16);
    ProgressBar1->setVisible(false);

    // The time labels sit in the free bands between the controls, in the
    // window's own font, each wide enough for its longest text. Made after
    // the controls, they leave the focus chain running from the slider
    // straight to the button.
    const auto timeLabel = [&](const char* name, int left, int top, int width) {
        auto* label = new QLabel(client);
        place(label, name, left, top, width, 14);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    Label2 = timeLabel("Label2", 20, 317, 360);
    Label3 = timeLabel("Label3", 412, 317, 360);
    Label4 = timeLabel("Label4", 20, 405, 755);
    Label5 = timeLabel("Label5", 20, 421, 755);
    // The "Saved" line's file name opens its folder. The slider keeps the
    // keyboard: the line never takes the focus.
    Label5->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    Label5->setFocusPolicy(Qt::NoFocus);
    connect(Label5, &QLabel::linkActivated, this, [this](const QString& link) {
        toolkit::Application().Run([&] {
            if (!OpenUrl(QUrl(link)))
                throw std::runtime_error("No file manager could show the folder " +
                                         QUrl(link).toLocalFile().toStdString());
        });
    });
    // The position shown follows the slider, also when a new range moves it.
    connect(TrackBar1, &QSlider::valueChanged, this, &TfrmMain::ShowTimes);
    connect(TrackBar1, &QSlider::rangeChanged, this, &TfrmMain::ShowTimes);

    // Above the slider, over the band of the key hint. A move sets the
    // slider's position before it tells its action.
    Image3 = new PeekPicture(*TrackBar1, client);
    Image3->setObjectName(QStringLiteral("Image3"));
    peek_ = new SliderPeek(this);
    connect(peek_, &SliderPeek::Grabbed, this, &TfrmMain::ShowPeek);
    peekRest_ = new QTimer(this);
    peekRest_->setSingleShot(true);
    peekRest_->setInterval(kPeekRest);
    connect(peekRest_, &QTimer::timeout, this, &TfrmMain::HidePeek);
    // The slider's own handler has made its exact position whole (or the
    // end) by now.
    connect(TrackBar1, &QAbstractSlider::actionTriggered, this, [this] { SliderMoved(TrackBar1->PositionTime()); });

    setTabOrder(TrackBar1, BitBtn1);
    setTabOrder(BitBtn1, ProgressBar1);
    // The slider holds the focus whenever the window becomes active.
    TrackBar1->setFocus();

    OpenDialog1 = std::make_unique<toolkit::TOpenDialog>(this, kFilter);
    SaveDialog1 = std::make_unique<toolkit::TSaveDialog>(this, kSaveFilter, kSaveExtensions);
    TimeQuery1 = std::make_unique<toolkit::TInputQuery>(this, QStringLiteral("Go to time"),
                                                        QStringLiteral("Time (h:mm:ss, m:ss or seconds):"));
}

void TfrmMain::CreateMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    ImageList1 = {QIcon(QStringLiteral(":/velmora/folder-open.png")),
                  QIcon(QStringLiteral(":/velmora/folder-closed.png"))};

    const auto item = [this](QMenu* menu, const char* name, const QString& caption, void (TfrmMain::*handler)(QObject*)) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        toolkit::ConnectHandler(action, &QAction::triggered, this, handler);
        return action;
    };

    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = item(File1, "Open1", QStringLiteral("&Open"), &TfrmMain::Open1Click);
    Open1->setIcon(ImageList1[0]);
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Close1 = item(File1, "Close1", QStringLiteral("&Close"), &TfrmMain::Close1Click);
    Close1->setIcon(ImageList1[1]);
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = item(File1, "Exit1", QStringLiteral("E&xit"), &TfrmMain::Exit1Click);

    Marks1 = MainMenu1->addMenu(QStringLiteral("&Marks"));
    Marks1->setObjectName(QStringLiteral("Marks1"));
    Markstart1 = item(Marks1, "Markstart1", QStringLiteral("Mark &start (F5)"), &TfrmMain::actSelStrartExecute);
    Markend1 = item(Marks1, "Markend1", QStringLiteral("Mark &end (F6)"), &TfrmMain::actSelEndExecute);
    Gototime1 = item(Marks1, "Gototime1", QStringLiteral("&Go to time\u2026 (Ctrl+G)"), &TfrmMain::actGoToTimeExecute);
    Frameback1 = item(Marks1, "Frameback1", QStringLiteral("Frame &back (,)"), &TfrmMain::actFrameBackExecute);
    Frameon1 = item(Marks1, "Frameon1", QStringLiteral("Frame &on (.)"), &TfrmMain::actFrameOnExecute);
    Tenframesback1 = item(Marks1, "Tenframesback1", QStringLiteral("Ten frames b&ack (Shift+,)"),
                          &TfrmMain::actTenFramesBackExecute);
    Tenframeson1 =
        item(Marks1, "Tenframeson1", QStringLiteral("Ten frames o&n (Shift+.)"), &TfrmMain::actTenFramesOnExecute);
    Stopcut1 = item(Marks1, "Stopcut1", QStringLiteral("S&top cut (Esc)"), &TfrmMain::actStopCutExecute);
    Stopcut1->setEnabled(false);

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = item(Help1, "About1", QStringLiteral("&About"), &TfrmMain::About1Click);
}

void TfrmMain::CreateActions() {
    // Window-wide shortcuts: they fire whichever control has the focus, the
    // slider included, for the bare keys only, and repeat with the key.
    const auto action = [this](const char* name, QKeySequence keys, void (TfrmMain::*handler)(QObject*)) {
        auto* result = new QAction(this);
        result->setObjectName(QLatin1String(name));
        result->setShortcut(keys);
        result->setShortcutContext(Qt::WindowShortcut);
        result->setAutoRepeat(true);
        addAction(result);
        toolkit::ConnectHandler(result, &QAction::triggered, this, handler);
        return result;
    };
    actSelStrart = action("actSelStrart", QKeySequence(Qt::Key_F5), &TfrmMain::actSelStrartExecute);
    actSelEnd = action("actSelEnd", QKeySequence(Qt::Key_F6), &TfrmMain::actSelEndExecute);
    actGoToTime = action("actGoToTime", QKeySequence(Qt::CTRL | Qt::Key_G), &TfrmMain::actGoToTimeExecute);
    actGoToTime->setAutoRepeat(false);
    // Disabled while no cut runs, so that Esc is not taken from the widgets.
    actStopCut = action("actStopCut", QKeySequence(Qt::Key_Escape), &TfrmMain::actStopCutExecute);
    actStopCut->setAutoRepeat(false);
    actStopCut->setEnabled(false);
    actFrameBack = action("actFrameBack", QKeySequence(Qt::Key_Comma), &TfrmMain::actFrameBackExecute);
    actFrameOn = action("actFrameOn", QKeySequence(Qt::Key_Period), &TfrmMain::actFrameOnExecute);
    // Named by the keys themselves: where Shift turns them into "<" and ">",
    // the platform still offers them as Shift+"," and Shift+"."; naming
    // "<" as well would make the key ambiguous and fire nothing.
    actTenFramesBack =
        action("actTenFramesBack", QKeySequence(Qt::SHIFT | Qt::Key_Comma), &TfrmMain::actTenFramesBackExecute);
    actTenFramesOn = action("actTenFramesOn", QKeySequence(Qt::SHIFT | Qt::Key_Period), &TfrmMain::actTenFramesOnExecute);
}

QString TfrmMain::PlaceholderFile() const { return AppDir + QStringLiteral("noframe.jpg"); }

void TfrmMain::ShowPlaceholder() {
    Image1->LoadFromFile(PlaceholderFile());
    Image2->LoadFromFile(PlaceholderFile());
}

QString TfrmMain::Preview(double time, const char* bitmapName) {
    const std::filesystem::path bitmap = media::PreviewDirectory(ToPath(AppDir)) / bitmapName;
    return FromPath(media::PreviewPicture(*Detector, time, bitmap, ToPath(PlaceholderFile())));
}

void TfrmMain::RefreshPreviews() {
    const QString first = Preview(TrackBar1->SelStartTime(), "Frame1.bmp");
    const QString second = Preview(TrackBar1->SelEndTime(), "Frame2.bmp");
    Image1->LoadFromFile(first);
    Image2->LoadFromFile(second);
    CaptionPreviews();
}

void TfrmMain::CaptionPreviews() {
    const QString caption = Detector && !openFile_.hasVideo ? kNoPictures : QString();
    Image1->SetCaption(caption);
    Image2->SetCaption(caption);
}

void TfrmMain::ShowTimes() {
    const bool open = Detector != nullptr;
    const toolkit::TTrackBar& slider = *TrackBar1;
    const double rate = openFile_.frameRate;
    Label2->setText(open ? times::StartText(slider.SelStartTime(), rate) : QString());
    Label3->setText(open ? times::EndText(slider.SelEndTime(), rate) : QString());
    Label4->setText(open ? times::PositionText(slider.PositionTime(), openFile_.length, rate) : QString());
    AskForSample();
    ShowCutLine();
}

void TfrmMain::ShowCutLine() {
    // A running cut's progress stays readable after its file is closed, and
    // so does the word on how the last one ended, beside the progress of a
    // cut still running.
    const QString running = closeRequested_ && !cuts_.empty() ? times::FinishingText() : cutText_;
    if (!lastCut_) {
        Label5->setTextFormat(Qt::PlainText);
        Label5->setText(!running.isEmpty() ? running : Detector ? MarkedText() : QString());
        return;
    }
    const EndedCut& ended = *lastCut_;
    const QString name = FileNameOf(ended.out);
    const QString after = running.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + running;
    QString line;
    if (!ended.saved) {
        line = (ended.targetExisted ? times::StoppedText(name) : times::StoppedText()).toHtmlEscaped();
    } else {
        // The folder gets the room the rest of the line leaves, losing its
        // middle when long: its start and the folder the file is in stay.
        const QString notice = ended.notice.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + ended.notice;
        const QFontMetrics metrics(Label5->font());
        const int room = Label5->width() - metrics.horizontalAdvance(times::SavedText(name, ended.length, ended.size,
                                                                                       QString(), ended.how) +
                                                                      notice + after);
        const QString folder = FolderOf(ended.out);
        const QString link = QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                      name.toHtmlEscaped());
        line = times::SavedText(link, ended.length, ended.size,
                                metrics.elidedText(folder, Qt::ElideMiddle, std::max(room, 0)).toHtmlEscaped(),
                                ended.how.toHtmlEscaped()) +
               notice.toHtmlEscaped();
    }
    Label5->setTextFormat(Qt::RichText);
    Label5->setText(line + after.toHtmlEscaped());
}

QString TfrmMain::MarkedText() const {
    const double selStart = TrackBar1->SelStartTime();
    const double selEnd = TrackBar1->SelEndTime();
    const double rate = openFile_.frameRate;
    // Nothing marked, or a file whose streams could not be told, has no
    // size worth saying.
    if (selEnd <= selStart || (!cutShape_.HasVideo() && !cutShape_.HasAudio()))
        return times::MarkedText(selStart, selEnd, rate);
    const std::optional<cut::SpanSample> sample =
        sampler_ ? sampler_->Sample(ToPath(MediaFile), selStart, selEnd) : std::nullopt;
    const cut::SpanSample* measured = sample ? &*sample : nullptr;
    const QString kind = QString::fromUtf8(cut::OutputKindLabel(output_.kind));
    if (output_.Smart()) {
        const std::optional<std::uint64_t> source = SourceVideoBytes(selStart, selEnd);
        return times::MarkedText(selStart, selEnd, rate, cut::SmartCutSize(cutShape_, selEnd - selStart, source),
                                 QString::fromUtf8(cut::SmartCutSizeWording(cutShape_, source)), kind);
    }
    const std::uintmax_t size = cut::EstimatedSize(output_.kind, cutShape_, selEnd - selStart, measured, output_.crf);
    return times::MarkedText(selStart, selEnd, rate, size,
                             QString::fromUtf8(cut::SizeWording(output_.kind, cutShape_, measured)), kind);
}

std::optional<std::uint64_t> TfrmMain::SourceVideoBytes(double selStart, double selEnd) const {
    const MarkedSpan span{MediaFile, selStart, selEnd};
    // The line is drawn again at every step of a cut: the index is read once
    // for each span.
    if (!sourceBytes_ || sourceBytes_->first != span) {
        std::optional<std::uint64_t> bytes;
        try {
            bytes = media::SourceVideoBytes(ToPath(MediaFile), selStart, selEnd);
        } catch (const media::MediaError&) {
            // The figure falls back on the picture size; the cut says what is wrong.
        }
        sourceBytes_.emplace(span, bytes);
    }
    return sourceBytes_->second;
}

void TfrmMain::AskForSample() {
    const double selStart = TrackBar1->SelStartTime();
    const double selEnd = TrackBar1->SelEndTime();
    if (!Detector || output_.kind != cut::OutputKind::Matroska || selEnd <= selStart ||
        (!cutShape_.HasVideo() && !cutShape_.HasAudio()))
        return;
    const MarkedSpan span{MediaFile, selStart, selEnd};
    if (sampleAsked_ == span)
        return;
    sampleAsked_ = span;
    if (!sampler_) {
        // The sampler's thread only posts: the labels are redrawn here, and
        // nothing posted outlives the window.
        sampler_ = std::make_unique<cut::SpanSampler>(
            [this] { QMetaObject::invokeMethod(this, &TfrmMain::ShowTimes, Qt::QueuedConnection); }, MeasureSpan);
    }
    sampler_->Measure(ToPath(MediaFile), selStart, selEnd, cutShape_);
}

void TfrmMain::FormCreate(QObject*) {
    QString dir = QFileInfo(toolkit::Application().ExeName).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    AppDir = dir;
    ShowPlaceholder();
}

void TfrmMain::FormDestroy(QObject*) {
    sampler_.reset();
    peek_->Stop();
    Detector.reset();
}

void TfrmMain::Open1Click(QObject*) {
    const FocusBackTo focusBack(*TrackBar1);
    if (!OpenDialog1->Execute())
        return;
    OpenMedia(OpenDialog1->FileName());
}

void TfrmMain::OpenMedia(const QString& path) {
    ForgetLastCut();
    HidePeek();
    peek_->Stop();
    setWindowTitle(kCaption + QStringLiteral(" - ") + path);
    try {
        if (!Detector)
            Detector = MediaDetFactory();
        if (!Detector)
            throw media::MediaError("Cannot create the media detector");
        MediaFile = path;
        VideoLength = media::OpenMediaFile(*Detector, ToPath(MediaFile), VideoLength, &openFile_);
        cutShape_ = ReadCutShapeOf(MediaFile);
    } catch (...) {
        // A detector that failed on this file is never called again: the
        // window goes back to its idle look, then the error is shown once.
        const std::exception_ptr error = std::current_exception();
        try {
            Close1Click(this);
        } catch (...) {
            // A missing placeholder was reported at start-up; the reason
            // the file failed is the news.
        }
        std::rethrow_exception(error);
    }
    // A file with sound only has no video length of its own: its sound's
    // sets the range, so that every position is one in the file.
    const media::REFTIME rangeLength = openFile_.hasVideo ? VideoLength : openFile_.length;
    TrackBar1->SetMax(media::SliderMaxFor(rangeLength));
    TrackBar1->SetEndTime(rangeLength);
    TrackBar1->SetMin(0);
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    ShowTimes();
    peek_->Start(Detector->OpenQuickLook());
    const QString first = Preview(0, "Frame1.bmp");
    Image1->LoadFromFile(first);
    Image2->LoadFromFile(first);
    CaptionPreviews();
}

void TfrmMain::Close1Click(QObject*) {
    setWindowTitle(kCaption);
    // The file is let go before the placeholder is loaded, so that a missing
    // placeholder cannot leave an idle-looking window with a file still open.
    MediaFile.clear();
    cutShape_ = {};
    openFile_ = {};
    HidePeek();
    peek_->Stop();
    Detector.reset();
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    ShowTimes();
    CaptionPreviews();
    ShowPlaceholder();
}

void TfrmMain::Exit1Click(QObject*) { close(); }

void TfrmMain::About1Click(QObject*) {
    const FocusBackTo focusBack(*TrackBar1);
    frmAbout->exec();
}

void TfrmMain::actSelStrartExecute(QObject*) {
    if (!Detector)
        return;
    ForgetLastCut();
    HidePeek();
    TrackBar1->MarkStart(TrackBar1->PositionTime());
    ShowTimes();
    RefreshPreviews();
}

void TfrmMain::actSelEndExecute(QObject*) {
    if (!Detector)
        return;
    ForgetLastCut();
    HidePeek();
    TrackBar1->MarkEnd(TrackBar1->PositionTime());
    ShowTimes();
    RefreshPreviews();
}

void TfrmMain::BitBtn1Click(QObject*) {
    const FocusBackTo focusBack(*TrackBar1);
    // Asking for an output file makes no sense when there is nothing to cut.
    cut::CheckSelection(ToPath(MediaFile), TrackBar1->SelStartTime(), TrackBar1->SelEndTime());
    if (!SaveDialog1->Execute())
        return;
    const std::filesystem::path out = ToPath(SaveDialog1->FileName());
    // The marks count from the moment the output file is chosen.
    const cut::CutRequest request{.input = ToPath(MediaFile),
                                  .start = TrackBar1->SelStartTime(),
                                  .stop = TrackBar1->SelEndTime(),
                                  .output = out,
                                  .settings = {.kind = cut::OutputKindForName(out),
                                               .reencode = SaveDialog1->FilterIndex() == kReencodedMp4Entry},
                                  .shape = cutShape_,
                                  .freeSpace = FreeSpace};
    output_ = request.settings;
    ShowTimes();

    // A cut run inside this one's wait shows its own figure, and this one's
    // comes back when it returns.
    const QString outerText = cutText_;
    const int seconds = static_cast<int>(request.stop - request.start);
    const auto showWritten = [this, seconds](double fraction) {
        cutText_ = times::CuttingText(fraction, seconds);
        TellFinishedCuts();
        ShowTimes();
    };
    RunningCut running{out};
    // From here the line tells of this cut, and of any that ends meanwhile;
    // a refused one leaves it as it was.
    const auto checked = [&] {
        std::error_code unknown;
        running.targetExisted = std::filesystem::exists(out, unknown);
        running.checked = true;
        ForgetLastCut();
        showWritten(0);
    };
    std::exception_ptr failure;
    std::optional<cut::CutReport> report;
    bool stopped = false;
    cuts_.push_back(&running);
    actStopCut->setEnabled(true);
    Stopcut1->setEnabled(true);
    try {
        ProgressBarView progress(*ProgressBar1, checked, showWritten, running);
        report = cut::MakeCut(request, progress);
    } catch (const cut::CutStopped&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    cuts_.pop_back();
    actStopCut->setEnabled(!cuts_.empty());
    Stopcut1->setEnabled(!cuts_.empty());
    cutText_ = outerText;
    // The render's own outcome says how it ended: a stop that came once the
    // file was being put in place still leaves a complete file. One told
    // from inside a later cut's wait is older news than that cut's.
    if (stopped)
        lastCut_ = EndedCut{out, false, running.targetExisted};
    else if (report && !running.told)
        lastCut_ = SavedCut(out, *report);
    else if (!report && running.checked)
        lastCut_.reset();  // the error box tells
    ShowTimes();
    // A close asked for during the cut happens now that the last cut is over,
    // after the user has seen how it ended.
    if (cuts_.empty() && closeRequested_) {
        if (failure)
            toolkit::Application().ShowException(failure);
        close();
        return;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (report->shortened)
        toolkit::Application().ShowInformation(QString::fromStdString(*report->shortened));
}

TfrmMain::EndedCut TfrmMain::SavedCut(const std::filesystem::path& out, const cut::CutReport& report) {
    QStringList notices;
    for (const std::optional<std::string>& told : {report.tracks, report.subtitlesLeftOut, report.picturesLeftOut})
        if (told) notices << QString::fromStdString(*told);
    const QString how = report.smartCut ? QString::fromStdString(*report.smartCut) : QString();
    return EndedCut{out, true, true, report.outcome.length, report.size, notices.join(QStringLiteral(" \u00b7 ")), how};
}

void TfrmMain::TellFinishedCuts() {
    // Every cut but the innermost waits beneath it; the innermost's own
    // loop tells its end.
    for (std::size_t i = 0; i + 1 < cuts_.size(); ++i) {
        RunningCut& beneath = *cuts_[i];
        if (beneath.told || !beneath.finished)
            continue;
        if (const std::optional<cut::CutOutcome> outcome = beneath.finished()) {
            beneath.told = true;
            lastCut_ = SavedCut(beneath.out, cut::ReportCut(beneath.out, cut::OutputKindForName(beneath.out), *outcome));
        }
    }
}

cut::CutShape TfrmMain::ReadCutShapeOf(const QString& file) const {
    try {
        return ReadCutShape(ToPath(file));
    } catch (const cut::CutError&) {
        // The detector has read the file; without its streams' figures the
        // label only leaves out the size, and the cut says what is wrong.
        return {};
    }
}

void TfrmMain::actGoToTimeExecute(QObject*) {
    const FocusBackTo focusBack(*TrackBar1);
    const std::optional<QString> typed = TimeQuery1->Execute();
    if (!typed)
        return;
    const std::optional<double> seconds = cut::ParseTime(typed->trimmed().toStdString());
    if (!seconds)
        throw std::runtime_error("\"" + typed->toStdString() + "\" is not a time: type h:mm:ss, m:ss or seconds");
    // Exactly there, within the file; the handle at the second it falls in.
    TrackBar1->SetPositionTime(*seconds);
    ShowTimes();
    SliderMoved(TrackBar1->PositionTime());
}

void TfrmMain::actStopCutExecute(QObject*) {
    if (!cuts_.empty())
        cuts_.back()->stopAsked = true;
}

void TfrmMain::actFrameBackExecute(QObject*) { StepFrames(-1); }

void TfrmMain::actFrameOnExecute(QObject*) { StepFrames(1); }

void TfrmMain::actTenFramesBackExecute(QObject*) { StepFrames(-10); }

void TfrmMain::actTenFramesOnExecute(QObject*) { StepFrames(10); }

void TfrmMain::StepFrames(int frames) {
    if (!Detector)
        return;
    const bool video = openFile_.hasVideo && openFile_.frameRate > 0;
    const double rate = video ? openFile_.frameRate : kSoundStepsPerSecond;
    // From the frame on display, counted as the position label counts it.
    const double shown = std::floor(TrackBar1->PositionTime() * rate + 1e-3);
    const double target = std::max(0.0, shown + frames);
    TrackBar1->SetPositionTime(target / rate + (video ? kIntoTheFrame : 0.0));
    ShowTimes();
    SliderMoved(TrackBar1->PositionTime());
}

void TfrmMain::ForgetLastCut() {
    if (!lastCut_)
        return;
    lastCut_.reset();
    ShowTimes();
}

void TfrmMain::SliderMoved(double time) {
    // The slider's own position may not change (Home at a frame of second 0).
    ShowTimes();
    if (!Detector)
        return;
    peek_->Ask(time);
    peekRest_->start();
}

void TfrmMain::ShowPeek(double time, const QImage& picture) {
    // A picture that comes after the slider has rested, or after a mark,
    // has nothing to show.
    if (!Detector || !peekRest_->isActive())
        return;
    Image3->ShowAt(time, picture, times::ExactClock(time, openFile_.frameRate));
}

void TfrmMain::HidePeek() {
    peekRest_->stop();
    Image3->hide();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && lastCut_)
        if (const auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this)
            ForgetLastCut();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!cuts_.empty()) {
        closeRequested_ = true;
        ShowTimes();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TfrmMain::OpenFile(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    toolkit::Application().Run([&] { OpenMedia(full); });
}

void TfrmMain::FormDropFiles(QObject*, const QStringList& files) {
    if (!files.isEmpty())
        OpenMedia(files.first());
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    toolkit::Application().Run([&] { FormDropFiles(this, files); });
}
