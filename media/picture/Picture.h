#pragma once
// Decoded pictures as the user sees them: scaled, turned upright as the file
// says to display them, as packed BGR rows, for the previews and the cuts
// alike. Internal to the media layer.

#include "MediaTypes.h"
#include "av_owners.h"

#include <cstddef>
#include <cstdint>

namespace media::av {

// Clockwise quarter turns (0 to 3) that put `stream`'s pictures upright, as
// the ffmpeg command line's decode does.
int QuarterTurns(const AVStream* stream);

// The size and sample aspect ratio of `stream`'s pictures once upright.
void DisplayedSize(const AVStream* stream, int& width, int& height);
AVRational DisplayedAspect(const AVStream* stream);

// Where `stream`'s pictures go inside a width x height box in their displayed
// shape: as large as fits, centred, at least one pixel each way.
PictureArea FittedArea(const AVStream* stream, int width, int height);

class PictureConverter {
public:
    explicit PictureConverter(int quarterTurns) : turns_(quarterTurns & 3) {}

    // Writes `frame` upright as width x height BGR pixels into rows `stride`
    // bytes apart from `rows` (a negative stride stores it bottom-up). Only
    // whole rows of the destination are written: libswscale may write past a
    // row's end, or leave a row's last pixels to a wider stride, so it
    // converts into a padded frame of its own first, and straight into the
    // rows only once a picture converted both ways came out the same with
    // nothing written beside the rows. False when the frame's format cannot
    // be converted.
    bool Convert(const AVFrame* frame, int width, int height, std::uint8_t* rows, std::ptrdiff_t stride);

    // As Convert, into `area` of a width x height picture whose other pixels
    // are made black.
    bool ConvertFitted(const AVFrame* frame, int width, int height, const PictureArea& area, std::uint8_t* rows,
                       std::ptrdiff_t stride);

private:
    // What decides how libswscale writes rows: the conversion, and the
    // destination's stride and alignment.
    struct Layout {
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1, colourSpace = -1, colourRange = -1;
        int width = 0, height = 0;
        std::ptrdiff_t stride = 0;
        std::uintptr_t alignment = 0;
        bool operator==(const Layout&) const = default;
    };
    // Whether libswscale, set up for `layout`, writes `frame` into tight
    // rows exactly as into the padded frame just converted.
    bool WritesRowsExactly(const AVFrame* frame, const Layout& layout);

    int turns_;
    SwsPtr scaler_;
    FramePtr scaled_;
    Layout checked_;      // the last layout tried both ways
    bool direct_ = false;  // whether it converts straight into the rows
};

// Pictures for an encoder: upright, at width x height in `format`, the planes
// packed one after the other with rows one pixel-row apart (as rawvideo
// packets hold them). A frame already in that format at that size, once
// turned, is only moved pixel by pixel, its values kept exactly; any other
// goes through libswscale first. The format must turn whole
// (PictureFormatFor chooses one that does).
class RawPictureConverter {
public:
    RawPictureConverter(int quarterTurns, AVPixelFormat format, int width, int height);

    // Bytes of one packed picture.
    int Size() const { return size_; }
    // Writes `frame` packed into `out`, Size() bytes. False when the frame's
    // format cannot be converted.
    bool Convert(const AVFrame* frame, std::uint8_t* out);

private:
    int turns_;
    AVPixelFormat format_;
    int width_, height_;
    int size_;
    SwsPtr scaler_;
    FramePtr scaled_;
};

} // namespace media::av
