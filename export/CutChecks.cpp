#include "CutChecks.h"

#include <string>

namespace cut {

void CheckSelection(const std::filesystem::path& mediaFile, int selStart, int selEnd) {
    if (mediaFile.empty()) throw CutError("There is nothing to cut: open a video file first.");
    if (selStart == selEnd)
        throw CutError("There is nothing to cut: mark the segment's start with F5 and its end with F6 first.");
}

void CheckOutputFile(const std::filesystem::path& out, const std::filesystem::path& mediaFile,
                     std::string_view mediaFileRole) {
    std::error_code error;
    if (std::filesystem::equivalent(out, mediaFile, error))
        throw CutError("The cut cannot be saved over " + std::string(mediaFileRole) + " " + mediaFile.string() +
                       ": choose another file name.");
}

} // namespace cut
