/*
 * Runs one worker thread that measures spans on request. Measure stores the newest span under
 * lock_ and wakes the thread; Run takes it, measures it with the lock released, stores the result
 * as measured_ and sample_, then calls ready_. Sample answers only for the span last measured. The
 * destructor sets stopping_, which ends the wait and is polled by a measure under way, then joins
 * the thread.
 */
#include "SpanSampler.h"

#include "CutError.h"

#include <pthread.h>

namespace cut {

SpanSampler::SpanSampler(std::function<void()> ready, Measurer measure)
    : ready_(std::move(ready)), measure_(std::move(measure)) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "velmora-size");
        Run();
    });
}

SpanSampler::~SpanSampler() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SpanSampler::Measure(const std::filesystem::path& file, double start, double stop, const CutShape& shape) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const Span span{file, start, stop};
        // Answered already: a span asked for in between is no longer wanted.
        if (measured_ == span && !busy_) {
            asked_.reset();
            return;
        }
        asked_ = span;
        askedShape_ = shape;
    }
    wake_.notify_all();
}

std::optional<SpanSample> SpanSampler::Sample(const std::filesystem::path& file, double start, double stop) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (measured_ != Span{file, start, stop}) return std::nullopt;
    return sample_;
}

void SpanSampler::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // The predicate also covers a notify sent before the wait began and any spurious wakeup.
        wake_.wait(hold, [this] { return stopping_ || asked_; });
        if (stopping_) return;
        const Span span = *asked_;
        const CutShape shape = askedShape_;
        asked_.reset();
        busy_ = true;
        // Unlocked while measuring, so Measure and Sample do not wait on a render; a newer request
        // only replaces asked_.
        hold.unlock();
        std::optional<SpanSample> sample;
        try {
            sample = measure_(span.file, span.start, span.stop, shape, [this] { return stopping_.load(); });
        } catch (const std::exception&) {
            // No sample (or stopped): the estimate stays the rough one.
        }
        hold.lock();
        measured_ = span;
        sample_ = sample;
        busy_ = false;
        hold.unlock();
        // Called with lock_ released, so the callback never runs while the sampler's fields are
        // held.
        if (ready_) ready_();
        hold.lock();
    }
}

} // namespace cut
