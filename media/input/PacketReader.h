#pragma once
// Reading one stream's packets of an open file: the seeks, and where the
// file's data ends. Decoding is the caller's; a copy of compressed packets
// reads them in the same way. Internal to the media layer.

#include "av_owners.h"

#include <cstdint>
#include <filesystem>

namespace media::av {

// Reading and seeking errors are thrown as MediaError naming the file, also
// when the interrupter of the input gives up.
class PacketReader {
public:
    // `input` must outlive the reader; the other streams of `input` are
    // discarded from now on.
    PacketReader(AVFormatContext* input, int stream, const std::filesystem::path& file);

    AVStream* Stream() const { return stream_; }
    const std::filesystem::path& File() const { return file_; }

    // To the last keyframe at or before `at` (stream ticks); false when the
    // demuxer cannot seek there.
    bool SeekBefore(std::int64_t at);

    // To the file's main stream's last keyframe at or before `at`
    // (microseconds of the file's own clock), for a stream that the file's
    // index leaves out (subtitles); false when the demuxer cannot seek there.
    bool SeekFileBefore(std::int64_t at);

    // To the file's first byte, for demuxers that cannot seek back to their
    // stream's start by time; where a seek by bytes is refused, by time to
    // the keyframe at or before `orBefore`. Throws MediaError when neither
    // can be done.
    void SeekToFirstByte(std::int64_t orBefore);

    // The stream's next packet into `packet`; false at the end of the file's
    // data.
    bool Read(AVPacket* packet);

private:
    AVFormatContext* input_;
    AVStream* stream_;
    std::filesystem::path file_;
};

} // namespace media::av
