/*
 * Runs the decode-ahead worker: a Hold counts itself as waiting before taking the shared lock, so
 * the worker stops between steps and sleeps until a released Hold wakes it with an aim left.
 */
#include "DecodeAhead.h"

#include <pthread.h>

namespace media {

DecodeAhead::Hold::Hold(DecodeAhead& ahead) : ahead_(ahead) {
    // Counted before locking, so the worker's loop sees a call waiting and gives up the lock after
    // its current step.
    ++ahead_.waiting_;
    lock_ = std::unique_lock(ahead_.lock_);
    --ahead_.waiting_;
}

DecodeAhead::Hold::~Hold() {
    lock_.unlock();
    ahead_.wake_.notify_one();
}

void DecodeAhead::Start() {
    if (thread_.joinable()) return;
    quit_ = false;
    thread_ = std::thread([this] { Run(); });
}

void DecodeAhead::Stop() {
    if (!thread_.joinable()) return;
    {
        Hold hold(*this);
        quit_ = true;
        aim_.reset();
    }
    thread_.join();
}

void DecodeAhead::Run() {
    pthread_setname_np(pthread_self(), "velmora-ahead");
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (aim_ && !CallWaiting()); });
        if (quit_) return;
        const Aim aim = *aim_;
        // Cleared before stepping: the aim ends with the first call that interrupts it, unless
        // that call sets a new one.
        aim_.reset();
        while (!CallWaiting() && step_(aim)) {
        }
    }
}

} // namespace media
