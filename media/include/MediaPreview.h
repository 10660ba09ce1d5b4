#pragma once
// What the window does with an open media file: the video length that sets
// the slider's range, where the preview bitmaps go, and which picture a
// preview shows.

#include "MediaDet.h"

#include <filesystem>

namespace media {

inline constexpr int kPreviewWidth = 360;
inline constexpr int kPreviewHeight = 270;

// Opens `file` on `detector` and returns the length of its last video
// stream, or `previousLength` when it has none. Throws MediaError when the
// file cannot be opened. `fileLength`, when given, receives the file's own
// length: its last video stream's, or without video its longest sound's.
REFTIME OpenMediaFile(IMediaDet& detector, const std::filesystem::path& file, REFTIME previousLength,
                      REFTIME* fileLength = nullptr);

// The slider's maximum for a video of `videoLength` seconds: whole seconds,
// truncated toward zero.
int SliderMaxFor(REFTIME videoLength);

// Where the preview bitmaps are written: `appDir` itself when it can be
// written, otherwise this program's folder under the user's cache directory
// (created on demand), as installed copies have a read-only `appDir`.
std::filesystem::path PreviewDirectory(const std::filesystem::path& appDir);

// The user's cache folder of this program: $XDG_CACHE_HOME/velmora, or
// ~/.cache/velmora.
std::filesystem::path UserCacheDirectory();

// Grabs the frame at `second` into `bitmap` and returns the picture to show
// for it: `bitmap`, or `placeholder` when the detector has no frame there, so
// that a preview never shows a bitmap left by an earlier file.
std::filesystem::path PreviewPicture(IMediaDet& detector, int second, const std::filesystem::path& bitmap,
                                     const std::filesystem::path& placeholder);

} // namespace media
