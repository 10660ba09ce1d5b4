#pragma once
// What kind of file a cut writes: chosen by the target's name, as people
// name their files, or named outright.

#include <filesystem>
#include <optional>
#include <string_view>

namespace cut {

enum class OutputKind {
    Avi,       // uncompressed pictures and sound, for editors
    Matroska,  // lossless, the source's own pixel and sample formats
    Mp4,       // H.264 and AAC, for sharing
};

// The kind a target's name asks for, by its extension in any case: ".mkv"
// Matroska; ".mp4", ".m4v", ".mov" MP4; any other name, or none, AVI.
OutputKind OutputKindForName(const std::filesystem::path& file);

// The kind called `name` ("avi", "mkv", "mp4"); empty for any other word.
std::optional<OutputKind> OutputKindNamed(std::string_view name);

// The kind's short name for people: "AVI", "MKV", "MP4".
std::string_view OutputKindLabel(OutputKind kind);

} // namespace cut
