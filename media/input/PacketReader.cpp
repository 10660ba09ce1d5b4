#include "PacketReader.h"

#include "av_errors.h"

#include <limits>

namespace media::av {

PacketReader::PacketReader(AVFormatContext* input, int stream, const std::filesystem::path& file)
    : input_(input), stream_(input->streams[stream]), file_(file) {
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        input_->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

// Every packet of sound decodes on its own, whatever the index says: old
// AVI writers leave the sound's chunks unflagged, and a seek by key frames
// alone finds none.
bool PacketReader::SeekBefore(std::int64_t at) {
    const std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    if (avformat_seek_file(input_, stream_->index, earliest, at, at, 0) >= 0) return true;
    return stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
           avformat_seek_file(input_, stream_->index, earliest, at, at, AVSEEK_FLAG_ANY) >= 0;
}

bool PacketReader::SeekFileBefore(std::int64_t at) {
    return avformat_seek_file(input_, -1, std::numeric_limits<std::int64_t>::min(), at, at, 0) >= 0;
}

void PacketReader::SeekToFirstByte(std::int64_t orBefore) {
    const int sought = avformat_seek_file(input_, -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
    if (sought < 0 && !SeekBefore(orBefore)) Check(sought, "Cannot seek in", file_);
}

// A file copied only part of the way ends where its data does, though its
// index promises more.
bool PacketReader::Read(AVPacket* packet) {
    for (;;) {
        av_packet_unref(packet);
        const int read = av_read_frame(input_, packet);
        if (read == AVERROR_EOF || (read < 0 && avio_feof(input_->pb))) return false;
        Check(read, "Cannot read", file_);
        if (packet->stream_index == stream_->index) return true;
    }
}

} // namespace media::av
