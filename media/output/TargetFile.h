#pragma once
// Where a render's output goes and how it gets there: the target named
// (links followed, folders and special files refused) and the file under
// construction beside it, out of sight until it is complete. Every kind of
// output file is committed this way. Internal to the media layer.

#include "FilterGraphInterfaces.h"

#include <filesystem>

namespace media {

// The file written when `file` is named as the output: the final target of
// a symbolic link (the link itself stays). Throws MediaError when that is a
// folder, exists and is not a regular file (a FIFO, a device), or exists and
// may not be written, so that such a target is refused before anything is
// rendered for it.
std::filesystem::path OutputTarget(const std::filesystem::path& file);

// For tests: true makes every temporary file a named one, as on the file
// systems that have no unnamed files (FUSE, NFS).
bool& NamedTemporariesOnly();

// The file under construction, beside the target so that putting it in
// place stays on one file system. Unnamed (O_TMPFILE) where the file system
// allows it, so that not even a crash or a power cut leaves it behind;
// elsewhere under a hidden name, ".<target's name>.<writer's pid>.<six
// letters>", that every path but success removes. Its writer holds a lock
// on it from the start, so that a writer killed outright or a machine gone
// down leaves a file nobody holds: the next temporary file of the same
// target removes those.
class TemporaryFile {
public:
    // `target` is OutputTarget(shownName); `shownName` as the user named it.
    // Throws MediaError when the file cannot be created.
    TemporaryFile(const std::filesystem::path& target, const std::filesystem::path& shownName);
    // Removes the file unless it was put in place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_; }

    // A replaced file's permissions carry over; a new one has those the
    // umask gave at creation. Whatever now stands at the target but a
    // regular file (or a link to one) is refused, as before rendering, and
    // nothing the user made is renamed.
    //
    // The file reaches the disk before it takes the target's place, and the
    // folder after, so that a power cut leaves either the old file or the
    // whole new one. A new target gets its name in one step. An existing
    // one is replaced by a rename from a hidden name, atomic in itself: a
    // kill between the hidden link and the rename leaves the new file under
    // the hidden name, for the next cut of the target to remove; the old
    // file is never left under another name.
    //
    // With ExistingTarget::Keep the file takes the name only where nothing
    // stands, in one step that fails when anything does (a file, a link, a
    // folder): then MediaError "Not replacing …", and the target as it is.
    void PutInPlace(ExistingTarget existing);

private:
    template <class Make>
    int CreateHidden(Make make);
    void CreateLockedHidden();
    void RemoveOrphans() const;
    void CheckTarget() const;
    bool TakeFreeName();
    void ReplaceTarget();
    void SyncFolder() const;

    std::filesystem::path target_;
    std::filesystem::path shownName_;  // as the user named it
    int fd_ = -1;
    std::filesystem::path name_;  // empty while unnamed
    bool placed_ = false;
};

} // namespace media
