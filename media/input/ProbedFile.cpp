#include "ProbedFile.h"

#include "Picture.h"

namespace media {

ProbedFile OpenProbed(const std::filesystem::path& file) {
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
        if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
        av_reduce(&format.frameRateNum, &format.frameRateDen, rate.num, rate.den, INT32_MAX);
    } else {
        format.sampleRate = p->sample_rate;
        format.channels = p->ch_layout.nb_channels;
        const auto decoded = static_cast<AVSampleFormat>(p->format);
        const int bits = decoded == AV_SAMPLE_FMT_NONE ? 0 : 8 * av_get_bytes_per_sample(decoded);
        format.sampleBits = p->bits_per_raw_sample > 0 && p->bits_per_raw_sample < bits ? p->bits_per_raw_sample : bits;
        const AVSampleFormat packed = av_get_packed_sample_fmt(decoded);
        format.floatSamples = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
        format.codedBitRate = p->bit_rate > 0 ? p->bit_rate : input->nb_streams == 1 ? input->bit_rate : 0;
    }
    format.codec = avcodec_get_name(p->codec_id);
    return format;
}

int PlayedStream(const AVFormatContext* input, const GUID& type) {
    if (type == MEDIATYPE_Video) return av::BestStream(input, AVMEDIA_TYPE_VIDEO);
    if (type == MEDIATYPE_Audio) return av::BestStream(input, AVMEDIA_TYPE_AUDIO);
    return -1;
}

RecompFormat ReadRecompFormat(const ProbedFile& source, const GUID& type) {
    AVFormatContext* input = source.input.get();
    const int index = PlayedStream(input, type);
    return index < 0 ? RecompFormat{} : StreamFormat(input, input->streams[index]);
}

} // namespace media
