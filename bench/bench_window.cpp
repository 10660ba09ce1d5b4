// The window under a burst of key presses: 20 presses of Right on the
// slider, 30 ms apart as a held key repeats, on 720p H.264 with 250-frame
// GOPs (ten seconds each), where every second the slider passes is a long
// decode for the picture under it. Meanwhile a 10 ms timer measures how late
// the event loop answers, from the first press until a second after the
// last; the worst delay of a run should stay within 50 ms. The presses go
// through the event queue as a keyboard's do.
//
//   bench_window [work directory [summary file [runs]]]   (default: $TMPDIR/velmora-bench-window, 3 runs)
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.

#include "BenchRuns.h"
#include "BenchSummary.h"
#include "Application.h"
#include "MediaRuntime.h"
#include "fMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPresses = 20;
constexpr int kPressIntervalMs = 30;
constexpr int kProbeIntervalMs = 10;
constexpr int kSettleMs = 1000;
constexpr int kFirstSecond = 4;  // the burst crosses a GOP's start at 10 and 20

struct Burst {
    std::vector<double> delaysMs;  // how late each probe ran
    int slider = 0;                // where the slider ended
};

Burst RunBurst(TfrmMain& window) {
    window.TrackBar1->SetPosition(kFirstSecond);
    QApplication::processEvents();
    Burst burst;
    QElapsedTimer clock;
    clock.start();
    double lastProbe = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        burst.delaysMs.push_back(std::max(0.0, now - lastProbe - kProbeIntervalMs));
        lastProbe = now;
    });
    int pressed = 0;
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.TrackBar1;
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
        if (++pressed == kPresses) keys.stop();
    });
    QEventLoop loop;
    QTimer::singleShot(kPresses * kPressIntervalMs + kSettleMs, &loop, &QEventLoop::quit);
    lastProbe = double(clock.nsecsElapsed()) / 1e6;
    probe.start(kProbeIntervalMs);
    keys.start(kPressIntervalMs);
    loop.exec();
    probe.stop();
    burst.slider = window.TrackBar1->Position();
    return burst;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* tmp = std::getenv("TMPDIR");
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "velmora-bench-window";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::create_directories(work);
    const fs::path file = bench::Source(work, "h264-720p-gop250.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=30",
                                        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0");

    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    toolkit::TApplication application;
    application.SetErrorBox([](const QString&, const QString& text) {
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
        std::exit(1);
    });
    const bool mediaReady = media::MediaInitialize();

    std::vector<double> worst;
    int exitCode = 0;
    {
        TfrmMain window;
        frmMain = &window;
        window.show();
        window.activateWindow();
        window.OpenFile(QString::fromStdString(file.string()));
        for (int run = 0; run < runs; ++run) {
            const Burst burst = RunBurst(window);
            std::vector<double> sorted = burst.delaysMs;
            std::sort(sorted.begin(), sorted.end());
            const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
            worst.push_back(sorted.empty() ? 0 : sorted.back());
            std::printf("run %d: %zu probes, event-loop delay worst %.1f ms, 99th percentile %.1f ms; slider at %d\n",
                        run + 1, sorted.size(), worst.back(), p99, burst.slider);
            if (burst.slider != kFirstSecond + kPresses) {
                std::fprintf(stderr, "the slider took %d of %d presses\n", burst.slider - kFirstSecond, kPresses);
                exitCode = 1;
            }
        }
        frmMain = nullptr;
    }
    const double median = bench::Median(worst);
    std::printf("\na burst of %d key presses %d ms apart: worst event-loop delay, median of %d runs, %.1f ms (target 50 ms)\n",
                kPresses, kPressIntervalMs, runs, median);
    SummaryRow(argc, argv, "window, burst of 20 key presses", "worst event-loop delay ms / 50 ms", median / 50, "<= 1");
    if (mediaReady) media::MediaUninitialize();
    return exitCode;
}
