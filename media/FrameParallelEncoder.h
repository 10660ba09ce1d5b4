#pragma once
// Whole pictures encoded side by side. Where every picture is a key frame,
// several encoder contexts opened alike can each take every N-th picture on
// a thread of their own, and their packets still go out in picture order:
// for encoders whose own threads cannot keep the cores busy (FFV1 has slice
// threads only, which leave much of a core idle). Internal to the media
// layer.

#include "av_owners.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

// Sends `frame` to `codec` (null: drains it) and moves every packet it gives
// back onto `packets`. FFmpeg's error code, or 0.
int EncodeInto(AVCodecContext* codec, const AVFrame* frame, std::vector<av::PacketPtr>& packets);

class FrameParallelEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // At most this many pictures per context are handed over and not yet
    // emitted: one being encoded and the next waiting, so that no context
    // waits for the caller.
    static constexpr std::size_t kFramesPerContext = 2;

    // Takes the open `contexts` (at least one), which must encode every
    // picture on its own and describe their streams alike, and starts a
    // thread named `threadName` for each. `file` names the output in
    // messages.
    FrameParallelEncoder(std::vector<av::CodecContextPtr> contexts, const char* threadName,
                         std::filesystem::path file);
    // Stops the threads once the pictures under way are encoded; what is not
    // yet emitted is dropped.
    ~FrameParallelEncoder();
    FrameParallelEncoder(const FrameParallelEncoder&) = delete;
    FrameParallelEncoder& operator=(const FrameParallelEncoder&) = delete;

    // The first context, standing for all: its settings, which encoding does
    // not change, and its header.
    const AVCodecContext* Context() const;

    // Emits, in order, the packets of the pictures already encoded, waits
    // while the contexts hold as many pictures as they may, and hands
    // `frame` to the next context in turn. Throws MediaError "Cannot encode
    // ..." once any context has failed.
    void Send(av::FramePtr frame, const Emit& emit);
    // Drains every context and emits all that is left, in order. Throws as
    // Send does.
    void Drain(const Emit& emit);

private:
    struct Job;
    struct Worker;
    void Hand(Worker& worker, av::FramePtr frame);
    void EmitDone(std::size_t keep, const Emit& emit);
    void Work(Worker& worker);
    void StopWorkers();

    // Set at construction, then only read.
    std::filesystem::path file_;
    const char* threadName_;
    std::vector<std::unique_ptr<Worker>> workers_;

    // The caller's thread alone.
    std::size_t next_ = 0;  // the picture to hand over next, counted from 0

    // All the following fields, and each worker's queue, are protected by
    // mutex_. A job's picture and packets are its worker's from the moment
    // it is queued until it is done, the caller's after.
    std::mutex mutex_;
    std::condition_variable jobCame_;  // to the workers: a job, or stop
    std::condition_variable jobDone_;  // to the caller
    std::deque<std::unique_ptr<Job>> inFlight_;  // handed over, not yet emitted, in picture order
    int error_ = 0;  // the first failed encode's code
    bool stopping_ = false;
};

} // namespace media
