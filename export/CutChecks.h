#pragma once
// What is checked before a cut, so that nothing is rendered or overwritten
// by mistake.

#include "CutError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace cut {

// Throws CutError when no media file is open or the marked segment is
// empty (its start and end, in seconds, are the same).
void CheckSelection(const std::filesystem::path& mediaFile, double selStart, double selEnd);

// Throws CutError when `out` is the open media file itself, also when it
// reaches it through a symbolic or hard link. `mediaFileRole` names that
// file in the message as its caller calls it.
void CheckOutputFile(const std::filesystem::path& out, const std::filesystem::path& mediaFile,
                     std::string_view mediaFileRole = "the open media file");

// Throws CutError when `out` is standard output ("-") or leads to a pipe, a
// socket or a device: every kind's file is finished by going back to its
// header, which needs a file on a disk.
void CheckSeekableTarget(const std::filesystem::path& out);

// Throws CutError when anything stands at `out`, a dangling link too: a
// file that may not be replaced (velmora-cut's --no-clobber).
void CheckNothingAt(const std::filesystem::path& out);

// The bytes free for a new file in `folder`, as a user who is not root may
// use them; empty when the folder's file system cannot be asked.
std::optional<std::uintmax_t> FreeSpaceIn(const std::filesystem::path& folder);
using FreeSpaceQuery = std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)>;

// Throws CutError, saying how much is needed and how much is free, when the
// file system `out` would be written to has fewer than `needed` bytes free.
// The folder is the one the file will really be in: a symbolic link at
// `out` is followed. Passes when the free space cannot be told.
void CheckFreeSpace(const std::filesystem::path& out, std::uintmax_t needed,
                    const FreeSpaceQuery& freeSpace = FreeSpaceIn);

} // namespace cut
