// The "Cut" button: the save dialog, the checks before anything is written,
// the cycling progress bar, a second cut inside the first one's wait, and a
// close asked for while a cut renders.

#include "WindowTest.h"

#include "CommitHook.h"
#include "Fixtures.h"
#include "HeldMeasures.h"
#include "OutputSize.h"
#include "SourceBytes.h"
#include "TimeLabels.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& file) { return QString::fromStdString(file.string()); }

constexpr double kSampledBytesPerSecond = 123456;

class Cut : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        main_->MediaDetFactory = media::CreateMediaDet;
        source_ = fixtures::Make("window-cut.avi",
                                 "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=f=440:r=22050:d=4 "
                                 "-c:v mpeg4 -g 25 -c:a pcm_s16le");
        OpenThroughMenu(Q(source_));
        ASSERT_TRUE(ErrorBoxes().empty());
    }

    void Mark(int start, int end) {
        main_->TrackBar1->SetPosition(end);
        main_->actSelEnd->trigger();
        main_->TrackBar1->SetPosition(start);
        main_->actSelStrart->trigger();
    }

    // The save dialog answers `answers` in turn, then cancels.
    void ScriptSave(std::vector<std::optional<fs::path>> answers) {
        main_->SaveDialog1->SetScript([this, answers, next = std::size_t{0}](const toolkit::TFileDialog& dialog) mutable
                                      -> std::optional<QStringList> {
            offered_.push_back(dialog.FileName());
            if (next == answers.size() || !answers[next]) return std::nullopt;
            if (onSave_) onSave_();
            return QStringList{Q(*answers[next++])};
        });
    }

    // Clicks "Cut"; returns what the band under the slider said whenever
    // events were handled during the cut.
    std::vector<QString> ClickCutReadingTheBand() {
        std::vector<QString> shown;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { shown.push_back(Line()); });
        sampler.start(0);
        main_->BitBtn1->click();
        sampler.stop();
        return shown;
    }

    // Whether `line` says the cut into appDir_ / `name` of `seconds` was
    // saved, with how it went where told (a smart cut's edges), with the
    // folder whole or shortened in its middle; the part about a cut still
    // running, after it, is left out.
    ::testing::AssertionResult IsSaved(const QString& line, const char* name, int seconds,
                                       const QString& how = {}) const {
        const QString start =
            times::SavedText(QString::fromLatin1(name), seconds, fs::file_size(appDir_ / name), {}, how);
        const QString folder = line.section(QStringLiteral(" \u00b7 "), 0, 0).mid(start.size());
        const QString full = Q(appDir_);
        const qsizetype elided = folder.indexOf(QChar(0x2026));
        const bool told = line.startsWith(start) && (elided < 0 ? folder == full
                                                                : full.startsWith(folder.left(elided)) &&
                                                                      full.endsWith(folder.mid(elided + 1)));
        if (told) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the line says \"" << line.toStdString() << '"';
    }

    // The line under the slider as it reads.
    QString Line() const { return ShownText(*main_->Label5); }

    // What a Saved line says of how a smart cut went (its edges, or why it
    // re-encoded everything); empty where it says nothing.
    static QString SmartCutTold(const QString& line) {
        static const QRegularExpression told(
            QStringLiteral(", ([0-9.]+ s re-encoded at the edges|nothing re-encoded|re-encoded: [^,]+), in "));
        return told.match(line).captured(1);
    }

    static std::string Frames(const fs::path& avi) { return fixtures::Probe(avi, "v:0", "stream=nb_read_frames", true); }

    fs::path source_;
    std::vector<QString> offered_;
    std::function<void()> onSave_;
    // Outlives the window, whose sampler may still be measuring at its end.
    fakes::HeldMeasures measures_{kSampledBytesPerSecond};
};

TEST_F(Cut, WritesTheMarkedSegmentAndHidesTheBar) {
    Mark(1, 3);
    const fs::path out = appDir_ / "segment.avi";
    ScriptSave({out});
    std::vector<std::pair<bool, int>> bar;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        bar.emplace_back(!main_->ProgressBar1->isHidden(), main_->ProgressBar1->Position());
    });
    sampler.start(0);
    main_->BitBtn1->click();
    sampler.stop();

    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(Frames(out), "50");
    EXPECT_TRUE(main_->ProgressBar1->isHidden());
    ASSERT_FALSE(bar.empty());
    for (const auto& [visible, position] : bar) {
        EXPECT_TRUE(visible);
        EXPECT_EQ(position % 10, 0);
        EXPECT_GT(position, 0);  // stepped before every pump
    }
}

// What the band under the slider says while a cut runs: the percentage and
// seconds written, never going back, of the segment's own length.
struct CutFigure {
    int percent;
    int written;
    QString of;
};

// The running cut's part of each line: after the outcome of one that ended.
std::vector<QString> RunningParts(const std::vector<QString>& lines) {
    std::vector<QString> parts;
    const QString beside = QStringLiteral(" \u00b7 ");
    for (const QString& line : lines) {
        const qsizetype at = line.lastIndexOf(beside);
        parts.push_back(at < 0 ? line : line.mid(at + beside.size()));
    }
    return parts;
}

std::vector<CutFigure> CutFigures(const std::vector<QString>& texts) {
    static const QRegularExpression pattern(QStringLiteral("^Cutting (\\d+) % \u2014 0:00:(\\d\\d) of (\\S+)$"));
    std::vector<CutFigure> figures;
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = pattern.match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString();
        if (match.hasMatch())
            figures.push_back({match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3)});
    }
    return figures;
}

TEST_F(Cut, TheBandUnderTheSliderSaysHowFarTheSegmentIsWritten) {
    Mark(1, 3);
    ScriptSave({appDir_ / "segment.avi"});
    const std::vector<QString> shown = ClickCutReadingTheBand();

    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    const std::vector<CutFigure> figures = CutFigures(shown);
    ASSERT_FALSE(figures.empty());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        EXPECT_EQ(figures[i].of, QStringLiteral("0:00:02"));
        EXPECT_LE(figures[i].percent, 100);
        EXPECT_LE(figures[i].written, 2);
        EXPECT_EQ(figures[i].written, figures[i].percent * 2 / 100);
        if (i > 0) {
            EXPECT_GE(figures[i].percent, figures[i - 1].percent);
        }
    }
    EXPECT_TRUE(IsSaved(Line(), "segment.avi", 2));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:01 / 0:00:04"));
}

TEST_F(Cut, ANestedCutShowsItsOwnFigureThenTheOuterOneComesBack) {
    Mark(0, 2);
    ScriptSave({appDir_ / "outer.avi", appDir_ / "inner.avi"});
    QString afterInner;
    bool nested = false;
    onSave_ = [&] {
        if (nested) return;
        nested = true;
        // The inner cut is of other marks, chosen while the outer one runs.
        QTimer::singleShot(0, main_.get(), [&] {
            Mark(1, 4);
            main_->BitBtn1->click();
            afterInner = Line();
        });
    };
    const std::vector<QString> shown = ClickCutReadingTheBand();

    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    bool innerShown = false;
    for (const CutFigure& figure : CutFigures(RunningParts(shown)))
        innerShown = innerShown || figure.of == QStringLiteral("0:00:03");
    EXPECT_TRUE(innerShown);
    // Beside the inner cut's outcome.
    EXPECT_TRUE(afterInner.startsWith(QStringLiteral("Saved inner.avi"))) << afterInner.toStdString();
    const std::vector<CutFigure> outer = CutFigures(RunningParts({afterInner}));
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0].of, QStringLiteral("0:00:02"));
    // Whichever ended last has the last word.
    EXPECT_TRUE(IsSaved(Line(), "outer.avi", 2) || IsSaved(Line(), "inner.avi", 3)) << Line().toStdString();
}

// The outer cut's render ends while the inner one runs: its outcome shows
// then, beside the inner one's progress, and the inner one's when it ends,
// which is the last word. The inner render is held in its commit until the
// window has shown the outer one's end.
TEST_F(Cut, EachOfTwoCutsAtOnceShowsItsOutcomeWhenItEndsTheLatestLast) {
    Mark(0, 1);
    const fs::path outer = appDir_ / "outer.avi", inner = appDir_ / "inner.avi";
    ScriptSave({outer, inner});
    std::mutex mutex;
    std::condition_variable changed;
    bool outerShown = false;
    media::CommitHook() = [&] {
        // The outer render commits before the inner one is begun.
        if (!fs::exists(outer)) return;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return outerShown; });
    };
    std::vector<QString> shown;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        shown.push_back(Line());
        if (Line().startsWith(QStringLiteral("Saved outer.avi"))) {
            std::lock_guard lock(mutex);
            outerShown = true;
            changed.notify_all();
        }
    });
    bool nested = false;
    onSave_ = [&] {
        if (nested) return;
        nested = true;
        QTimer::singleShot(0, main_.get(), [&] {
            // Begun once the outer file is in place.
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(outer), 60000);
            Mark(0, 3);
            sampler.start(0);
            main_->BitBtn1->click();
        });
    };
    main_->BitBtn1->click();
    sampler.stop();
    media::CommitHook() = nullptr;

    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    bool outerBesideInner = false;
    for (const QString& line : shown)
        outerBesideInner = outerBesideInner || (IsSaved(line, "outer.avi", 1) &&
                                                line.contains(QStringLiteral(" of 0:00:03")));
    EXPECT_TRUE(outerBesideInner);
    EXPECT_TRUE(IsSaved(Line(), "inner.avi", 3));
    EXPECT_EQ(Frames(outer), "25");
    EXPECT_EQ(Frames(inner), "75");
}

TEST_F(Cut, TheLineUnderTheSliderSaysSavedUntilTheNextKeyPressMarkOrOpen) {
    main_->show();
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    const std::function<void()> ends[] = {
        [&] { QTest::keyClick(main_->TrackBar1, Qt::Key_Right); },
        [&] { QTest::keyClick(main_->BitBtn1, Qt::Key_Shift); },
        [&] { main_->actSelStrart->trigger(); },
        [&] { OpenThroughMenu(Q(source_)); },
    };
    for (const auto& end : ends) {
        Mark(1, 3);
        ScriptSave({appDir_ / "segment.avi"});
        main_->BitBtn1->click();
        ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        EXPECT_TRUE(IsSaved(Line(), "segment.avi", 2));
        // Events alone leave it.
        QTest::qWait(50);
        EXPECT_TRUE(IsSaved(Line(), "segment.avi", 2));
        end();
        EXPECT_TRUE(Line().startsWith(QStringLiteral("Marked "))) << Line().toStdString();
    }
}

TEST_F(Cut, AFailedCutKeepsItsErrorBoxAndSaysNothingSaved) {
    Mark(1, 3);
    ScriptSave({appDir_ / "no-such-folder" / "segment.avi"});
    main_->BitBtn1->click();
    EXPECT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(Line().startsWith(QStringLiteral("Marked 0:00:02 \u2014 about ")))
        << Line().toStdString();
}

// Esc lands in the cut's first wait. The render's own outcome decides what
// the window says: stopped with the target as it was (or, where there was
// none, with nothing written), or, when the stop came too late to matter,
// saved and complete.
TEST_F(Cut, EscStopsTheRunningCutAndTheWindowSaysHowItEnded) {
    main_->show();
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    const fs::path longer = fixtures::Make("window-cut-long.avi",
                                           "-f lavfi -i testsrc2=s=320x240:r=25:d=10 -c:v mpeg4 -g 250 -an");
    OpenThroughMenu(Q(longer));
    Mark(0, 10);
    const struct {
        const char* name;
        bool existed;
        const char* stopped;
    } targets[] = {{"kept.avi", true, "Stopped \u2014 kept.avi is as it was"},
                   {"new.mkv", false, "Stopped \u2014 nothing was written"}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        const fs::path out = appDir_ / target.name;
        if (target.existed) std::ofstream(out) << "an earlier cut";
        ScriptSave({out});
        bool stopEnabled = false;
        onSave_ = [&] {
            QTimer::singleShot(0, main_.get(), [&] {
                stopEnabled = main_->Stopcut1->isEnabled() && main_->actStopCut->isEnabled();
                QTest::keyClick(main_->TrackBar1, Qt::Key_Escape);
            });
        };
        main_->BitBtn1->click();

        EXPECT_TRUE(stopEnabled);
        EXPECT_FALSE(main_->Stopcut1->isEnabled());
        EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        EXPECT_TRUE(main_->ProgressBar1->isHidden());
        if (Line() == QString::fromUtf8(target.stopped)) {
            std::ifstream kept(out);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), target.existed ? "an earlier cut" : "");
            EXPECT_EQ(fs::exists(out), target.existed);
        } else {
            EXPECT_TRUE(IsSaved(Line(), target.name, 10));
            EXPECT_EQ(Frames(out), "250");
        }
    }
}

TEST_F(Cut, TheStopMenuEntryStopsTheInnerCutOnly) {
    Mark(0, 2);
    const fs::path outer = appDir_ / "outer.avi", inner = appDir_ / "inner.avi";
    ScriptSave({outer, inner});
    bool nested = false;
    onSave_ = [&] {
        if (nested) {
            QTimer::singleShot(0, main_.get(), [&] { main_->Stopcut1->trigger(); });
            return;
        }
        nested = true;
        QTimer::singleShot(0, main_.get(), [&] { main_->BitBtn1->click(); });
    };
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(Frames(outer), "50");
    // The outer cut has the last word, unless it ended while the inner one
    // ran: then it was told then, and the inner one's end is the news.
    EXPECT_TRUE(IsSaved(Line(), "outer.avi", 2) || Line() == QStringLiteral("Stopped \u2014 nothing was written") ||
                (fs::exists(inner) && IsSaved(Line(), "inner.avi", 2)))
        << Line().toStdString();
    // The inner one is either not there or complete.
    if (fs::exists(inner)) {
        EXPECT_EQ(Frames(inner), "50");
    }
}

TEST_F(Cut, CancellingTheDialogWritesNothingAndSaysNothing) {
    Mark(1, 3);
    ScriptSave({std::nullopt});
    main_->BitBtn1->click();
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(offered_.size(), 1u);
    EXPECT_TRUE(main_->ProgressBar1->isHidden());
}

TEST_F(Cut, NothingToCutIsSaidBeforeAnyDialog) {
    struct Case {
        const char* what;
        std::function<void(TfrmMain&)> prepare;
    };
    const Case cases[] = {
        {"empty selection", [](TfrmMain&) {}},
        {"no file open", [](TfrmMain& main) { main.Close1->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorBoxes().clear();
        offered_.clear();
        c.prepare(*main_);
        ScriptSave({appDir_ / "never.avi"});
        main_->BitBtn1->click();
        EXPECT_EQ(ErrorBoxes().size(), 1u);
        EXPECT_TRUE(offered_.empty());
        EXPECT_FALSE(fs::exists(appDir_ / "never.avi"));
    }
}

TEST_F(Cut, TheOpenFileIsRefusedAsOutputAndKept) {
    Mark(1, 2);
    const auto before = fs::file_size(source_);
    const fs::path link = appDir_ / "link.avi";
    fs::create_symlink(source_, link);
    for (const fs::path& out : {source_, link}) {
        ErrorBoxes().clear();
        ScriptSave({out});
        main_->BitBtn1->click();
        EXPECT_EQ(ErrorBoxes().size(), 1u) << out;
    }
    EXPECT_EQ(fs::file_size(source_), before);
}

TEST_F(Cut, ASecondCutOffersTheFirstOutputAndRunsInsideTheFirstOnesWait) {
    Mark(0, 2);
    const fs::path first = appDir_ / "first.avi", second = appDir_ / "second.avi";
    ScriptSave({first, second});
    bool nested = false;
    // The second click lands while the first cut waits for its render.
    onSave_ = [&] {
        if (nested) return;
        nested = true;
        QTimer::singleShot(0, main_.get(), [&] { main_->BitBtn1->click(); });
    };
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    ASSERT_EQ(offered_.size(), 2u);
    EXPECT_EQ(offered_[1], Q(first));
    EXPECT_EQ(Frames(first), "50");
    EXPECT_EQ(Frames(second), "50");
    EXPECT_TRUE(main_->ProgressBar1->isHidden());
}

TEST_F(Cut, ExitDuringACutLetsItFinishWithTheWindowShownThenCloses) {
    main_->show();
    Mark(0, 2);
    const fs::path out = appDir_ / "before-exit.avi";
    ScriptSave({out});
    bool shownAfterExit = false;
    QString saidAfterExit;
    onSave_ = [&] {
        QTimer::singleShot(0, main_.get(), [&] {
            main_->Exit1->trigger();
            shownAfterExit = main_->isVisible();
            saidAfterExit = Line();
        });
    };
    main_->BitBtn1->click();
    EXPECT_TRUE(shownAfterExit);
    EXPECT_EQ(saidAfterExit, QStringLiteral("Finishing the cut before closing \u2014 Esc stops it"));
    EXPECT_EQ(Frames(out), "50");
    EXPECT_FALSE(main_->isVisible());
}

// A file with sound only opened after the 4 s video runs over its own 2 s:
// End reaches its end, and the cut holds the marked sound to the sample.
TEST_F(Cut, AFileWithSoundOnlyIsCutOverItsOwnLength) {
    const fs::path sound = fixtures::Make("window-cut-sound.wav", "-f lavfi -i sine=f=440:r=22050:d=2");
    OpenThroughMenu(Q(sound));
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    ASSERT_EQ(main_->TrackBar1->Max(), 2);
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:00 / 0:00:02"));

    main_->TrackBar1->SetPosition(1);
    main_->actSelStrart->trigger();
    QTest::keyClick(main_->TrackBar1, Qt::Key_End);
    main_->actSelEnd->trigger();
    const fs::path out = appDir_ / "sound.avi";
    ScriptSave({out});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_TRUE(InformationBoxes().empty());
    EXPECT_EQ(fixtures::Probe(out, "a:0", "stream=nb_frames"), "22050");
    EXPECT_EQ(fixtures::Probe(out, "v", "stream=codec_name"), "");
}

// Cut after cut from one source, the dialog offers the last output's name:
// taking it asks first, and No keeps the earlier clip.
TEST_F(Cut, ASecondCutToTheSameNameAsksBeforeReplacingTheFirstClip) {
    Mark(1, 3);
    const fs::path clip = appDir_ / "clip.mp4";
    ScriptSave({clip});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_TRUE(QuestionBoxes().empty());
    const auto written = fs::last_write_time(clip);
    const std::string frames = Frames(clip);

    Mark(0, 1);
    QuestionAnswer() = false;
    offered_.clear();
    ScriptSave({clip});
    main_->BitBtn1->click();
    ASSERT_EQ(QuestionBoxes().size(), 1u);
    EXPECT_EQ(QuestionBoxes()[0].text, QStringLiteral("clip.mp4 already exists. Replace it?"));
    // Asked again after No, with the same name, then cancelled.
    EXPECT_EQ(offered_, (std::vector<QString>{Q(clip), Q(clip)}));
    EXPECT_EQ(fs::last_write_time(clip), written);
    EXPECT_EQ(Frames(clip), frames);
    EXPECT_TRUE(ErrorBoxes().empty());

    QuestionAnswer() = true;
    ScriptSave({clip});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(Frames(clip), "25");
}

// The "Saved" line names the folder, shortened in its middle to fit, and
// its file name opens that folder in the desktop's file manager.
TEST_F(Cut, TheSavedLineShowsTheFolderAndItsNameOpensIt) {
    std::vector<QUrl> opened;
    main_->OpenUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    Mark(1, 3);
    const fs::path folder = appDir_ / std::string(40, 'a') / std::string(40, 'b') / std::string(40, 'c') / "last";
    fs::create_directories(folder);
    ScriptSave({folder / "clip.avi"});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();

    const QString line = Line();
    const QString start = QStringLiteral("Saved clip.avi \u2014 0:00:02, %1, in ")
                              .arg(times::SizeText(fs::file_size(folder / "clip.avi")));
    EXPECT_TRUE(line.startsWith(start)) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("/last"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QChar(0x2026))) << line.toStdString();
    EXPECT_TRUE(line.contains(Q(appDir_).left(5)));
    EXPECT_LE(QFontMetrics(main_->Label5->font()).horizontalAdvance(line), main_->Label5->width());

    // The name is the line's one link; following it asks for the folder.
    const QString html = main_->Label5->text();
    const qsizetype at = html.indexOf(QStringLiteral("href=\"")) + 6;
    const QString link = html.mid(at, html.indexOf(u'"', at) - at);
    EXPECT_TRUE(html.contains(QStringLiteral(">clip.avi</a>")));
    emit main_->Label5->linkActivated(link);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(Q(folder)));
    EXPECT_TRUE(ErrorBoxes().empty());

    // Without a file manager to answer, the error box says so.
    main_->OpenUrl = [](const QUrl&) { return false; };
    emit main_->Label5->linkActivated(link);
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes()[0].text.contains(Q(folder))) << ErrorBoxes()[0].text.toStdString();
}

TEST_F(Cut, VelmoraCutWritesTheSameFramesAndSamplesAsTheWindow) {
    Mark(1, 3);
    const fs::path window = appDir_ / "window.avi", tool = appDir_ / "tool.avi";
    ScriptSave({window});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    ASSERT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source_.string()) + " 1 3 " +
                            fixtures::Quote(tool.string()) + " 2>/dev/null"),
              0);
    // Per-frame and per-packet checksums of everything decoded from each file.
    const auto checksums = [](const fs::path& avi) {
        std::string out;
        fixtures::Run("ffmpeg -nostdin -loglevel error -i " + fixtures::Quote(avi.string()) +
                          " -map 0 -c copy -f framemd5 - | grep -v '^#'",
                      &out);
        return out;
    };
    const std::string expected = checksums(window);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(checksums(tool), expected);
}

// The real save dialog, answered as soon as it is up: the kinds are its
// entries, and the Matroska entry names a file typed without an extension.
TEST_F(Cut, TheSaveDialogOffersTheKindsAndTheChosenOneNamesTheFile) {
    Mark(1, 3);
    QStringList shown;
    int selected = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        if (const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
            selected = types->currentIndex();
        }
        dialog->selectNameFilter(dialog->nameFilters().value(1));
        dialog->selectFile(Q(appDir_ / "clip"));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it, not its slot
    });
    poll.start(10);
    main_->BitBtn1->click();
    poll.stop();

    EXPECT_EQ(shown, (QStringList{QStringLiteral("AVI, uncompressed (*.avi)"), QStringLiteral("Matroska, lossless (*.mkv)"),
                                  QStringLiteral("MP4, original quality (*.mp4)"), QStringLiteral("MP4, re-encoded (*.mp4)"),
                                  QStringLiteral("WAV, sound only (*.wav)"),
                                  QStringLiteral("FLAC, sound only (*.flac)"), QStringLiteral("M4A, sound only (*.m4a)"),
                                  QStringLiteral("MP3, sound only (*.mp3)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(selected, 0);
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_TRUE(fs::exists(appDir_ / "clip.mkv"));
    EXPECT_FALSE(fs::exists(appDir_ / "clip"));
    EXPECT_EQ(main_->SaveDialog1->FileName(), Q(appDir_ / "clip.mkv"));
    EXPECT_EQ(main_->SaveDialog1->FilterIndex(), 1);
}

// The marked length tells the size for the kind of the output chosen last,
// by its name, as near as it holds: the AVI's as the cut will write it
// until another is chosen. A sound-only kind's "Saved" line says the
// pictures were left out.
TEST_F(Cut, TheMarkedLengthSaysTheSizeForTheKindChosenLast) {
    main_->MeasureSpan = measures_.Measurer();  // never let go: Matroska stays unsampled
    const cut::CutShape shape = cut::ReadCutShape(source_);
    const auto marked = [&](cut::OutputKind kind, const char* wording, const char* label) {
        return QStringLiteral("Marked 0:00:02 \u2014 %1 %2 as %3")
            .arg(QLatin1String(wording), times::SizeText(cut::EstimatedSize(kind, shape, 2)), QLatin1String(label));
    };
    Mark(1, 3);
    EXPECT_EQ(Line(), marked(cut::OutputKind::Avi, "about", "AVI"));

    const struct {
        const char* name;
        cut::OutputKind kind;
        const char* wording;
        const char* label;
        const char* notice;
    } targets[] = {{"a.mkv", cut::OutputKind::Matroska, "roughly", "MKV", nullptr},
                   {"b.MP4", cut::OutputKind::Mp4, "roughly", "MP4", nullptr},
                   {"c.mov", cut::OutputKind::Mp4, "roughly", "MP4", nullptr},
                   {"e.wav", cut::OutputKind::Wav, "about", "WAV",
                    " \u00b7 e.wav holds the segment's sound only: WAV has no pictures."},
                   {"f.flac", cut::OutputKind::Flac, "roughly", "FLAC",
                    " \u00b7 f.flac holds the segment's sound only: FLAC has no pictures."},
                   {"d", cut::OutputKind::Avi, "about", "AVI", nullptr}};
    for (const auto& target : targets) {
        ScriptSave({appDir_ / target.name});
        main_->BitBtn1->click();
        ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        const QString how = target.kind == cut::OutputKind::Mp4 ? SmartCutTold(Line()) : QString();
        if (target.kind == cut::OutputKind::Mp4) {
            EXPECT_FALSE(how.isEmpty()) << Line().toStdString();
        }
        EXPECT_TRUE(IsSaved(Line(), target.name, 2, how));
        if (target.notice)
            EXPECT_TRUE(Line().endsWith(QString::fromUtf8(target.notice))) << Line().toStdString();
        else
            EXPECT_FALSE(Line().contains(QStringLiteral("no pictures"))) << Line().toStdString();
        main_->actSelStrart->trigger();  // the "Saved" line goes
        EXPECT_EQ(Line(), marked(target.kind, target.wording, target.label)) << target.name;
    }
    // Nothing marked: no size to tell.
    main_->TrackBar1->SetPosition(3);
    main_->actSelStrart->trigger();
    EXPECT_EQ(Line(), QStringLiteral("Marked 0:00:00"));
}

// The MP4 is a smart cut unless its re-encoding entry was chosen, also when
// the name alone makes it an MP4; the marked length's size tells which: the
// source's own bytes of the span, or the re-encode's estimate.
TEST_F(Cut, TheSaveDialogsEntryChoosesASmartCutOrAReencode) {
    const fs::path h264 = fixtures::Make("window-cut-h264.mp4",
                                         "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=f=440:r=22050:d=4 "
                                         "-c:v libx264 -preset veryfast -g 12 -bf 2 -c:a aac");
    OpenThroughMenu(Q(h264));
    ASSERT_TRUE(ErrorBoxes().empty());
    const cut::CutShape shape = cut::ReadCutShape(h264);
    const QString smart =
        QStringLiteral("Marked 0:00:02 \u2014 about %1 as MP4")
            .arg(times::SizeText(cut::SmartCutSize(shape, 2, media::SourceVideoBytes(h264, 1, 3))));
    const QString reencoded = QStringLiteral("Marked 0:00:02 \u2014 roughly %1 as MP4")
                                  .arg(times::SizeText(cut::EstimatedSize(cut::OutputKind::Mp4, shape, 2)));
    ASSERT_NE(smart, reencoded);
    const struct {
        int entry;
        const char* typed;
        const char* written;
        bool smart;
    } rows[] = {
        {2, "a", "a.mp4", true},     {3, "b", "b.mp4", false}, {3, "c.mp4", "c.mp4", false},
        {0, "d.mov", "d.mov", true}, {8, "e.m4v", "e.m4v", true},
    };
    Mark(1, 3);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        main_->SaveDialog1->SetScript([&](toolkit::TFileDialog& dialog) -> std::optional<QStringList> {
            dialog.SetFilterIndex(row.entry);
            return QStringList{Q(appDir_ / row.typed)};
        });
        main_->BitBtn1->click();
        ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        const QString how = SmartCutTold(Line());
        EXPECT_EQ(how.isEmpty(), !row.smart) << Line().toStdString();
        EXPECT_TRUE(IsSaved(Line(), row.written, 2, how));
        main_->actSelStrart->trigger();  // the "Saved" line goes
        EXPECT_EQ(Line(), row.smart ? smart : reencoded);
    }
}

// As Matroska the size comes from a sample of the marked span, measured off
// the window's thread: rough until the sample of these very marks is in.
TEST_F(Cut, TheMarkedLengthAsMatroskaFollowsTheSampleOfTheMarks) {
    main_->MeasureSpan = measures_.Measurer();
    const cut::CutShape shape = cut::ReadCutShape(source_);
    const auto marked = [&](int seconds, bool sampled) {
        const cut::SpanSample sample{kSampledBytesPerSecond};
        const std::uintmax_t size = cut::EstimatedSize(cut::OutputKind::Matroska, shape, seconds,
                                                       sampled ? &sample : nullptr);
        return QStringLiteral("Marked 0:00:0%1 \u2014 %2 %3 as MKV")
            .arg(QString::number(seconds), sampled ? QStringLiteral("about") : QStringLiteral("roughly"),
                 times::SizeText(size));
    };
    Mark(1, 3);
    ScriptSave({appDir_ / "a.mkv"});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    main_->actSelStrart->trigger();
    EXPECT_EQ(Line(), marked(2, false));

    measures_.LetGo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Line() == marked(2, true); }, 60000)) << Line().toStdString();

    // New marks: the old span's sample is not theirs.
    Mark(1, 2);
    EXPECT_EQ(Line(), marked(1, false));
    measures_.LetGo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Line() == marked(1, true); }, 60000)) << Line().toStdString();
    EXPECT_EQ(measures_.Begun(), 2u);
}

// A measure under way when the file closes finishes unseen; one under way
// when the window goes is stopped, and nothing reaches the window after.
TEST_F(Cut, ClosingTheFileOrTheWindowWhileASpanIsMeasuredIsClean) {
    main_->MeasureSpan = measures_.Measurer();
    Mark(1, 3);
    ScriptSave({appDir_ / "a.mkv"});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    main_->actSelStrart->trigger();  // the "Saved" line goes
    ASSERT_TRUE(QTest::qWaitFor([&] { return measures_.Begun() == 1; }, 60000));

    main_->Close1->trigger();
    EXPECT_EQ(Line(), QString());
    measures_.LetGo();
    // Another file, marked at once: none of the first file's sample shows.
    const fs::path other = fixtures::Make("window-cut-other.avi",
                                          "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -c:v mpeg4 -g 25");
    OpenThroughMenu(Q(other));
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    Mark(1, 3);
    EXPECT_TRUE(Line().contains(QStringLiteral("roughly"))) << Line().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return measures_.Begun() == 2; }, 60000));
    EXPECT_TRUE(Line().contains(QStringLiteral("roughly"))) << Line().toStdString();

    main_.reset();
    frmMain = nullptr;
    EXPECT_EQ(measures_.Stopped(), 1u);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST_F(Cut, AnAviTooLargeForItsFileSystemIsRefusedWithBothFiguresAndNothingWritten) {
    std::vector<fs::path> asked;
    main_->FreeSpace = [&](const fs::path& folder) -> std::optional<std::uintmax_t> {
        asked.push_back(folder);
        return 1000;
    };
    Mark(1, 3);
    const std::uintmax_t needed = cut::AviSize(cut::ReadCutShape(source_), 2);
    std::ofstream(appDir_ / "kept.avi") << "kept";
    for (const char* name : {"new.avi", "kept.avi", "untyped"}) {
        ErrorBoxes().clear();
        ScriptSave({appDir_ / name});
        main_->BitBtn1->click();
        ASSERT_EQ(ErrorBoxes().size(), 1u) << name;
        const QString text = ErrorBoxes()[0].text;
        EXPECT_TRUE(text.contains(times::SizeText(needed))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("1.0 kB"))) << text.toStdString();
        EXPECT_TRUE(main_->ProgressBar1->isHidden());
    }
    EXPECT_FALSE(fs::exists(appDir_ / "new.avi"));
    EXPECT_FALSE(fs::exists(appDir_ / "untyped"));
    EXPECT_EQ(fs::file_size(appDir_ / "kept.avi"), 4u);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(fs::canonical(asked.back()), fs::canonical(appDir_));

    // Only the AVI's size is known well enough to refuse a cut for it.
    ErrorBoxes().clear();
    asked.clear();
    ScriptSave({appDir_ / "small.mkv"});
    main_->BitBtn1->click();
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fs::exists(appDir_ / "small.mkv"));

    // With room enough the same cut goes ahead.
    ErrorBoxes().clear();
    main_->FreeSpace = [&](const fs::path&) -> std::optional<std::uintmax_t> { return needed; };
    ScriptSave({appDir_ / "new.avi"});
    main_->BitBtn1->click();
    ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
    EXPECT_EQ(Frames(appDir_ / "new.avi"), "50");
}

// A pipe or a device cannot take a file that is finished by going back to
// its header: refused before anything runs, in the words velmora-cut uses.
TEST_F(Cut, APipeOrADeviceAsTheOutputIsRefusedSayingWhy) {
    const fs::path fifo = appDir_ / "pipe.avi";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        fs::path out;
        std::string said;
    } rows[] = {
        {fifo, "Cannot write " + fifo.string() + ": it is a pipe (FIFO)"},
        {"/dev/null", "Cannot write /dev/null: it is a character device"},
    };
    Mark(1, 3);
    for (const auto& row : rows) {
        ErrorBoxes().clear();
        ScriptSave({row.out});
        main_->BitBtn1->click();
        ASSERT_EQ(ErrorBoxes().size(), 1u) << row.out;
        EXPECT_EQ(ErrorBoxes()[0].text.toStdString(),
                  row.said + ": the output file is finished by going back to its header, which needs a file on a disk.");
        EXPECT_TRUE(main_->ProgressBar1->isHidden());
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace

namespace {

// A file with two sound tracks and subtitles: the "Saved" line says how
// many tracks the cut kept, and which the kind could not hold.
TEST_F(Cut, TheSavedLineSaysWhichTracksWereKept) {
    const fs::path srt = appDir_ / "cue.srt";
    std::ofstream(srt) << "1\n00:00:01,500 --> 00:00:02,500\nA cue\n\n";
    const fs::path tracks = fixtures::Make(
        "window-cut-tracks.mkv", "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=f=440:r=22050:d=4 "
                                 "-f lavfi -i sine=f=660:r=22050:d=4 -i " + fixtures::Quote(srt.string()) +
                                     " -map 0 -map 1 -map 2 -map 3 -c:v ffv1 -c:a flac -c:s copy");
    OpenThroughMenu(Q(tracks));
    ASSERT_TRUE(ErrorBoxes().empty());
    Mark(1, 3);
    const struct {
        const char* name;
        const char* notice;
    } targets[] = {{"t.avi", " \u00b7 2 sound tracks \u00b7 1 subtitle track not kept: AVI holds none"},
                   {"t.mkv", " \u00b7 2 sound tracks, 1 subtitle track"},
                   {"t.wav", " \u00b7 t.wav holds the segment's sound only: WAV has no pictures."}};
    for (const auto& target : targets) {
        ScriptSave({appDir_ / target.name});
        main_->BitBtn1->click();
        ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes()[0].text.toStdString();
        EXPECT_TRUE(IsSaved(Line(), target.name, 2)) << Line().toStdString();
        EXPECT_TRUE(Line().endsWith(QString::fromUtf8(target.notice))) << Line().toStdString();
    }
}

} // namespace
