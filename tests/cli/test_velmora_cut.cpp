// velmora-cut from the outside: its exit statuses, its progress, and that it
// writes what the cut library writes, nothing on failure.

#include "CliFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the spawned cut inherits this test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    // Collected through "2>&1", so messages on both streams land here in the order they were
    // written.
    std::string output;  // standard output and standard error
};

// "--umask-027 ARGS" runs it under umask 027 instead of the inherited one.
Result VelmoraCut(std::string args) {
    std::string umask;
    if (args.starts_with("--umask-027 ")) {
        umask = "umask 027 && ";
        // 12 is the length of "--umask-027 " with its trailing space, so only the real arguments
        // remain.
        args.erase(0, 12);
    }
    Result result;
    // The umask prefix needs a shell, so the whole line goes through Run, and its status is the
    // exit code that the tests compare with 0, 1 and 2.
    result.status = fixtures::Run(umask + fixtures::Quote(VELMORA_CUT_EXE) + " " + args + " 2>&1", &result.output);
    return result;
}

class VelmoraCutTool : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = CliSource();
        dir_ = TestFolder();
    }
    // Quotes a path for the shell that Run starts, so names with spaces or newlines stay one
    // argument.
    std::string Q(const fs::path& p) const { return fixtures::Quote(p.string()); }

    fs::path source_, dir_;
};

TEST_F(VelmoraCutTool, CutsDecimalSecondsAndReportsProgress) {
    const fs::path out = dir_ / "out.avi";
    // 0.5 to 2.5 is 2 s, which at the 25 frames a second that the 0-to-1 cuts expect gives the 50
    // frames checked below.
    const Result result = VelmoraCut("--progress " + Q(source_) + " 0.5 2.5 " + Q(out));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "50");
    // At 0.5 s the frame that started at 0.48 s is on display; ffmpeg's
    // seek gives the first frame at or after a time.
    EXPECT_LT(fixtures::MeanAbsDiff(fixtures::ReferenceFrameRgb24(out, 0, 160, 120),
                                    fixtures::ReferenceFrameRgb24(source_, 0.48, 160, 120)), 3);
}

TEST_F(VelmoraCutTool, BadArgumentsExitWithTwoAndWriteNothing) {
    const std::string out = Q(dir_ / "out.avi");
    // In order: no arguments, no OUTPUT, a START that is not a number, a unit suffix, a negative
    // START, an empty span, START after STOP, and "nan" as STOP.
    const std::string cases[] = {
        "",
        Q(source_) + " 1 2",
        Q(source_) + " one 2 " + out,
        Q(source_) + " 1 2s " + out,
        Q(source_) + " -1 2 " + out,
        Q(source_) + " 2 2 " + out,
        Q(source_) + " 3 1 " + out,
        Q(source_) + " 1 nan " + out,
    };
    for (const std::string& args : cases) {
        const Result result = VelmoraCut(args);
        EXPECT_EQ(result.status, 2) << args << "\n" << result.output;
        // The usage hint must be the last line, whatever error came before it.
        EXPECT_TRUE(result.output.ends_with("\nTry 'velmora-cut --help'.\n")) << args << "\n" << result.output;
    }
    // None of the bad calls created anything, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(VelmoraCutTool, AFailedCutExitsWithOneKeepsTheTargetAndLeavesNothing) {
    const fs::path target = dir_ / "kept.avi";
    // printf writes no trailing newline, so the later comparison with "precious" is exact.
    fixtures::Run("printf precious > " + Q(target));
    fs::create_symlink(source_, dir_ / "link.avi");
    // In order: an input that does not exist, an output that is a link leading to the input
    // itself, and an output in a folder that does not exist.
    const std::string cases[] = {
        Q(dir_ / "missing.avi") + " 0 1 " + Q(target),
        Q(source_) + " 0 1 " + Q(dir_ / "link.avi"),
        Q(source_) + " 0 1 " + Q(dir_ / "no-such-folder" / "out.avi"),
    };
    for (const std::string& args : cases) {
        const Result result = VelmoraCut(args);
        EXPECT_EQ(result.status, 1) << args << "\n" << result.output;
        EXPECT_NE(result.output.find("velmora-cut: "), std::string::npos) << result.output;
    }
    std::string kept;
    fixtures::Run("cat " + Q(target), &kept);
    EXPECT_EQ(kept, "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // the target and the link
    // canonical follows the link; had the link been replaced by a written file, this would compare
    // the source with that file and the sizes would differ.
    EXPECT_EQ(fs::file_size(source_), fs::file_size(fs::canonical(dir_ / "link.avi")));
}

std::string ReadAll(const fs::path& file) {
    std::string text;
    // Reads through cat so the exact bytes, with no added newline, are compared with the text that
    // was printed in.
    fixtures::Run("cat " + fixtures::Quote(file.string()), &text);
    return text;
}

// Hidden files left in `dir`: a temporary file that was not cleaned up.
std::vector<std::string> HiddenFiles(const fs::path& dir) {
    // Recursive, so leftovers inside a subfolder such as "other" in the link cases are found too.
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().string());
    return hidden;
}

// Every kind of thing the output may name. A link is followed and the file
// it leads to replaced, the link kept; anything that exists and is not a
// regular file is refused before the cut and stays as it was.
TEST_F(VelmoraCutTool, OutputTargetsOfEveryKind) {
    struct TargetCase {
        const char* kind;
        std::function<fs::path(const fs::path& dir)> make;  // returns OUTPUT
        std::string refusal;                                // empty when the cut succeeds
        fs::path written = {};                              // the file the cut goes to, when not OUTPUT
        // 0640 is 0666 with the bits of umask 027 cleared.
        mode_t mode = 0640;                                 // of the written file, under umask 027
    };
    // Sets the mode after writing, so the umask in force at creation does not affect it, and
    // returns the path so a case's `make` can hand it on.
    const auto existing = [](const fs::path& file, mode_t mode) {
        fixtures::Run("printf old > " + fixtures::Quote(file.string()));
        fs::permissions(file, fs::perms(mode));
        return file;
    };
    // 251 bytes plus ".avi" make a 255-byte name, the longest one path component on common Linux
    // file systems takes, so no longer name built from it would fit beside it.
    const std::string longName = std::string(251, 'n') + ".avi";
    const TargetCase cases[] = {
        {"new file", [](const fs::path& d) { return d / "new.avi"; }, ""},
        {"existing file keeps its mode", [&](const fs::path& d) { return existing(d / "old.avi", 0604); }, "", {}, 0604},
        {"link to a file",
         [&](const fs::path& d) {
             existing(d / "real.avi", 0600);
             fs::create_symlink("real.avi", d / "link.avi");
             return d / "link.avi";
         },
         "", "real.avi", 0600},
        {"link into another folder",
         [&](const fs::path& d) {
             fs::create_directory(d / "other");
             existing(d / "other" / "deep.avi", 0640);
             fs::create_symlink("other/deep.avi", d / "link.avi");
             return d / "link.avi";
         },
         "", "other/deep.avi"},
        {"dangling link",
         [](const fs::path& d) {
             fs::create_symlink("made.avi", d / "link.avi");
             return d / "link.avi";
         },
         "", "made.avi"},
        {"255-byte name", [&](const fs::path& d) { return d / longName; }, ""},
        {"FIFO",
         [](const fs::path& d) {
             mkfifo((d / "fifo").c_str(), 0644);
             return d / "fifo";
         },
         "it is a pipe (FIFO)"},
        {"device node",
         [](const fs::path& d) {
             // Making a device node usually needs privilege; an empty path makes the loop below
             // report the case as skipped.
             if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return fs::path();
             return d / "null";
         },
         "it is a character device"},
        {"folder",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             return d / "sub";
         },
         "it is a folder"},
        {"folder with a slash",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             return fs::path((d / "sub").string() + "/");
         },
         "it names a folder"},
        {"dot", [](const fs::path& d) { return d / "."; }, "it names a folder"},
    };
    for (const TargetCase& c : cases) {
        // `&c - cases` is the case's index, so each case gets its own folder, "target-0" to
        // "target-10", and none sees another's files.
        const fs::path dir = fixtures::TempDir(std::string("target-") + std::to_string(&c - cases));
        const fs::path out = c.make(dir);
        if (out.empty()) {
            std::cout << "[  SKIPPED ] " << c.kind << ": cannot be made here\n";
            continue;
        }
        // symlink_status looks at the entry itself, so a link is seen as a link and not as the
        // file it leads to.
        const fs::file_status before = fs::symlink_status(out);
        const Result result = VelmoraCut("--umask-027 " + Q(source_) + " 0 1 " + Q(out));
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.status, 1) << c.kind << "\n" << result.output;
            EXPECT_NE(result.output.find(c.refusal), std::string::npos) << c.kind << "\n" << result.output;
            // A refused target keeps its kind: the FIFO is still a FIFO, the folder still a
            // folder.
            EXPECT_EQ(fs::symlink_status(out).type(), before.type()) << c.kind;
        } else {
            ASSERT_EQ(result.status, 0) << c.kind << "\n" << result.output;
            // For the link cases, the written file is the link's target, resolved against the case
            // folder, for example other/deep.avi.
            const fs::path written = c.written.empty() ? out : dir / c.written;
            // A name that did not exist becomes a regular file, while an existing entry keeps its
            // kind, so a link stays a link.
            EXPECT_EQ(fs::symlink_status(out).type(), before.type() == fs::file_type::not_found
                                                          ? fs::file_type::regular
                                                          : before.type())
                << c.kind;
            EXPECT_EQ(fixtures::Probe(written, "v:0", "stream=nb_read_frames", true), "25") << c.kind;
            // `mask` keeps only permission bits; under umask 027 a new file would get 0600 from
            // 0604, so seeing 0604 shows that the old file's mode was carried over.
            EXPECT_EQ(fs::status(written).permissions() & fs::perms::mask, fs::perms(c.mode)) << c.kind;
        }
        EXPECT_EQ(HiddenFiles(dir), std::vector<std::string>{}) << c.kind;
    }
}

// An AVI that cannot fit is refused before anything is rendered, in the
// window's words, on a file system of 4 MB that a mount namespace of the
// test's own holds.
TEST_F(VelmoraCutTool, AnAviTooLargeForItsFileSystemIsRefusedBeforeRendering) {
    // Running `true` in a user and mount namespace tests whether this machine lets an ordinary
    // user make one.
    if (fixtures::Run("unshare --user --map-root-user --mount true 2> /dev/null") != 0)
        GTEST_SKIP() << "no user and mount namespaces here to mount a small file system in";
    const fs::path small = dir_ / "small", out = small / "out.avi";
    fs::create_directory(small);
    // Inside the namespace: mount a 4 MB tmpfs on `small`, cut seconds 0 to 2, keep the cut's
    // status, list what is left (ls -A shows hidden files too), then exit with that status so the
    // outer Run returns it.
    const std::string inside = "mount -t tmpfs -o size=4m velmora-small " + Q(small) + " && { " +
                               fixtures::Quote(VELMORA_CUT_EXE) + " --progress " + Q(MidSizeSource()) + " 0 2 " +
                               Q(out) + "; status=$?; echo \"left: $(ls -A " + Q(small) + ")\"; exit $status; }";
    Result result;
    result.status = fixtures::Run("unshare --user --map-root-user --mount sh -c " + fixtures::Quote(inside) + " 2>&1",
                                  &result.output);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("There is not enough free space for " + out.string() + ": the cut needs about "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("MB free. Choose a place with more room, or a shorter segment."), std::string::npos)
        << result.output;
    // With --progress, any rendering would print a percentage, so no '%' means the refusal came
    // first.
    EXPECT_EQ(result.output.find('%'), std::string::npos) << "rendering began:\n" << result.output;
    // "left: " followed straight by a newline means ls found nothing on the small file system.
    EXPECT_NE(result.output.find("left: \n"), std::string::npos) << result.output;
}

// The new file takes the old one's name; other hard links of the old file
// keep what it held, and nothing is left beside them.
TEST_F(VelmoraCutTool, ReplacedFileLivesOnUnderItsOtherLinks) {
    const fs::path out = dir_ / "out.avi";
    fixtures::Run("printf old > " + fixtures::Quote(out.string()));
    // other.avi shares the old file's inode, so it shows whether that inode was written in place
    // or left alone.
    fs::create_hard_link(out, dir_ / "other.avi");
    const Result result = VelmoraCut(Q(source_) + " 0 1 " + Q(out));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "25");
    EXPECT_EQ(ReadAll(dir_ / "other.avi"), "old");
    // A count of 1 shows that out.avi is a new inode, no longer shared with other.avi.
    EXPECT_EQ(fs::hard_link_count(out), 1u);
    EXPECT_EQ(HiddenFiles(dir_), std::vector<std::string>{});
}

// As an ordinary user, a file that may not be written is refused, left as
// it was, and nothing is left beside it.
TEST_F(VelmoraCutTool, ReadOnlyTargetOfAnOrdinaryUserIsRefused) {
    // Root is needed for chown, and setpriv drops to uid and gid 65534.
    if (getuid() != 0 || fixtures::Run("command -v setpriv > /dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    // A 0777 folder lets nobody create files beside the target, so the refusal can only come from
    // the target's own mode.
    fs::permissions(dir_, fs::perms::all);
    const fs::path source = dir_ / "source.avi", target = dir_ / "kept.avi";
    fs::copy_file(source_, source);
    // Owned by nobody but read-only: the user could replace the name through the writable folder,
    // yet must be refused.
    fixtures::Run("printf precious > " + Q(target) + " && chown nobody " + Q(target) + " && chmod 0444 " + Q(target));
    Result result;
    result.status = fixtures::Run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                      fixtures::Quote(VELMORA_CUT_EXE) + " " + Q(source) + " 0 1 " + Q(target) + " 2>&1",
                                  &result.output);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Permission denied"), std::string::npos) << result.output;
    EXPECT_EQ(ReadAll(target), "precious");
    EXPECT_EQ(HiddenFiles(dir_), std::vector<std::string>{});
}

// Marks against the 4 s source: past its end nothing is written; beyond it
// the cut goes up to the real end and says so; a span with no whole frame
// fails; numbers the arithmetic cannot hold are bad arguments.
TEST_F(VelmoraCutTool, RangesAreCheckedAgainstTheFile) {
    // 25 frames a second: "3" to "6" runs up to the 4 s end, 1 s or 25 frames; "2" to a billion
    // gives 2 s or 50 frames; "1" to "1.00001" is 10 µs, far below one 40 ms frame; 1e20 and
    // 1000000001 are beyond what the arithmetic holds.
    const struct {
        std::string start, stop;
        int status;
        std::string says;
        std::string frames = {};
    } cases[] = {
        {"5", "6", 1, "holds no frame and no sound"},
        {"4", "5", 1, "holds no frame and no sound"},
        {"3", "6", 0, "up to the file's real end", "25"},
        {"2", "1000000000", 0, "up to the file's real end", "50"},
        {"1", "1.00001", 1, "holds no whole frame"},
        {"0", "100000000000000000000", 2, "STOP is not a time"},
        {"1000000001", "1000000002", 2, "START is not a time"},
    };
    const fs::path out = dir_ / "kept.avi";
    for (const auto& c : cases) {
        // The target is rewritten before each row, so every row starts over an existing file.
        fixtures::Run("printf precious > " + Q(out));
        const Result result = VelmoraCut(Q(source_) + " " + c.start + " " + c.stop + " " + Q(out));
        const std::string row = c.start + " to " + c.stop + "\n" + result.output;
        EXPECT_EQ(result.status, c.status) << row;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << row;
        if (c.status == 1) {
            // A failed cut names the source file in its message.
            EXPECT_NE(result.output.find(source_.string()), std::string::npos) << row;
        }
        if (c.status == 0) {
            EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), c.frames) << row;
            // In step: as many 22050 Hz samples as the frames last.
            EXPECT_EQ(fixtures::Probe(out, "a:0", "stream=nb_frames"), std::to_string(std::stoi(c.frames) * 882)) << row;
        } else {
            EXPECT_EQ(ReadAll(out), "precious") << row;
        }
        // Only the target remains: no temporary file, whether the cut succeeded or not.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << row;
    }
}

// No kind is written with a picture track that holds no frame: a segment
// shorter than half a frame is refused, with sound or without, and so is a
// source whose pictures do not decode at all (MPEG-4 labelled as MJPEG).
TEST_F(VelmoraCutTool, OutputsWithoutAWholeFrameAreRefused) {
    // At one frame a second, a 0.4 s span (2 to 2.4) is less than half of a 1 s frame.
    const fs::path slides = fixtures::Make(
        "cli-fps1.mp4", "-f lavfi -i testsrc2=s=160x120:r=1:d=5 -f lavfi -i sine=r=8000:d=5 -c:v libx264 "
                        "-pix_fmt yuv420p -c:a aac");
    const fs::path silentSlides =
        fixtures::Make("cli-fps1-silent.mp4", "-f lavfi -i testsrc2=s=160x120:r=1:d=5 -c:v libx264 -pix_fmt yuv420p");
    const fs::path undecodable = fixtures::Altered(
        fixtures::Make("cli-mpeg4.avi", "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=r=8000:d=2 "
                                        "-c:v mpeg4 -c:a pcm_s16le"),
        "cli-undecodable.avi", [](std::string& bytes) {
            // Each "FMP4" tag becomes "MJPG"; the search resumes at the replaced spot, and since
            // "MJPG" does not match, it moves on.
            for (std::size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at))
                bytes.replace(at, 4, "MJPG");
        });
    const struct {
        fs::path source;
        std::string start, stop, says;
    } cases[] = {
        {slides, "2", "2.4", "holds no whole frame"},
        {silentSlides, "2", "2.4", "holds no whole frame"},
        {undecodable, "0", "1", "none of its pictures can be decoded"},
    };
    // Each refusal is checked for all three containers.
    for (const auto& c : cases)
        for (const char* name : {"kept.avi", "kept.mkv", "kept.mp4"}) {
            const fs::path out = dir_ / name;
            fixtures::Run("printf precious > " + Q(out));
            const Result result = VelmoraCut(Q(c.source) + " " + c.start + " " + c.stop + " " + Q(out));
            const std::string row = c.source.filename().string() + " " + c.start + " to " + c.stop + " into " + name +
                                    "\n" + result.output;
            EXPECT_EQ(result.status, 1) << row;
            EXPECT_NE(result.output.find(c.says), std::string::npos) << row;
            EXPECT_NE(result.output.find(c.source.string()), std::string::npos) << row;
            EXPECT_TRUE(ReadAll(out) == "precious") << "the target was replaced: " << row;
            fs::remove(out);
        }
}

TEST_F(VelmoraCutTool, StopSignalsEndTheCutLeavingTheTargetAsItWas) {
    const fs::path source = MidSizeSource();
    for (const char* name : {"kept.avi", "kept.mkv", "kept.mp4"})
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path target = dir_ / name;
        fixtures::Run("printf precious > " + Q(target));
        // A pipe for the child's stderr, so the test can wait for its first progress line.
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // The child keeps only the write end, as its stderr.
        posix_spawn_file_actions_addclose(&actions, err[0]);
        const std::string exe = VELMORA_CUT_EXE, in = source.string(), out = target.string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--progress"),
                        const_cast<char*>(in.c_str()), const_cast<char*>("0"),
                        const_cast<char*>("20"), const_cast<char*>(out.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, read returns 0 once the child has exited, which ends
        // both read loops.
        close(err[1]);
        // The first progress line comes once the output is being written.
        std::string said;
        char buffer[256];
        ssize_t n = 0;
        // Reads until a '%' arrives or the stream ends; the signal is sent only after that.
        while (said.find('%') == std::string::npos && (n = read(err[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, std::size_t(n));
        kill(child, signal);
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) said.append(buffer, std::size_t(n));
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The program must catch the signal and exit on its own, not be killed by it.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal << "\n" << said;
        // The shell convention: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << said;
        EXPECT_EQ(ReadAll(target), "precious") << name << ", signal " << signal;
        // The target is the only entry, so any partial output was removed.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << name << ", signal " << signal;
        fs::remove(target);
    }
}

// Progress is best-effort: a reader of stderr that goes away (SIGPIPE), or
// standard descriptors closed from the start, do not harm the cut.
TEST_F(VelmoraCutTool, LostOrClosedStandardStreamsLeaveTheCutIntact) {
    const std::string exe = fixtures::Quote(VELMORA_CUT_EXE);
    // The first closes stderr's reader after 3 bytes (head -c3), so later progress writes meet a
    // broken pipe, and pipefail makes the program's status count; the second starts it with stdin,
    // stdout and stderr closed.
    const std::string cases[] = {
        "bash -c 'set -o pipefail; \"$0\" \"$@\" 2>&1 >/dev/null | head -c3 >/dev/null' " + exe,
        "sh -c 'exec \"$0\" \"$@\" <&- >&- 2>&-' " + exe,
    };
    for (const std::string& command : cases) {
        const fs::path out = dir_ / "out.avi";
        fs::remove(out);
        // Seconds 0 to 4 at 25 a second are the 100 frames checked below.
        EXPECT_EQ(fixtures::Run(command + " --progress " + Q(MidSizeSource()) + " 0 4 " + Q(out)), 0) << command;
        std::string errors;
        // Decoding the whole output with ffmpeg must report no error.
        fixtures::Run("ffmpeg -nostdin -v error -i " + Q(out) + " -f null - 2>&1", &errors);
        EXPECT_EQ(errors, "") << command;
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "100") << command;
        EXPECT_EQ(HiddenFiles(dir_), std::vector<std::string>{}) << command;
    }
}

TEST_F(VelmoraCutTool, ControlCharactersInNamesAreShownEscaped) {
    // The input does not exist, so the cut fails with a message that names it.
    const Result result = VelmoraCut(Q(dir_ / "line\nbreak.avi") + " 0 1 " + Q(dir_ / "out.avi"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("line\\nbreak.avi"), std::string::npos) << result.output;
    // The raw newline is escaped, so only the message's final newline remains.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

TEST_F(VelmoraCutTool, HelpExplainsAndSucceeds) {
    const Result result = VelmoraCut("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("usage: velmora-cut [OPTION]... INPUT START STOP OUTPUT"), std::string::npos);
    // Each phrase must appear somewhere in the help text.
    for (const char* told : {"--format KIND", "avi, mkv, mp4, wav, flac, m4a or mp3", "--crf N", "--reencode",
                             "A smart cut keeps", "It falls back", ".mkv", ".mp4, .m4v, .mov", ".wav", ".flac",
                             ".m4a", ".mp3"})
        EXPECT_NE(result.output.find(told), std::string::npos) << told;
}

} // namespace
