#include "av_open.h"

#include "ErrorTexts.h"
#include "MediaTypes.h"
#include "av_decoder.h"
#include "av_errors.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <cerrno>
#include <sys/stat.h>
#include <vector>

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
    Dictionary options;
    options.Set("protocol_whitelist", "file");
    AVIOContext* raw = nullptr;
    const int opened = avio_open2(&raw, url.c_str(), AVIO_FLAG_READ, &callback, options.Address());
    if (opened < 0) return {};
    IoContextPtr io(raw);
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
    // A guess from the name alone (any text called .avi) is no format.
    if (score <= AVPROBE_SCORE_MAX / 4 || !format) return {};
    return format->name;
}

// One dictionary of options for each stream, in the array
// avformat_find_stream_info takes: it may replace each with another.
class DictionaryList {
public:
    explicit DictionaryList(std::size_t count) : entries_(count, nullptr) {}
    DictionaryList(const DictionaryList&) = delete;
    DictionaryList& operator=(const DictionaryList&) = delete;
    ~DictionaryList() {
        for (AVDictionary*& entries : entries_) av_dict_free(&entries);
    }

    void SetAll(const char* key, std::int64_t value) {
        for (AVDictionary*& entries : entries_) av_dict_set_int(&entries, key, value, 0);
    }
    AVDictionary** Data() { return entries_.empty() ? nullptr : entries_.data(); }

private:
    std::vector<AVDictionary*> entries_;
};

InputFormatPtr OpenProbing(const std::filesystem::path& file, Interrupter& interrupter, Probe probe) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError("Out of memory");
    interrupter.Arm(kIoBudget);
    raw->interrupt_callback = interrupter.Callback();
    raw->probesize = probe.bytes;
    raw->max_analyze_duration = probe.seconds * AV_TIME_BASE;

    Dictionary options;
    options.Set("protocol_whitelist", "file");
    options.Set("format_whitelist", kDemuxers);
    // "file:" keeps a name like "a:b.avi" from being read as a protocol.
    std::error_code ec;
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
    const int error = avformat_open_input(&raw, url.c_str(), nullptr, options.Address());  // frees raw on failure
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
    DictionaryList decoderOptions(input->nb_streams);
    decoderOptions.SetAll("max_pixels", kMaxPixels);
    interrupter.Arm(kIoBudget);
    const int found = avformat_find_stream_info(input.get(), decoderOptions.Data());
    Check(found, "Cannot read the streams of", file);
    if (interrupter.Expired()) throw MediaError("Cannot read the streams of " + file.string() + ": timed out");
    for (unsigned i = 0; i < input->nb_streams; ++i) CheckPictureSize(input->streams[i], "Cannot open media file", file);
    return input;
}

} // namespace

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
        throw MediaError("Cannot open media file " + file.string() + ": " + ErrnoText(errno));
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

std::int64_t StartOrZero(std::int64_t start) { return start != AV_NOPTS_VALUE ? start : 0; }

std::int64_t MediaOrigin(const AVFormatContext* input) {
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const int index = BestStream(input, type);
        if (index < 0) continue;
        const AVStream* stream = input->streams[index];
        if (stream->start_time != AV_NOPTS_VALUE)
            return av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    }
    return StartOrZero(input->start_time);
}

std::optional<double> StreamLength(const AVFormatContext* input, const AVStream* stream) {
    std::int64_t end = 0;
    if (stream->duration > 0) {
        end = av_rescale_q(av_sat_add64(StartOrZero(stream->start_time), stream->duration), stream->time_base,
                           AV_TIME_BASE_Q);
    } else if (input->duration > 0) {
        end = av_sat_add64(StartOrZero(input->start_time), input->duration);
    } else {
        return std::nullopt;
    }
    // A crafted header's values must not overflow the sums.
    const std::int64_t length = std::max<std::int64_t>(0, av_sat_sub64(end, MediaOrigin(input)));
    if (length > kLongestStream) return std::nullopt;
    return static_cast<double>(length) / AV_TIME_BASE;  // exact: at most a week of microseconds
}

} // namespace media::av
