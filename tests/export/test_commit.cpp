// The moment the finished cut takes the target's place: a stop that comes
// then, and a target that changes under the cut. A hook in the commit step
// holds the writer there for as long as the test needs.

#include "CommitHook.h"
#include "CutOutput.h"
#include "CutRender.h"
#include "CutTimeline.h"
#include "TargetFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path Source() {
    return cutcheck::MakeSource("commit_source.avi", "-c:v mpeg4 -g 12 -q:v 3 -c:a pcm_s16le");
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `inCommit` on the writer's thread as the commit begins.
class CommitHookScope {
public:
    explicit CommitHookScope(std::function<void()> inCommit) { media::CommitHook() = std::move(inCommit); }
    ~CommitHookScope() { media::CommitHook() = nullptr; }
};

// Asks to stop as soon as the writer is inside the commit, and holds the
// writer there until the request has been made: the stop lands in the
// middle of the commit every time.
class StopDuringCommit : public cut::HiddenProgress {
public:
    void InCommit() {
        std::unique_lock lock(mutex_);
        inCommit_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return asked_; });
    }
    bool StopRequested() const override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inCommit_; });
        asked_ = true;
        changed_.notify_all();
        return true;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool inCommit_ = false;
    mutable bool asked_ = false;
};

// Makes every temporary file a named one, as a file system without
// unnamed files does.
class NamedTemporariesScope {
public:
    explicit NamedTemporariesScope(bool named) { media::NamedTemporariesOnly() = named; }
    ~NamedTemporariesScope() { media::NamedTemporariesOnly() = false; }
};

// Every kind of output is committed the same way.
const char* const kOutputs[] = {"out.avi", "out.mkv", "out.mp4"};

// Cuts the first 2 s of the source into `out`, replacing nothing with
// ExistingTarget::Keep.
cut::CutOutcome CutInto(const fs::path& out, media::ExistingTarget existing = media::ExistingTarget::Replace) {
    cut::CutTimeline timeline = cut::BuildCutTimeline(Source(), 0, 2);
    cut::HiddenProgress progress;
    return cut::RenderCut(timeline, out, cut::OutputSettings{cut::OutputKindForName(out), media::kDefaultCrf, existing},
                          progress);
}

// Whatever appears at the name during a cut that may replace nothing stays
// as it is, and the cut fails saying so, the temporary file unnamed or not.
TEST(Commit, targetAppearingDuringACutThatKeepsExistingFiles_isNotReplaced) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } appearing[] = {
        {"file", [](const fs::path& at) { std::ofstream(at) << "APPEARED"; }},
        {"dangling link", [](const fs::path& at) { fs::create_symlink("elsewhere.avi", at); }},
    };
    for (const bool named : {false, true})
    for (const std::string name : kOutputs)
    for (const auto& c : appearing) {
        SCOPED_TRACE(name + ", " + c.what + (named ? ", named temporary" : ", unnamed temporary"));
        const NamedTemporariesScope temporaries(named);
        const fs::path dir = fixtures::TempDir("keep-existing");
        const fs::path out = dir / name;
        const CommitHookScope hook([&] { c.make(out); });
        try {
            CutInto(out, media::ExistingTarget::Keep);
            ADD_FAILURE() << "the cut succeeded";
        } catch (const cut::CutError& error) {
            EXPECT_NE(std::string(error.what()).find("Not replacing " + out.string() + ": it appeared during the cut"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{name});
        if (fs::is_symlink(out)) {
            EXPECT_EQ(fs::read_symlink(out), "elsewhere.avi");
        } else {
            EXPECT_TRUE(ReadAll(out) == "APPEARED") << "replaced";
        }
    }
}

// Where a file system has no unnamed files, a writer killed outright
// leaves its named temporary file behind. The next cut to the same target
// removes it, and leaves alone what a live writer holds locked, another
// target's temporary files and the user's own hidden files.
TEST(Commit, namedTemporaryOfAKilledWriter_isRemovedByTheNextCut) {
    const NamedTemporariesScope temporaries(true);
    for (const std::string name : kOutputs) {
        SCOPED_TRACE(name);
        const fs::path dir = fixtures::TempDir("orphans");
        const fs::path out = dir / name;
        EXPECT_EXIT(
            {
                const CommitHookScope hook([] { raise(SIGKILL); });
                CutInto(out);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        const std::vector<std::string> left = Names(dir);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].starts_with("." + name + ".")) << left[0];

        const std::string live = "." + name + ".1.abcdef", other = ".other.avi.1.abcdef", mine = "." + name + ".notes";
        for (const std::string& made : {live, other, mine}) std::ofstream(dir / made) << "kept";
        const int held = open((dir / live).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        ASSERT_NO_THROW(CutInto(out));
        close(held);
        std::vector<std::string> kept = {live, mine, other, name};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(Names(dir), kept);
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "50");
    }
}

TEST(Commit, stopDuringTheCommit_waitsForItAndReportsTheCutAsWritten) {
    for (const std::string name : kOutputs) {
        SCOPED_TRACE(name);
        const fs::path dir = fixtures::TempDir("stop-in-commit");
        const fs::path out = dir / name;
        std::ofstream(out) << "an earlier cut";
        StopDuringCommit progress;
        const CommitHookScope hook([&] { progress.InCommit(); });
        cut::CutTimeline timeline = cut::BuildCutTimeline(Source(), 0, 2);
        cut::CutOutcome outcome;
        ASSERT_NO_THROW(outcome = cut::RenderCut(timeline, out, progress));
        EXPECT_FALSE(outcome.Shortened());
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "50");
        EXPECT_EQ(Names(dir), std::vector<std::string>{name});
    }
}

// Things a user may make at the target's name while the cut runs: each is
// refused at the commit as it would have been before rendering, and stays
// as the user made it.
TEST(Commit, targetReplacedDuringTheCut_byAnythingButAFile_isRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* said;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& at) { fs::create_directory(at), std::ofstream(at / "inside.txt") << "mine"; },
         "it is a folder"},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, "it is a FIFO"},
        {"link to a folder", [](const fs::path& at) { fs::create_directory_symlink(at.parent_path(), at); },
         "it is a folder"},
    };
    for (const std::string name : kOutputs)
    for (const Case& c : cases) {
        SCOPED_TRACE(name + ", " + c.name);
        const fs::path dir = fixtures::TempDir("target-changed");
        const fs::path out = dir / name;
        std::ofstream(out) << "an earlier cut";
        const CommitHookScope hook([&] {
            fs::remove(out);
            c.make(out);
        });
        cut::CutTimeline timeline = cut::BuildCutTimeline(Source(), 0, 2);
        cut::HiddenProgress progress;
        try {
            cut::RenderCut(timeline, out, progress);
            ADD_FAILURE() << "the cut succeeded";
        } catch (const cut::CutError& error) {
            EXPECT_NE(std::string(error.what()).find(out.string() + ": " + c.said), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{name});
        if (fs::is_directory(out) && !fs::is_symlink(out)) {
            EXPECT_EQ(ReadAll(out / "inside.txt"), "mine");
        }
        EXPECT_FALSE(fs::is_regular_file(out));
    }
}

} // namespace
