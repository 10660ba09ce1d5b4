/*
 * Converts decoded frames for display and for raw output, applying the quarter turns read from a
 * stream's display matrix. PictureConverter scales frames into caller-owned packed BGR rows,
 * fitted and letterboxed by FittedArea where asked. For unturned pictures it first converts
 * through an intermediate frame and, once per layout, probes whether libswscale writes exactly
 * into such rows, then skips that frame while the layout holds. RawPictureConverter brings frames
 * to a fixed format and size and turns each plane into one tightly packed buffer.
 */
#include "Picture.h"

#include "av_scale.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace media::av {

namespace {

// Converts `frame` into `scaled`, made or remade at width x height in
// `target` as needed. False when the frame's format cannot be converted.
bool Scale(SwsPtr& scaler, FramePtr& scaled, const AVFrame* frame, int width, int height, AVPixelFormat target) {
    if (!PrepareScaler(scaler, frame, width, height, target)) return false;
    // The intermediate frame is reused while its size and format stay the same, and remade only
    // when either changes.
    if (!scaled || scaled->width != width || scaled->height != height || scaled->format != target) {
        scaled = MakeFrame();
        scaled->format = target;
        scaled->width = width;
        scaled->height = height;
        // A failed allocation throws instead of returning false; false is kept for frames that
        // cannot be converted.
        if (av_frame_get_buffer(scaled.get(), 0) < 0) {
            scaled.reset();
            throw MediaError("Out of memory");
        }
    }
    return sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize) ==
           height;
}

// Converts `frame` with `scaler` into packed BGR rows `stride` bytes apart
// from `rows`; the number of rows written.
int ScaleInto(SwsContext* scaler, const AVFrame* frame, std::uint8_t* rows, std::ptrdiff_t stride) {
    std::uint8_t* const planes[4] = {rows};
    const int strides[4] = {static_cast<int>(stride)};
    return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
}

// libswscale's vector code takes its path by the alignment of the rows too.
constexpr std::uintptr_t kRowAlignment = 64;

// One pixel of a plane: as many bytes as the plane gives each.
template <std::size_t N>
struct Element {
    std::uint8_t bytes[N];
};

// Copies a plane of width x height elements from `in` into `out` (rows
// `outStride` apart), turned by `turns` clockwise quarter turns; `width` and
// `height` are the source's.
template <std::size_t N>
void TurnPlane(const std::uint8_t* in, std::ptrdiff_t inStride, int width, int height, int turns, std::uint8_t* out,
               std::ptrdiff_t outStride) {
    const int outWidth = turns & 1 ? height : width;
    const int outHeight = turns & 1 ? width : height;
    for (int y = 0; y < outHeight; ++y) {
        auto* row = reinterpret_cast<Element<N>*>(out + y * outStride);
        if (turns == 0) {
            std::memcpy(row, in + y * inStride, std::size_t(width) * N);
            continue;
        }
        for (int x = 0; x < outWidth; ++x) {
            // The source pixel shown at (x, y) once turned.
            int sx = x, sy = y;
            // For one clockwise turn of a 4 x 2 source the output is 2 x 4, and its (0, 0) takes
            // source (0, 1), the bottom-left pixel; three turns take source (3, 0) there instead.
            if (turns == 1) sx = y, sy = height - 1 - x;
            else if (turns == 2) sx = width - 1 - x, sy = height - 1 - y;
            else sx = width - 1 - y, sy = x;
            std::memcpy(&row[x], in + sy * inStride + std::ptrdiff_t{sx} * std::ptrdiff_t{N}, N);
        }
    }
}

// Picks the template by bytes per element at run time; only 1, 2, 3, 4, 6 and 8 byte elements can
// be turned.
void TurnPlane(std::size_t element, const std::uint8_t* in, std::ptrdiff_t inStride, int width, int height, int turns,
               std::uint8_t* out, std::ptrdiff_t outStride) {
    switch (element) {
    case 1: return TurnPlane<1>(in, inStride, width, height, turns, out, outStride);
    case 2: return TurnPlane<2>(in, inStride, width, height, turns, out, outStride);
    case 3: return TurnPlane<3>(in, inStride, width, height, turns, out, outStride);
    case 4: return TurnPlane<4>(in, inStride, width, height, turns, out, outStride);
    case 6: return TurnPlane<6>(in, inStride, width, height, turns, out, outStride);
    case 8: return TurnPlane<8>(in, inStride, width, height, turns, out, outStride);
    default: throw MediaError("Cannot turn pictures of " + std::to_string(element) + " bytes a pixel");
    }
}

} // namespace

int QuarterTurns(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The matrix turns anticlockwise; a mirrored one is shown as decoded.
    const double degrees = -av_display_rotation_get(matrix);
    if (std::isnan(degrees)) return 0;
    // Rounded to the nearest quarter and kept in 0 to 3: clockwise 90 gives 1, anticlockwise 90
    // gives -1 & 3 = 3, and 180 gives 2.
    return static_cast<int>(std::lround(degrees / 90.0)) & 3;
}

void DisplayedSize(const AVStream* stream, int& width, int& height) {
    width = stream->codecpar->width;
    height = stream->codecpar->height;
    // An odd number of turns shows the picture sideways, so width and height swap.
    if (QuarterTurns(stream) & 1) std::swap(width, height);
}

AVRational DisplayedAspect(const AVStream* stream) {
    // The stream's own pixel aspect is preferred over the codec's; an invalid one gives {0, 1},
    // which FittedArea treats as square.
    AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                            : stream->codecpar->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) return {0, 1};
    // Sideways, each pixel's width and height swap too, so 4:3 pixels show as 3:4.
    return QuarterTurns(stream) & 1 ? av_inv_q(aspect) : aspect;
}

PictureArea FittedArea(const AVStream* stream, int width, int height) {
    int shownWidth = 0, shownHeight = 0;
    DisplayedSize(stream, shownWidth, shownHeight);
    const AVRational pixel = DisplayedAspect(stream);
    if (shownWidth <= 0 || shownHeight <= 0) return {0, 0, width, height};
    // The displayed shape as a ratio of whole numbers, compared without rounding.
    const std::int64_t across = std::int64_t{shownWidth} * (pixel.num > 0 ? pixel.num : 1);
    const std::int64_t down = std::int64_t{shownHeight} * (pixel.num > 0 ? pixel.den : 1);
    PictureArea area{0, 0, width, height};
    // The wider shape fills the box's width and gets a rounded, centred height; otherwise it fills
    // the height. For 1920 x 1080 in a 160 x 160 box, the height is (160 * 1080 + 960) / 1920 = 90
    // and the top is 35.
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
    // The whole box is blackened first so the bars beside the area come out black; the area is
    // then converted at the same stride, offset by its top and left.
    for (int y = 0; y < height; ++y) std::memset(rows + y * stride, 0, std::size_t(width) * 3);
    return Convert(frame, area.width, area.height, rows + area.top * stride + std::ptrdiff_t{area.left} * 3, stride);
}

bool PictureConverter::Convert(const AVFrame* frame, int width, int height, std::uint8_t* rows,
                               std::ptrdiff_t stride) {
    // The scaled size is the picture before turning, so sideways output is scaled with width and
    // height swapped.
    const bool sideways = turns_ & 1;
    const int scaledWidth = sideways ? height : width;
    const int scaledHeight = sideways ? width : height;
    // Turned pictures go through the padded frame, whose rows are turned
    // into the destination's anyway.
    Layout layout;
    // Only unturned conversions record a layout; it includes the rows' alignment modulo 64,
    // because that also decides libswscale's path.
    if (turns_ == 0)
        layout = {frame->width,  frame->height, frame->format, frame->colorspace,
                  frame->color_range, width, height, stride,
                  reinterpret_cast<std::uintptr_t>(rows) % kRowAlignment};
    // The direct path, taken only after WritesRowsExactly has passed for this same layout.
    if (turns_ == 0 && direct_ && layout == checked_) {
        if (!PrepareScaler(scaler_, frame, width, height, AV_PIX_FMT_BGR24)) return false;
        return ScaleInto(scaler_.get(), frame, rows, stride) == height;
    }
    if (!Scale(scaler_, scaled_, frame, scaledWidth, scaledHeight, AV_PIX_FMT_BGR24)) return false;
    TurnPlane<3>(scaled_->data[0], scaled_->linesize[0], scaledWidth, scaledHeight, turns_, rows, stride);
    // The probe must come after Scale, since it compares its direct output against scaled_, which
    // now holds this frame's reference conversion.
    if (turns_ == 0 && !(layout == checked_)) {
        checked_ = layout;
        direct_ = WritesRowsExactly(frame, layout);
        // Not needed again while the pictures go straight into the rows.
        if (direct_) scaled_.reset();
    }
    return true;
}

bool PictureConverter::WritesRowsExactly(const AVFrame* frame, const Layout& layout) {
    const std::size_t rowBytes = std::size_t(layout.width) * 3;
    const std::ptrdiff_t step = layout.stride;
    // Only rows exactly rowBytes apart are probed, so any stray write lands in a guard or in a
    // checked row; negative strides put the top row last in memory.
    if (layout.height <= 0 || std::size_t(step < 0 ? -step : step) != rowBytes) return false;
    // Guards before and after the rows, far wider than any overrun of
    // libswscale's vector code, with the rows as aligned as the caller's.
    constexpr std::size_t kGuard = 4096;
    const std::size_t rowsBytes = rowBytes * std::size_t(layout.height);
    const std::size_t size = kGuard + kRowAlignment + rowsBytes + kGuard;
    std::vector<std::uint8_t> probe(size);
    const std::size_t topOffset = step < 0 ? rowsBytes - rowBytes : 0;
    std::uint8_t* first = probe.data() + kGuard;
    const std::uintptr_t topAlignment = reinterpret_cast<std::uintptr_t>(first + topOffset) % kRowAlignment;
    // Gives the top row the caller's alignment: with alignment 16 and the top at 40 modulo 64, (16
    // + 64 - 40) % 64 = 40 moves it to 16.
    first += (layout.alignment + kRowAlignment - topAlignment) % kRowAlignment;
    std::uint8_t* top = first + topOffset;
    // Two fillings, so that no byte left alone can pass for a converted one.
    for (const std::uint8_t fill : {std::uint8_t{0x5a}, std::uint8_t{0xa5}}) {
        std::fill(probe.begin(), probe.end(), fill);
        if (ScaleInto(scaler_.get(), frame, top, step) != layout.height) return false;
        for (int y = 0; y < layout.height; ++y)
            if (std::memcmp(top + y * step, scaled_->data[0] + std::ptrdiff_t{y} * scaled_->linesize[0], rowBytes))
                return false;
        const auto untouched = [fill](const std::uint8_t* from, const std::uint8_t* to) {
            return std::all_of(from, to, [fill](std::uint8_t byte) { return byte == fill; });
        };
        if (!untouched(probe.data(), first) || !untouched(first + rowsBytes, probe.data() + size)) return false;
    }
    return true;
}

RawPictureConverter::RawPictureConverter(int quarterTurns, AVPixelFormat format, int width, int height)
    : turns_(quarterTurns & 3), format_(format), width_(width), height_(height),
      size_(av_image_get_buffer_size(format, width, height, 1)) {
    // size_ is the tightly packed size of the turned output; zero or less means it cannot be laid
    // out.
    if (size_ <= 0) throw MediaError("Cannot convert pictures to " + std::string(av_get_pix_fmt_name(format) ?: "?"));
}

bool RawPictureConverter::Convert(const AVFrame* frame, std::uint8_t* out) {
    const bool sideways = turns_ & 1;
    const int sourceWidth = sideways ? height_ : width_;
    const int sourceHeight = sideways ? width_ : height_;
    const AVFrame* source = frame;
    // A frame already in the wanted format at the source size is turned directly; any other is
    // scaled first.
    if (PlainFormat(static_cast<AVPixelFormat>(frame->format)).first != format_ || frame->width != sourceWidth ||
        frame->height != sourceHeight) {
        if (!Scale(scaler_, scaled_, frame, sourceWidth, sourceHeight, format_)) return false;
        source = scaled_.get();
    }
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // Laid out at alignment 1, as size_ was computed, so out must hold size_ bytes.
    if (av_image_fill_arrays(planes, strides, out, format_, width_, height_, 1) < 0) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format_);
    int sourceStrides[4] = {};
    // Tight line sizes only give the bytes per element: yuv420p at width 8 has a plane 1 line of 4
    // bytes for 4 elements, so 1 byte each.
    av_image_fill_linesizes(sourceStrides, format_, sourceWidth);
    for (int p = 0; p < av_pix_fmt_count_planes(format_); ++p) {
        // Planes 1 and 2 are subsampled by the format's chroma shifts, rounded up; planes 0 and 3
        // are full size.
        const bool chroma = p == 1 || p == 2;
        const int w = chroma ? AV_CEIL_RSHIFT(sourceWidth, desc->log2_chroma_w) : sourceWidth;
        const int h = chroma ? AV_CEIL_RSHIFT(sourceHeight, desc->log2_chroma_h) : sourceHeight;
        // A line that is not a whole number of elements cannot be turned, and the conversion
        // fails.
        if (w <= 0 || sourceStrides[p] % w != 0) return false;
        TurnPlane(std::size_t(sourceStrides[p] / w), source->data[p], source->linesize[p], w, h, turns_, planes[p],
                  strides[p]);
    }
    return true;
}

} // namespace media::av
