/*
 * Reads a media file's stream lengths through a detector, turns a video length into a slider
 * maximum, picks a writable folder for preview bitmaps, and writes a preview or falls back to a
 * placeholder.
 */
#include "MediaPreview.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace media {

// Walks each output stream: the last video stream sets the returned length and frame rate, and
// audio keeps its longest stream; with no video, previousLength comes back unchanged and facts
// reports the sound length with rate 0.
REFTIME OpenMediaFile(IMediaDet& detector, const std::filesystem::path& file, REFTIME previousLength,
                      FileFacts* facts) {
    detector.put_Filename(file);
    REFTIME videoLength = previousLength;
    bool video = false;
    double frameRate = 0;
    REFTIME soundLength = 0;
    const long count = detector.get_OutputStreams();
    for (long i = 0; i < count; ++i) {
        detector.put_CurrentStream(i);
        const GUID type = detector.get_StreamType();
        const REFTIME length = detector.get_StreamLength();
        if (IsEqualGUID(type, MEDIATYPE_Video)) {
            videoLength = length;
            video = true;
            frameRate = detector.get_FrameRate();
        } else if (IsEqualGUID(type, MEDIATYPE_Audio) && length > soundLength) {
            soundLength = length;
        }
    }
    if (facts)
        *facts = {video ? videoLength : soundLength, video, video ? frameRate : 0};
    return videoLength;
}

int SliderMaxFor(REFTIME videoLength) {
    // Written as !(x > 0) so that NaN also gives 0; 12.9 seconds gives 12.
    if (!(videoLength > 0))
        return 0;
    if (videoLength >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(videoLength));
}

std::filesystem::path UserCacheDirectory() {
    // Relative values are to be ignored, by the XDG base directory rules.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::filesystem::path(cache) / "velmora";
    const char* home = std::getenv("HOME");
    // A relative or missing HOME falls back to the password entry's home, then to /tmp.
    if (!home || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : "/tmp";
    }
    return std::filesystem::path(home) / ".cache" / "velmora";
}

std::filesystem::path PreviewDirectory(const std::filesystem::path& appDir) {
    // access checks the real user's rights: the folder must allow both writing and entering.
    if (access(appDir.c_str(), W_OK | X_OK) == 0)
        return appDir;
    std::filesystem::path cache = UserCacheDirectory();
    // A failure shows when the bitmap is written, naming the file.
    std::error_code ignored;
    std::filesystem::create_directories(cache, ignored);
    return cache;
}

std::filesystem::path PreviewPicture(IMediaDet& detector, REFTIME time, const std::filesystem::path& bitmap,
                                     const std::filesystem::path& placeholder) {
    if (detector.WriteBitmapBits(time, kPreviewWidth, kPreviewHeight, bitmap))
        return bitmap;
    return placeholder;
}

} // namespace media
