#pragma once
// How one render stands, and the one place that decides how it ended: the
// writer, the chains' threads and the caller's Stop all report here, and
// every report of the outcome reads it. Internal to the media layer.

#include "FilterGraphInterfaces.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace media {

class RenderSession {
public:
    // Idle -> Running.
    void Start();
    // The render cannot run at all: Idle -> Failed with `text`.
    void Abort(const std::string& text);

    // From any thread. While Running: the commit will not begin, and the
    // render ends Stopped (unless it has failed already). Idle -> Stopped.
    // Otherwise nothing changes. Returns the state it found.
    RenderState RequestStop();

    // From a chain's thread: its stream failed. Recorded only while the
    // render is running and nobody asked it to stop: a chain that fails once
    // the writer has all it needs, or because it was cancelled, changes
    // nothing.
    void FailStreaming(const std::string& text);
    // From the writer's thread: writing failed, also during the commit.
    void Fail(const std::string& text);

    // From the writer's thread, when the file is complete and about to be
    // put in place: Running -> Committing, unless a stop was asked for or
    // the render failed; false then, and the file must not be placed.
    bool BeginCommit();
    // From the writer's thread, once every chain's thread has ended:
    // Committing -> Complete when `placed`, else Failed (with a reason) or
    // Stopped.
    void End(bool placed);

    // Waits at most `limit` for a final state; returns the state then.
    RenderState WaitForEnd(std::chrono::milliseconds limit) const;
    RenderState State() const;
    // Why the render failed or that it was stopped; empty otherwise.
    std::string ErrorText() const;

private:
    static bool Final(RenderState state) {
        return state == RenderState::Complete || state == RenderState::Failed || state == RenderState::Stopped;
    }

    // All the following fields are protected by mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;  // the state became final
    RenderState state_ = RenderState::Idle;
    bool stopRequested_ = false;
    std::string error_;
};

} // namespace media
