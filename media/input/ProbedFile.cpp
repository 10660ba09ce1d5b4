/*
 * Opens a file for probing, picks which of its streams a chain plays, and reads that stream's
 * codec parameters into a RecompFormat. OpenProbed builds the interrupter before the input that is
 * opened with it. PlayedStream maps a media type and number to a stream index, and
 * ReadRecompFormat feeds that index to StreamFormat, returning an all-zero format when no stream
 * matches.
 */
#include "ProbedFile.h"

#include "Picture.h"

namespace media {

ProbedFile OpenProbed(const std::filesystem::path& file) {
    // The input starts null; the interrupter must exist first because OpenInput takes it by
    // reference.
    ProbedFile source{file, std::make_unique<av::Interrupter>(), nullptr};
    source.input = av::OpenInput(file, *source.interrupter);
    return source;
}

RecompFormat StreamFormat(AVFormatContext* input, AVStream* stream) {
    RecompFormat format;
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        av::DisplayedSize(stream, format.width, format.height);
        AVRational rate = av_guess_frame_rate(input, stream, nullptr);
        // A missing or invalid guessed rate such as 0/1 falls back to 25/1.
        if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
        // Reduced to lowest terms, so a guessed 50/2 is stored as 25/1.
        av_reduce(&format.frameRateNum, &format.frameRateDen, rate.num, rate.den, INT32_MAX);
    } else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        format.codec = avcodec_get_name(p->codec_id);
        const AVCodecDescriptor* codec = avcodec_descriptor_get(p->codec_id);
        format.bitmapSubtitles = codec && (codec->props & AV_CODEC_PROP_BITMAP_SUB);
    } else {
        format.sampleRate = p->sample_rate;
        format.channels = p->ch_layout.nb_channels;
        const auto decoded = static_cast<AVSampleFormat>(p->format);
        const int bits = decoded == AV_SAMPLE_FMT_NONE ? 0 : 8 * av_get_bytes_per_sample(decoded);
        // The raw bit depth counts only when narrower: 24-bit audio in a 32-bit sample format
        // gives 24. With no sample format, the width is 0.
        format.sampleBits = p->bits_per_raw_sample > 0 && p->bits_per_raw_sample < bits ? p->bits_per_raw_sample : bits;
        const AVSampleFormat packed = av_get_packed_sample_fmt(decoded);
        format.floatSamples = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
        // Without a rate for the stream, the file's rate stands for it only when the stream is the
        // file's sole one.
        format.codedBitRate = p->bit_rate > 0 ? p->bit_rate : input->nb_streams == 1 ? input->bit_rate : 0;
    }
    format.codec = avcodec_get_name(p->codec_id);
    return format;
}

int PlayedStream(const AVFormatContext* input, const GUID& type, long number) {
    const AVMediaType kind = type == MEDIATYPE_Video      ? AVMEDIA_TYPE_VIDEO
                             : type == MEDIATYPE_Audio    ? AVMEDIA_TYPE_AUDIO
                             : type == MEDIATYPE_Subtitle ? AVMEDIA_TYPE_SUBTITLE
                                                          : AVMEDIA_TYPE_UNKNOWN;
    if (kind == AVMEDIA_TYPE_UNKNOWN || number < 0) return -1;
    // Subtitles have no main one: a cut has carried none of them before.
    const bool hasMain = kind != AVMEDIA_TYPE_SUBTITLE;
    const int main = hasMain ? av::BestStream(input, kind) : -1;
    if (hasMain && (main < 0 || number == 0)) return main;
    // The others in the file's order, numbered on from the main one.
    long left = hasMain ? number : number + 1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        // Attached pictures, such as cover art, are never counted among the played streams.
        if (int(i) == main || stream->codecpar->codec_type != kind || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (--left == 0) return int(i);
    }
    return -1;
}

RecompFormat ReadRecompFormat(const ProbedFile& source, const GUID& type, long number) {
    AVFormatContext* input = source.input.get();
    const int index = PlayedStream(input, type, number);
    return index < 0 ? RecompFormat{} : StreamFormat(input, input->streams[index]);
}

} // namespace media
