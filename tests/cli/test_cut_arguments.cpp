// velmora-cut's command line as a script writer meets it: argument and time
// forms, never replacing, progress on a terminal and in a log, several
// segments in one run, and output names it cannot write.

#include "CliFixtures.h"
#include "CutArguments.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Ran {
    int status;
    std::string out, err;
    std::vector<std::string> ErrLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The files in `dir`, by name.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

int Frames(const fs::path& file) {
    const std::string frames = fixtures::Probe(file, "v:0", "stream=nb_read_frames", true);
    return frames.empty() ? -1 : std::stoi(frames);
}

class CutArguments : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = CliSource();
        dir_ = TestFolder();
        fs::create_symlink(source_, dir_ / "in.avi");
    }

    // Runs a shell command in the test's folder, its standard output a
    // pipe; standard error is kept apart, beside the folder.
    Ran InFolder(const std::string& command) const {
        const std::string err = dir_.string() + ".stderr";
        Ran ran;
        ran.status =
            fixtures::Run("cd " + fixtures::Quote(dir_.string()) + " && " + command + " 2>" + fixtures::Quote(err),
                          &ran.out);
        std::ifstream in(err);
        ran.err.assign(std::istreambuf_iterator<char>(in), {});
        return ran;
    }
    // velmora-cut with `args` as shell words.
    Ran Cut(const std::string& args) const { return InFolder(fixtures::Quote(VELMORA_CUT_EXE) + " " + args); }

    fs::path source_, dir_;
};

TEST_F(CutArguments, FormsThatRunAndFormsThatAreRefusedInOneLine) {
    fs::create_symlink(source_, dir_ / "-in.avi");
    std::ofstream(dir_ / "list") << "0 1 b.avi\n";
    std::ofstream(dir_ / "bom") << "\xEF\xBB\xBF" "0 1 b.avi\n";
    std::ofstream(dir_ / "nul") << std::string("0 1 b.avi\0c.avi\n", 16);
    fs::create_symlink("m1.avi", dir_ / "mlink.avi");
    fs::create_directory(dir_ / "sub");
    fs::create_symlink("../mlink.avi", dir_ / "sub" / "chain.avi");
    const struct {
        std::string args;
        int status;
        std::string says;  // on standard error, or on standard output when the run succeeds
        std::vector<std::string> written = {};
    } rows[] = {
        {"in.avi 0 1 a.avi", 0, "", {"a.avi"}},
        {"-- -in.avi 0 1 -a.avi", 0, "", {"-a.avi"}},
        {"in.avi 0 1 a.avi -q", 0, "", {"a.avi"}},
        {"-nq in.avi 0 1 a.avi", 0, "", {"a.avi"}},
        {"--segments list in.avi", 0, "", {"b.avi"}},
        {"--segments=list -q in.avi 1 2 a.avi", 0, "", {"a.avi", "b.avi"}},
        {"--version", 0, "velmora-cut " VELMORA_VERSION "\n"},
        {"in.avi -h", 0, "usage: velmora-cut"},
        {"", 2, "velmora-cut: INPUT and a segment START STOP OUTPUT are needed"},
        {"in.avi", 2, "a segment START STOP OUTPUT is needed after INPUT"},
        {"in.avi 0 1", 2, "2 arguments follow INPUT"},
        {"in.avi 0 1 a.avi 2", 2, "4 arguments follow INPUT"},
        {"--bogus in.avi 0 1 a.avi", 2, "unknown option '--bogus'"},
        {"-nx in.avi 0 1 a.avi", 2, "unknown option '-x'"},
        {"-in.avi 0 1 a.avi", 2, "unknown option '-i'"},
        {"in.avi 0 1 a.avi --segments", 2, "--segments needs a FILE"},
        {"--segments missing in.avi", 2, "cannot read the segments file missing: No such file or directory"},
        {"'' 0 1 a.avi", 2, "INPUT must be named"},
        {"in.avi 0 1 ''", 2, "OUTPUT must be named"},
        {"in.avi 2 1 a.avi", 2, "STOP must come after START"},
        {"in.avi 0 1 a.avi 1 2 ./a.avi", 2, "segments 1 and 2 are both to be written to ./a.avi"},
        {"in.avi 0 1 m1.avi 1 2 mlink.avi", 2, "segments 1 and 2 are both to be written to mlink.avi"},
        {"in.avi 0 1 sub/chain.avi 1 2 m1.avi", 2, "segments 1 and 2 are both to be written to m1.avi"},
        {"--segments bom in.avi", 0, "", {"b.avi"}},
        {"--segments nul in.avi", 2, "nul:1: OUTPUT holds a NUL byte"},
        {"in.avi 0 1 a.avi 1 x b.avi", 2,
         "segment 2: STOP is not a time (seconds, m:ss or h:mm:ss, up to 1000000000 s): 'x'"},
        {"--format=mkv --crf 30 in.avi 0 1 a.avi", 0, "", {"a.avi"}},
        {"--reencode in.avi 0 1 a.mp4", 0, "", {"a.mp4"}},
        {"--format webm in.avi 0 1 a.avi", 2, "--format takes avi, mkv, mp4, wav, flac, m4a or mp3: 'webm'"},
        {"--format MKV in.avi 0 1 a.avi", 2, "--format takes avi, mkv, mp4, wav, flac, m4a or mp3: 'MKV'"},
        {"in.avi 0 1 a.avi --format", 2, "--format needs a value"},
        {"--crf 52 in.avi 0 1 a.avi", 2, "--crf takes a whole number from 0 to 51: '52'"},
        {"--crf=-1 in.avi 0 1 a.avi", 2, "--crf takes a whole number from 0 to 51: '-1'"},
        {"--crf 1.5 in.avi 0 1 a.avi", 2, "--crf takes a whole number from 0 to 51: '1.5'"},
        {"--tracks first --no-subtitles in.avi 0 1 a.avi", 0, "", {"a.avi"}},
        {"--tracks=all in.avi 0 1 a.avi", 0, "", {"a.avi"}},
        {"--tracks some in.avi 0 1 a.avi", 2, "--tracks takes all or first: 'some'"},
        {"in.avi 0 1 a.avi --tracks", 2, "--tracks needs a value"},
    };
    const std::set<std::string> before = Names(dir_);
    for (const auto& row : rows) {
        const Ran ran = Cut(row.args);
        const std::string shown = row.args + "\n" + ran.out + ran.err;
        EXPECT_EQ(ran.status, row.status) << shown;
        if (row.status == 2) {
            const auto lines = ran.ErrLines();
            ASSERT_EQ(lines.size(), 2u) << shown;
            EXPECT_NE(lines[0].find(row.says), std::string::npos) << shown;
            EXPECT_EQ(lines[1], "Try 'velmora-cut --help'.") << shown;
            EXPECT_EQ(ran.out, "") << shown;
        } else {
            EXPECT_EQ(ran.err, "") << shown;
            EXPECT_TRUE(row.says.empty() ? ran.out.empty() : ran.out.starts_with(row.says)) << shown;
        }
        std::set<std::string> expected = before;
        expected.insert(row.written.begin(), row.written.end());
        EXPECT_EQ(Names(dir_), expected) << shown;
        for (const std::string& name : row.written) {
            EXPECT_EQ(Frames(dir_ / name), 25) << shown << name;
            fs::remove(dir_ / name);
        }
    }
}

// The kind follows OUTPUT's name in any case, --format overrides it for
// every OUTPUT, and --crf sets the MP4's quality.
TEST_F(CutArguments, TheKindFollowsTheNameOrTheFormatOption) {
    const struct {
        std::string args;
        std::vector<std::pair<std::string, std::string>> written;  // file, its video codec
    } rows[] = {
        {"in.avi 0 1 a.avi 1 2 b.MKV 0 1 c.mp4 0 1 d.m4v 0 1 e.Mov 0 1 f.webm 0 1 g",
         {{"a.avi", "rawvideo"}, {"b.MKV", "ffv1"}, {"c.mp4", "h264"}, {"d.m4v", "h264"}, {"e.Mov", "h264"},
          {"f.webm", "rawvideo"}, {"g", "rawvideo"}}},
        {"--format mkv in.avi 0 1 a.avi 1 2 b", {{"a.avi", "ffv1"}, {"b", "ffv1"}}},
        {"--format mp4 in.avi 0 1 a.mkv", {{"a.mkv", "h264"}}},
        {"--format avi in.avi 0 1 a.mp4", {{"a.mp4", "rawvideo"}}},
    };
    for (const auto& row : rows) {
        const Ran ran = Cut(row.args);
        ASSERT_EQ(ran.status, 0) << row.args << "\n" << ran.err;
        for (const auto& [name, codec] : row.written) {
            EXPECT_EQ(fixtures::Probe(dir_ / name, "v:0", "stream=codec_name"), codec) << row.args << ": " << name;
            EXPECT_EQ(Frames(dir_ / name), 25) << row.args << ": " << name;
            fs::remove(dir_ / name);
        }
    }
    // A lower CRF keeps more of the picture: a larger file.
    ASSERT_EQ(Cut("--crf 10 in.avi 0 1 fine.mp4 --").status, 0);
    ASSERT_EQ(Cut("--crf=40 in.avi 0 1 coarse.mp4").status, 0);
    EXPECT_GT(fs::file_size(dir_ / "fine.mp4"), 2 * fs::file_size(dir_ / "coarse.mp4"));
}

TEST_F(CutArguments, EveryTimeArgumentTakesSecondsAndClockForms) {
    const struct {
        std::string start, stop;
        int frames = 0;        // when cut
        std::string bad = {};  // the text named when refused
    } rows[] = {
        {"0:01", "0:03", 50},      {"0:00:00.5", "0:00:02.5", 50},  {"1e0", "2", 25},  {".5", "0:01.5", 25},
        {"1:5", "2", 0, "1:5"},    {"0", "1:60", 0, "1:60"},        {"0", "1:02:3", 0, "1:02:3"},
        {":01", "2", 0, ":01"},    {"0x1", "2", 0, "0x1"},          {"0", "inf", 0, "inf"},
        {"0", "0:00:00:01", 0, "0:00:00:01"},                       {"0", "1,5", 0, "1,5"},
    };
    for (const auto& row : rows) {
        fs::remove(dir_ / "a.avi");
        const Ran ran = Cut("in.avi " + row.start + " " + row.stop + " a.avi");
        const std::string shown = row.start + " to " + row.stop + "\n" + ran.err;
        if (!row.bad.empty()) {
            EXPECT_EQ(ran.status, 2) << shown;
            EXPECT_NE(ran.err.find("is not a time"), std::string::npos) << shown;
            EXPECT_NE(ran.err.find("'" + row.bad + "'"), std::string::npos) << shown;
            EXPECT_FALSE(fs::exists(dir_ / "a.avi")) << shown;
        } else {
            EXPECT_EQ(ran.status, 0) << shown;
            EXPECT_EQ(Frames(dir_ / "a.avi"), row.frames) << shown;
        }
    }
}

// Hidden files left in `dir`: a temporary file that was not cleaned up.
bool NothingHidden(const fs::path& dir) {
    for (const auto& name : Names(dir))
        if (name.starts_with(".")) return false;
    return true;
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// -n keeps whatever the name holds, a dangling link too, and still writes
// a new file.
TEST_F(CutArguments, NoClobberRefusesAnExistingTargetBeforeRendering) {
    std::ofstream(dir_ / "kept.avi") << "precious";
    fs::create_symlink("nowhere.avi", dir_ / "dangling.avi");
    for (const std::string name : {"kept.avi", "dangling.avi"}) {
        for (const std::string option : {"-n", "--no-clobber"}) {
            const Ran ran = Cut(option + " in.avi 0 1 " + name);
            EXPECT_EQ(ran.status, 1) << name << "\n" << ran.err;
            EXPECT_EQ(ran.err, "velmora-cut: Not replacing " + name + ": it exists (--no-clobber).\n");
        }
    }
    EXPECT_EQ(Contents(dir_ / "kept.avi"), "precious");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.avi"));
    EXPECT_EQ(Cut("-n in.avi 0 1 new.avi").status, 0);
    EXPECT_EQ(Frames(dir_ / "new.avi"), 25);
    EXPECT_TRUE(NothingHidden(dir_));
}

// -n holds at the commit as well: a file that appears at the name while
// the cut runs, or the cut of another -n run to the same name, is never
// replaced; the cut that finds it there fails and leaves it as it is.
TEST_F(CutArguments, NoClobberHoldsAtTheCommit) {
    fs::create_symlink(MidSizeSource(), dir_ / "mid.avi");
    const std::string exe = fixtures::Quote(VELMORA_CUT_EXE);
    for (const std::string name : {"t.avi", "t.mkv", "t.mp4"}) {
        // Made once the cut's progress shows.
        const Ran ran = InFolder("sh -c '\"$0\" -n --progress mid.avi 0 20 " + name + " 2>log & "
                                 "while kill -0 $! 2>/dev/null && ! grep -q % log; do sleep 0.05; done; "
                                 "echo APPEARED > " + name + "; wait $!' " + exe);
        const std::string log = Contents(dir_ / "log");
        EXPECT_EQ(ran.status, 1) << name << "\n" << log;
        EXPECT_NE(log.find("Not replacing " + name + ": it appeared during the cut"), std::string::npos) << log;
        EXPECT_TRUE(Contents(dir_ / name) == "APPEARED\n") << name << " was replaced";

        // Two runs at once: one writes, the other keeps its hands off.
        const Ran both = InFolder("sh -c '(\"$0\" -n -q in.avi 0 4 two" + name + " 2>log1; echo $? >s1) & "
                                  "(\"$0\" -n -q in.avi 0 4 two" + name + " 2>log2; echo $? >s2) & wait' " + exe);
        const std::multiset<std::string> statuses = {Contents(dir_ / "s1"), Contents(dir_ / "s2")};
        EXPECT_EQ(statuses, (std::multiset<std::string>{"0\n", "1\n"}))
            << name << "\n" << Contents(dir_ / "log1") << Contents(dir_ / "log2");
        EXPECT_NE((Contents(dir_ / "log1") + Contents(dir_ / "log2")).find("Not replacing two" + name),
                  std::string::npos);
        EXPECT_EQ(Frames(dir_ / ("two" + name)), 100) << name;
        EXPECT_TRUE(NothingHidden(dir_));
    }
}

// What velmora-cut writes to standard error when that is a pseudo-terminal,
// the cut's other output going to `dir`.
std::string OnATerminal(const fs::path& dir, const std::vector<std::string>& args) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> words = {VELMORA_CUT_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, VELMORA_CUT_EXE, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    std::string said;
    char buffer[256];
    ssize_t n = 0;
    // Once the child has gone, reading the master ends with EIO.
    while (spawned && (n = read(master, buffer, sizeof buffer)) > 0) said.append(buffer, std::size_t(n));
    close(master);
    if (spawned) waitpid(child, nullptr, 0);
    return said;
}

TEST_F(CutArguments, ProgressOnATerminalAndInALogOnlyWhenAskedFor) {
    // A log: nothing, or with --progress a line per whole percent, rising to 100.
    EXPECT_EQ(Cut("in.avi 0 4 a.avi").err, "");
    EXPECT_EQ(Cut("-q in.avi 0 4 a.avi").err, "");
    const Ran lines = Cut("--progress in.avi 0 4 a.avi");
    ASSERT_EQ(lines.status, 0) << lines.err;
    int last = -1;
    for (const std::string& line : lines.ErrLines()) {
        ASSERT_TRUE(line.size() >= 2 && line.back() == '%' &&
                    line.find_first_not_of("0123456789") == line.size() - 1)
            << lines.err;
        EXPECT_GT(std::stoi(line), last) << lines.err;
        last = std::stoi(line);
    }
    EXPECT_EQ(last, 100) << lines.err;

    // A terminal: one line updating itself, ended once the cut is done.
    const std::string live = OnATerminal(dir_, {"in.avi", "0", "4", "a.avi"});
    EXPECT_NE(live.find("\r100%"), std::string::npos) << live;
    EXPECT_TRUE(live.ends_with("\r\n")) << live;  // the terminal's newline
    EXPECT_EQ(OnATerminal(dir_, {"-q", "in.avi", "0", "4", "a.avi"}), "");
    EXPECT_EQ(Frames(dir_ / "a.avi"), 100);
}

// A segment failing in the middle leaves the others cut; the status is the
// failure's, and a line for each segment says what became of it.
TEST_F(CutArguments, SeveralSegmentsOneFailingInTheMiddle) {
    const Ran ran = Cut("in.avi 0 1 a.avi 1 2 missing/b.avi 2 3 c.avi");
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(Frames(dir_ / "a.avi"), 25);
    EXPECT_EQ(Frames(dir_ / "c.avi"), 25);
    EXPECT_LT(fixtures::MeanAbsDiff(fixtures::ReferenceFrameRgb24(dir_ / "c.avi", 0, 160, 120),
                                    fixtures::ReferenceFrameRgb24(source_, 2, 160, 120)), 3);
    const std::vector<std::string> said = ran.ErrLines();
    ASSERT_EQ(said.size(), 4u) << ran.err;
    EXPECT_TRUE(said[0].starts_with("velmora-cut: segment 2/3: The cut failed: Cannot write missing/b.avi:"))
        << ran.err;
    EXPECT_EQ(said[1], "velmora-cut: segment 1/3, 0 to 1, a.avi: written");
    EXPECT_EQ(said[2], "velmora-cut: segment 2/3, 1 to 2, missing/b.avi: failed");
    EXPECT_EQ(said[3], "velmora-cut: segment 3/3, 2 to 3, c.avi: written");
    EXPECT_EQ(Cut("-q in.avi 0 1 d.avi 1 2 missing/b.avi").ErrLines().size(), 1u);
    EXPECT_TRUE(NothingHidden(dir_));
}

// A stop signal ends the run: the segment under way is left as it was and
// the ones after it are not cut; the status is the signal's.
TEST_F(CutArguments, AStopSignalEndsARunOfSeveralSegments) {
    fs::create_symlink(MidSizeSource(), dir_ / "mid.avi");
    // Stopped once the second segment's progress shows.
    const Ran ran = InFolder("sh -c '\"$0\" --progress mid.avi 0 1 a.avi 0 20 b.avi 0 1 c.avi 2>log & "
                             "while kill -0 $! 2>/dev/null && ! grep -q \"^\\[2/3\\] [0-9]*%\" log; do "
                             "sleep 0.05; done; kill -TERM $!; wait $!' " +
                             fixtures::Quote(VELMORA_CUT_EXE));
    const std::string log = Contents(dir_ / "log");
    EXPECT_EQ(ran.status, 128 + SIGTERM) << log;
    EXPECT_EQ(Frames(dir_ / "a.avi"), 25);
    EXPECT_FALSE(fs::exists(dir_ / "b.avi"));
    EXPECT_FALSE(fs::exists(dir_ / "c.avi"));
    EXPECT_NE(log.find("velmora-cut: segment 2/3: the cut was stopped; b.avi is as it was\n"), std::string::npos) << log;
    EXPECT_NE(log.find("velmora-cut: segment 1/3, 0 to 1, a.avi: written\n"
                       "velmora-cut: segment 2/3, 0 to 20, b.avi: stopped, left as it was\n"
                       "velmora-cut: segment 3/3, 0 to 1, c.avi: not cut, the run was stopped\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(NothingHidden(dir_));
}

// A stop that comes while a finished segment is being put in place lets it
// be written, but the segments after it are not cut, and the status says
// so. strace raises the signal in the first segment's commit, at its flush
// to the disk; a plain kill comes where it happens to.
TEST_F(CutArguments, AStopDuringACommitStillEndsTheRunWithTheSignalsStatus) {
    if (fixtures::Run("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    const std::string exe = fixtures::Quote(VELMORA_CUT_EXE);
    const auto atTheFirstFlush = [](const std::string& signal) {
        return "strace -f -qq -o /dev/null -e trace=fdatasync -e inject=fdatasync:signal=" + signal +
               ":when=1 \"$0\" \"$@\" 2>log";
    };
    const struct {
        const char* kind;
        int signal;
        std::string run;  // runs velmora-cut, "$0", on "$@", its standard error to log
    } rows[] = {
        {"avi", SIGINT, atTheFirstFlush("SIGINT")},
        {"mkv", SIGTERM, atTheFirstFlush("SIGTERM")},
        {"mp4", SIGHUP, atTheFirstFlush("SIGHUP")},
        {"avi", SIGINT, "\"$0\" \"$@\" 2>log & while kill -0 $! 2>/dev/null && ! grep -q \"^\\[2/5\\] 100%\" log; "
                        "do sleep 0.05; done; kill -INT $!; wait $!"},
    };
    for (const auto& row : rows) {
        std::string segments;
        std::vector<std::string> names;
        for (int i = 1; i <= 5; ++i) {
            names.push_back("s" + std::to_string(i) + "." + row.kind);
            segments += " 0 4 " + names.back();
        }
        // LeakSanitizer cannot work under a tracer.
        const Ran ran = InFolder("ASAN_OPTIONS=detect_leaks=0 sh -c '" + row.run + "' " + exe + " --progress in.avi" +
                                 segments);
        const std::string log = Contents(dir_ / "log");
        const std::string shown = row.run + "\n" + log;
        EXPECT_EQ(ran.status, 128 + row.signal) << shown;
        EXPECT_NE(log.find(names.back() + ": not cut, the run was stopped"), std::string::npos) << shown;
        // What the summary calls written is there, nothing else is.
        for (const std::string& name : names) {
            const bool written = log.find(", " + name + ": written") != std::string::npos;
            EXPECT_EQ(fs::exists(dir_ / name), written) << name << "\n" << shown;
            if (written) {
                EXPECT_EQ(Frames(dir_ / name), 100) << name;
            }
            fs::remove(dir_ / name);
        }
        EXPECT_TRUE(NothingHidden(dir_));
    }
}

// A segments file: comments, blank lines and names with spaces, after the
// command line's segments; a line that cannot be read stops the run before
// anything is cut.
TEST_F(CutArguments, SegmentsFromAFile) {
    std::ofstream(dir_ / "list") << "# from the recording\n"
                                    "0 1 a.avi\n"
                                    "\n"
                                    "  0:05\t0:06  late.avi\n"
                                    "2 0:03 with space.avi  \n";
    const Ran ran = Cut("in.avi 3 4 first.avi --segments list");
    EXPECT_EQ(ran.status, 1) << ran.err;
    const std::vector<std::string> said = ran.ErrLines();
    ASSERT_EQ(said.size(), 5u) << ran.err;
    EXPECT_NE(said[0].find("segment 3/4: "), std::string::npos) << ran.err;
    EXPECT_NE(said[0].find("holds no frame and no sound"), std::string::npos) << ran.err;
    EXPECT_EQ(said[1], "velmora-cut: segment 1/4, 3 to 4, first.avi: written");
    EXPECT_EQ(said[2], "velmora-cut: segment 2/4, 0 to 1, a.avi: written");
    EXPECT_EQ(said[3], "velmora-cut: segment 3/4, 0:05 to 0:06, late.avi: failed");
    EXPECT_EQ(said[4], "velmora-cut: segment 4/4, 2 to 0:03, with space.avi: written");
    for (const char* name : {"first.avi", "a.avi", "with space.avi"}) EXPECT_EQ(Frames(dir_ / name), 25) << name;

    std::ofstream(dir_ / "bad") << "0 1 x.avi\n# next\n0 one y.avi\n";
    const Ran bad = Cut("--segments bad in.avi");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("velmora-cut: bad:3: STOP is not a time"), std::string::npos) << bad.err;
    std::ofstream(dir_ / "short") << "0 1\n";
    EXPECT_NE(Cut("--segments short in.avi").err.find("short:1: a line holds START STOP OUTPUT"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "x.avi"));
}

// Names an AVI file cannot be written to, and the input itself.
TEST_F(CutArguments, OutputNamesThatAreRefused) {
    fs::create_symlink("in.avi", dir_ / "again.avi");
    const struct {
        std::string output;
        std::string says;
    } rows[] = {
        {"-", "Cannot write to standard output (-): the output file is finished by going back to its header"},
        {"/dev/stdout", "Cannot write /dev/stdout: it is a pipe (FIFO): the output file is finished by going back"},
        {"in.avi", "The cut cannot be saved over the input file in.avi"},
        {"again.avi", "The cut cannot be saved over the input file in.avi"},
    };
    const std::set<std::string> before = Names(dir_);
    for (const auto& row : rows) {
        const Ran ran = Cut("in.avi 0 1 " + row.output);
        EXPECT_EQ(ran.status, 1) << row.output;
        EXPECT_EQ(ran.out, "") << row.output;
        EXPECT_NE(ran.err.find(row.says), std::string::npos) << row.output << "\n" << ran.err;
    }
    EXPECT_EQ(Names(dir_), before);
    EXPECT_EQ(fs::file_size(source_), fs::file_size(fs::canonical(dir_ / "in.avi")));
}

// A folder of recordings through GNU parallel, as the README shows: a
// rerun with --no-clobber cuts only what is missing and replaces nothing.
TEST_F(CutArguments, ABatchThroughParallelCanBeRerun) {
    if (fixtures::Run("command -v parallel > /dev/null") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    fs::create_directory(dir_ / "recordings");
    fs::create_directory(dir_ / "cuts");
    for (const char* name : {"one.avi", "two.avi", "three.avi"}) fs::create_symlink(source_, dir_ / "recordings" / name);
    const std::string batch = "parallel --will-cite -j2 " + fixtures::Quote(VELMORA_CUT_EXE) +
                              " -n -q {} 0:01 0:02 cuts/{/.}.avi ::: recordings/*.avi";
    ASSERT_EQ(InFolder(batch).status, 0);
    EXPECT_EQ(Names(dir_ / "cuts"), (std::set<std::string>{"one.avi", "three.avi", "two.avi"}));
    const auto kept = fs::last_write_time(dir_ / "cuts" / "one.avi");
    fs::remove(dir_ / "cuts" / "two.avi");
    // parallel's status is the number of jobs that failed: the two kept.
    EXPECT_EQ(InFolder(batch).status, 2);
    EXPECT_EQ(fs::last_write_time(dir_ / "cuts" / "one.avi"), kept);
    for (const char* name : {"one.avi", "two.avi", "three.avi"}) EXPECT_EQ(Frames(dir_ / "cuts" / name), 25) << name;
    EXPECT_TRUE(NothingHidden(dir_ / "cuts"));
}

// Each OUTPUT's settings as the options leave them: an MP4 is a smart cut
// unless --reencode, or a --crf (a quality only a re-encode can keep), asks
// for every picture to be re-encoded; the other kinds never are smart.
TEST(CutSettings, AnMp4IsASmartCutUnlessAReencodeIsAsked) {
    const struct {
        std::vector<const char*> args;
        std::vector<std::pair<cut::OutputKind, bool>> outputs;  // each segment's kind, and whether smart
        int crf = media::kDefaultCrf;
    } rows[] = {
        {{"in.avi", "0", "1", "a.mp4", "1", "2", "b.MOV", "2", "3", "c.m4v"},
         {{cut::OutputKind::Mp4, true}, {cut::OutputKind::Mp4, true}, {cut::OutputKind::Mp4, true}}},
        {{"--reencode", "in.avi", "0", "1", "a.mp4", "1", "2", "b.mkv"},
         {{cut::OutputKind::Mp4, false}, {cut::OutputKind::Matroska, false}}},
        {{"--crf", "23", "in.avi", "0", "1", "a.mp4"}, {{cut::OutputKind::Mp4, false}}, 23},
        {{"--crf=18", "in.avi", "0", "1", "a.mp4"}, {{cut::OutputKind::Mp4, false}}},
        {{"--format", "mp4", "in.avi", "0", "1", "a.mkv"}, {{cut::OutputKind::Mp4, true}}},
        {{"--format", "mkv", "in.avi", "0", "1", "a.mp4"}, {{cut::OutputKind::Matroska, false}}},
        {{"in.avi", "0", "1", "a.avi", "1", "2", "b.m4a"}, {{cut::OutputKind::Avi, false}, {cut::OutputKind::M4a, false}}},
    };
    for (const auto& row : rows) {
        std::vector<const char*> argv{"velmora-cut"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string shown;
        for (const char* arg : row.args) shown += std::string(arg) + " ";
        SCOPED_TRACE(shown);
        const cli::CutArguments arguments = cli::ParseCutArguments(int(argv.size()), argv.data());
        ASSERT_EQ(arguments.segments.size(), row.outputs.size());
        for (std::size_t i = 0; i < row.outputs.size(); ++i) {
            const cut::OutputSettings settings = cli::SettingsFor(arguments, arguments.segments[i]);
            EXPECT_EQ(settings.kind, row.outputs[i].first) << i;
            EXPECT_EQ(settings.Smart(), row.outputs[i].second) << i;
            EXPECT_EQ(settings.crf, row.crf) << i;
            EXPECT_EQ(settings.existing, media::ExistingTarget::Replace) << i;
        }
    }
}

} // namespace
