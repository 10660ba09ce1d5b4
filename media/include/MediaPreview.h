#pragma once
// What the window does with an open media file: the video length that sets
// the slider's range, where the preview bitmaps go, and which picture a
// preview shows.

#include "MediaDet.h"

#include <filesystem>

namespace media {

inline constexpr int kPreviewWidth = 360;
inline constexpr int kPreviewHeight = 270;

// What an opened file is beside the video length the slider's range keeps.
struct FileFacts {
    // Its last video stream's length, or without video its longest sound's.
    REFTIME length = 0;
    bool hasVideo = false;
    // Frames a second of that video stream; 0 without video or when unknown.
    double frameRate = 0;
};

// Opens `file` on `detector` and returns the length of its last video
// stream, or `previousLength` when it has none. Throws MediaError when the
// file cannot be opened. `facts`, when given, receives the file's own.
REFTIME OpenMediaFile(IMediaDet& detector, const std::filesystem::path& file, REFTIME previousLength,
                      FileFacts* facts = nullptr);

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

// Grabs the frame at `time` into `bitmap` and returns the picture to show
// for it: `bitmap`, or `placeholder` when the detector has no frame there, so
// that a preview never shows a bitmap left by an earlier file.
std::filesystem::path PreviewPicture(IMediaDet& detector, REFTIME time, const std::filesystem::path& bitmap,
                                     const std::filesystem::path& placeholder);

} // namespace media
