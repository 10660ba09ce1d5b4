#pragma once
// Picture conversion with libswscale. Internal to the media layer.

#include "av_owners.h"

#include <utility>

namespace media::av {

// The JPEG pixel formats are the plain ones at full range (true); libswscale
// wants them named so (and complains otherwise), and FFV1 knows only the
// plain ones.
std::pair<AVPixelFormat, bool> PlainFormat(AVPixelFormat format);

// Makes `scaler` convert `frame` to width x height in `target`, honouring
// the colour matrix and range the frame declares (the JPEG pixel formats are
// full range), as the ffmpeg command line does. False when the frame's
// format cannot be converted.
bool PrepareScaler(SwsPtr& scaler, const AVFrame* frame, int width, int height, AVPixelFormat target);

} // namespace media::av
