#include "av_common.h"

#include "MediaTypes.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

#include <cctype>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <utility>

namespace media::av {

namespace {

// Container demuxers a user's video can come in. Everything else FFmpeg can
// read (concat, playlists, image sequences, raw data guessed from a name) is
// left out on purpose.
constexpr const char* kDemuxers =
    "avi,mpeg,mpegts,mpegvideo,asf,mov,matroska,flv,ogg,dv,nut,rm,mxf,mp3,wav,aac,ac3,eac3,flac,"
    "h264,hevc,m4v,h261,h263,mjpeg,wv,ape,au,aiff,caf,w64,amr,ivf,smk,bink,yuv4mpegpipe,avs,vc1,vob,gif";

// How much of a file is read to learn its streams' formats: first a little,
// and only when a stream is still unknown (its first packets come late in a
// badly interleaved file), much more.
struct Probe {
    std::int64_t bytes;
    std::int64_t seconds;
};
constexpr Probe kFirstProbe{10 * 1024 * 1024, 10};
constexpr Probe kDeepProbe{200 * 1024 * 1024, 60};

// Longest a stream can plausibly last.
constexpr std::int64_t kLongestStream = 7LL * 24 * 3600 * AV_TIME_BASE;

const char* TypeName(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"; }

// A video or audio stream whose format the probe has not learnt; null
// when there is none.
const AVStream* UnknownStream(const AVFormatContext* input) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        const AVCodecParameters* p = s->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            (p->width <= 0 || p->height <= 0))
            return s;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)) return s;
    }
    return nullptr;
}

// The demuxer FFmpeg would pick for `url` by its contents, without opening
// it; empty when none would with some certainty.
std::string ProbedFormatName(const std::string& url, Interrupter& interrupter) {
    const AVIOInterruptCB callback = interrupter.Callback();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext* raw = nullptr;
    const int opened = avio_open2(&raw, url.c_str(), AVIO_FLAG_READ, &callback, &options);
    av_dict_free(&options);
    if (opened < 0) return {};
    IoContextPtr io(raw);
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
    // A guess from the name alone (any text called .avi) is no format.
    if (score <= AVPROBE_SCORE_MAX / 4 || !format) return {};
    return format->name;
}

InputFormatPtr OpenProbing(const std::filesystem::path& file, Interrupter& interrupter, Probe probe) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError("Out of memory");
    interrupter.Arm(kIoBudget);
    raw->interrupt_callback = interrupter.Callback();
    raw->probesize = probe.bytes;
    raw->max_analyze_duration = probe.seconds * AV_TIME_BASE;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    // "file:" keeps a name like "a:b.avi" from being read as a protocol.
    std::error_code ec;
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
    const int error = avformat_open_input(&raw, url.c_str(), nullptr, &options);  // frees raw on failure
    av_dict_free(&options);
    if (error == AVERROR_INVALIDDATA || error == AVERROR(EINVAL)) {
        // FFmpeg refuses a demuxer outside the allow-list with EINVAL. A
        // format told by the file's first bytes, whose header then cannot
        // be read, is a damaged file of that format.
        const std::string format = ProbedFormatName(url, interrupter);
        if (format.empty()) throw MediaError(file.string() + " is not a video or sound file");
        if (!av_match_list(format.c_str(), kDemuxers, ','))
            throw MediaError("Cannot open media file " + file.string() + ": its format (" + format +
                             ") is not supported");
        throw MediaError(file.string() + " is damaged or incomplete: its header cannot be read (" + ErrorText(error) +
                         ")");
    }
    Check(error, "Cannot open", file);
    InputFormatPtr input(raw);
    for (unsigned i = 0; i < input->nb_streams; ++i) CheckPictureSize(input->streams[i], "Cannot open media file", file);

    // The probe's decoders refuse a huge picture from its first header too.
    std::vector<AVDictionary*> decoderOptions(input->nb_streams, nullptr);
    for (AVDictionary*& o : decoderOptions) av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
    interrupter.Arm(kIoBudget);
    const int found = avformat_find_stream_info(input.get(), decoderOptions.empty() ? nullptr : decoderOptions.data());
    for (AVDictionary*& o : decoderOptions) av_dict_free(&o);
    Check(found, "Cannot read the streams of", file);
    if (interrupter.Expired()) throw MediaError("Cannot read the streams of " + file.string() + ": timed out");
    for (unsigned i = 0; i < input->nb_streams; ++i) CheckPictureSize(input->streams[i], "Cannot open media file", file);
    return input;
}

// The JPEG pixel formats are the plain ones at full range; libswscale
// wants them named so (and complains otherwise).
std::pair<AVPixelFormat, bool> PlainFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return {AV_PIX_FMT_YUV420P, true};
    case AV_PIX_FMT_YUVJ422P: return {AV_PIX_FMT_YUV422P, true};
    case AV_PIX_FMT_YUVJ444P: return {AV_PIX_FMT_YUV444P, true};
    case AV_PIX_FMT_YUVJ440P: return {AV_PIX_FMT_YUV440P, true};
    case AV_PIX_FMT_YUVJ411P: return {AV_PIX_FMT_YUV411P, true};
    default: return {format, false};
    }
}

} // namespace

FramePtr MakeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError("Out of memory");
    return frame;
}

PacketPtr MakePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw MediaError("Out of memory");
    return packet;
}

LargeBuffer AllocateLarge(std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage;
    LargeBuffer buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded)));
    // Only a hint: without huge pages the memory is as good.
    if (buffer) madvise(buffer.get(), rounded, MADV_HUGEPAGE);
    return buffer;
}

AVBufferRef* AllocateLargeBuffer(std::size_t size) {
    LargeBuffer buffer = AllocateLarge(size);
    if (!buffer) return nullptr;
    AVBufferRef* ref = av_buffer_create(
        buffer.get(), size, [](void*, std::uint8_t* data) { FreeDeleter()(data); }, nullptr, 0);
    if (ref) buffer.release();  // now the FFmpeg buffer's
    return ref;
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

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
    if (error < 0) throw MediaError("Cannot write " + file.string() + ": " + ErrorText(error));
}

void CheckPictureSize(const AVStream* stream, const std::string& what, const std::filesystem::path& file) {
    const AVCodecParameters* p = stream->codecpar;
    if (p->width > 0 && p->height > 0 && std::int64_t{p->width} * p->height > kMaxPixels)
        throw MediaError(what + " " + file.string() + ": the picture is too large (" + std::to_string(p->width) +
                         " x " + std::to_string(p->height) + ")");
}

void Interrupter::Arm(std::chrono::milliseconds budget) {
    deadline_ = (std::chrono::steady_clock::now() + budget).time_since_epoch().count();
}

bool Interrupter::Expired() const {
    return cancelled_ || std::chrono::steady_clock::now().time_since_epoch().count() > deadline_;
}

int Interrupter::Poll(void* self) { return static_cast<Interrupter*>(self)->Expired() ? 1 : 0; }

InputFormatPtr OpenInput(const std::filesystem::path& file, Interrupter& interrupter) {
    struct stat found {};
    if (stat(file.c_str(), &found) != 0)
        throw MediaError("Cannot open media file " + file.string() + ": " + ErrorText(AVERROR(errno)));
    if (!S_ISREG(found.st_mode)) throw MediaError("Cannot open media file " + file.string() + ": not a regular file");

    InputFormatPtr input = OpenProbing(file, interrupter, kFirstProbe);
    if (UnknownStream(input.get())) {
        input.reset();
        input = OpenProbing(file, interrupter, kDeepProbe);
    }
    if (const AVStream* unknown = UnknownStream(input.get()))
        throw MediaError("Cannot read the streams of " + file.string() + ": the format of its " +
                         TypeName(unknown->codecpar->codec_type) + " stream " + std::to_string(unknown->index) +
                         " (" + avcodec_get_name(unknown->codecpar->codec_id) + ") is unknown");
    return input;
}

CodecContextPtr OpenDecoder(const AVStream* stream, const std::filesystem::path& file, DecoderThreads threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw MediaError("Cannot decode " + file.string() + ": no decoder for " +
                         avcodec_get_name(stream->codecpar->codec_id));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw MediaError("Out of memory");
    Check(avcodec_parameters_to_context(context.get(), stream->codecpar), "Cannot decode", file);
    context->pkt_timebase = stream->time_base;
    context->max_pixels = kMaxPixels;
    CheckPictureSize(stream, "Cannot decode", file);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    context->thread_count = threads == DecoderThreads::One ? 1 : static_cast<int>(std::min(cores, 16u));
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Check(avcodec_open2(context.get(), codec, nullptr), "Cannot decode", file);
    return context;
}

bool PrepareScaler(SwsPtr& scaler, const AVFrame* frame, int width, int height, AVPixelFormat target) {
    const auto [format, fullRange] = PlainFormat(static_cast<AVPixelFormat>(frame->format));
    if (frame->width <= 0 || frame->height <= 0 || !sws_isSupportedInput(format)) return false;
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, format, width, height, target,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
        if (fullRange || frame->color_range != AVCOL_RANGE_UNSPECIFIED)
            srcRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), srcRange, table, dstRange, brightness,
                                 contrast, saturation);
    }
    return true;
}

int BestStream(const AVFormatContext* input, AVMediaType type) {
    int best = av_find_best_stream(const_cast<AVFormatContext*>(input), type, -1, -1, nullptr, 0);
    if (best >= 0 && (input->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        best = -1;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                best = static_cast<int>(i);
                break;
            }
        }
    }
    return best < 0 ? -1 : best;
}

std::int64_t MediaOrigin(const AVFormatContext* input) {
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const int index = BestStream(input, type);
        if (index < 0) continue;
        const AVStream* stream = input->streams[index];
        if (stream->start_time != AV_NOPTS_VALUE)
            return av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    }
    return input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
}

std::optional<double> StreamLength(const AVFormatContext* input, const AVStream* stream) {
    std::int64_t end = 0;
    if (stream->duration > 0) {
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        end = av_rescale_q(av_sat_add64(start, stream->duration), stream->time_base, AV_TIME_BASE_Q);
    } else if (input->duration > 0) {
        end = av_sat_add64(input->start_time != AV_NOPTS_VALUE ? input->start_time : 0, input->duration);
    } else {
        return std::nullopt;
    }
    // A crafted header's values must not overflow the sums.
    const std::int64_t length = std::max<std::int64_t>(0, av_sat_sub64(end, MediaOrigin(input)));
    if (length > kLongestStream) return std::nullopt;
    return static_cast<double>(length) / AV_TIME_BASE;  // exact: at most a week of microseconds
}

} // namespace media::av
