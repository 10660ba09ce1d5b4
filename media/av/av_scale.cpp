/*
 * Converts decoded pictures with libswscale: PlainFormat turns a JPEG pixel format into its plain
 * one plus a full-range flag, which PrepareScaler uses when it sets up the scaler and its source
 * range.
 */
#include "av_scale.h"

#include <utility>

namespace media::av {

std::pair<AVPixelFormat, bool> PlainFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return {AV_PIX_FMT_YUV420P, true};
    case AV_PIX_FMT_YUVJ422P: return {AV_PIX_FMT_YUV422P, true};
    case AV_PIX_FMT_YUVJ444P: return {AV_PIX_FMT_YUV444P, true};
    case AV_PIX_FMT_YUVJ440P: return {AV_PIX_FMT_YUV440P, true};
    case AV_PIX_FMT_YUVJ411P: return {AV_PIX_FMT_YUV411P, true};
    default: return {format, false};
    }
}

bool PrepareScaler(SwsPtr& scaler, const AVFrame* frame, int width, int height, AVPixelFormat target) {
    const auto [format, fullRange] = PlainFormat(static_cast<AVPixelFormat>(frame->format));
    if (frame->width <= 0 || frame->height <= 0 || !sws_isSupportedInput(format)) return false;
    // sws_getCachedContext returns the given context when its settings match, else a new one;
    // release and reset hand it over and take back the result.
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, format, width, height, target,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
        // The range changes only when known: a YUVJ format or JPEG range gives 1, MPEG range gives
        // 0, and an unspecified range keeps the scaler's value.
        if (fullRange || frame->color_range != AVCOL_RANGE_UNSPECIFIED)
            srcRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), srcRange, table, dstRange, brightness,
                                 contrast, saturation);
    }
    return true;
}

} // namespace media::av
