// Ten 5 s segments of one recording cut by one velmora-cut run against ten
// runs of one segment each, alternating, with a sync before each.
//
//   bench_segments [work directory [summary file [runs]]]   (default: ./bench-segments-media, 3 runs)

#include "BenchRuns.h"
#include "BenchSummary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSegments = 10;
constexpr double kLength = 5;
// With segments 5 s long and starting 5.5 s apart, consecutive segments leave a 0.5 s gap and
// never overlap.
constexpr double kSpacing = 5.5;  // from one segment's start to the next

// %g keeps the arguments short, so 5.5 prints as "5.5" and 10 as "10", where std::to_string would
// give "5.500000".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string Output(const fs::path& dir, int segment) {
    return (dir / ("segment-" + std::to_string(segment) + ".avi")).string();
}

// Clearing the outputs before each timed pass stops either pass from finding files the other
// wrote.
void RemoveOutputs(const fs::path& dir) {
    for (int i = 0; i < kSegments; ++i) fs::remove(Output(dir, i));
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : "bench-segments-media");
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::create_directories(dir);
    // 5.5 × 10 gives a 55 s source; the last segment, 49.5 to 54.5, ends inside it.
    const std::string length = Seconds(kSpacing * kSegments);
    const fs::path source = bench::Source(dir, "h264-360p-60s.mp4",
                                          "-f lavfi -i testsrc2=size=640x360:rate=25:duration=" + length +
                                              " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + length,
                                          "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k");

    // One command line holds a start, end and output triple per segment after the source; segment
    // 1, for example, is 5.5 10.5 segment-1.avi.
    std::vector<std::string> oneRun = {VELMORA_CUT_EXE, "-q", source.string()};
    for (int i = 0; i < kSegments; ++i)
        for (const std::string& word : {Seconds(i * kSpacing), Seconds(i * kSpacing + kLength), Output(dir, i)})
            oneRun.push_back(word);
    // Stops at the first failing run and returns false, so a failure never leaves the later
    // segments timed as if they had succeeded.
    const auto tenRuns = [&] {
        for (int i = 0; i < kSegments; ++i)
            if (!bench::Exec({VELMORA_CUT_EXE, "-q", source.string(), Seconds(i * kSpacing),
                              Seconds(i * kSpacing + kLength), Output(dir, i)}))
                return false;
        return true;
    };

    std::printf("%d alternating runs each of %d segments of %.0f s from %s\n", runs, kSegments, kLength,
                source.filename().c_str());
    std::vector<double> ratios, one, ten;
    bool ok = true;
    // Each run times both ways back to back, so changing machine load touches both, and the ratio
    // is taken within the run.
    for (int run = 0; run < runs; ++run) {
        RemoveOutputs(dir);
        const bench::Run single = bench::Measure([&] { return bench::Exec(oneRun); });
        RemoveOutputs(dir);
        const bench::Run separate = bench::Measure(tenRuns);
        // Any failed pass still lets the results print, marked FAILED, and makes the exit code 1.
        ok = ok && single.ok && separate.ok;
        one.push_back(single.seconds);
        ten.push_back(separate.seconds);
        ratios.push_back(single.seconds / separate.seconds);
    }
    RemoveOutputs(dir);
    // The median of per-run ratios, not the ratio of the two medians printed beside it.
    const double ratio = bench::Median(ratios);
    std::printf("one run %.2f s, ten runs %.2f s (medians): %.2fx (min %.2fx, max %.2fx; target <= 0.70x)%s\n",
                bench::Median(one), bench::Median(ten), ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ok ? "" : "  (FAILED)");
    SummaryRow(argc, argv, "ten 5 s segments, one run", "median wall, one run / ten runs", ratio, "<= 0.70");
    return ok ? 0 : 1;
}
