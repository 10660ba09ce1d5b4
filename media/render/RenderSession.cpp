/*
 * Holds one render's state under a mutex and settles how it ended. Reports from the writer, the
 * chains and Stop only record the first error while the render is live, and BeginCommit decides
 * whether the file may be placed. End, Abort, or a stop while Idle make the state final and wake
 * every WaitForEnd, and after that no call changes the state.
 */
#include "RenderSession.h"

namespace media {

void RenderSession::Start() {
    std::lock_guard lock(mutex_);
    if (state_ == RenderState::Idle) state_ = RenderState::Running;
}

void RenderSession::Abort(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // A running render cannot be aborted; it ends through End instead.
        if (state_ != RenderState::Idle) return;
        state_ = RenderState::Failed;
        error_ = text;
    }
    ended_.notify_all();
}

RenderState RenderSession::RequestStop() {
    std::unique_lock lock(mutex_);
    const RenderState found = state_;
    // A running render does not end here. The flag makes BeginCommit refuse and FailStreaming
    // ignore later errors, and End settles the outcome.
    if (found == RenderState::Running) stopRequested_ = true;
    if (found == RenderState::Idle) {
        state_ = RenderState::Stopped;
        error_ = "The cut was stopped";
        lock.unlock();
        ended_.notify_all();
    }
    return found;
}

void RenderSession::FailStreaming(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Only the first error is kept, and End reports that one.
    if (state_ == RenderState::Running && !stopRequested_ && error_.empty()) error_ = text;
}

void RenderSession::Fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    if ((state_ == RenderState::Running || state_ == RenderState::Committing) && error_.empty()) error_ = text;
}

bool RenderSession::BeginCommit() {
    std::lock_guard lock(mutex_);
    if (state_ != RenderState::Running || stopRequested_ || !error_.empty()) return false;
    state_ = RenderState::Committing;
    return true;
}

void RenderSession::End(bool placed) {
    {
        std::lock_guard lock(mutex_);
        if (Final(state_)) return;
        // The render is Complete only when the file was placed after BeginCommit succeeded and no
        // error came in, including one sent through Fail during the commit.
        if (placed && state_ == RenderState::Committing && error_.empty()) {
            state_ = RenderState::Complete;
        } else if (!error_.empty()) {
            state_ = RenderState::Failed;
        } else {
            state_ = RenderState::Stopped;
            error_ = "The cut was stopped";
        }
    }
    ended_.notify_all();
}

RenderState RenderSession::WaitForEnd(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A negative limit counts as zero, so the state is read without waiting; the predicate returns
    // at once when the state is already final.
    ended_.wait_for(lock, std::max(limit, std::chrono::milliseconds(0)), [this] { return Final(state_); });
    return state_;
}

RenderState RenderSession::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string RenderSession::ErrorText() const {
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace media
