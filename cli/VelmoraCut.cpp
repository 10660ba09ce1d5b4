// velmora-cut: the window's cut for scripts and batch jobs.
//
//   velmora-cut INPUT START STOP OUTPUT

#include "CutChecks.h"
#include "CutRender.h"
#include "CutTimeline.h"
#include "MediaRuntime.h"
#include "MediaTypes.h"

#include <charconv>
#include <cmath>
#include <csignal>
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
    "frame (decimals allowed), at most 1000000000. OUTPUT is replaced only\n"
    "by a complete file. A STOP past the end of INPUT cuts up to its end,\n"
    "with a notice.\n"
    "\n"
    "Exit status: 0 done, 1 the cut failed, 2 bad arguments, 128 + the\n"
    "signal's number when stopped by SIGINT, SIGTERM or SIGHUP.\n";

std::optional<double> Seconds(const char* text) {
    double value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    if (error != std::errc() || rest != end || !(value >= 0 && value <= media::kMaxSeconds)) return std::nullopt;
    return value;
}

// Control characters in a message (a file name may hold a newline) are
// shown as C escapes, so that every message stays one line of text.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') shown += "\\n";
        else if (c == '\t') shown += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else shown += c;
    }
    return shown;
}

void Say(const std::string& message) { std::fprintf(stderr, "velmora-cut: %s\n", Printable(message).c_str()); }

int BadArguments(const std::string& why) {
    Say(why);
    std::fprintf(stderr, "\n%s", kUsage);
    return kBadArguments;
}

// The signal that asked the cut to stop, 0 while none did.
volatile std::sig_atomic_t stopSignal = 0;

void AskToStop(int signal) { stopSignal = signal; }

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // Progress goes to stderr at best: a reader that has gone away must not
    // end the cut.
    std::signal(SIGPIPE, SIG_IGN);
}

// The share of the segment written so far: a line that updates itself on a
// terminal, a plain line every ten percent otherwise.
class ConsoleProgress : public cut::HiddenProgress {
public:
    ConsoleProgress() : live_(isatty(STDERR_FILENO) == 1) {}
    // The render is stopped between two waits, its temporary file removed;
    // once the file is being put in place, the stop waits for that.
    bool StopRequested() const override { return stopSignal != 0; }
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
    media::ReopenStandardDescriptors();
    CatchStopSignals();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (argc != 5) return BadArguments("four arguments are needed");
    const std::filesystem::path input = argv[1], output = argv[4];
    const auto start = Seconds(argv[2]), stop = Seconds(argv[3]);
    if (!start) return BadArguments(std::string("START is not a number of seconds up to 1000000000: ") + argv[2]);
    if (!stop) return BadArguments(std::string("STOP is not a number of seconds up to 1000000000: ") + argv[3]);
    if (*stop <= *start) return BadArguments("STOP must come after START");
    if (input.empty() || output.empty()) return BadArguments("INPUT and OUTPUT must be named");

    if (!media::MediaInitialize()) {
        Say("the media libraries could not be started");
        return kCutFailed;
    }
    int status = kDone;
    try {
        cut::CheckOutputFile(output, input);
        cut::CutTimeline timeline = cut::BuildCutTimeline(input, *start, *stop);
        ConsoleProgress progress;
        const cut::CutOutcome outcome = cut::RenderCut(timeline, output, progress);
        if (outcome.Shortened()) Say(cut::ShortenedNotice(outcome));
        // The stop came while the finished cut was being put in place, which
        // was waited for: the cut is done.
        if (stopSignal != 0) Say("the stop came as the cut was being put in place: " + output.string() + " is written");
    } catch (const cut::CutStopped&) {
        Say("the cut was stopped; " + output.string() + " is as it was");
        status = 128 + stopSignal;
    } catch (const std::exception& error) {
        Say(error.what());
        status = kCutFailed;
    }
    media::MediaUninitialize();
    return status;
}
