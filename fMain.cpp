#include "fMain.h"

#include "Application.h"
#include "Fonts.h"
#include "TimeLabels.h"
#include "fAbout.h"

#include "CutChecks.h"
#include "CutRender.h"
#include "CutTimeline.h"
#include "MediaPreview.h"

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

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

TfrmMain* frmMain = nullptr;

// The artwork sits in a static library, whose resources the linker would
// otherwise drop.
static void InitArtwork() { Q_INIT_RESOURCE(velmora); }

namespace {

const QString kCaption = QStringLiteral("Velmora");
// The first entry is the one the dialog starts with; the second names every
// container the media layer's demuxers open (raw elementary streams, which
// carry no length, are left out), the third lets anything be tried.
const QString kFilter = QStringLiteral(
    "All supportet files|*.AVI;*.MPG;*.MPEG;*.ASF"
    "|Video files|*.AVI;*.MPG;*.MPEG;*.VOB;*.TS;*.MTS;*.M2TS;*.M2T;*.ASF;*.WMV;*.MP4;*.M4V;*.MOV;*.3GP;*.3G2;"
    "*.MKV;*.WEBM;*.FLV;*.OGV;*.OGG;*.DV;*.NUT;*.RM;*.RMVB;*.MXF;*.IVF;*.Y4M"
    "|All files (*)|*");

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

// The cut's progress bar is ProgressBar1; its event pump is the application's.
// The written share goes to `written`, as the bar itself only cycles.
class ProgressBarView : public cut::CutProgress {
public:
    ProgressBarView(toolkit::TProgressBar& bar, std::function<void(double)> written)
        : bar_(bar), written_(std::move(written)) {}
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

private:
    toolkit::TProgressBar& bar_;
    std::function<void(double)> written_;
};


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
    // The position shown follows the slider, also when a new range moves it.
    connect(TrackBar1, &QSlider::valueChanged, this, &TfrmMain::ShowTimes);
    connect(TrackBar1, &QSlider::rangeChanged, this, &TfrmMain::ShowTimes);

    setTabOrder(TrackBar1, BitBtn1);
    setTabOrder(BitBtn1, ProgressBar1);
    // The slider holds the focus whenever the window becomes active.
    TrackBar1->setFocus();

    OpenDialog1 = std::make_unique<toolkit::TOpenDialog>(this, kFilter);
    SaveDialog1 = std::make_unique<toolkit::TSaveDialog>(this);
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
    Close1 = item(File1, "Close1", QStringLiteral("&Close"), &TfrmMain::Close1Click);
    Close1->setIcon(ImageList1[1]);
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = item(File1, "Exit1", QStringLiteral("E&xit"), &TfrmMain::Exit1Click);

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = item(Help1, "About1", QStringLiteral("&About"), &TfrmMain::About1Click);
}

void TfrmMain::CreateActions() {
    // Window-wide shortcuts: they fire whichever control has the focus, the
    // slider included, for the bare keys only, and repeat with the key.
    const auto action = [this](const char* name, Qt::Key key, void (TfrmMain::*handler)(QObject*)) {
        auto* result = new QAction(this);
        result->setObjectName(QLatin1String(name));
        result->setShortcut(QKeySequence(key));
        result->setShortcutContext(Qt::WindowShortcut);
        result->setAutoRepeat(true);
        addAction(result);
        toolkit::ConnectHandler(result, &QAction::triggered, this, handler);
        return result;
    };
    actSelStrart = action("actSelStrart", Qt::Key_F5, &TfrmMain::actSelStrartExecute);
    actSelEnd = action("actSelEnd", Qt::Key_F6, &TfrmMain::actSelEndExecute);
}

QString TfrmMain::PlaceholderFile() const { return AppDir + QStringLiteral("noframe.jpg"); }

void TfrmMain::ShowPlaceholder() {
    Image1->LoadFromFile(PlaceholderFile());
    Image2->LoadFromFile(PlaceholderFile());
}

QString TfrmMain::Preview(int second, const char* bitmapName) {
    const std::filesystem::path bitmap = media::PreviewDirectory(ToPath(AppDir)) / bitmapName;
    return FromPath(media::PreviewPicture(*Detector, second, bitmap, ToPath(PlaceholderFile())));
}

void TfrmMain::RefreshPreviews() {
    const QString first = Preview(TrackBar1->SelStart(), "Frame1.bmp");
    const QString second = Preview(TrackBar1->SelEnd(), "Frame2.bmp");
    Image1->LoadFromFile(first);
    Image2->LoadFromFile(second);
}

void TfrmMain::ShowTimes() {
    const bool open = Detector != nullptr;
    const toolkit::TTrackBar& slider = *TrackBar1;
    Label2->setText(open ? times::StartText(slider.SelStart()) : QString());
    Label3->setText(open ? times::EndText(slider.SelEnd()) : QString());
    Label4->setText(open ? times::PositionText(slider.Position(), slider.Max()) : QString());
    // A running cut's progress stays readable after its file is closed.
    if (!cutText_.isEmpty())
        Label5->setText(cutText_);
    else
        Label5->setText(open ? times::MarkedText(slider.SelStart(), slider.SelEnd()) : QString());
}

void TfrmMain::FormCreate(QObject*) {
    QString dir = QFileInfo(toolkit::Application().ExeName).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    AppDir = dir;
    ShowPlaceholder();
}

void TfrmMain::FormDestroy(QObject*) { Detector.reset(); }

void TfrmMain::Open1Click(QObject*) {
    if (!OpenDialog1->Execute())
        return;
    OpenMedia(OpenDialog1->FileName());
}

void TfrmMain::OpenMedia(const QString& path) {
    setWindowTitle(kCaption + QStringLiteral(" - ") + path);
    try {
        if (!Detector)
            Detector = MediaDetFactory();
        if (!Detector)
            throw media::MediaError("Cannot create the media detector");
        MediaFile = path;
        VideoLength = media::OpenMediaFile(*Detector, ToPath(MediaFile), VideoLength);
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
    TrackBar1->SetMax(media::SliderMaxFor(VideoLength));
    TrackBar1->SetMin(0);
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    ShowTimes();
    const QString first = Preview(0, "Frame1.bmp");
    Image1->LoadFromFile(first);
    Image2->LoadFromFile(first);
}

void TfrmMain::Close1Click(QObject*) {
    setWindowTitle(kCaption);
    // The file is let go before the placeholder is loaded, so that a missing
    // placeholder cannot leave an idle-looking window with a file still open.
    MediaFile.clear();
    Detector.reset();
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    ShowTimes();
    ShowPlaceholder();
}

void TfrmMain::Exit1Click(QObject*) { close(); }

void TfrmMain::About1Click(QObject*) { frmAbout->exec(); }

void TfrmMain::actSelStrartExecute(QObject*) {
    if (!Detector)
        return;
    TrackBar1->SetSelStart(TrackBar1->Position());
    if (TrackBar1->SelStart() > TrackBar1->SelEnd())
        TrackBar1->SetSelEnd(TrackBar1->SelStart());
    ShowTimes();
    RefreshPreviews();
}

void TfrmMain::actSelEndExecute(QObject*) {
    if (!Detector)
        return;
    TrackBar1->SetSelEnd(TrackBar1->Position());
    if (TrackBar1->SelEnd() < TrackBar1->SelStart())
        TrackBar1->SetSelStart(TrackBar1->SelEnd());
    ShowTimes();
    RefreshPreviews();
}

void TfrmMain::BitBtn1Click(QObject*) {
    // Asking for an output file makes no sense when there is nothing to cut.
    cut::CheckSelection(ToPath(MediaFile), TrackBar1->SelStart(), TrackBar1->SelEnd());
    if (!SaveDialog1->Execute())
        return;
    const std::filesystem::path out = ToPath(SaveDialog1->FileName());
    const std::filesystem::path source = ToPath(MediaFile);
    // The marks count from the moment the output file is chosen.
    const media::REFTIME start = TrackBar1->SelStart();
    const media::REFTIME stop = TrackBar1->SelEnd();
    cut::CheckOutputFile(out, source);

    // A cut run inside this one's wait shows its own figure, and this one's
    // comes back when it returns.
    const QString outerText = cutText_;
    const int seconds = static_cast<int>(stop - start);
    const auto showWritten = [this, seconds](double fraction) {
        cutText_ = times::CuttingText(fraction, seconds);
        ShowTimes();
    };
    std::exception_ptr failure;
    std::optional<cut::CutOutcome> outcome;
    ++cutsRunning_;
    try {
        showWritten(0);
        cut::CutTimeline timeline = cut::BuildCutTimeline(source, start, stop);
        ProgressBarView progress(*ProgressBar1, showWritten);
        outcome = cut::RenderCut(timeline, out, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    --cutsRunning_;
    cutText_ = outerText;
    ShowTimes();
    // A close asked for during the cut happens now that the last cut is over,
    // after the user has seen how it ended.
    if (cutsRunning_ == 0 && closeRequested_) {
        if (failure)
            toolkit::Application().ShowException(failure);
        close();
        return;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (outcome->Shortened())
        toolkit::Application().ShowInformation(QString::fromStdString(cut::ShortenedNotice(*outcome)));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (cutsRunning_ > 0) {
        closeRequested_ = true;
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
