#pragma once
// The words of the failures that come from the system rather than from
// FFmpeg, shared by the media layer, the cut and velmora-cut, so that one
// failure reads the same whoever meets it.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace media {

// The system's text for an errno value, as strerror words it; unlike
// strerror it is safe on any thread.
inline std::string ErrnoText(int error) { return std::generic_category().message(error); }

// "Cannot write FILE: reason".
inline std::string CannotWriteText(const std::filesystem::path& file, std::string_view reason) {
    return "Cannot write " + file.string() + ": " + std::string(reason);
}

} // namespace media
