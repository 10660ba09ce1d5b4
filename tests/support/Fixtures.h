#pragma once
// Media fixtures made by the ffmpeg command line at test time, and reference
// decodes by the same command line to compare our output against.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// Runs a shell command; returns its exit status. Standard output is
// captured into `output` when given.
int Run(const std::string& command, std::string* output = nullptr);

// Quotes `text` for the shell.
std::string Quote(const std::string& text);

// A cached fixture: the first call runs
//   ffmpeg -y -hide_banner -loglevel error <ffmpegArgs> <fixture path>
// and later calls (also from other test processes) reuse the file. `name`
// includes the extension, which picks the container.
std::filesystem::path Make(const std::string& name, const std::string& ffmpegArgs);

// The fixture `made` with its bytes changed by `alter` (a damaged copy),
// beside it as `name`; made once, as fixtures are.
std::filesystem::path Altered(const std::filesystem::path& made, const std::string& name,
                              const std::function<void(std::string& bytes)>& alter);

// A fresh, empty directory for one test's output, removed by the caller or
// left under the build's temporary folder.
std::filesystem::path TempDir(const std::string& testName);

// The frame the ffmpeg command line decodes at `seconds` (exact, output-side
// seek), scaled to width x height, as packed RGB24 rows.
std::vector<std::uint8_t> ReferenceFrameRgb24(const std::filesystem::path& file, double seconds, int width,
                                               int height);

// As ReferenceFrameRgb24, but fitted inside width x height in its displayed
// shape (turned upright, pixel aspect applied), centred between black bars,
// as the previews show it.
std::vector<std::uint8_t> ReferencePreviewRgb24(const std::filesystem::path& file, double seconds, int width,
                                                int height);

// Mean absolute difference per channel of two equally sized RGB24 pictures.
double MeanAbsDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// ffprobe's value of `entries` (for example "stream=nb_read_frames") for
// the stream `selector` (for example "v:0"), as text; empty when absent.
std::string Probe(const std::filesystem::path& file, const std::string& selector, const std::string& entries,
                  bool countFrames = false);

} // namespace fixtures
