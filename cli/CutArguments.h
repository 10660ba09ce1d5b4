#pragma once
// velmora-cut's command line: its options, the input and the segments to
// cut from it, read from the arguments and from a segments file.

#include "CutRender.h"
#include "FilterGraphInterfaces.h"
#include "OutputKind.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

struct Segment {
    double start = 0;
    double stop = 0;
    std::string startText, stopText;  // as the user wrote them, for the summary
    std::filesystem::path output;
};

struct CutArguments {
    bool help = false;
    bool version = false;
    bool quiet = false;         // only errors
    bool noClobber = false;     // an existing output is never replaced
    bool progressLines = false; // one line per whole percent, wherever stderr goes
    std::optional<cut::OutputKind> format;  // for every OUTPUT; else by each one's name
    // Every MP4 picture re-encoded at H.264's quality `crf`, rather than a
    // smart cut; a --crf asks for it too, as a quality is only kept by
    // re-encoding.
    bool reencode = false;
    int crf = media::kDefaultCrf;
    cut::CutTracks tracks;  // every sound track and the subtitles, unless told
    std::filesystem::path input;
    std::vector<Segment> segments;  // in the order they are cut
};

// A command line that cannot be run, in one line saying why.
class BadArguments : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options may stand anywhere before a "--"; everything after it is INPUT or
// a segment. With --help or --version the rest need not be complete. The
// segments of a --segments file follow those of the command line. Throws
// BadArguments.
CutArguments ParseCutArguments(int argc, const char* const* argv);

// How `segment`'s OUTPUT is written as `arguments` ask: its kind by
// --format or its name, a smart cut for MP4 unless a re-encode is asked
// for, and never replacing a file with --no-clobber.
cut::OutputSettings SettingsFor(const CutArguments& arguments, const Segment& segment);

} // namespace cli
