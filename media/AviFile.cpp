#include "AviFile.h"

#include "CommitHook.h"
#include "FileWriter.h"
#include "av_errors.h"
#include "av_owners.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

MediaError CannotWrite(const fs::path& file, const std::string& why) {
    return MediaError("Cannot write " + file.string() + ": " + why);
}

std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// The file under construction, beside the target so that putting it in
// place stays on one file system. Unnamed (O_TMPFILE) where the file system
// allows it, so that not even a crash or a power cut leaves it behind;
// elsewhere under a hidden name that every path but success removes.
class TemporaryFile {
public:
    TemporaryFile(const fs::path& target, const fs::path& shownName) : target_(target), shownName_(shownName) {
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // It is given its name by its /proc name, which must exist.
        if (fd_ >= 0 && access(ProcPath(fd_).c_str(), F_OK) != 0) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) fd_ = CreateHidden([](const fs::path& name) {
            return open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        });
    }
    ~TemporaryFile() {
        if (!placed_ && !name_.empty()) unlink(name_.c_str());
        close(fd_);
    }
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
    // the hidden name; the old file is never left under another name.
    void PutInPlace() {
        if (CommitHook()) CommitHook()();
        CheckTarget();
        struct stat replaced {};
        if (stat(target_.c_str(), &replaced) == 0 && fchmod(fd_, replaced.st_mode & 07777) != 0)
            throw CannotWrite(shownName_, std::strerror(errno));
        if (fdatasync(fd_) != 0) throw CannotWrite(shownName_, std::strerror(errno));
        if (name_.empty()) {
            const std::string unnamed = ProcPath(fd_);
            if (linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                placed_ = true;
                SyncFolder();
                return;
            }
            if (errno != EEXIST) throw CannotWrite(shownName_, std::strerror(errno));
            CheckTarget();  // it appeared just now
            CreateHidden([&](const fs::path& name) {
                return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            });
        }
        // Over a folder that appears after the check the kernel refuses the
        // rename; only a FIFO or device made in the instant between them
        // would be replaced.
        if (rename(name_.c_str(), target_.c_str()) != 0)
            throw CannotWrite(shownName_, errno == EISDIR ? "it is a folder" : std::strerror(errno));
        placed_ = true;
        SyncFolder();
    }

private:
    // ".<target's name>.XXXXXX" beside the target, the name shortened so
    // that the whole always fits in a file name. `make` returns -1 with
    // errno set when it fails.
    template <class Make>
    int CreateHidden(Make make) {
        std::string leaf = target_.filename().string();
        leaf.resize(std::min<std::size_t>(leaf.size(), NAME_MAX - 8));
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix(6, ' ');
            for (char& c : suffix) c = kLetters[letter(random)];
            const fs::path name = target_.parent_path() / ("." + leaf + "." + suffix);
            const int result = make(name);
            if (result >= 0) {
                name_ = name;
                return result;
            }
            if (errno != EEXIST) break;
        }
        throw CannotWrite(shownName_, std::strerror(errno));
    }

    // The target as it is now must still be the one the cut was begun for.
    void CheckTarget() const {
        if (OutputTarget(shownName_) != target_) throw CannotWrite(shownName_, "it was replaced by a link during the cut");
    }

    // A folder's entries reach the disk by its own flush. Some file systems
    // cannot flush a folder; the file is in place then all the same.
    void SyncFolder() const {
        const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        fsync(fd);
        close(fd);
    }

    fs::path target_;
    fs::path shownName_;  // as the user named it
    int fd_ = -1;
    fs::path name_;  // empty while unnamed
    bool placed_ = false;
};

} // namespace

std::function<void()>& CommitHook() {
    static std::function<void()> hook;
    return hook;
}

fs::path OutputTarget(const fs::path& file) {
    if (!file.has_filename() || file.filename() == "." || file.filename() == "..")
        throw CannotWrite(file, "it names a folder");
    fs::path target = file;
    for (int links = 0;; ++links) {
        struct stat found {};
        if (lstat(target.c_str(), &found) != 0) {
            if (errno == ENOENT) return target;  // a new file
            throw CannotWrite(file, std::strerror(errno));
        }
        if (S_ISLNK(found.st_mode)) {
            if (links == kMaxLinks) throw CannotWrite(file, std::strerror(ELOOP));
            std::error_code error;
            const fs::path next = fs::read_symlink(target, error);
            if (error) throw CannotWrite(file, error.message());
            target = next.is_absolute() ? next : target.parent_path() / next;
            continue;
        }
        if (S_ISDIR(found.st_mode)) throw CannotWrite(file, "it is a folder");
        if (!S_ISREG(found.st_mode)) throw CannotWrite(file, "it is " + KindOf(found.st_mode) + ", not a regular file");
        if (access(target.c_str(), W_OK) != 0) throw CannotWrite(file, std::strerror(errno));
        return target;
    }
}

// Members go in reverse order: the muxer is done before its writer, and
// the writer before the temporary file is let go.
struct AviFile::State {
    State(const fs::path& file) : target(file), temporary(OutputTarget(file), file), writer(temporary.Fd(), file) {}
    fs::path target;  // as the user named it, for messages
    TemporaryFile temporary;
    FileWriter writer;
    av::OutputFormatPtr output;
    std::vector<AVRational> timeBases;  // of the chains' packets
};

AviFile::AviFile(const fs::path& target, const std::vector<const SourceChain*>& streams)
    : state_(std::make_unique<State>(target)) {
    AVFormatContext* raw = nullptr;
    av::CheckWrite(avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr), target);
    state_->output.reset(raw);
    for (const SourceChain* chain : streams) {
        AVStream* stream = avformat_new_stream(raw, nullptr);
        if (!stream) throw MediaError("Out of memory");
        chain->DescribeOutput(stream->codecpar);
        stream->sample_aspect_ratio = stream->codecpar->sample_aspect_ratio;  // the muxer writes the stream's
        AVRational timeBase{1, 1};
        chain->GetTimeBase(timeBase.num, timeBase.den);
        stream->time_base = timeBase;
        state_->timeBases.push_back(timeBase);
    }
    // The file stays seekable, so that the muxer can go on in OpenDML RIFF
    // chunks past 1 GiB and write its indexes at the end.
    raw->pb = state_->writer.Io();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    av::Dictionary options;
    // Uncompressed RGB in AVI is stored bottom-up (positive height), which
    // is what every reader expects; the chains deliver the rows that way.
    options.Set("flipped_raw_rgb", "1");
    const int written = avformat_write_header(raw, options.Address());
    av::CheckWrite(written, target);
}

AviFile::~AviFile() = default;

void AviFile::Write(int stream, AVPacket* packet) {
    AVFormatContext* output = state_->output.get();
    packet->stream_index = stream;
    av_packet_rescale_ts(packet, state_->timeBases[static_cast<std::size_t>(stream)],
                         output->streams[stream]->time_base);
    av::CheckWrite(av_write_frame(output, packet), state_->target);
}

void AviFile::Commit() {
    AVFormatContext* output = state_->output.get();
    av::CheckWrite(av_write_trailer(output), state_->target);
    // A full disk may show only when the last buffer goes out.
    avio_flush(output->pb);
    av::CheckWrite(output->pb->error, state_->target);
    state_->writer.Close();
    state_->temporary.PutInPlace();
}

} // namespace media
