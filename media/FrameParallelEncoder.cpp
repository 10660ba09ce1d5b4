/*
 * Encodes pictures on one thread per encoder context while keeping their packets in picture order.
 * Send hands each picture in turn to the next worker's queue and also appends its job to inFlight_
 * in hand-over order. A worker encodes its jobs and marks each one done. EmitDone only ever takes
 * jobs from the front of inFlight_, so a later picture that finishes first waits for the earlier
 * ones. The worker queues, the done flags, inFlight_, error_ and stopping_ are all shared under
 * mutex_.
 */
#include "FrameParallelEncoder.h"

#include "av_errors.h"

#include <new>
#include <pthread.h>

namespace media {

// A null frame puts the context into draining. Receiving then goes on until EAGAIN (it wants more
// input) or EOF (it is drained), and both count as success.
int EncodeInto(AVCodecContext* codec, const AVFrame* frame, std::vector<av::PacketPtr>& packets) {
    if (const int sent = avcodec_send_frame(codec, frame); sent < 0) return sent;
    for (;;) {
        av::PacketPtr packet(av_packet_alloc());
        if (!packet) return AVERROR(ENOMEM);
        const int got = avcodec_receive_packet(codec, packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
        if (got < 0) return got;
        packets.push_back(std::move(packet));
    }
}

struct FrameParallelEncoder::Job {
    av::FramePtr frame;  // null: drain the context
    std::vector<av::PacketPtr> packets;
    bool done = false;  // protected by mutex_
};

struct FrameParallelEncoder::Worker {
    av::CodecContextPtr codec;  // its thread's alone while it runs
    std::deque<Job*> queue;     // protected by mutex_; the jobs are inFlight_'s
    std::thread thread;
};

FrameParallelEncoder::FrameParallelEncoder(std::vector<av::CodecContextPtr> contexts, const char* threadName,
                                           std::filesystem::path file)
    : file_(std::move(file)), threadName_(threadName) {
    for (av::CodecContextPtr& codec : contexts) {
        workers_.push_back(std::make_unique<Worker>());
        workers_.back()->codec = std::move(codec);
    }
    try {
        // If starting a thread throws, the threads already running are stopped and joined before
        // rethrowing, because destroying a joinable std::thread terminates the program.
        for (auto& worker : workers_) worker->thread = std::thread([this, &w = *worker] { Work(w); });
    } catch (...) {
        StopWorkers();
        throw;
    }
}

FrameParallelEncoder::~FrameParallelEncoder() { StopWorkers(); }

const AVCodecContext* FrameParallelEncoder::Context() const { return workers_.front()->codec.get(); }

void FrameParallelEncoder::Send(av::FramePtr frame, const Emit& emit) {
    // This keeps room for the new picture. With 3 contexts and 2 pictures each, it waits until at
    // most 5 pictures are in flight, and handing this one over brings the count to 6.
    EmitDone(kFramesPerContext * workers_.size() - 1, emit);
    // Picture k goes to context k % n. Each queue is first in, first out, so every context sees
    // its pictures in order.
    Hand(*workers_[next_++ % workers_.size()], std::move(frame));
}

void FrameParallelEncoder::Drain(const Emit& emit) {
    // Each context's null job is queued behind its pictures. Waiting with keep 0 then emits
    // everything, the drained packets included.
    for (auto& worker : workers_) Hand(*worker, nullptr);
    EmitDone(0, emit);
}

void FrameParallelEncoder::Hand(Worker& worker, av::FramePtr frame) {
    auto job = std::make_unique<Job>();
    job->frame = std::move(frame);
    {
        std::lock_guard lock(mutex_);
        worker.queue.push_back(job.get());
        inFlight_.push_back(std::move(job));
    }
    jobCame_.notify_all();
}

// Emits the jobs done at the front of the line, and waits for the front
// while more than `keep` are in flight.
void FrameParallelEncoder::EmitDone(std::size_t keep, const Emit& emit) {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            // Once the count is within keep and the front job is not done, the method returns
            // without waiting for it.
            jobDone_.wait(lock, [&] { return error_ || inFlight_.size() <= keep || inFlight_.front()->done; });
            av::Check(error_, "Cannot encode", file_);
            if (inFlight_.empty() || !inFlight_.front()->done) return;
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        // Emitting happens outside the lock, so the workers can finish other jobs meanwhile.
        for (av::PacketPtr& packet : job->packets) emit(packet.get());
    }
}

void FrameParallelEncoder::Work(Worker& worker) {
    pthread_setname_np(pthread_self(), threadName_);
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            jobCame_.wait(lock, [&] { return stopping_ || !worker.queue.empty(); });
            // Jobs still queued when stopping is set are never encoded.
            if (stopping_) return;
            job = worker.queue.front();
            worker.queue.pop_front();
        }
        int error = 0;
        try {
            error = EncodeInto(worker.codec.get(), job->frame.get(), job->packets);
        } catch (const std::bad_alloc&) {
            error = AVERROR(ENOMEM);
        }
        job->frame.reset();  // the picture's memory goes back to its pool at once
        {
            std::lock_guard lock(mutex_);
            job->done = true;
            // Only the first error is kept. The job is still marked done so the caller wakes, and
            // Check then throws before any further packets are emitted.
            if (error < 0 && !error_) error_ = error;
        }
        jobDone_.notify_all();
    }
}

void FrameParallelEncoder::StopWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobCame_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

} // namespace media
