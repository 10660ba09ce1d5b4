#pragma once
// A file written front to back, with now and then a rewrite of what is
// already written (a header's sizes, an index's place), as the AVI muxer
// writes. Whole blocks of 4 MiB go out on a thread of their own, past the
// page cache (O_DIRECT): copying gigabytes through the cache costs the kernel
// more than the cut's own work, and most of all beside a large file that is
// being replaced. While the disk is behind, blocks also go through the cache
// when that proves quicker than waiting. Rewrites, the last partial block,
// and everything on a file system that refuses direct I/O (tmpfs), go
// through the cache.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVIOContext;

namespace media {

// The name by which the open file `fd` can be opened again, or linked.
std::string ProcPath(int fd);

class FileWriter {
public:
    // Writes to `fd` from offset 0; the descriptor stays the caller's and
    // must stay open until the writer is gone. Whole blocks are written past
    // the cache through a second descriptor of the same file, when
    // `bypassCache` and the file system allow it. `shownName` names the file
    // in messages.
    FileWriter(int fd, std::filesystem::path shownName, bool bypassCache = true);
    // Drops what is not yet written and waits for the write under way; a
    // file not closed is left as it is.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // The writer as FFmpeg's I/O: writes and seeks (also to find the size)
    // land here. Owned by the writer.
    AVIOContext* Io();

    // Writes at the current position and moves past what was written; a
    // position past the end leaves zeros between.
    void Write(const std::uint8_t* data, std::size_t size);
    void Seek(std::int64_t position) { position_ = position; }
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return blockStart_ + std::int64_t(used_); }

    // Writes out everything. Throws MediaError with the system's reason when
    // any write failed, also one made earlier on the writing thread. Nothing
    // is written after it.
    void Close();

    static constexpr std::size_t kBlockSize = std::size_t{4} << 20;
    static constexpr std::size_t kBlocks = 8;

private:
    struct Block;
    struct Job;
    void Submit();
    void Rewrite(const std::uint8_t* data, std::size_t size);
    void Push(Job job);
    void WriteOut();
    int Perform(const Job& job);
    void Check() const;

    // Set at construction, then only read, by both threads.
    int fd_;               // the caller's, through the page cache
    int directFd_ = -1;    // the same file past the cache; -1 when refused
    std::filesystem::path shownName_;

    // The caller's thread (the muxer's) alone.
    std::int64_t position_ = 0;
    std::int64_t blockStart_ = 0;  // every byte before it is handed over
    std::size_t used_ = 0;         // bytes of the current block written so far
    std::unique_ptr<Block> current_;
    // What the last block through the cache, and the last wait for a block
    // to come free, took.
    std::chrono::steady_clock::duration cacheWrite_{};
    std::chrono::steady_clock::duration diskWait_{};

    // All the following fields are protected by mutex_; "velmora-write"
    // takes jobs from jobs_, and a job's block is its alone until it is
    // back in free_.
    mutable std::mutex mutex_;
    std::condition_variable jobCame_;
    std::condition_variable jobDone_;  // and its block, if any, is free again
    std::deque<Job> jobs_;
    std::size_t pending_ = 0;  // jobs handed over and not yet done
    std::vector<std::unique_ptr<Block>> free_;
    bool direct_ = false;
    bool closing_ = false;
    int error_ = 0;  // errno of the first failed write

    struct IoDeleter { void operator()(AVIOContext* io) const; };
    std::unique_ptr<AVIOContext, IoDeleter> io_;  // the caller's thread
    // "velmora-write": started last, when all else is in place; stopped by
    // the destructor.
    std::thread thread_;
};

} // namespace media
