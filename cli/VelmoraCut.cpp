// velmora-cut: the window's cut for scripts and batch jobs.
//
//   velmora-cut INPUT START STOP OUTPUT

#include "CutChecks.h"
#include "CutRender.h"
#include "CutTimeline.h"
#include "MediaRuntime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDone = 0;
constexpr int kCutFailed = 1;
constexpr int kBadArguments = 2;

constexpr const char* kUsage =
    "usage: velmora-cut INPUT START STOP OUTPUT\n"
    "\n"
    "Cuts seconds START to STOP of the video INPUT into the AVI file OUTPUT:\n"
    "uncompressed 24-bit RGB video and 16-bit PCM sound, frame- and\n"
    "sample-exact, starting at 0. START and STOP are seconds from the first\n"
    "frame (decimals allowed). OUTPUT is replaced only by a complete file.\n"
    "\n"
    "Exit status: 0 done, 1 the cut failed, 2 bad arguments.\n";

std::optional<double> Seconds(const char* text) {
    double value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    if (error != std::errc() || rest != end || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

int BadArguments(const std::string& why) {
    std::fprintf(stderr, "velmora-cut: %s\n\n%s", why.c_str(), kUsage);
    return kBadArguments;
}

// The share of the segment written so far: a line that updates itself on a
// terminal, a plain line every ten percent otherwise.
class ConsoleProgress : public cut::HiddenProgress {
public:
    ConsoleProgress() : live_(isatty(STDERR_FILENO) == 1) {}
    void Hide() override {
        if (live_ && shown_ >= 0) std::fputc('\n', stderr);
    }
    void Written(double fraction) override {
        const int percent = int(fraction * 100);
        if (live_ ? percent == shown_ : percent / 10 == shown_ / 10 && shown_ >= 0) return;
        shown_ = percent;
        std::fprintf(stderr, live_ ? "\r%3d%%" : "%d%%\n", percent);
        std::fflush(stderr);
    }

private:
    bool live_;
    int shown_ = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (argc != 5) return BadArguments("four arguments are needed");
    const std::filesystem::path input = argv[1], output = argv[4];
    const auto start = Seconds(argv[2]), stop = Seconds(argv[3]);
    if (!start) return BadArguments(std::string("START is not a number of seconds: ") + argv[2]);
    if (!stop) return BadArguments(std::string("STOP is not a number of seconds: ") + argv[3]);
    if (*stop <= *start) return BadArguments("STOP must come after START");
    if (input.empty() || output.empty()) return BadArguments("INPUT and OUTPUT must be named");

    if (!media::MediaInitialize()) {
        std::fprintf(stderr, "velmora-cut: the media libraries could not be started\n");
        return kCutFailed;
    }
    int status = kDone;
    try {
        cut::CheckOutputFile(output, input);
        cut::CutTimeline timeline = cut::BuildCutTimeline(input, *start, *stop);
        ConsoleProgress progress;
        cut::RenderCut(timeline, output, progress);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-cut: %s\n", error.what());
        status = kCutFailed;
    }
    media::MediaUninitialize();
    return status;
}
