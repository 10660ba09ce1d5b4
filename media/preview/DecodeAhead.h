#pragma once
// Decoding ahead of the media detector's grabs while nobody asks it.
// Internal to the media layer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace media {

// A worker on the thread "velmora-ahead" that, while no call holds its
// owner, takes steps towards the aim the last call left. A call holds the
// owner through Hold and waits at most for the step under way: the worker
// gives way between two steps, and drops its aim then; the call leaves a
// new one if it wants more done. The steps are the owner's: each runs under
// the lock every Hold takes, and touches what the owner says it does.
class DecodeAhead {
public:
    // The preview of `second`, `width` x `height`.
    struct Aim {
        std::int64_t second = 0;
        int width = 0;
        int height = 0;
    };
    // One step towards `aim`; false once there is nothing more to do for it.
    using Step = std::function<bool(const Aim& aim)>;

    explicit DecodeAhead(Step step) : step_(std::move(step)) {}
    ~DecodeAhead() { Stop(); }
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Starts the worker unless it runs. Under a Hold or not.
    void Start();
    // Ends the worker once the step under way is done, dropping its aim. Not
    // under a Hold.
    void Stop();

    // The owner for one call: the worker gives way, and stays idle until the
    // hold ends.
    class Hold {
    public:
        explicit Hold(DecodeAhead& ahead);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DecodeAhead& ahead_;
        std::unique_lock<std::mutex> lock_;
    };

    // Under a Hold: what to decode towards once the hold ends, or nothing.
    void AimAt(const Aim& aim) { aim_ = aim; }
    void Drop() { aim_.reset(); }

    // A call waits for the worker to give way.
    bool CallWaiting() const { return waiting_ > 0; }

private:
    void Run();

    Step step_;
    std::atomic<int> waiting_{0};  // calls waiting for the lock
    // Started and joined by the owner's callers.
    std::thread thread_;
    // All the following fields are protected by lock_, which is also the
    // owner's lock.
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Aim> aim_;
    bool quit_ = false;
};

} // namespace media
