#include "TargetFile.h"

#include "CommitHook.h"
#include "ErrorTexts.h"
#include "FileWriter.h"
#include "MediaTypes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

MediaError CannotWrite(const fs::path& file, const std::string& why) { return MediaError(CannotWriteText(file, why)); }

std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

fs::path FolderOf(const fs::path& target) { return target.parent_path().empty() ? fs::path(".") : target.parent_path(); }

// A temporary file's name: ".<target's name>.<pid>.<letters>", with room
// for the longest pid.
constexpr std::size_t kRandomLetters = 6;
constexpr std::size_t kPidDigits = 10;

std::string TemporaryPrefix(const fs::path& target) {
    std::string leaf = target.filename().string();
    leaf.resize(std::min<std::size_t>(leaf.size(), NAME_MAX - 3 - kPidDigits - kRandomLetters));
    return "." + leaf + ".";
}

// Whether `tail`, what follows TemporaryPrefix, is "<pid>.<letters>".
bool IsTemporaryTail(std::string_view tail) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const std::size_t dot = tail.find('.');
    if (dot == 0 || dot > kPidDigits || tail.size() != dot + 1 + kRandomLetters) return false;
    return std::all_of(tail.begin(), tail.begin() + dot, digit) &&
           std::all_of(tail.begin() + dot + 1, tail.end(), letter);
}

// Whether `name` still leads to the open file `fd`.
bool StillNamed(int fd, const fs::path& name) {
    struct stat opened {}, named {};
    return fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

std::function<void()>& CommitHook() {
    static std::function<void()> hook;
    return hook;
}

bool& NamedTemporariesOnly() {
    static bool named = false;
    return named;
}

fs::path LinkTarget(const fs::path& name, std::error_code& error) {
    error.clear();
    fs::path target = name;
    for (int links = 0;; ++links) {
        struct stat found {};
        if (lstat(target.c_str(), &found) != 0) {
            if (errno != ENOENT) error.assign(errno, std::generic_category());
            return target;  // a new file
        }
        if (!S_ISLNK(found.st_mode)) return target;
        if (links == kMaxLinks) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return target;
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error) return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

fs::path OutputTarget(const fs::path& file) {
    if (!file.has_filename() || file.filename() == "." || file.filename() == "..")
        throw CannotWrite(file, "it names a folder");
    std::error_code error;
    const fs::path target = LinkTarget(file, error);
    if (error) throw CannotWrite(file, error.message());
    struct stat found {};
    if (lstat(target.c_str(), &found) != 0) {
        if (errno == ENOENT) return target;
        throw CannotWrite(file, ErrnoText(errno));
    }
    if (S_ISDIR(found.st_mode)) throw CannotWrite(file, "it is a folder");
    if (!S_ISREG(found.st_mode)) throw CannotWrite(file, "it is " + KindOf(found.st_mode) + ", not a regular file");
    if (access(target.c_str(), W_OK) != 0) throw CannotWrite(file, ErrnoText(errno));
    return target;
}

TemporaryFile::TemporaryFile(const fs::path& target, const fs::path& shownName)
    : target_(target), shownName_(shownName) {
    RemoveOrphans();
    if (!NamedTemporariesOnly()) fd_ = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // It is given its name by its /proc name, which must exist.
    if (fd_ >= 0 && access(ProcPath(fd_).c_str(), F_OK) != 0) {
        close(fd_);
        fd_ = -1;
    }
    // Locked before it can have a name. Where the file system has no locks
    // no other run can take one either, and none takes the file for an
    // orphan.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
    else CreateLockedHidden();
}

TemporaryFile::~TemporaryFile() {
    if (!placed_ && !name_.empty()) unlink(name_.c_str());
    close(fd_);
}

void TemporaryFile::PutInPlace(ExistingTarget existing) {
    if (CommitHook()) CommitHook()();
    const bool replacing = existing == ExistingTarget::Replace;
    if (replacing) {
        CheckTarget();
        struct stat replaced {};
        if (stat(target_.c_str(), &replaced) == 0 && fchmod(fd_, replaced.st_mode & 07777) != 0)
            throw CannotWrite(shownName_, ErrnoText(errno));
    }
    if (fdatasync(fd_) != 0) throw CannotWrite(shownName_, ErrnoText(errno));
    if (replacing) ReplaceTarget();
    else if (!TakeFreeName())
        throw errno == EEXIST ? MediaError("Not replacing " + shownName_.string() + ": it appeared during the cut")
                              : CannotWrite(shownName_, ErrnoText(errno));
    placed_ = true;
    SyncFolder();
}

// A new target gets its name in one step, an existing one is replaced by a
// rename from a hidden name.
void TemporaryFile::ReplaceTarget() {
    if (name_.empty()) {
        if (TakeFreeName()) return;
        if (errno != EEXIST) throw CannotWrite(shownName_, ErrnoText(errno));
        CheckTarget();  // it appeared just now
        const std::string unnamed = ProcPath(fd_);
        CreateHidden([&](const fs::path& name) {
            return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        });
    }
    // Over a folder that appears after the check the kernel refuses the
    // rename; only a FIFO or device made in the instant between them would
    // be replaced.
    if (rename(name_.c_str(), target_.c_str()) != 0)
        throw CannotWrite(shownName_, errno == EISDIR ? "it is a folder" : ErrnoText(errno));
}

// Gives the file the target's name in one step that fails with EEXIST
// where anything stands there. False with errno set when it fails.
bool TemporaryFile::TakeFreeName() {
    if (name_.empty())
        return linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return true;
    // NFS renames only by replacing; a hard link fails as it should. A kill
    // before the hidden name goes leaves it a second name of the placed
    // file, which the next run removes as an orphan.
    if (errno != EINVAL || link(name_.c_str(), target_.c_str()) != 0) return false;
    unlink(name_.c_str());
    return true;
}

// A hidden name beside the target, the target's name shortened so that
// the whole always fits in a file name. `make` returns -1 with errno set
// when it fails.
template <class Make>
int TemporaryFile::CreateHidden(Make make) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    const std::string prefix = TemporaryPrefix(target_) + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(kRandomLetters, ' ');
        for (char& c : suffix) c = kLetters[letter(random)];
        const fs::path name = target_.parent_path() / (prefix + suffix);
        const int result = make(name);
        if (result >= 0) {
            name_ = name;
            return result;
        }
        if (errno != EEXIST) break;
    }
    throw CannotWrite(shownName_, ErrnoText(errno));
}

// A named file is locked as soon as it is made. A run that took it for an
// orphan in the instant between has removed it: another name is made.
void TemporaryFile::CreateLockedHidden() {
    for (int attempt = 0;; ++attempt) {
        fd_ = CreateHidden([](const fs::path& name) {
            return open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        });
        flock(fd_, LOCK_EX);
        if (StillNamed(fd_, name_) || attempt == 10) return;
        close(fd_);
        fd_ = -1;
        name_.clear();
    }
}

// The temporary files of this target that nobody holds a lock on: their
// writers were killed outright, or their machine went down.
void TemporaryFile::RemoveOrphans() const {
    const std::string prefix = TemporaryPrefix(target_);
    std::error_code error;
    for (fs::directory_iterator entry(FolderOf(target_), error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& name = entry->path();
        const std::string leaf = name.filename().string();
        if (!leaf.starts_with(prefix) || !IsTemporaryTail(std::string_view(leaf).substr(prefix.size()))) continue;
        const int fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat found {};
        if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillNamed(fd, name))
            unlink(name.c_str());
        close(fd);
    }
}

// The target as it is now must still be the one the cut was begun for.
void TemporaryFile::CheckTarget() const {
    if (OutputTarget(shownName_) != target_) throw CannotWrite(shownName_, "it was replaced by a link during the cut");
}

// A folder's entries reach the disk by its own flush. Some file systems
// cannot flush a folder; the file is in place then all the same.
void TemporaryFile::SyncFolder() const {
    const int fd = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace media
