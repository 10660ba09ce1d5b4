#include "FileWriter.h"

#include "ErrorTexts.h"
#include "MediaTypes.h"
#include "av_memory.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace media {

namespace {

// The buffer for the muxer's small writes; its large ones pass straight
// through to the blocks.
constexpr int kIoBufferSize = 64 << 10;

// Writes all of `data` at `offset`; the bytes written, with errno set when
// that is fewer.
std::size_t WriteAt(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, offset + std::int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

} // namespace

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct FileWriter::Block {
    av::LargeBuffer bytes = av::AllocateLarge(kBlockSize);  // aligned for direct I/O, and more
};

// A block to write where it belongs, or bytes that rewrite what is already
// handed over.
struct FileWriter::Job {
    std::unique_ptr<Block> block;
    std::vector<std::uint8_t> bytes;
    std::int64_t offset = 0;
    std::size_t length = 0;
    bool direct = false;  // past the cache; only whole blocks are
};

void FileWriter::IoDeleter::operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

FileWriter::FileWriter(int fd, std::filesystem::path shownName, bool bypassCache)
    : fd_(fd), shownName_(std::move(shownName)) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
        auto block = std::make_unique<Block>();
        if (!block->bytes) throw MediaError("Out of memory");
        free_.push_back(std::move(block));
    }
    current_ = std::move(free_.back());
    free_.pop_back();

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) throw MediaError("Out of memory");
    AVIOContext* io = avio_alloc_context(
        buffer, kIoBufferSize, 1, this, nullptr,
        [](void* self, std::uint8_t* data, int size) -> int {
            auto* writer = static_cast<FileWriter*>(self);
            try {
                writer->Write(data, std::size_t(size));
            } catch (const std::bad_alloc&) {
                return AVERROR(ENOMEM);
            }
            std::lock_guard lock(writer->mutex_);
            return writer->error_ ? AVERROR(writer->error_) : size;
        },
        [](void* self, std::int64_t offset, int whence) -> std::int64_t {
            auto* writer = static_cast<FileWriter*>(self);
            switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return writer->Size();
            case SEEK_SET: break;
            case SEEK_CUR: offset += writer->Position(); break;
            case SEEK_END: offset += writer->Size(); break;
            default: return AVERROR(EINVAL);
            }
            if (offset < 0) return AVERROR(EINVAL);
            writer->Seek(offset);
            return offset;
        });
    if (!io) {
        av_free(buffer);
        throw MediaError("Out of memory");
    }
    io_.reset(io);
    io->seekable = AVIO_SEEKABLE_NORMAL;
    io->direct = 1;  // large writes skip the buffer and its copy
    // Bypassing the cache belongs to an open file, not to the file: a second
    // open through /proc leaves the caller's descriptor as it was. Some file
    // systems (tmpfs, network ones) refuse it.
    if (bypassCache) directFd_ = open(ProcPath(fd_).c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    direct_ = directFd_ >= 0;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "velmora-write");
        WriteOut();
    });
}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        jobs_.clear();
    }
    jobCame_.notify_all();
    thread_.join();
    if (directFd_ >= 0) close(directFd_);
}

AVIOContext* FileWriter::Io() { return io_.get(); }

void FileWriter::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (position_ < blockStart_) {
            const std::size_t n = std::min<std::size_t>(size, std::size_t(blockStart_ - position_));
            Rewrite(data, n);
            data += n;
            size -= n;
            position_ += std::int64_t(n);
            continue;
        }
        std::uint8_t* block = current_->bytes.get();
        if (position_ > Size()) {  // zeros up to a position past the end
            const std::size_t gap = std::min<std::size_t>(std::size_t(position_ - Size()), kBlockSize - used_);
            std::memset(block + used_, 0, gap);
            used_ += gap;
        } else {
            const std::size_t at = std::size_t(position_ - blockStart_);
            const std::size_t n = std::min(size, kBlockSize - at);
            std::memcpy(block + at, data, n);
            data += n;
            size -= n;
            position_ += std::int64_t(n);
            used_ = std::max(used_, at + n);
        }
        if (used_ == kBlockSize) Submit();
    }
}

void FileWriter::Rewrite(const std::uint8_t* data, std::size_t size) {
    Job job;
    job.bytes.assign(data, data + size);
    job.offset = position_;
    job.length = size;
    Push(std::move(job));
}

void FileWriter::Submit() {
    using Clock = std::chrono::steady_clock;
    Job job;
    job.block = std::move(current_);
    job.offset = blockStart_;
    job.length = used_;
    blockStart_ += std::int64_t(used_);
    used_ = 0;
    {
        std::unique_lock lock(mutex_);
        // Every block is under way: the disk is behind the cut. The cache
        // takes this block rather than the cut waiting, as long as the last
        // copy into it took no longer than the last wait. How fast the cache
        // takes gigabytes varies with the kernel's state, from faster than
        // the disk to far slower; the wait is free for the other threads.
        if (free_.empty() && cacheWrite_ <= diskWait_) {
            lock.unlock();
            const auto begin = Clock::now();
            const bool written = WriteAt(fd_, job.block->bytes.get(), job.length, job.offset) == job.length;
            const int error = errno;
            cacheWrite_ = Clock::now() - begin;
            current_ = std::move(job.block);
            if (written) return;
            lock.lock();
            if (!error_) error_ = error;
            return;
        }
        if (free_.empty()) {
            const auto begin = Clock::now();
            jobDone_.wait(lock, [this] { return !free_.empty(); });
            diskWait_ = Clock::now() - begin;
        }
        current_ = std::move(free_.back());
        free_.pop_back();
        job.direct = direct_;
    }
    Push(std::move(job));
}

void FileWriter::Push(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++pending_;
    }
    jobCame_.notify_one();
}

void FileWriter::WriteOut() {
    for (;;) {
        Job job;
        bool failed = false;
        {
            std::unique_lock lock(mutex_);
            jobCame_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            failed = error_ != 0;
        }
        const int error = failed ? 0 : Perform(job);
        std::lock_guard lock(mutex_);
        if (error && !error_) error_ = error;
        if (job.block) free_.push_back(std::move(job.block));
        --pending_;
        jobDone_.notify_all();
    }
}

// Returns errno when the job could not be written.
int FileWriter::Perform(const Job& job) {
    const std::uint8_t* data = job.block ? job.block->bytes.get() : job.bytes.data();
    if (job.direct) {
        if (WriteAt(directFd_, data, job.length, job.offset) == job.length) return 0;
        const int error = errno;
        if (error != EINVAL) return error;
        // Refused after all (an alignment this device does not take): from
        // here on everything goes through the cache.
        std::lock_guard lock(mutex_);
        direct_ = false;
    }
    return WriteAt(fd_, data, job.length, job.offset) == job.length ? 0 : errno;
}

void FileWriter::Close() {
    avio_flush(io_.get());
    if (used_ > 0) {
        Job job;
        job.block = std::move(current_);
        job.offset = blockStart_;
        job.length = used_;
        Push(std::move(job));
        blockStart_ += std::int64_t(used_);
        used_ = 0;
    }
    std::unique_lock lock(mutex_);
    jobDone_.wait(lock, [this] { return pending_ == 0; });
    lock.unlock();
    Check();
}

void FileWriter::Check() const {
    std::lock_guard lock(mutex_);
    if (error_) throw MediaError(CannotWriteText(shownName_, ErrnoText(error_)));
}

} // namespace media
