#include "av_errors.h"

#include "ErrorTexts.h"
#include "MediaTypes.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cctype>

namespace media::av {

namespace {

// The codes by which a demuxer or decoder says that the data it was given
// does not hold together. AVERROR(EPERM) is -1, the generic failure many
// decoders return for a broken frame: it has nothing to do with
// permissions.
bool MeansDamaged(int error) {
    return error == AVERROR_INVALIDDATA || error == AVERROR_EOF || error == AVERROR(EPERM) ||
           error == AVERROR_BUG || error == AVERROR_BUG2;
}

// "Cannot decode" -> "cannot decode it", "Cannot seek in" -> "cannot seek in it".
std::string AsClause(const std::string& what) {
    std::string clause = what;
    if (!clause.empty()) clause[0] = char(std::tolower(static_cast<unsigned char>(clause[0])));
    return clause + " it";
}

} // namespace

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

std::string Reason(int error) {
    switch (error) {
    case AVERROR_PATCHWELCOME:  // its own text names the library and asks for patches
        return "it is damaged or uses a kind of video or sound that cannot be read";
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR(ENOSYS):
        return "it uses a kind of video or sound that cannot be read (" + ErrorText(error) + ")";
    default:
        return ErrorText(error);
    }
}

void Check(int error, const std::string& what, const std::filesystem::path& file) {
    if (error >= 0) return;
    if (MeansDamaged(error)) {
        const std::string detail = error == AVERROR_EOF        ? "it ends too early"
                                   : error == AVERROR(EPERM) ? "its data do not hold together"
                                                             : ErrorText(error);
        throw MediaError(file.string() + " is damaged or incomplete: " + AsClause(what) + " (" + detail + ")");
    }
    throw MediaError(what + " " + file.string() + ": " + Reason(error));
}

void CheckWrite(int error, const std::filesystem::path& file) {
    if (error < 0) throw MediaError(CannotWriteText(file, ErrorText(error)));
}

} // namespace media::av
