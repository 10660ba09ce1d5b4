#include "OutputKind.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace cut {

OutputKind OutputKindForName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mkv") return OutputKind::Matroska;
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov") return OutputKind::Mp4;
    return OutputKind::Avi;
}

std::optional<OutputKind> OutputKindNamed(std::string_view name) {
    if (name == "avi") return OutputKind::Avi;
    if (name == "mkv") return OutputKind::Matroska;
    if (name == "mp4") return OutputKind::Mp4;
    return std::nullopt;
}

std::string_view OutputKindLabel(OutputKind kind) {
    switch (kind) {
    case OutputKind::Matroska: return "MKV";
    case OutputKind::Mp4: return "MP4";
    case OutputKind::Avi: break;
    }
    return "AVI";
}

} // namespace cut
