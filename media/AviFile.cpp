#include "AviFile.h"

#include "av_common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace {

// A new, empty file of our own beside `target`, so that the rename into
// place stays on one file system. It takes the target's permissions when
// the target exists.
std::filesystem::path MakeTemporary(const std::filesystem::path& target) {
    std::string leaf = target.filename().string();
    leaf.insert(leaf.begin(), '.');
    leaf.append(".XXXXXX");
    std::string name = (target.parent_path() / leaf).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) throw MediaError("Cannot write " + target.string() + ": " + std::strerror(errno));
    struct stat existing {};
    fchmod(fd, stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644);
    close(fd);
    return name;
}

} // namespace

struct AviFile::State {
    std::filesystem::path target;
    std::filesystem::path temporary;
    av::OutputFormatPtr output;
    std::vector<AVRational> timeBases;  // of the chains' packets
    bool committed = false;
};

AviFile::AviFile(const std::filesystem::path& target, const std::vector<const SourceChain*>& streams)
    : state_(std::make_unique<State>()) {
    state_->target = target;
    state_->temporary = MakeTemporary(target);
    AVFormatContext* raw = nullptr;
    av::Check(avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr), "Cannot write", target);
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
    av::Check(avio_open(&raw->pb, ("file:" + state_->temporary.string()).c_str(), AVIO_FLAG_WRITE), "Cannot write",
              target);
    AVDictionary* options = nullptr;
    // Uncompressed RGB in AVI is stored bottom-up (positive height), which
    // is what every reader expects; the chains deliver the rows that way.
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    const int written = avformat_write_header(raw, &options);
    av_dict_free(&options);
    av::Check(written, "Cannot write", target);
}

AviFile::~AviFile() {
    if (state_->committed) return;
    state_->output.reset();
    std::error_code ignored;
    std::filesystem::remove(state_->temporary, ignored);
}

void AviFile::Write(int stream, AVPacket* packet) {
    AVFormatContext* output = state_->output.get();
    packet->stream_index = stream;
    av_packet_rescale_ts(packet, state_->timeBases[stream], output->streams[stream]->time_base);
    av::Check(av_write_frame(output, packet), "Cannot write", state_->target);
}

void AviFile::Commit() {
    AVFormatContext* output = state_->output.get();
    av::Check(av_write_trailer(output), "Cannot write", state_->target);
    // A full disk may show only when the last buffer goes out.
    avio_flush(output->pb);
    av::Check(output->pb->error, "Cannot write", state_->target);
    av::Check(avio_closep(&output->pb), "Cannot write", state_->target);
    std::error_code error;
    std::filesystem::rename(state_->temporary, state_->target, error);
    if (error) throw MediaError("Cannot write " + state_->target.string() + ": " + error.message());
    state_->committed = true;
}

} // namespace media
