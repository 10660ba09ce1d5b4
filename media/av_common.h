#pragma once
// The one place the media layer meets FFmpeg's conventions: ownership of its
// objects, its error texts, and how an outside file is opened safely.
// Included only by the media layer's own sources.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace media::av {

// One owner for every FFmpeg object, freed with the library's own function.
// Input and output format contexts tear down differently: an input context is
// closed with avformat_close_input (which also closes its I/O), an output one
// has its I/O closed with avio_closep before avformat_free_context.
struct InputFormatDeleter { void operator()(AVFormatContext* c) const { avformat_close_input(&c); } };
// I/O of the caller's own (AVFMT_FLAG_CUSTOM_IO) stays the caller's.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct SwsDeleter { void operator()(SwsContext* s) const { sws_freeContext(s); } };
struct SwrDeleter { void operator()(SwrContext* s) const { swr_free(&s); } };
// An I/O context opened with avio_open2 is closed with avio_closep.
struct IoContextDeleter { void operator()(AVIOContext* c) const { avio_closep(&c); } };
// The pool itself goes once the last buffer taken from it is released.
struct BufferPoolDeleter { void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); } };

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

FramePtr MakeFrame();   // throws MediaError when out of memory
PacketPtr MakePacket();

// Memory for buffers of megabytes (pictures, the output's blocks), in
// transparent huge pages where the kernel offers them: a fault for every
// 4 KiB of them, and pinning every 4 KiB for direct I/O, cost a cut more
// than its copies, most of all in a virtual machine. Null when out of
// memory.
struct FreeDeleter { void operator()(std::uint8_t* p) const { std::free(p); } };
using LargeBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;
LargeBuffer AllocateLarge(std::size_t size);
// The same as an FFmpeg buffer, for av_buffer_pool_init.
AVBufferRef* AllocateLargeBuffer(std::size_t size);

// FFmpeg's own text for an error code.
std::string ErrorText(int error);

// The reason for `error` in words for users: a code that means the file
// uses a kind of video or sound that cannot be read speaks to developers, so
// it is said plainly, its own text kept in parentheses unless it names the
// library ("patches welcome").
std::string Reason(int error);

// Throws MediaError when `error` < 0: "<file> is damaged or incomplete:
// <what> it (...)" when the code says the data do not hold together (the
// generic -1 of decoders included), else "<what> <file>: <Reason(error)>".
// `what` is the attempt, as "Cannot decode" or "Cannot seek in".
void Check(int error, const std::string& what, const std::filesystem::path& file);
// Throws MediaError "Cannot write <file>: <text>" when `error` < 0.
void CheckWrite(int error, const std::filesystem::path& file);

// Lets a blocking FFmpeg call give up: when the deadline passes or Cancel()
// is called, the I/O in progress fails with AVERROR_EXIT. It must outlive
// the format context it is attached to.
class Interrupter {
public:
    void Arm(std::chrono::milliseconds budget);  // restart the deadline
    void Cancel() { cancelled_ = true; }
    bool Expired() const;
    AVIOInterruptCB Callback() { return {&Interrupter::Poll, this}; }

private:
    static int Poll(void* self);
    std::atomic<bool> cancelled_{false};
    std::atomic<std::chrono::steady_clock::rep> deadline_{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

// How long one open or one seek-and-decode may block before it is abandoned.
inline constexpr std::chrono::milliseconds kIoBudget{10000};

// Opens a local media file for reading: the "file" protocol only, real
// container demuxers only (no playlists, concatenation or image sequences
// that would make a crafted file read other files or the network), bounded
// probing, stream info read. `interrupter` is armed with kIoBudget.
// Throws MediaError naming the file and FFmpeg's reason.
InputFormatPtr OpenInput(const std::filesystem::path& file, Interrupter& interrupter);

// Decoder threads: one per core for throughput (frame threading where the
// codec has it), or a single one for the latency of one picture, which
// frame threads only add to.
enum class DecoderThreads { PerCore, One };

// Opens a decoder for `stream` with a cap on the picture size. Throws
// MediaError naming the file.
CodecContextPtr OpenDecoder(const AVStream* stream, const std::filesystem::path& file,
                            DecoderThreads threads = DecoderThreads::PerCore);

// Largest decoded picture accepted, in pixels (8K and 4096 x 4096 fit).
inline constexpr std::int64_t kMaxPixels = 8192LL * 4608LL;

// Throws MediaError "<what> <file>: the picture is too large" when
// `stream` declares a picture of more than kMaxPixels.
void CheckPictureSize(const AVStream* stream, const std::string& what, const std::filesystem::path& file);

// Makes `scaler` convert `frame` to width x height in `target`, honouring
// the colour matrix and range the frame declares (the JPEG pixel formats are
// full range), as the ffmpeg command line does. False when the frame's
// format cannot be converted.
bool PrepareScaler(SwsPtr& scaler, const AVFrame* frame, int width, int height, AVPixelFormat target);

// Index of the stream of `type` (AVMEDIA_TYPE_VIDEO / _AUDIO) that the file
// plays by default, or -1. Attached pictures (cover art) are not video.
int BestStream(const AVFormatContext* input, AVMediaType type);

// The file's time 0 in AV_TIME_BASE units: the start of its default video
// stream, else of its default audio stream, else the container's start.
// Grabs and cuts both count from here, so audio and video stay in step.
std::int64_t MediaOrigin(const AVFormatContext* input);

// Seconds from the file's time 0 to the end of `stream`: by the stream's
// own duration, else the container's. Unknown when neither says, or when
// the length is implausible (over a week: a damaged or crafted header).
std::optional<double> StreamLength(const AVFormatContext* input, const AVStream* stream);

} // namespace media::av
