// Damaged-file sweep: deterministic damaged copies of generated fixtures,
// each run through open, three frame grabs and a one-second cut in a child
// process of its own under a deadline. Any crash, sanitizer report, leak,
// hang, failure reported as success, or cut with an empty stream or streams
// of different lengths fails the sweep.
//
//   damaged_sweep              run the whole sweep
//   damaged_sweep --one FILE   the child: exercise one file

#include "CutRender.h"
#include "CutTimeline.h"
#include "Fixtures.h"
#include "MediaDet.h"
#include "MediaRuntime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// posix_spawn is given this environment so each child runs with the parent's variables, including
// any sanitizer settings.
extern char** environ;

namespace {

// Child exit codes.
constexpr int kOpened = 0;
// Sweep counts only this code and kOpened as passes; any other code fails the file, such as a
// sanitizer's own exit code, 128 plus a signal, or -1 from RunChild.
constexpr int kRejected = 10;
constexpr int kBroken = 20;  // an invariant failed: reported as success, unclear error, file left behind

// Each child gets this long before RunChild kills it and reports a hang.
constexpr auto kDeadline = std::chrono::seconds(90);

// In the child, standard error goes to the log file, so this line reaches the sweep's report only
// when the file fails.
int Broken(const std::string& why) {
    std::cerr << "BROKEN: " << why << "\n";
    return kBroken;
}

// Only the file name is looked for, not the whole path, so a message naming the file by name alone
// passes.
bool Mentions(const std::string& message, const fs::path& file) {
    return message.find(file.filename().string()) != std::string::npos;
}

// Every failure names the file and says what is wrong with it in plain
// words: a decoder's generic -1 is no permission problem.
int CheckReason(const std::string& what, const std::string& message, const fs::path& file) {
    // Returns kOpened when the message passes all three checks; callers read any other value as
    // the child's exit code.
    if (message.empty()) return Broken(what + " gave no reason");
    if (!Mentions(message, file)) return Broken(what + " does not name the file: " + message);
    if (message.find("Operation not permitted") != std::string::npos || message.find("FFmpeg") != std::string::npos)
        return Broken(what + " is not said in plain words: " + message);
    return kOpened;
}

// A grab either delivers a bitmap of the asked size or leaves nothing.
int CheckGrab(media::IMediaDet& detector, double time, const fs::path& bitmap) {
    // A 64 x 48 bitmap at 24 bits is a 54-byte header plus 48 rows of 192 bytes: 54 + 9216 = 9270.
    // A row of 192 bytes is already a multiple of four, so no row padding enters the size.
    const bool written = detector.WriteBitmapBits(time, 64, 48, bitmap);
    std::error_code ec;
    const bool exists = fs::exists(bitmap, ec);
    if (written != exists) return Broken("grab at " + std::to_string(time) + " returned " +
                                         (written ? "true without a file" : "false but left a file"));
    if (written && fs::file_size(bitmap) != 54 + 64 * 3 * 48)
        return Broken("grab at " + std::to_string(time) + " wrote a bitmap of the wrong size");
    // Removing the bitmap stops the next grab's existence check from seeing this grab's file.
    fs::remove(bitmap, ec);
    return kOpened;
}

// A stream's frames or samples per second, from ffprobe's "25/1"; 0 when
// the output has no such stream.
double RateOf(const fs::path& file, const std::string& selector, const std::string& entry) {
    // "25/1" gives 25 and "30000/1001" gives about 29.97. A value with no slash, such as "48000",
    // is divided by 1. Empty text makes stod throw, and "0/0" fails the den > 0 test, so both give
    // 0.
    const std::string rate = fixtures::Probe(file, selector, entry);
    const std::size_t slash = rate.find('/');
    try {
        const double num = std::stod(rate.substr(0, slash));
        const double den = slash == std::string::npos ? 1.0 : std::stod(rate.substr(slash + 1));
        return den > 0 ? num / den : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

// Every stream of a written cut holds the length the cut reports, whole
// frames and samples of it: no empty track, no stream ending before another.
int CheckLengths(const fs::path& out, double length) {
    // A one-second cut at 25 frames a second must count exactly "25" frames. The count is compared
    // as text, so an absent count (empty) never matches.
    const double fps = RateOf(out, "v:0", "stream=r_frame_rate");
    if (fps > 0) {
        const std::string frames = fixtures::Probe(out, "v:0", "stream=nb_read_frames", true);
        if (frames != std::to_string(std::lround(length * fps)))
            return Broken("a cut of " + std::to_string(length) + " s holds " + frames + " frames at " +
                          std::to_string(fps) + " a second");
    }
    const double rate = RateOf(out, "a:0", "stream=sample_rate");
    if (rate > 0) {
        const std::string samples = fixtures::Probe(out, "a:0", "stream=nb_frames");  // PCM: a frame a sample
        // At 44100 Hz, a 1.0 s cut must hold "44100" samples.
        if (samples != std::to_string(std::lround(length * rate)))
            return Broken("a cut of " + std::to_string(length) + " s holds " + samples + " samples at " +
                          std::to_string(rate) + " Hz");
    }
    return kOpened;
}

// Cuts the first second of the source into cut.avi in workDir. A thrown failure must give a clear
// reason and leave workDir empty. A reported success must reopen, leave no other file, and hold
// whole streams of the reported length.
int CheckCut(const fs::path& source, const fs::path& workDir) {
    const fs::path out = workDir / "cut.avi";
    cut::CutOutcome outcome;
    try {
        cut::CutTimeline timeline = cut::BuildCutTimeline(source, 0.0, 1.0);
        cut::HiddenProgress progress;
        outcome = cut::RenderCut(timeline, out, progress);
    } catch (const std::exception& error) {
        if (int result = CheckReason("a failed cut", error.what(), source); result != kOpened) return result;
        // This returns on the first entry found, so any file at all fails the check.
        for (const auto& entry : fs::directory_iterator(workDir))
            return Broken("a failed cut left " + entry.path().filename().string() + " behind");
        return kOpened;
    }
    // Reported as a success: the output must be a readable AVI.
    auto reader = media::CreateMediaDet();
    try {
        reader->put_Filename(out);
    } catch (const std::exception& error) {
        return Broken(std::string("a cut reported as done wrote an unreadable file: ") + error.what());
    }
    for (const auto& entry : fs::directory_iterator(workDir))
        if (entry.path() != out) return Broken("a cut left " + entry.path().filename().string() + " behind");
    return CheckLengths(out, outcome.length);
}

// Runs in the child. It works in a folder beside the file, such as sweep.avi.work, so children
// running at the same time never share one.
int ExerciseOne(const fs::path& file) {
    media::MediaInitialize();
    const fs::path workDir = fs::path(file).concat(".work");
    fs::remove_all(workDir);
    fs::create_directories(workDir);
    auto detector = media::CreateMediaDet();
    if (!detector) return Broken("no detector");
    double videoLength = 0;
    try {
        detector->put_Filename(file);
        for (long i = 0; i < detector->get_OutputStreams(); ++i) {
            detector->put_CurrentStream(i);
            const double length = detector->get_StreamLength();
            // Written as a negated comparison so that NaN fails it too, since every comparison
            // with NaN is false.
            if (!(length >= 0)) return Broken("a negative or undefined stream length");
            if (detector->get_StreamType() == media::MEDIATYPE_Video) videoLength = length;
        }
    } catch (const std::exception& error) {
        if (int result = CheckReason("a refused open", error.what(), file); result != kOpened) return result;
        std::cout << "rejected: " << error.what() << "\n";
        // A file the detector refuses still goes through the cut. It counts as rejected only if
        // the cut also fails with a clear reason, or succeeds with whole streams.
        const int cut = CheckCut(file, workDir);
        return cut == kOpened ? kRejected : cut;
    }
    // Grabs at the start, the middle and the last whole second: a 2.96 s video gives 0, 1.48 and
    // 2. With no video stream, videoLength stays 0 and all three grabs ask for 0.
    for (double time : {0.0, videoLength / 2, double(long(videoLength))}) {
        try {
            if (int result = CheckGrab(*detector, time, workDir / "frame.bmp"); result != kOpened) return result;
        } catch (const std::exception& error) {
            // A grab names the bitmap it could not write, or the source.
            const std::string message = error.what();
            // Checks the message against whichever path it names, so a message naming either the
            // source or the bitmap passes.
            const fs::path named = Mentions(message, file) ? file : workDir / "frame.bmp";
            if (int result = CheckReason("a failed grab", message, named); result != kOpened) return result;
        }
    }
    // The folder is emptied again so that CheckCut's scan for leftovers sees only what the cut
    // wrote.
    fs::remove_all(workDir);
    fs::create_directories(workDir);
    const int cut = CheckCut(file, workDir);
    fs::remove_all(workDir);
    return cut;
}

// --- the damaged copies -------------------------------------------------------

using Bytes = std::vector<char>;

// A file that cannot be opened reads as no bytes.
Bytes ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Damaged {
    std::string name;
    Bytes bytes;
};

// A fixed seed makes every run build the same copies. Each call starts its own generator, and all
// kinds of damage draw from it in turn, so changing the order or number of draws changes every
// later copy.
std::vector<Damaged> DamagedCopies(const std::string& base, const Bytes& original, const Bytes& foreignHeader) {
    std::vector<Damaged> copies;
    std::mt19937 random(0x5eed);
    const std::size_t size = original.size();

    // This makes 4 rates times 5 seeds, or 20 copies. Each byte has a chance of `rate` of having
    // one random bit flipped, so a 100 KB file at 1e-3 gets about 100 flips. to_string prints six
    // decimals, so names read like sweep.avi-flip0.000100-3.
    for (double rate : {1e-5, 1e-4, 1e-3, 1e-2})
        for (int seed = 0; seed < 5; ++seed) {
            Bytes bytes = original;
            std::bernoulli_distribution flip(rate);
            std::uniform_int_distribution<int> bit(0, 7);
            for (char& byte : bytes)
                if (flip(random)) byte = char(byte ^ (1 << bit(random)));
            copies.push_back({base + "-flip" + std::to_string(rate) + "-" + std::to_string(seed), bytes});
        }

    // These are fixed offsets near the start, one byte short of the whole file, and the nineteen
    // twentieths of the size. Each keeps the first `at` bytes, so `at` 0 gives an empty file.
    // Offsets at or past the end of a short file are skipped.
    std::vector<std::size_t> cuts = {0, 1, 4, 12, 64, 188, 512, 2048, 4096, size - 1};
    for (std::size_t tenth = 1; tenth < 20; ++tenth) cuts.push_back(size * tenth / 20);
    for (std::size_t at : cuts)
        if (at < size) copies.push_back({base + "-trunc" + std::to_string(at), Bytes(original.begin(), original.begin() + long(at))});

    auto zeroed = [&](std::size_t from, std::size_t length, const std::string& what) {
        Bytes bytes = original;
        // Both ends are clamped to the size, so a zone running past the end shrinks to fit.
        std::fill(bytes.begin() + long(std::min(from, size)), bytes.begin() + long(std::min(from + length, size)), 0);
        copies.push_back({base + "-zero-" + what, bytes});
    };
    zeroed(0, 4096, "head");
    zeroed(size / 2, size / 10, "middle");
    // A file shorter than 4096 bytes is zeroed from its first byte.
    zeroed(size - std::min<std::size_t>(size, 4096), 4096, "tail");
    std::uniform_int_distribution<std::size_t> anywhere(0, size - 1);
    // Six zones of 1 to 2048 bytes each, starting at random offsets.
    for (int i = 0; i < 6; ++i) zeroed(anywhere(random), 1 + anywhere(random) % 2048, "at" + std::to_string(i));

    Bytes swapped = original;
    // Up to the first 1024 bytes are replaced by another container's beginning. Sweep passes the
    // next source, so the AVI gets the MPEG's start and the last source wraps round to the first.
    std::copy_n(foreignHeader.begin(), std::min({foreignHeader.size(), swapped.size(), std::size_t{1024}}), swapped.begin());
    copies.push_back({base + "-foreign-header", swapped});
    return copies;
}

struct Outcome {
    int status;
    bool timedOut;
};

// Returns the child's exit code, or 128 plus the signal when it was killed, so a SIGSEGV (11)
// gives 139. It returns -1 when the child could not be started or ran past the deadline.
Outcome RunChild(const std::string& self, const fs::path& file, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first and then copied onto standard error, so both
    // streams land in one file in the order they are written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string one = "--one", path = file.string();
    char* argv[] = {const_cast<char*>(self.c_str()), one.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {-1, false};
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    // waitpid has no timeout, so the child is polled every 20 ms against the deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waiting after the kill collects the child, so no zombie is left behind.
            waitpid(pid, &status, 0);
            return {-1, true};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), false};
}

int Sweep(const std::string& self) {
    // Each source is 3 s of 160x120 video at 25 frames a second with a 440 Hz tone, in a different
    // container and codec. B-frames and GOP sizes vary the layout the damage hits.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"sweep.avi", "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v mpeg4 -g 12 -c:a libmp3lame"},
        {"sweep.mpg", "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob"},
        {"sweep.asf", "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v wmv2 -c:a wmav2"},
        {"sweep.mp4", "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v libx264 -bf 3 -g 25 -c:a aac"},
        {"sweep.mkv", "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v libx264 -bf 3 -g 25 -c:a aac"},
    };
    const fs::path dir = fixtures::TempDir("damaged-sweep");
    std::vector<fs::path> files;
    std::vector<Bytes> originals;
    for (const auto& [name, args] : sources) {
        // Fixtures are cached, so the originals are made once and reused across runs.
        files.push_back(fixtures::Make(name, args));
        originals.push_back(ReadAll(files.back()));
    }
    std::vector<fs::path> damaged;
    for (std::size_t i = 0; i < files.size(); ++i)
        for (auto& copy : DamagedCopies(files[i].stem().string() + files[i].extension().string(), originals[i],
                                        originals[(i + 1) % originals.size()])) {
            damaged.push_back(dir / (copy.name + files[i].extension().string()));
            WriteAll(damaged.back(), copy.bytes);
        }
    damaged.push_back(dir / "empty.avi");
    WriteAll(damaged.back(), {});

    int opened = 0, rejected = 0, failed = 0;
    std::mutex lock;
    std::size_t next = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard guard(lock);
                // The next index is claimed under the lock, so each file goes to exactly one
                // worker.
                if (next == damaged.size()) return;
                index = next++;
            }
            const fs::path log = fs::path(damaged[index]).concat(".log");
            const Outcome outcome = RunChild(self, damaged[index], log);
            // Counters and printing share the lock, so one failure's report is never split by
            // another's.
            std::lock_guard guard(lock);
            if (outcome.status == kOpened) ++opened;
            else if (outcome.status == kRejected) ++rejected;
            else {
                ++failed;
                const Bytes output = ReadAll(log);
                std::cout << "FAILED " << damaged[index].filename().string()
                          << (outcome.timedOut ? ": hung past the deadline" : ": exit status " + std::to_string(outcome.status))
                          << "\n" << std::string(output.begin(), output.end()) << "\n";
            }
        }
    };
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0; max ensures at least one worker.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) workers.emplace_back(worker);
    for (auto& w : workers) w.join();

    std::cout << "damaged files tried: " << damaged.size() << ", opened: " << opened
              << ", rejected with a clear error: " << rejected << ", failed: " << failed << "\n";
    // The folder is kept when anything failed, so the damaged files and their logs stay for a
    // rerun with --one.
    if (failed == 0) fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one") return ExerciseOne(argv[2]);
    // /proc/self/exe resolves to this program, which is then spawned again in child mode for each
    // file.
    return Sweep(fs::canonical("/proc/self/exe").string());
}
