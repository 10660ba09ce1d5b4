// The finished cut survives a power cut: velmora-cut traced at the system
// calls that put the file in place, for a new target and over an old one.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The lines of an strace log that did something to `target` or flushed.
struct Trace {
    std::vector<std::string> lines;
    // Scans forward from index `from` and returns the first matching line's index, or -1 when none
    // matches; the signed result lets callers test a find with `>= 0` and order two finds with
    // `EXPECT_LT`.
    std::ptrdiff_t Find(const std::function<bool(const std::string&)>& match, std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (match(lines[i])) return std::ptrdiff_t(i);
        return -1;
    }
};

// Cuts seconds 0 to 1 under strace, which follows child processes and threads (-f) and logs only
// the flush, link and rename calls, then reads every logged line in order; a failed run is only an
// EXPECT, so the log is still read.
Trace Traced(const fs::path& source, const fs::path& out, const fs::path& log) {
    // LeakSanitizer cannot work under a tracer.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fdatasync,fsync,linkat,rename,renameat,renameat2 -o " +
                                fixtures::Quote(log.string()) + " " + fixtures::Quote(VELMORA_CUT_EXE) + " " +
                                fixtures::Quote(source.string()) + " 0 1 " + fixtures::Quote(out.string()) +
                                " 2>/dev/null";
    EXPECT_EQ(fixtures::Run(command), 0) << command;
    Trace trace;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) trace.lines.push_back(line);
    return trace;
}

// strace ends each finished call with its return value, so " = 0" marks success, while a failed
// call ends with "= -1" and an error name.
bool Succeeded(const std::string& line) { return line.ends_with(" = 0"); }

// Three containers, each first as a new target and then over an old file: six traced cuts in one
// folder.
TEST(DurableOutput, fileReachesTheDiskBeforeItTakesTheTargetsPlace_andTheFolderAfter) {
    const fs::path source = fixtures::Make("durable.avi", "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -c:v mpeg4 -g 25");
    const fs::path dir = fixtures::TempDir("durable-output");
    for (const char* name : {"out.avi", "out.mkv", "out.mp4"})
    for (const bool existing : {false, true}) {
        const fs::path out = dir / name;
        SCOPED_TRACE(std::string(name) + (existing ? " over an old file" : ", a new file"));
        if (existing) std::ofstream(out) << "an earlier cut";
        const Trace trace = Traced(source, out, dir / "strace.log");
        const std::string quotedOut = "\"" + out.string() + "\"";
        // The first successful call that puts the output in place under its quoted name; "link"
        // covers linkat, and "rename" covers rename, renameat and renameat2.
        const auto placed = trace.Find([&](const std::string& line) {
            return (line.find("link") != std::string::npos || line.find("rename") != std::string::npos) &&
                   line.find(quotedOut) != std::string::npos && Succeeded(line);
        });
        std::ostringstream all;
        for (const auto& line : trace.lines) all << line << "\n";
        ASSERT_GE(placed, 0) << all.str();
        const auto flushed = trace.Find([](const std::string& line) {
            return line.find("fdatasync(") != std::string::npos && Succeeded(line);
        });
        EXPECT_GE(flushed, 0) << all.str();
        EXPECT_LT(flushed, placed) << all.str();
        // The search starts at the placing call, so only an fsync after it counts; the leading
        // space keeps "fdatasync(" from matching.
        const auto folderFlushed = trace.Find(
            [](const std::string& line) { return line.find(" fsync(") != std::string::npos && Succeeded(line); },
            std::size_t(placed));
        EXPECT_GE(folderFlushed, 0) << all.str();
        // The old file is never moved to another name.
        EXPECT_EQ(all.str().find("RENAME_EXCHANGE"), std::string::npos) << all.str();
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "25");
        fs::remove(dir / "strace.log");
        // With the log gone, only the output may remain: any leftover temporary file makes the
        // count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        // The next container's new-file round counts the folder again, so this output must go
        // first.
        if (existing) fs::remove(out);
    }
}

} // namespace
