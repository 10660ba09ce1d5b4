// velmora-cut: the window's cut for scripts and batch jobs.
//
//   velmora-cut [OPTION]... INPUT START STOP OUTPUT [START STOP OUTPUT]...

#include "CutArguments.h"
#include "MakeCut.h"
#include "MediaRuntime.h"
#include "MediaTypes.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kCutFailed = 1;
constexpr int kBadArguments = 2;

constexpr const char* kUsage =
    "usage: velmora-cut [OPTION]... INPUT START STOP OUTPUT [START STOP OUTPUT]...\n"
    "       velmora-cut [OPTION]... --segments FILE INPUT\n"
    "\n"
    "Cuts START to STOP of the video or sound file INPUT into the file OUTPUT,\n"
    "frame- and sample-exact, starting at 0. OUTPUT's name gives its kind, as\n"
    "--format does:\n"
    "  .mkv                Matroska, lossless: FFV1 video in the source's own\n"
    "                      pixel format and FLAC sound, to keep or edit\n"
    "  .mp4, .m4v, .mov    MP4 for sharing: H.264 video and AAC sound, as a\n"
    "                      smart cut where it can be (below)\n"
    "  .wav                sound only: PCM in the decoder's own sample format\n"
    "  .flac               sound only: FLAC, 16 or 24 bit (not for sound that\n"
    "                      decodes to floating point, nor past 8 channels)\n"
    "  .m4a                sound only: AAC, the source's own packets when it is\n"
    "                      AAC, else encoded\n"
    "  .mp3                sound only: the source's own MP3 frames (MP3 sources\n"
    "                      only: there is no MP3 encoder)\n"
    "  any other name      AVI, uncompressed: 24-bit RGB video and 16-bit PCM\n"
    "                      sound, for editors (the name is kept as it is)\n"
    "A sound-only kind takes the sound of a video and leaves its pictures out,\n"
    "with a notice.\n"
    "\n"
    "A smart cut keeps the source's own H.264 or HEVC pictures as they are,\n"
    "for every group of pictures wholly inside the segment, and re-encodes\n"
    "only the pictures at its two edges, matched to the source; its AAC sound\n"
    "is kept too. It is as exact as a full re-encode and about as quick as a\n"
    "copy. It falls back to re-encoding every picture, and says why, when the\n"
    "video is not H.264 or HEVC that can be matched (another codec,\n"
    "interlaced, HEVC other than 4:2:0 Main or Main 10, B-frames without\n"
    "their presentation times, no free parameter-set id), or the source\n"
    "hides pictures inside the segment with its own edit list.\n"
    "A time is seconds (\"90\", \"1.5\", \"1e2\"), m:ss or h:mm:ss, the seconds\n"
    "with an optional fraction (\"1:02:03.5\"), at most 1000000000 s from the\n"
    "first frame. OUTPUT is replaced only by a complete file; it must be a\n"
    "file on a disk, not a pipe or standard output, since every kind is\n"
    "finished by going back to its header. A STOP past the end of INPUT cuts\n"
    "up to its end, with a notice.\n"
    "\n"
    "Several segments are cut one after the other, each to its own file; a\n"
    "segment that fails does not stop the others, and a line for each says\n"
    "what became of it.\n"
    "\n"
    "      --format KIND   write every OUTPUT as KIND, whatever its name:\n"
    "                      avi, mkv, mp4, wav, flac, m4a or mp3\n"
    "      --reencode      re-encode every picture of an MP4 rather than make a\n"
    "                      smart cut\n"
    "      --crf N         re-encode every picture of an MP4 at this H.264\n"
    "                      quality, 0 (lossless) to 51; lower is better and\n"
    "                      larger (default 18); implies --reencode\n"
    "      --tracks all    keep every sound track of INPUT, each with its\n"
    "                      language and flags (the default): the AVI as PCM,\n"
    "                      Matroska as FLAC, MP4 as AAC; the sound-only kinds\n"
    "                      keep the main one\n"
    "      --tracks first  keep the main sound track only, and no subtitles\n"
    "      --no-subtitles  leave the subtitles out; else text subtitles go into\n"
    "                      Matroska as they are and into MP4 as mov_text,\n"
    "                      subtitles drawn as pictures into Matroska only, none\n"
    "                      into the AVI (with a notice); chapters go into\n"
    "                      Matroska and MP4, shifted to the segment\n"
    "  -n, --no-clobber    never replace an OUTPUT that exists or appears\n"
    "                      during the cut: its segment fails\n"
    "  -q, --quiet         print only errors (and the progress with --progress)\n"
    "      --progress      print the progress as a line per whole percent,\n"
    "                      also when standard error is not a terminal\n"
    "      --segments FILE read segments from FILE (- for standard input),\n"
    "                      one START STOP OUTPUT a line; lines starting with\n"
    "                      # are comments\n"
    "  -h, --help          print this help\n"
    "      --version       print the version\n"
    "      --              end the options: an INPUT or OUTPUT may start with -\n"
    "\n"
    "Exit status: 0 done, 1 a cut failed (the first failure's status when\n"
    "several segments ran), 2 bad arguments, 128 + the signal's number when\n"
    "stopped by SIGINT, SIGTERM or SIGHUP (the segments left are not cut).\n";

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
    std::fputs("Try 'velmora-cut --help'.\n", stderr);
    return kBadArguments;
}

// The signal that asked the cut to stop, 0 while none did. Atomic, as the
// handler runs on whichever thread the signal lands on, a render's too.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store only to a lock-free atomic");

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

enum class ProgressShown { Nowhere, Live, Lines };

// A terminal sees the progress as a line that updates itself; a log sees it
// only when asked for, a line per whole percent.
ProgressShown ProgressFor(const cli::CutArguments& arguments) {
    if (arguments.progressLines) return ProgressShown::Lines;
    if (arguments.quiet || isatty(STDERR_FILENO) != 1) return ProgressShown::Nowhere;
    return ProgressShown::Live;
}

// The share of the segment written so far, after `label`.
class ConsoleProgress : public cut::HiddenProgress {
public:
    ConsoleProgress(ProgressShown shown, std::string label) : shown_(shown), label_(std::move(label)) {}
    // The render is stopped between two waits, its temporary file removed;
    // once the file is being put in place, the stop waits for that.
    bool StopRequested() const override { return stopSignal != 0; }
    void Hide() override {
        if (shown_ == ProgressShown::Live && percent_ >= 0) std::fputc('\n', stderr);
    }
    void Written(double fraction) override {
        const int percent = int(fraction * 100);
        if (shown_ == ProgressShown::Nowhere || percent == percent_) return;
        percent_ = percent;
        std::fprintf(stderr, shown_ == ProgressShown::Live ? "\r%s%3d%%" : "%s%d%%\n", label_.c_str(), percent);
        std::fflush(stderr);
    }

private:
    ProgressShown shown_;
    std::string label_;
    int percent_ = -1;
};

// What became of a segment: its exit status and the summary's words.
struct SegmentOutcome {
    int status = kDone;
    std::string summary;
};

// Cuts one segment with every check of its own; `where` heads its messages.
SegmentOutcome CutSegment(const cli::CutArguments& arguments, const cli::Segment& segment, ConsoleProgress& progress,
                          const std::string& where) {
    const std::filesystem::path& output = segment.output;
    const cut::CutRequest request{
        .input = arguments.input,
        .inputRole = "the input file",
        .start = segment.start,
        .stop = segment.stop,
        .output = output,
        .settings = cli::SettingsFor(arguments, segment)};
    try {
        const cut::CutReport report = cut::MakeCut(request, progress);
        if (report.picturesLeftOut && !arguments.quiet) Say(where + *report.picturesLeftOut);
        if (report.subtitlesLeftOut && !arguments.quiet) Say(where + *report.subtitlesLeftOut);
        if (report.tracks && !arguments.quiet && arguments.segments.size() == 1)
            Say(output.string() + ": " + *report.tracks);
        // The stop came while the finished cut was being put in place, which
        // was waited for: the cut is done.
        if (stopSignal != 0) Say(where + "the stop came as the cut was being put in place: " + output.string() + " is written");
        // A smart cut that had to re-encode everything was not what was
        // asked for, and says so; how the edges went is the summary's.
        const bool fellBack = report.outcome.smart && !report.outcome.smart->passedThrough;
        if (report.smartCut && fellBack && !arguments.quiet) Say(where + output.string() + ": " + *report.smartCut);
        std::string summary = "written";
        if (report.shortened) {
            if (!arguments.quiet) Say(where + *report.shortened);
            summary += ", " + media::SecondsText(report.outcome.length) + " s up to the input's end";
        }
        if (report.tracks) summary += ", " + *report.tracks;
        if (report.smartCut) summary += ", " + *report.smartCut;
        return {kDone, summary};
    } catch (const cut::CutStopped&) {
        Say(where + "the cut was stopped; " + output.string() + " is as it was");
        return {128 + stopSignal, "stopped, left as it was"};
    } catch (const std::exception& error) {
        Say(where + error.what());
        return {kCutFailed, "failed"};
    }
}

// Cuts the segments in order. The status is the first failure's; a stop
// signal ends the run, the segments left not cut, and gives its own status
// when it stopped a segment or kept one from being cut.
int CutSegments(const cli::CutArguments& arguments) {
    const std::size_t count = arguments.segments.size();
    const ProgressShown shown = ProgressFor(arguments);
    std::vector<SegmentOutcome> outcomes;
    int status = kDone;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i + 1) + "/" + std::to_string(count);
        if (stopSignal != 0) {
            outcomes.push_back({128 + stopSignal, "not cut, the run was stopped"});
            status = outcomes.back().status;
            continue;
        }
        ConsoleProgress progress(shown, count > 1 ? "[" + number + "] " : "");
        outcomes.push_back(CutSegment(arguments, arguments.segments[i], progress,
                                      count > 1 ? "segment " + number + ": " : ""));
        if (status == kDone || outcomes.back().status > kCutFailed) status = outcomes.back().status;
    }
    if (count > 1 && !arguments.quiet)
        for (std::size_t i = 0; i < count; ++i) {
            const cli::Segment& segment = arguments.segments[i];
            Say("segment " + std::to_string(i + 1) + "/" + std::to_string(count) + ", " + segment.startText + " to " +
                segment.stopText + ", " + segment.output.string() + ": " + outcomes[i].summary);
        }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    media::ReopenStandardDescriptors();
    CatchStopSignals();
    cli::CutArguments arguments;
    try {
        arguments = cli::ParseCutArguments(argc, argv);
    } catch (const cli::BadArguments& error) {
        return BadArguments(error.what());
    }
    if (arguments.help) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (arguments.version) {
        std::puts("velmora-cut " VELMORA_VERSION);
        return kDone;
    }
    if (!media::MediaInitialize()) {
        Say("the media libraries could not be started");
        return kCutFailed;
    }
    const int status = CutSegments(arguments);
    media::MediaUninitialize();
    return status;
}
