/*
 * Checks run before a cut, each either returning quietly or throwing a CutError with a message for
 * the user. They refuse an empty selection, saving over the source, a target that is not a file on
 * a disk, any existing target under --no-clobber, and too little free space. CheckFreeSpace takes
 * its free-space query as a parameter, FreeSpaceIn by default.
 */
#include "CutChecks.h"

#include "ErrorTexts.h"
#include "OutputSize.h"

#include <string>
#include <sys/stat.h>

namespace cut {

void CheckSelection(const std::filesystem::path& mediaFile, double selStart, double selEnd) {
    if (mediaFile.empty()) throw CutError("There is nothing to cut: open a video file first.");
    if (selStart == selEnd)
        throw CutError("There is nothing to cut: mark the segment's start with F5 and its end with F6 first.");
}

void CheckOutputFile(const std::filesystem::path& out, const std::filesystem::path& mediaFile,
                     std::string_view mediaFileRole) {
    std::error_code error;
    // With an error_code, equivalent returns false when the output does not exist yet, so a new
    // output name passes.
    if (std::filesystem::equivalent(out, mediaFile, error))
        throw CutError("The cut cannot be saved over " + std::string(mediaFileRole) + " " + mediaFile.string() +
                       ": choose another file name.");
}

namespace {

// What a special file is, as the refusal names it; empty for anything a
// file can be written over.
std::string SpecialFileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return {};
}

} // namespace

void CheckSeekableTarget(const std::filesystem::path& out) {
    constexpr const char* kWhy =
        ": the output file is finished by going back to its header, which needs a file on a disk.";
    if (out == "-") throw CutError(std::string("Cannot write to standard output (-)") + kWhy);
    struct stat found {};
    // When nothing exists at `out` yet, there is nothing to refuse.
    if (stat(out.c_str(), &found) != 0) return;
    if (const std::string kind = SpecialFileKind(found.st_mode); !kind.empty())
        throw CutError(media::CannotWriteText(out, "it is " + kind + kWhy));
}

void CheckNothingAt(const std::filesystem::path& out) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as something standing
    // there.
    if (std::filesystem::exists(std::filesystem::symlink_status(out, error)))
        throw CutError("Not replacing " + out.string() + ": it exists (--no-clobber).");
}

std::optional<std::uintmax_t> FreeSpaceIn(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // An all-ones figure is treated as unknown, like an error, so the caller skips the check.
    if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return space.available;
}

void CheckFreeSpace(const std::filesystem::path& out, std::uintmax_t needed, const FreeSpaceQuery& freeSpace) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::weakly_canonical(out, error);
    if (error) target = out;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::optional<std::uintmax_t> available = freeSpace(folder);
    // Unknown free space passes, so the cut is not refused on a file system that cannot be asked.
    if (!available || *available >= needed) return;
    throw CutError("There is not enough free space for " + out.string() + ": the cut needs about " +
                   SizeText(needed) + ", and " + folder.string() + " has " + SizeText(*available) +
                   " free. Choose a place with more room, or a shorter segment.");
}

} // namespace cut
