#pragma once
// The media detector: stream facts and exact frame grabs of one open file.

#include "MediaTypes.h"

#include <filesystem>
#include <memory>

namespace media {

class IMediaDet {
public:
    virtual ~IMediaDet() = default;

    // Opens `file` (closing any file opened before). Throws MediaError naming
    // the file and the reason when it cannot be read as media.
    virtual void put_Filename(const std::filesystem::path& file) = 0;

    // Streams of the open file; 0 while none is open.
    virtual long get_OutputStreams() const = 0;
    virtual void put_CurrentStream(long index) = 0;
    // Major type of the current stream (MEDIATYPE_Video, MEDIATYPE_Audio, or
    // GUID_NULL for anything else or no stream).
    virtual GUID get_StreamType() const = 0;
    // Length of the current stream in seconds, never negative.
    virtual REFTIME get_StreamLength() const = 0;

    // Writes a width x height 24-bit bitmap of the frame on display at `time`
    // (seconds from the file's first frame) to `file`. Returns false, leaving
    // no file at `file`, when there is no such frame (no video stream, a time
    // past the stream, undecodable data). Throws MediaError when the bitmap
    // cannot be written.
    virtual bool WriteBitmapBits(REFTIME time, int width, int height, const std::filesystem::path& file) = 0;
};

// Empty when the detector cannot be created.
std::shared_ptr<IMediaDet> CreateMediaDet();

} // namespace media
