/*
 * Opens one stream of a clip's file as a decoding chain and works out the format it is rendered
 * to. Open checks that the clip starts before the file's known end, then picks the file's best
 * stream of the requested kind. It fills the format's unknown fields from that stream and hands
 * the opened input to the video or the audio chain maker. OpenProbed and ReadRecompFormat open a
 * file and read the format of its best stream of a kind.
 */
#include "SourceChain.h"

#include "Picture.h"

#include <cmath>
#include <optional>

namespace media {

namespace {

// Any other major type becomes AVMEDIA_TYPE_UNKNOWN.
AVMediaType AvType(const GUID& type) {
    if (type == MEDIATYPE_Video) return AVMEDIA_TYPE_VIDEO;
    if (type == MEDIATYPE_Audio) return AVMEDIA_TYPE_AUDIO;
    return AVMEDIA_TYPE_UNKNOWN;
}

// Any stream that is not video is read as sound.
RecompFormat FormatOf(AVFormatContext* input, AVStream* stream) {
    RecompFormat format;
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        av::DisplayedSize(stream, format.width, format.height);
        AVRational rate = av_guess_frame_rate(input, stream, nullptr);
        // A rate that cannot be guessed is taken as 25 frames per second.
        if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
        // Reduced to lowest terms within int32: 50/2 becomes 25/1.
        av_reduce(&format.frameRateNum, &format.frameRateDen, rate.num, rate.den, INT32_MAX);
    } else {
        format.sampleRate = p->sample_rate;
        format.channels = p->ch_layout.nb_channels;
    }
    return format;
}

// Fills the fields of `format` that are still unknown from `stream`.
RecompFormat Complete(RecompFormat format, AVFormatContext* input, AVStream* stream, const std::filesystem::path& file) {
    const RecompFormat own = FormatOf(input, stream);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Width and height go together: a format missing either one takes both from the stream, so
        // 1280 x 0 becomes the stream's size.
        if (format.width <= 0 || format.height <= 0) {
            format.width = own.width;
            format.height = own.height;
        }
        if (format.frameRateNum <= 0 || format.frameRateDen <= 0) {
            format.frameRateNum = own.frameRateNum;
            format.frameRateDen = own.frameRateDen;
        }
        // Checked after the fill, so only a size that the stream cannot supply either fails.
        if (format.width <= 0 || format.height <= 0)
            throw MediaError("Cannot decode " + file.string() + ": the picture size is unknown");
    } else {
        if (format.sampleRate <= 0) format.sampleRate = own.sampleRate;
        if (format.channels <= 0) format.channels = own.channels;
        if (format.sampleRate <= 0 || format.channels <= 0)
            throw MediaError("Cannot decode " + file.string() + ": the sound format is unknown");
    }
    return format;
}

// A clip that starts at or past the file's known end holds nothing. The end
// is the measure that gives the window's slider its range: the video's
// length, else the sound's. A clip that only reaches past it ends where the
// sources really end, found while streaming: a declared length can be a
// frame short of the last picture's end, or only an estimate.
void CheckStartWithin(const AVFormatContext* input, const ClipRange& clip) {
    // Only the first kind the file has is checked: the video's length when there is video, else
    // the sound's. A stream whose length is unknown passes.
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const int index = av::BestStream(input, type);
        if (index < 0) continue;
        const std::optional<REFTIME> end = av::StreamLength(input, input->streams[index]);
        if (end && clip.mediaStart >= *end)
            throw MediaError("The segment holds no frame and no sound: " + clip.file.string() + " ends at " +
                             SecondsText(*end) + " s, before the segment's start at " +
                             SecondsText(clip.mediaStart) + " s");
        return;
    }
}

} // namespace

ProbedFile OpenProbed(const std::filesystem::path& file) {
    ProbedFile source{file, std::make_unique<av::Interrupter>(), nullptr};
    source.input = av::OpenInput(file, *source.interrupter);
    return source;
}

RecompFormat ReadRecompFormat(const ProbedFile& source, const GUID& type) {
    AVFormatContext* input = source.input.get();
    const int index = av::BestStream(input, AvType(type));
    // A file with no stream of that kind gives an empty format.
    return index < 0 ? RecompFormat{} : FormatOf(input, input->streams[index]);
}

std::unique_ptr<SourceChain> SourceChain::Open(const GUID& type, const ClipRange& clip, RecompFormat format,
                                               ProbedFile source) {
    AVFormatContext* input = source.input.get();
    // Runs before the stream lookup, so a clip past the file's end throws even when the file lacks
    // the requested kind.
    CheckStartWithin(input, clip);
    const int index = av::BestStream(input, AvType(type));
    if (index < 0) return nullptr;
    format = Complete(format, input, input->streams[index], clip.file);
    auto opened = std::make_unique<ClipInput>(std::move(source), index);
    // Any type other than video gets the sound chain.
    if (type == MEDIATYPE_Video) return MakeVideoChain(std::move(opened), clip, format);
    return MakeAudioChain(std::move(opened), clip, format);
}

// The frames or samples at `rate` per second in `length`, to the nearest. Example: 2 s at
// 30000/1001 is 59.94, rounded to 60. A zero, negative or NaN length gives 0.
std::int64_t CountIn(REFTIME length, AVRational rate) {
    if (!(length > 0)) return 0;
    return av_rescale_rnd(std::llround(length * AV_TIME_BASE), rate.num, std::int64_t{rate.den} * AV_TIME_BASE,
                          AV_ROUND_NEAR_INF);
}

} // namespace media
