#pragma once
// Measuring a marked span's sample (MeasureSpan) on a thread of its own,
// so that the window only asks and reads: the newest span asked for is the
// one measured, and a span asked for again is answered from the last one.

#include "OutputSize.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace cut {

class SpanSampler {
public:
    // How a span is measured: MeasureSpan, or a stand-in that a test holds.
    using Measurer = std::function<SpanSample(const std::filesystem::path&, double, double, const CutShape&,
                                              const std::function<bool()>&)>;

    // `ready` is called on the sampler's thread ("velmora-size") each time
    // a sample has been measured; it must not call back into the sampler
    // on that thread (a window queues it to its own).
    explicit SpanSampler(std::function<void()> ready, Measurer measure = MeasureSpan);
    // Stops the measure under way, if any, and waits for it.
    ~SpanSampler();
    SpanSampler(const SpanSampler&) = delete;
    SpanSampler& operator=(const SpanSampler&) = delete;

    // Asks for the sample of `start` to `stop` of `file` (of `shape`),
    // instead of any asked for before and not yet begun. Returns at once.
    void Measure(const std::filesystem::path& file, double start, double stop, const CutShape& shape);

    // The sample of exactly that span, once measured; empty before, or when
    // it could not be measured.
    std::optional<SpanSample> Sample(const std::filesystem::path& file, double start, double stop) const;

private:
    struct Span {
        std::filesystem::path file;
        double start = 0, stop = 0;
        bool operator==(const Span&) const = default;
    };
    void Run();

    // Set once, then only read by the thread.
    std::function<void()> ready_;
    Measurer measure_;

    // All the following fields are protected by lock_.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Span> asked_;  // waiting to be measured
    CutShape askedShape_;
    std::optional<Span> measured_;
    std::optional<SpanSample> sample_;  // of measured_
    bool busy_ = false;                 // a span is being measured
    // Set under lock_ (so that the wait sees it), also read by the measure
    // under way without it.
    std::atomic<bool> stopping_{false};

    std::thread thread_;  // "velmora-size": started by the constructor, joined by the destructor
};

} // namespace cut
