/*
 * A process-wide store of probed files: Keep records each with what stat says its name led to and
 * drops the oldest beyond kCapacity; Take removes the newest entry for a path under the lock and
 * hands it out only if the name still leads to the same file.
 */
#include "OpenInputCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace media {

OpenInputCache& OpenInputCache::Process() {
    static OpenInputCache cache;
    return cache;
}

bool OpenInputCache::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<OpenInputCache::Identity> OpenInputCache::IdentityOf(const std::filesystem::path& file) {
    struct stat found {};
    // stat follows symbolic links; a file it cannot find is not kept, and Keep drops it with its
    // parameter.
    if (stat(file.c_str(), &found) != 0) return std::nullopt;
    return Identity{found.st_dev, found.st_ino, found.st_size, found.st_mtim};
}

void OpenInputCache::Keep(ProbedFile source) {
    const std::optional<Identity> identity = IdentityOf(source.file);
    if (!identity) return;
    // Declared before hold, so destroyed after the lock is released.
    std::deque<Kept> closed;  // closed once the lock is let go
    std::lock_guard hold(lock_);
    kept_.push_back({std::move(source), *identity});
    while (kept_.size() > kCapacity) {
        closed.push_back(std::move(kept_.front()));
        kept_.pop_front();
    }
}

std::optional<ProbedFile> OpenInputCache::Take(const std::filesystem::path& file) {
    std::optional<Kept> taken;
    {
        std::lock_guard hold(lock_);
        // The newest: an older one was kept for a timeline never rendered.
        const auto kept = std::find_if(kept_.rbegin(), kept_.rend(),
                                       [&file](const Kept& entry) { return entry.source.file == file; });
        if (kept != kept_.rend()) {
            taken = std::move(*kept);
            // std::next(kept).base() is the forward iterator to the same entry.
            kept_.erase(std::next(kept).base());
        }
    }
    // A mismatched entry is still removed, so a stale file is dropped rather than kept.
    if (!taken || IdentityOf(file) != taken->identity) return std::nullopt;
    return std::move(taken->source);
}

ProbedFile OpenInputCache::TakeOrOpen(const std::filesystem::path& file) {
    std::optional<ProbedFile> kept = Take(file);
    return kept ? std::move(*kept) : OpenProbed(file);
}

} // namespace media
