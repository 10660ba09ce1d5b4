#pragma once
// How an outside file is opened safely and what its streams say about
// their times. Internal to the media layer.

#include "av_owners.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace media::av {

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
    std::atomic<std::chrono::steady_clock::rep> deadline_{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

// How long one open or one seek-and-decode may block before it is abandoned.
inline constexpr std::chrono::milliseconds kIoBudget{10000};

// Opens a local media file for reading: the "file" protocol only, real
// container demuxers only (no playlists, concatenation or image sequences
// that would make a crafted file read other files or the network), bounded
// probing, stream info read. `interrupter` is armed with kIoBudget.
// Throws MediaError naming the file and FFmpeg's reason.
InputFormatPtr OpenInput(const std::filesystem::path& file, Interrupter& interrupter);

// Index of the stream of `type` (AVMEDIA_TYPE_VIDEO / _AUDIO) that the file
// plays by default, or -1. Attached pictures (cover art) are not video.
int BestStream(const AVFormatContext* input, AVMediaType type);

// A start time as FFmpeg gives it, 0 when it is not known (AV_NOPTS_VALUE).
std::int64_t StartOrZero(std::int64_t start);

// The file's time 0 in AV_TIME_BASE units: the start of its default video
// stream, else of its default audio stream, else the container's start.
// Grabs and cuts both count from here, so audio and video stay in step.
std::int64_t MediaOrigin(const AVFormatContext* input);

// Seconds from the file's time 0 to the end of `stream`: by the stream's
// own duration, else the container's. Unknown when neither says, or when
// the length is implausible (over a week: a damaged or crafted header).
std::optional<double> StreamLength(const AVFormatContext* input, const AVStream* stream);

} // namespace media::av
