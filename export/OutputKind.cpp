/*
 * Maps output kinds to extension names and labels through one table. OutputKindForName lowercases
 * the extension, sends .m4v and .mov to MP4, looks up the rest without its dot, and falls back to
 * AVI. OutputKindLabel answers "AVI" for a kind missing from the table.
 */
#include "OutputKind.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace cut {

namespace {

struct KindName {
    OutputKind kind;
    std::string_view name;   // for --format, and the extension without its dot
    std::string_view label;  // for people
};

constexpr KindName kKinds[] = {
    {OutputKind::Avi, "avi", "AVI"},   {OutputKind::Matroska, "mkv", "MKV"}, {OutputKind::Mp4, "mp4", "MP4"},
    {OutputKind::Wav, "wav", "WAV"},   {OutputKind::Flac, "flac", "FLAC"},   {OutputKind::M4a, "m4a", "M4A"},
    {OutputKind::Mp3, "mp3", "MP3"},
};

} // namespace

OutputKind OutputKindForName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".m4v" || extension == ".mov") return OutputKind::Mp4;
    // The size check skips an empty extension and a lone dot; "clip.FLAC" becomes "flac" and finds
    // Flac.
    if (extension.size() > 1)
        if (const auto kind = OutputKindNamed(std::string_view(extension).substr(1))) return *kind;
    return OutputKind::Avi;
}

std::optional<OutputKind> OutputKindNamed(std::string_view name) {
    for (const KindName& entry : kKinds)
        if (entry.name == name) return entry.kind;
    return std::nullopt;
}

std::string_view OutputKindLabel(OutputKind kind) {
    for (const KindName& entry : kKinds)
        if (entry.kind == kind) return entry.label;
    return "AVI";
}

} // namespace cut
