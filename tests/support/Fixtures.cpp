/*
 * Builds and inspects the media fixtures the tests share by running ffmpeg and ffprobe through
 * popen. Run carries every command: it collects the command's standard output and turns its exit
 * into a code. Make and Altered create a fixture once, writing it under a per-process name and
 * then renaming it, so later calls and parallel runs reuse the finished file. The reference
 * decoders pull one RGB24 frame to compare with MeanAbsDiff, and Probe returns ffprobe's bare
 * values with trailing line ends stripped.
 */
#include "Fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

namespace fs = std::filesystem;

// Only stdout is captured; stderr reaches the terminal unless the command redirects it, as Make
// does with 2>&1. Returns -1 when the pipe cannot open or the command did not exit normally
// (killed by a signal), otherwise its exit status.
int Run(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (output) output->append(buffer.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps text in single quotes for the shell, writing each embedded quote as '\'' (close, escaped
// quote, reopen): "it's" becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

fs::path Make(const std::string& name, const std::string& ffmpegArgs) {
    const fs::path dir = VELMORA_FIXTURE_DIR;
    fs::create_directories(dir);
    const fs::path target = dir / name;
    // An existing target is returned as is, even if it was made with other arguments: the name
    // alone identifies the fixture.
    if (fs::exists(target)) return target;
    // Written under a name of this process and renamed, so that tests running
    // side by side never see half a fixture.
    const fs::path partial = dir / (std::to_string(getpid()) + "-" + name);
    const std::string command = "ffmpeg -y -nostdin -hide_banner -loglevel error " + ffmpegArgs + " " +
                                Quote(partial.string()) + " 2>&1";
    std::string log;
    if (Run(command, &log) != 0) {
        fs::remove(partial);
        throw std::runtime_error("fixture " + name + " failed: " + command + "\n" + log);
    }
    fs::rename(partial, target);
    return target;
}

// Reuses a file by name the same way Make does; alter edits a copy of the made file's bytes, which
// are then written under the new name.
fs::path Altered(const fs::path& made, const std::string& name, const std::function<void(std::string& bytes)>& alter) {
    const fs::path target = made.parent_path() / name;
    if (fs::exists(target)) return target;
    std::string bytes;
    {
        std::ifstream in(made, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    alter(bytes);
    const fs::path partial = made.parent_path() / (std::to_string(getpid()) + "-" + name);
    std::ofstream(partial, std::ios::binary) << bytes;
    fs::rename(partial, target);
    return target;
}

fs::path TempDir(const std::string& testName) {
    const fs::path dir = fs::path(VELMORA_FIXTURE_DIR).parent_path() / "test-output" /
                         (testName + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

namespace {

std::vector<std::uint8_t> ReferenceRgb24(const fs::path& file, double seconds, int width, int height,
                                         const std::string& scaling) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(file.string()) +
                                " -ss " + std::to_string(seconds) + " -frames:v 1 " + scaling +
                                " -f rawvideo -pix_fmt rgb24 -";
    std::string bytes;
    // The size check rejects a decode that gave no frame or a frame of another size: 160x120 must
    // give 57600 bytes.
    if (Run(command, &bytes) != 0 || bytes.size() != std::size_t(width) * std::size_t(height) * 3)
        throw std::runtime_error("reference decode failed: " + command);
    return {bytes.begin(), bytes.end()};
}

} // namespace

std::vector<std::uint8_t> ReferenceFrameRgb24(const fs::path& file, double seconds, int width, int height) {
    return ReferenceRgb24(file, seconds, width, height, "-s " + std::to_string(width) + "x" + std::to_string(height));
}

std::vector<std::uint8_t> ReferencePreviewRgb24(const fs::path& file, double seconds, int width, int height) {
    const std::string box = std::to_string(width) + ":" + std::to_string(height);
    // The fitting scale looks at the picture's size only: square the pixels first.
    return ReferenceRgb24(file, seconds, width, height,
                          "-vf 'scale=iw*sar:ih,setsar=1,scale=" + box +
                              ":force_original_aspect_ratio=decrease,format=rgb24,pad=" + box + ":(ow-iw)/2:(oh-ih)/2'");
}

double MeanAbsDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Mismatched or empty inputs score 255, the largest possible mean, so they fail any closeness
    // threshold.
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

std::string Probe(const fs::path& file, const std::string& selector, const std::string& entries, bool countFrames) {
    const std::string command = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                                "-select_streams " + selector + " -show_entries " + entries +
                                " -of default=noprint_wrappers=1:nokey=1 " + Quote(file.string());
    std::string out;
    // The exit status is ignored, so a failed probe returns whatever was printed, often nothing.
    Run(command, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace fixtures
