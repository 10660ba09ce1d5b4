#pragma once
// Files kept open between learning a group's format and playing its clip.
// Internal to the media layer.

#include "ProbedFile.h"

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

namespace media {

// Opening and probing a file costs as much as a few frames' decoding (16 ms
// for an MP4, 8 ms for an MPEG program stream): a file opened to learn a
// group's format is kept here for the render engine, whose chain for a clip
// of that file takes it, once. The format is learnt while the timeline is
// built, before any engine exists, so the cache belongs to the process and
// not to a timeline; the timeline keeps only the format. A kept file is
// handed out only while the name still leads to the file it was opened as.
// Safe from any thread.
class OpenInputCache {
public:
    // Files kept at most; keeping one more closes the oldest, so that
    // timelines never rendered hold no more than this open.
    static constexpr std::size_t kCapacity = 4;

    static OpenInputCache& Process();

    void Keep(ProbedFile source);
    // The file kept for `file`, if any, no longer kept; nothing when the name
    // now leads elsewhere (a file replaced or rewritten since).
    std::optional<ProbedFile> Take(const std::filesystem::path& file);
    // The kept file for `file`, or `file` opened now. Throws MediaError when
    // it cannot be read.
    ProbedFile TakeOrOpen(const std::filesystem::path& file);

private:
    // What the name led to when the file was kept.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Identity& other) const;
    };
    static std::optional<Identity> IdentityOf(const std::filesystem::path& file);

    struct Kept {
        ProbedFile source;
        Identity identity;
    };

    std::mutex lock_;
    std::deque<Kept> kept_;  // protected by lock_; the oldest first
};

} // namespace media
