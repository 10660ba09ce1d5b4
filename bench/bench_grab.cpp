// Frame grab speed: one WriteBitmapBits against a whole `ffmpeg -ss T -i FILE
// -frames:v 1 -s 360x270 out.bmp` run, on generated minute-long files.
//
//   bench_grab [work directory [summary file]]   (default: $TMPDIR/velmora-bench-grab)
//
// The generated files are kept in the work directory for later runs.
// Targets: our median grab at most a third of the command's; a grab near the
// end of a file no slower than twice one near its start. "step" is a grab one
// frame after the last, for comparison.

#include "BenchSummary.h"
#include "MediaRuntime.h"
#include "MediaDet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLength = 60.0;
constexpr int kWidth = 360;
constexpr int kHeight = 270;

struct Source {
    std::string name;
    std::string size;
    std::string codec;  // ffmpeg encoder arguments
    int gop;
};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with its arguments, without a shell in between, and
// returns its exit status.
int Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path Generate(const fs::path& dir, const Source& source) {
    const fs::path file = dir / source.name;
    if (fs::exists(file)) return file;
    const fs::path partial = dir / ("partial-" + source.name);
    std::cerr << "generating " << file << "\n";
    const std::string command = "ffmpeg -y -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" +
                                source.size + ":rate=25:duration=" + std::to_string(kLength) + " " + source.codec +
                                " -g " + std::to_string(source.gop) + " '" + partial.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
    fs::rename(partial, file);
    return file;
}

double TimeOurGrab(media::IMediaDet& detector, double at, const fs::path& out) {
    const auto start = Clock::now();
    if (!detector.WriteBitmapBits(at, kWidth, kHeight, out)) {
        std::cerr << "no frame at " << at << "\n";
        std::exit(1);
    }
    return Milliseconds(Clock::now() - start);
}

double TimeCommandLine(const fs::path& file, double at, const fs::path& out) {
    const auto start = Clock::now();
    const int status = Spawn({"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-ss", std::to_string(at), "-i",
                              file.string(), "-frames:v", "1", "-s", "360x270", out.string()});
    const double elapsed = Milliseconds(Clock::now() - start);
    if (status != 0) {
        std::cerr << "ffmpeg failed at " << at << " on " << file << "\n";
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    media::MediaInitialize();
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "velmora-bench-grab";
    fs::create_directories(dir);

    std::vector<Source> sources;
    for (const std::string size : {"640x360", "1280x720"})
        for (int gop : {12, 250}) {
            const std::string tag = size + "-gop" + std::to_string(gop);
            sources.push_back({"h264-" + tag + ".mp4", size, "-c:v libx264 -preset veryfast -pix_fmt yuv420p", gop});
            sources.push_back({"mpeg2-" + tag + ".mpg", size, "-c:v mpeg2video -q:v 4 -bf 2", gop});
            sources.push_back({"mpeg4-" + tag + ".avi", size, "-c:v mpeg4 -q:v 4 -bf 2", gop});
        }

    // Ten positions spread over the file, asked out of order so that every
    // grab is a seek of its own rather than a step forward from the last.
    std::vector<double> positions;
    for (int i : {5, 2, 8, 0, 6, 3, 9, 1, 7, 4}) positions.push_back((i + 0.5) * kLength / 10);

    std::printf("%-26s %10s %10s %8s %10s %10s %8s %10s\n", "file", "ours ms", "ffmpeg ms", "ratio", "start ms",
                "end ms", "end/st", "step ms");
    bool met = true;
    for (const Source& source : sources) {
        const fs::path file = Generate(dir, source);
        const fs::path ours = dir / "ours.bmp";
        const fs::path theirs = dir / "theirs.bmp";

        auto detector = media::CreateMediaDet();
        detector->put_Filename(file);
        std::vector<double> grabs, commands;
        for (double at : positions) {
            grabs.push_back(TimeOurGrab(*detector, at, ours));
            commands.push_back(TimeCommandLine(file, at, theirs));
        }

        // Near the start and near the end at the same place in a GOP of
        // either length, taken in turn so that each is a seek.
        std::vector<double> nearStart, nearEnd;
        for (int i = 0; i < 5; ++i) {
            nearStart.push_back(TimeOurGrab(*detector, 2.0 + 0.04 * i, ours));
            nearEnd.push_back(TimeOurGrab(*detector, kLength - 8.0 + 0.04 * i, ours));
        }

        // Stepping frame by frame from the middle of a GOP: each grab goes on
        // decoding from the one before instead of seeking.
        std::vector<double> steps;
        TimeOurGrab(*detector, 25.0, ours);
        for (int i = 1; i <= 10; ++i) steps.push_back(TimeOurGrab(*detector, 25.0 + i / 25.0, ours));

        const double ratio = Median(grabs) / Median(commands);
        const double endRatio = Median(nearEnd) / Median(nearStart);
        met = met && ratio <= 1.0 / 3 && endRatio <= 2.0;
        std::printf("%-26s %10.1f %10.1f %8.3f %10.1f %10.1f %8.2f %10.1f\n", source.name.c_str(), Median(grabs),
                    Median(commands), ratio, Median(nearStart), Median(nearEnd), endRatio, Median(steps));
        SummaryRow(argc, argv, "grab " + source.name, "median grab, ours / ffmpeg", ratio, "<= 0.333");
        SummaryRow(argc, argv, "grab " + source.name, "grab near end / near start", endRatio, "<= 2.00");
    }
    std::printf("targets (ratio <= 0.333, end/start <= 2.00): %s\n", met ? "met" : "NOT met");
    return 0;
}
