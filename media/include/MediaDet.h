#pragma once
// The media detector: stream facts and exact frame grabs of one open file.

#include "MediaTypes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace media {

// Previews for a glance while the slider moves, decoded on
// a decoder of their own so that the detector's grabs go on undisturbed; a
// second the detector holds already is answered from its preview cache, and
// what is decoded here is kept there for its marks. One thread at a time
// calls it, which may be any thread; it keeps its detector alive.
class IQuickLook {
public:
    virtual ~IQuickLook() = default;

    // The preview of the frame on display at `time` (seconds; whole seconds
    // are the ones shared with the detector) as WriteBitmapBits writes it, as
    // packed BGR rows (width * 3 bytes each, top row first) in `bgr`, with
    // the part that holds the frame in `area`. False when there is no frame
    // at `time`.
    virtual bool PreviewAt(REFTIME time, int width, int height, std::vector<std::uint8_t>& bgr,
                           PictureArea& area) = 0;
};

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
    // Frames a second of the current stream when it is video (its nominal
    // rate where the frames come irregularly); 0 for any other stream or
    // when the file does not tell.
    virtual double get_FrameRate() const { return 0; }

    // Writes a width x height 24-bit bitmap of the frame on display at `time`
    // (seconds from the file's first frame) to `file`. Returns false, leaving
    // no file at `file`, when there is no such frame (no video stream, a time
    // past the stream, undecodable data). Throws MediaError when the bitmap
    // cannot be written. The frame is fitted inside the bitmap in its
    // displayed shape (turned upright, pixel aspect applied), centred between
    // black bars.
    virtual bool WriteBitmapBits(REFTIME time, int width, int height, const std::filesystem::path& file) = 0;

    // Quick looks at the open file's video; empty when it has none (or this
    // detector offers none).
    virtual std::unique_ptr<IQuickLook> OpenQuickLook() { return nullptr; }
};

// Empty when the detector cannot be created.
std::shared_ptr<IMediaDet> CreateMediaDet();

} // namespace media
