#include "SourceChain.h"

#include "OutputEncoders.h"
#include "av_errors.h"

#include <optional>

namespace media {

namespace {

// Fills the fields of `format` that are still unknown from `stream`.
RecompFormat Complete(RecompFormat format, AVFormatContext* input, AVStream* stream, const std::filesystem::path& file) {
    const RecompFormat own = StreamFormat(input, stream);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (format.width <= 0 || format.height <= 0) {
            format.width = own.width;
            format.height = own.height;
        }
        if (format.frameRateNum <= 0 || format.frameRateDen <= 0) {
            format.frameRateNum = own.frameRateNum;
            format.frameRateDen = own.frameRateDen;
        }
        if (format.width <= 0 || format.height <= 0)
            throw MediaError("Cannot decode " + file.string() + ": the picture size is unknown");
    } else {
        if (format.sampleRate <= 0) format.sampleRate = own.sampleRate;
        if (format.channels <= 0) format.channels = own.channels;
        if (format.sampleBits <= 0) {
            format.sampleBits = own.sampleBits;
            format.floatSamples = own.floatSamples;
        }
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

std::unique_ptr<SourceChain> SourceChain::Open(const GUID& type, const ClipRange& clip, RecompFormat format,
                                               Container container, ProbedFile source, SmartRecompress smart,
                                               SmartRenderOutcome& outcome) {
    AVFormatContext* input = source.input.get();
    CheckStartWithin(input, clip);
    const int index = PlayedStream(input, type);
    if (index < 0) return nullptr;
    format = Complete(format, input, input->streams[index], clip.file);
    auto opened = std::make_unique<ClipInput>(std::move(source), index);
    const bool smartMp4 = smart == SmartRecompress::SourcesOwn && container == Container::Mp4;
    if (type == MEDIATYPE_Video) {
        if (smartMp4)
            if (auto chain = MakeSmartVideoChain(opened, clip, format, outcome)) return chain;
        return MakeVideoChain(std::move(opened), clip, format, container);
    }
    if (CopiesSound(container, opened->Cursor().Stream()->codecpar, smartMp4))
        return MakeSoundCopy(std::move(opened), clip);
    return MakeAudioChain(std::move(opened), clip, format, container);
}

StreamDescription SourceChain::Describe() const {
    StreamDescription stream;
    DescribeOutput(stream.parameters.get());
    GetTimeBase(stream.timeBase.num, stream.timeBase.den);
    stream.frameRate = FrameRate();
    stream.displayMatrix = DisplayMatrix();
    const AVDictionary* tags = SourceTags();
    const AVDictionaryEntry* title = av_dict_get(tags, "title", nullptr, 0);
    const AVDictionaryEntry* created = av_dict_get(tags, "creation_time", nullptr, 0);
    if (!created) created = av_dict_get(tags, "date", nullptr, 0);
    if (title) stream.title = title->value;
    if (created) stream.creationTime = created->value;
    return stream;
}

std::int64_t CountIn(REFTIME length, AVRational rate) {
    if (!(length > 0)) return 0;
    return av::StreamClock::Counting(rate).NearestTicks(length);
}

} // namespace media
