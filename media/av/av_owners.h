#pragma once
// One owner for every FFmpeg object, freed with the library's own function.
// Internal to the media layer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>

namespace media::av {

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
// A decoder's context may come with what its callbacks use (the pool of its
// pictures), which goes only after the context.
struct CodecContextDeleter {
    std::shared_ptr<void> callbacks;
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct CodecParametersDeleter { void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); } };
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
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

FramePtr MakeFrame();   // throws MediaError when out of memory
PacketPtr MakePacket();
CodecParametersPtr MakeCodecParameters();

// Options handed to an FFmpeg call, which takes them by address: it uses
// what it knows and leaves the rest in their place.
class Dictionary {
public:
    Dictionary() = default;
    Dictionary(Dictionary&&) = delete;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    Dictionary& operator=(Dictionary&&) = delete;
    ~Dictionary() { av_dict_free(&entries_); }

    void Set(const char* key, const char* value) { av_dict_set(&entries_, key, value, 0); }
    AVDictionary** Address() { return &entries_; }

private:
    AVDictionary* entries_ = nullptr;
};

// A channel layout, which may hold memory of its own (a custom order).
class ChannelLayout {
public:
    ChannelLayout() = default;
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }

    AVChannelLayout* Get() { return &layout_; }
    const AVChannelLayout* Get() const { return &layout_; }

private:
    AVChannelLayout layout_{};
};

// A decoded subtitle, which holds its rectangles and their text.
class DecodedSubtitle {
public:
    DecodedSubtitle() = default;
    DecodedSubtitle(const DecodedSubtitle&) = delete;
    DecodedSubtitle& operator=(const DecodedSubtitle&) = delete;
    ~DecodedSubtitle() { avsubtitle_free(&subtitle_); }

    // Empties what an earlier decode left, for the next one.
    AVSubtitle* Reset() {
        avsubtitle_free(&subtitle_);
        return &subtitle_;
    }
    const AVSubtitle* Get() const { return &subtitle_; }

private:
    AVSubtitle subtitle_{};
};

} // namespace media::av
