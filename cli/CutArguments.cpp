/*
 * Turns velmora-cut's argv into a CutArguments. ParseCutArguments reads the arguments in one pass:
 * it sets flags, collects the positional words and collects the --segments file names. It then
 * builds segments from the positional START STOP OUTPUT triples first and from each file's lines
 * after them. Each segment goes through MakeSegment, which parses both times and checks their
 * order and the output name. CheckDistinctOutputs then refuses two segments that lead to one file.
 * Every refusal is a one-line BadArguments, prefixed by where the segment came from.
 */
#include "CutArguments.h"

#include "ErrorTexts.h"
#include "MediaTypes.h"
#include "TimeText.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <string_view>

namespace cli {

namespace {

namespace fs = std::filesystem;

// Returns the seconds that cut::ParseTime gives; on failure the message starts with `where` and
// `name`, e.g. "list.txt:3: STOP is not a time".
double TimeArgument(const char* name, const std::string& text, const std::string& where) {
    const auto seconds = cut::ParseTime(text);
    if (!seconds)
        throw BadArguments(where + name + " is not a time (seconds, m:ss or h:mm:ss, up to " +
                           media::SecondsText(media::kMaxSeconds) + " s): '" + text + "'");
    return *seconds;
}

// `where` says which segment, for a message: empty for the only one.
Segment MakeSegment(const std::string& start, const std::string& stop, const std::string& output,
                    const std::string& where) {
    // Both times are parsed before any other check, so a bad time is reported first; the texts are
    // kept as written for the run's summary.
    Segment segment{TimeArgument("START", start, where), TimeArgument("STOP", stop, where), start, stop, output};
    // Equal times are refused as well as reversed ones, so no segment has zero length.
    if (segment.stop <= segment.start) throw BadArguments(where + "STOP must come after START");
    if (segment.output.empty()) throw BadArguments(where + "OUTPUT must be named");
    // Only a segments file can hold one; the system would end the name there.
    if (output.find('\0') != std::string::npos)
        throw BadArguments(where + "OUTPUT holds a NUL byte, which no file name can");
    return segment;
}

// One "START STOP OUTPUT" a line; OUTPUT is the rest of the line, so that
// it may hold spaces. Blank lines and lines starting with '#' are skipped.
void ReadSegmentsFile(const std::string& name, std::vector<Segment>& segments) {
    // Stays closed when the name is "-", which reads standard input instead.
    std::ifstream file;
    if (name != "-") {
        file.open(name);
        if (!file) throw BadArguments("cannot read the segments file " + name + ": " + media::ErrnoText(errno));
    }
    std::istream& in = name == "-" ? std::cin : file;
    std::string line;
    // `number` counts lines from 1 so that messages can name the line, as "name:7: ".
    for (int number = 1; std::getline(in, line); ++number) {
        // Editors on other systems start a UTF-8 file with a byte-order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        constexpr std::string_view kBlank = " \t\r";
        // Returns the next run of non-blank characters from `at` and moves `at` to its end; it
        // returns empty when only blanks remain. std::min turns npos, for a word that runs to the
        // line's end, into line.size().
        const auto field = [&](std::size_t& at) {
            const auto begin = line.find_first_not_of(kBlank, at);
            if (begin == std::string::npos) return std::string();
            at = std::min(line.find_first_of(kBlank, begin), line.size());
            return line.substr(begin, at - begin);
        };
        std::size_t at = 0;
        const std::string start = field(at);
        // A '#' marks a comment only as the first character of the first word: "  # note" is
        // skipped, but "10 # x" is read as a segment.
        if (start.empty() || start[0] == '#') continue;
        const std::string stop = field(at);
        // OUTPUT begins at the first non-blank character after STOP and is not split into words.
        const auto outputBegin = line.find_first_not_of(kBlank, at);
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (stop.empty() || outputBegin == std::string::npos)
            throw BadArguments(where + "a line holds START STOP OUTPUT");
        // Trims trailing blanks, including the '\r' of a CRLF line, and keeps inner spaces: "1 2
        // my clip.mp4 \r" gives "my clip.mp4".
        const std::string output = line.substr(outputBegin, line.find_last_not_of(kBlank) + 1 - outputBegin);
        segments.push_back(MakeSegment(start, stop, output, where));
    }
    // bad() tells a read error apart from the plain end of the file, which getline ends the loop
    // on without setting it.
    if (in.bad()) throw BadArguments("cannot read the segments file " + name + ": " + media::ErrnoText(errno));
}

// Two segments written to one file would leave only the last of them. A
// link is compared by the file it leads to, which the cut writes, also
// when that does not exist yet.
void CheckDistinctOutputs(const std::vector<Segment>& segments) {
    std::vector<fs::path> seen;
    for (const Segment& segment : segments) {
        std::error_code error;
        const fs::path written = media::LinkTarget(segment.output, error);
        // The path is made absolute first, so "a.mp4" and "./a.mp4" compare equal;
        // weakly_canonical also resolves a path whose file does not exist yet.
        fs::path resolved = fs::weakly_canonical(fs::absolute(written, error), error);
        // If resolving fails, the comparison falls back to the lexically normalized absolute path.
        if (error) resolved = fs::absolute(written).lexically_normal();
        // Each output is compared with every earlier one. When the third matches the first, the
        // message reads "segments 1 and 3", from i + 1 and seen.size() + 1.
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == resolved)
                throw BadArguments("segments " + std::to_string(i + 1) + " and " + std::to_string(seen.size() + 1) +
                                   " are both to be written to " + segment.output.string());
        seen.push_back(resolved);
    }
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; empty
// when `argument` is another option. Moves `i` past a separate value.
std::optional<std::string> OptionValue(std::string_view name, int argc, const char* const* argv, int& i) {
    const std::string_view argument = argv[i];
    // The length check keeps argument[name.size()] in range; "--format=mkv" gives "mkv" and leaves
    // `i` where it is.
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=')
        return std::string(argument.substr(name.size() + 1));
    // A longer option such as "--formats" is neither the '=' form nor an exact match, so the
    // caller tries its next branch.
    if (argument != name) return std::nullopt;
    if (i + 1 >= argc) throw BadArguments(std::string(name) + " needs a value");
    return std::string(argv[++i]);
}

int CrfArgument(const std::string& text) {
    const std::string why = "--crf takes a whole number from 0 to " + std::to_string(media::kMaxCrf) + ": '" + text + "'";
    // Only digits, and at most two of them, so std::stoi sees no sign and cannot overflow; "",
    // "-1" and "007" are refused here.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        throw BadArguments(why);
    const int crf = std::stoi(text);
    if (crf > media::kMaxCrf) throw BadArguments(why);
    return crf;
}

} // namespace

CutArguments ParseCutArguments(int argc, const char* const* argv) {
    CutArguments arguments;
    std::vector<std::string> positional, segmentFiles;
    bool optionsEnded = false;
    // One pass, so options and positional words may be mixed in any order until "--".
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A lone "-" is kept as a positional word, so it can reach later checks as an INPUT or
        // OUTPUT name.
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            positional.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            arguments.help = true;
        } else if (argument == "--version") {
            arguments.version = true;
        } else if (argument == "--quiet") {
            arguments.quiet = true;
        } else if (argument == "--no-clobber") {
            arguments.noClobber = true;
        } else if (argument == "--progress") {
            arguments.progressLines = true;
        } else if (argument == "--reencode") {
            arguments.reencode = true;
        } else if (const auto format = OptionValue("--format", argc, argv, i)) {
            arguments.format = cut::OutputKindNamed(*format);
            if (!arguments.format)
                throw BadArguments("--format takes avi, mkv, mp4, wav, flac, m4a or mp3: '" + *format + "'");
        } else if (const auto crf = OptionValue("--crf", argc, argv, i)) {
            arguments.crf = CrfArgument(*crf);
            arguments.reencode = true;
        } else if (const auto tracks = OptionValue("--tracks", argc, argv, i)) {
            if (*tracks != "all" && *tracks != "first")
                throw BadArguments("--tracks takes all or first: '" + *tracks + "'");
            // The first alone is the pictures and the main sound track, no more.
            arguments.tracks.allSound = *tracks == "all";
            // "first" also turns subtitles off, but "all" leaves them as they were, so
            // "--no-subtitles --tracks all" still leaves subtitles out.
            if (!arguments.tracks.allSound) arguments.tracks.subtitles = false;
        } else if (argument == "--no-subtitles") {
            arguments.tracks.subtitles = false;
        } else if (argument == "--segments" || argument.starts_with("--segments=")) {
            // 11 is the length of "--segments="; several files may be given and are read in that
            // order.
            if (argument.starts_with("--segments=")) segmentFiles.emplace_back(argument.substr(11));
            else if (i + 1 < argc) segmentFiles.emplace_back(argv[++i]);
            else throw BadArguments("--segments needs a FILE");
        } else if (argument.starts_with("--")) {
            throw BadArguments("unknown option '" + std::string(argument) + "'");
        } else {
            // Short options, also run together ("-nq").
            for (const char letter : argument.substr(1)) {
                if (letter == 'h') arguments.help = true;
                else if (letter == 'n') arguments.noClobber = true;
                else if (letter == 'q') arguments.quiet = true;
                else throw BadArguments("unknown option '-" + std::string(1, letter) + "'");
            }
        }
    }
    // With --help or --version the rest is returned unchecked, so "velmora-cut --help" needs no
    // INPUT.
    if (arguments.help || arguments.version) return arguments;

    if (positional.empty()) throw BadArguments("INPUT and a segment START STOP OUTPUT are needed");
    arguments.input = positional[0];
    if (arguments.input.empty()) throw BadArguments("INPUT must be named");
    // The words after INPUT must come in threes: "in.mp4 0 10" gives 2 and the message "2
    // arguments follow INPUT".
    const std::size_t given = positional.size() - 1;
    if (given % 3 != 0)
        throw BadArguments("every segment needs START, STOP and OUTPUT: " + std::to_string(given) +
                           (given == 1 ? " argument follows" : " arguments follow") + " INPUT");
    for (std::size_t at = 1; at < positional.size(); at += 3) {
        // Messages are numbered only when there are several command-line segments: `at` 1 gives
        // segment 1, `at` 4 gives segment 2.
        const std::string where = given > 3 ? "segment " + std::to_string(at / 3 + 1) + ": " : "";
        arguments.segments.push_back(MakeSegment(positional[at], positional[at + 1], positional[at + 2], where));
    }
    // File segments come after the command line's, which fixes their numbers in
    // CheckDistinctOutputs and their cutting order.
    for (const std::string& file : segmentFiles) ReadSegmentsFile(file, arguments.segments);
    if (arguments.segments.empty())
        throw BadArguments(segmentFiles.empty() ? "a segment START STOP OUTPUT is needed after INPUT"
                                                : "the segments file holds no segment");
    CheckDistinctOutputs(arguments.segments);
    return arguments;
}

cut::OutputSettings SettingsFor(const CutArguments& arguments, const Segment& segment) {
    // --format applies to every OUTPUT; without it, each output's kind comes from its own name.
    return {.kind = arguments.format.value_or(cut::OutputKindForName(segment.output)),
            .crf = arguments.crf,
            .existing = arguments.noClobber ? media::ExistingTarget::Keep : media::ExistingTarget::Replace,
            .tracks = arguments.tracks,
            .reencode = arguments.reencode};
}

} // namespace cli
