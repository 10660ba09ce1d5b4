#pragma once
// What the window checks before it cuts, so that nothing is rendered or
// overwritten by mistake.

#include "CutError.h"

#include <filesystem>
#include <string_view>

namespace cut {

// Throws CutError when no media file is open or the marked segment is
// empty (its start and end, in whole seconds, are the same).
void CheckSelection(const std::filesystem::path& mediaFile, int selStart, int selEnd);

// Throws CutError when `out` is the open media file itself, also when it
// reaches it through a symbolic or hard link. `mediaFileRole` names that
// file in the message as its caller calls it.
void CheckOutputFile(const std::filesystem::path& out, const std::filesystem::path& mediaFile,
                     std::string_view mediaFileRole = "the open media file");

} // namespace cut
