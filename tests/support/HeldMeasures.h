#pragma once
// A span measure that the test holds: what a measure under way looks like
// to the sampler and to the window, without decoding anything.

#include "CutError.h"
#include "SpanSampler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>

namespace fakes {

// Stands in for a span's measure (SpanSampler's): each measure waits until
// the test lets it go, then answers `bytesPerSecond`, or ends when stopped.
class HeldMeasures {
public:
    explicit HeldMeasures(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

    cut::SpanSampler::Measurer Measurer() {
        return [this](const std::filesystem::path&, double, double, const cut::CutShape&,
                      const std::function<bool()>& stop) {
            std::unique_lock<std::mutex> hold(lock_);
            const std::size_t mine = begun_++;
            // The stop is a flag nobody signals here: looked at now and then.
            while (letGo_ <= mine) {
                if (stop()) {
                    ++stopped_;
                    throw cut::CutStopped();
                }
                changed_.wait_for(hold, std::chrono::milliseconds(5));
            }
            return cut::SpanSample{bytesPerSecond_};
        };
    }
    void LetGo() {
        std::lock_guard<std::mutex> hold(lock_);
        ++letGo_;
    }
    std::size_t Begun() const {
        std::lock_guard<std::mutex> hold(lock_);
        return begun_;
    }
    std::size_t Stopped() const {
        std::lock_guard<std::mutex> hold(lock_);
        return stopped_;
    }

private:
    const double bytesPerSecond_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::size_t begun_ = 0, letGo_ = 0, stopped_ = 0;
};

} // namespace fakes
