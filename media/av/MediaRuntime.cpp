#include "MediaRuntime.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace media {

void ReopenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

bool MediaInitialize() {
    // Damaged input makes FFmpeg's decoders chatty; the user is told through
    // our own errors, so only the library's real errors reach the terminal.
    av_log_set_level(AV_LOG_FATAL);
    return true;
}

void MediaUninitialize() { av_log_set_level(AV_LOG_INFO); }

} // namespace media
