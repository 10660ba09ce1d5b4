// The cut against the ffmpeg command line writing the same uncompressed AVI
// from the same segment, on the same disk, in the same run; and the peak
// memory of a long cut against a short one.
//
//   bench_cut [work directory [summary file]]   (default: ./bench-cut-media)

#include "BenchSummary.h"
#include "MediaRuntime.h"
#include "CutRender.h"
#include "CutTimeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system, of the child and what it ran
    long peakKiB = 0;
    bool ok = false;
};

// Runs `work` in a child process, so that its peak memory is its own. The
// disk is synced first, so that no run pays for the write-back of another.
template <class Work>
Run Measure(Work work) {
    sync();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

fs::path Source(const fs::path& dir, const std::string& name, const std::string& size, const std::string& codecs) {
    const fs::path file = dir / name;
    if (!fs::exists(file)) {
        const fs::path partial = dir / ("partial-" + name);
        std::printf("generating %s\n", name.c_str());
        std::fflush(stdout);
        if (!Shell("ffmpeg -y -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + size +
                   ":rate=25:duration=70 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=70 -ac 2 " +
                   codecs + " '" + partial.string() + "'"))
            std::exit(1);
        fs::rename(partial, file);
    }
    return file;
}

} // namespace

int main(int argc, char** argv) {
    media::MediaInitialize();
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : "bench-cut-media");
    fs::create_directories(dir);
    const fs::path out = dir / "out.avi";

    struct Kind {
        const char* name;
        const char* extension;
        const char* codecs;
    };
    const Kind kinds[] = {
        {"h264+aac", "mp4", "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k"},
        {"mpeg2+mp2", "mpg", "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2 -b:a 192k -f mpeg"},
        {"mpeg4+mp3", "avi", "-c:v mpeg4 -g 12 -bf 2 -q:v 4 -c:a libmp3lame -b:a 128k"},
    };
    const char* sizes[] = {"640x360", "1280x720"};
    constexpr double kStart = 30;

    std::printf("%-10s %-9s %4s %9s %9s %7s %9s %9s\n", "source", "size", "cut", "ours s", "ffmpeg s", "ratio",
                "cpu ratio", "peak MiB");
    double worstTime = 0;
    double worstMemory = 0;
    for (const char* size : sizes)
        for (const Kind& kind : kinds) {
            const std::string name = std::string(kind.name) + "-" + size + "." + kind.extension;
            const fs::path source = Source(dir, name, size, kind.codecs);
            long peak[2] = {};
            int row = 0;
            for (double length : {5.0, 30.0}) {
                // The best of three alternating runs each: writing gigabytes
                // on a shared machine varies by tens of percent.
                Run ours;
                Run theirs;
                for (int repeat = 0; repeat < 3; ++repeat) {
                    const Run oursNow = Measure([&] {
                        try {
                            cut::HiddenProgress progress;
                            cut::CutTimeline timeline = cut::BuildCutTimeline(source, kStart, kStart + length);
                            cut::RenderCut(timeline, out, progress);
                            return true;
                        } catch (const std::exception& error) {
                            std::fprintf(stderr, "%s\n", error.what());
                            return false;
                        }
                    });
                    fs::remove(out);
                    const Run theirsNow = Measure([&] {
                        return Shell("ffmpeg -y -nostdin -hide_banner -loglevel error -ss " + std::to_string(kStart) +
                                     " -i '" + source.string() + "' -t " + std::to_string(length) +
                                     " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + out.string() + "'");
                    });
                    fs::remove(out);
                    if (repeat == 0 || oursNow.seconds < ours.seconds) ours = oursNow;
                    if (repeat == 0 || theirsNow.seconds < theirs.seconds) theirs = theirsNow;
                }
                const double ratio = ours.seconds / theirs.seconds;
                worstTime = std::max(worstTime, ratio);
                peak[row++] = ours.peakKiB;
                std::printf("%-10s %-9s %3.0fs %9.2f %9.2f %6.2fx %8.2fx %9.1f%s\n", kind.name, size, length,
                            ours.seconds, theirs.seconds, ratio, ours.cpuSeconds / theirs.cpuSeconds,
                            ours.peakKiB / 1024.0,
                            ours.ok && theirs.ok ? "" : "  (FAILED)");
                std::fflush(stdout);
                SummaryRow(argc, argv, "cut " + name + " " + std::to_string(int(length)) + " s", "time, ours / ffmpeg",
                           ratio, "<= 1.00");
            }
            const double memory = double(peak[1]) / double(peak[0]);
            worstMemory = std::max(worstMemory, memory);
            std::printf("%-10s %-9s peak memory 30 s / 5 s: %.2fx\n", kind.name, size, memory);
            SummaryRow(argc, argv, "cut " + name, "peak memory, 30 s / 5 s cut", memory, "<= 1.20");
        }
    std::printf("worst time ratio (ours / ffmpeg): %.2fx (target <= 1.00x)\n", worstTime);
    std::printf("worst peak memory ratio (30 s / 5 s): %.2fx (target <= 1.20x)\n", worstMemory);
    return 0;
}
