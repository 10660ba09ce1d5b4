/*
 * Reads a stream's display-matrix rotation as whole quarter turns and derives from it the
 * displayed size and pixel aspect. It fits that shape, centred, into a target rectangle. It then
 * converts decoded frames to BGR24 rows: the frame is scaled at its unturned size, and its pixels
 * are copied turned into the caller's buffer. The converter keeps its scaler and scaled frame
 * between calls and reallocates the frame only when the size changes.
 */
#include "Picture.h"

#include "av_scale.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media::av {

int QuarterTurns(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The matrix turns anticlockwise; a mirrored one is shown as decoded.
    const double degrees = -av_display_rotation_get(matrix);
    if (std::isnan(degrees)) return 0;
    // Rounds to the nearest quarter, and & 3 maps negative turns into 0 to 3: -90 degrees gives -1
    // & 3 = 3, and 270 degrees gives 3 too.
    return static_cast<int>(std::lround(degrees / 90.0)) & 3;
}

void DisplayedSize(const AVStream* stream, int& width, int& height) {
    width = stream->codecpar->width;
    height = stream->codecpar->height;
    if (QuarterTurns(stream) & 1) std::swap(width, height);
}

AVRational DisplayedAspect(const AVStream* stream) {
    AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                            : stream->codecpar->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) return {0, 1};
    // Turned sideways, a pixel's width and height trade places: 4:3 pixels become 3:4.
    return QuarterTurns(stream) & 1 ? av_inv_q(aspect) : aspect;
}

PictureArea FittedArea(const AVStream* stream, int width, int height) {
    int shownWidth = 0, shownHeight = 0;
    DisplayedSize(stream, shownWidth, shownHeight);
    const AVRational pixel = DisplayedAspect(stream);
    // An unknown stream size fills the whole target.
    if (shownWidth <= 0 || shownHeight <= 0) return {0, 0, width, height};
    // The displayed shape as a ratio of whole numbers, compared without rounding.
    const std::int64_t across = std::int64_t{shownWidth} * (pixel.num > 0 ? pixel.num : 1);
    const std::int64_t down = std::int64_t{shownHeight} * (pixel.num > 0 ? pixel.den : 1);
    PictureArea area{0, 0, width, height};
    // Compares across/down with width/height by cross-multiplying. For 1920x1080 square pixels in
    // 640x640, the height becomes (640*1080+960)/1920 = 360, and top = 140.
    if (across * height > down * width)
        area.height = static_cast<int>(std::clamp<std::int64_t>((width * down + across / 2) / across, 1, height));
    else
        area.width = static_cast<int>(std::clamp<std::int64_t>((height * across + down / 2) / down, 1, width));
    area.left = (width - area.width) / 2;
    area.top = (height - area.height) / 2;
    return area;
}

bool PictureConverter::ConvertFitted(const AVFrame* frame, int width, int height, const PictureArea& area,
                                     std::uint8_t* rows, std::ptrdiff_t stride) {
    // Blacks out the whole rectangle first, so the bars beside the fitted area stay black.
    for (int y = 0; y < height; ++y) std::memset(rows + y * stride, 0, std::size_t(width) * 3);
    return Convert(frame, area.width, area.height, rows + area.top * stride + std::ptrdiff_t{area.left} * 3, stride);
}

bool PictureConverter::Convert(const AVFrame* frame, int width, int height, std::uint8_t* rows,
                               std::ptrdiff_t stride) {
    const bool sideways = turns_ & 1;
    // A sideways result of width x height needs the picture scaled to height x width before
    // turning.
    const int scaledWidth = sideways ? height : width;
    const int scaledHeight = sideways ? width : height;
    if (!PrepareScaler(scaler_, frame, scaledWidth, scaledHeight, AV_PIX_FMT_BGR24)) return false;
    if (!scaled_ || scaled_->width != scaledWidth || scaled_->height != scaledHeight) {
        scaled_ = MakeFrame();
        scaled_->format = AV_PIX_FMT_BGR24;
        scaled_->width = scaledWidth;
        scaled_->height = scaledHeight;
        if (av_frame_get_buffer(scaled_.get(), 0) < 0) {
            scaled_.reset();
            throw MediaError("Out of memory");
        }
    }
    // sws_scale returns the height it wrote; any other count means failure.
    if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, scaled_->data, scaled_->linesize) !=
        scaledHeight)
        return false;
    const std::uint8_t* in = scaled_->data[0];
    const std::ptrdiff_t inStride = scaled_->linesize[0];
    const std::size_t rowBytes = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = rows + y * stride;
        if (turns_ == 0) {
            std::memcpy(out, in + y * inStride, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // The source pixel shown at (x, y) once turned.
            int sx = x, sy = y;
            // For a picture scaled to 4 wide and 2 high, one turn makes output (0,0) read source
            // (0,1). Two turns reverse both axes, and three make output (0,0) read source (3,0).
            if (turns_ == 1) sx = y, sy = scaledHeight - 1 - x;
            else if (turns_ == 2) sx = width - 1 - x, sy = height - 1 - y;
            else sx = scaledWidth - 1 - y, sy = x;
            std::memcpy(out + 3 * x, in + sy * inStride + 3 * sx, 3);
        }
    }
    return true;
}

} // namespace media::av
