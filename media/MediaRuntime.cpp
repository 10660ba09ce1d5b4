#include "MediaRuntime.h"

extern "C" {
#include <libavutil/log.h>
}

namespace media {

bool MediaInitialize() {
    // Damaged input makes FFmpeg's decoders chatty; the user is told through
    // our own errors, so only the library's real errors reach the terminal.
    av_log_set_level(AV_LOG_FATAL);
    return true;
}

void MediaUninitialize() { av_log_set_level(AV_LOG_INFO); }

} // namespace media
