// How a render ends, whatever order its threads report in.

#include "RenderSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using media::RenderSession;
using media::RenderState;

// A stop requested while running refuses the commit; the streaming failure the cancel itself
// causes does not turn the end into Failed, and the end is Stopped with a fixed text.
TEST(RenderSession, stopBeforeTheCommit_keepsTheCommitFromBeginning) {
    RenderSession session;
    session.Start();
    EXPECT_EQ(session.RequestStop(), RenderState::Running);
    EXPECT_FALSE(session.BeginCommit());
    session.FailStreaming("Cannot read x.avi: Immediate exit requested");  // the cancel's own echo
    session.End(false);
    EXPECT_EQ(session.State(), RenderState::Stopped);
    EXPECT_EQ(session.ErrorText(), "The cut was stopped");
}

// Once the commit has begun, a stop cannot undo it and a late streaming failure is dropped; a zero
// wait returns at once with Committing, and End(true) then gives Complete with no error text.
TEST(RenderSession, stopDuringTheCommit_endsComplete_withNoErrorText) {
    RenderSession session;
    session.Start();
    ASSERT_TRUE(session.BeginCommit());
    EXPECT_EQ(session.RequestStop(), RenderState::Committing);
    session.FailStreaming("Cannot decode x.avi: a frame past the end");  // nobody needs it any more
    EXPECT_EQ(session.WaitForEnd(std::chrono::milliseconds(0)), RenderState::Committing);
    session.End(true);
    EXPECT_EQ(session.State(), RenderState::Complete);
    EXPECT_EQ(session.ErrorText(), "");
}

// Whichever failure comes first decides the text; a later Fail does not replace it, and after a
// streaming failure the commit is refused.
TEST(RenderSession, failures_endFailed_theFirstReasonKept) {
    struct Case {
        const char* name;
        std::function<void(RenderSession&)> steps;
        const char* reason;
    };
    const Case cases[] = {
        {"while streaming",
         [](RenderSession& s) {
             s.FailStreaming("Cannot decode a.avi");
             s.Fail("Cannot write b.avi");
             EXPECT_FALSE(s.BeginCommit());
             s.End(false);
         },
         "Cannot decode a.avi"},
        {"in the commit",
         [](RenderSession& s) {
             ASSERT_TRUE(s.BeginCommit());
             s.Fail("Cannot write b.avi: No space left on device");
             s.End(false);
         },
         "Cannot write b.avi: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSession session;
        session.Start();
        c.steps(session);
        EXPECT_EQ(session.State(), RenderState::Failed);
        EXPECT_EQ(session.ErrorText(), c.reason);
        EXPECT_EQ(session.RequestStop(), RenderState::Failed);  // final: a late stop changes nothing
        EXPECT_EQ(session.State(), RenderState::Failed);
    }
}

// A session never started reports Idle to the stop and becomes Stopped; Abort without Start gives
// Failed with the text it was given.
TEST(RenderSession, neverRun_stopsOrAborts) {
    RenderSession stopped;
    EXPECT_EQ(stopped.RequestStop(), RenderState::Idle);
    EXPECT_EQ(stopped.State(), RenderState::Stopped);
    RenderSession aborted;
    aborted.Abort("No output file was set");
    EXPECT_EQ(aborted.State(), RenderState::Failed);
    EXPECT_EQ(aborted.ErrorText(), "No output file was set");
}

// WaitForEnd blocks until End is called from another thread; the hour only bounds the wait, and
// the state it returns is Complete.
TEST(RenderSession, waitForEnd_returnsOnceAnotherThreadEndsIt) {
    RenderSession session;
    session.Start();
    ASSERT_TRUE(session.BeginCommit());
    std::thread writer([&] { session.End(true); });
    EXPECT_EQ(session.WaitForEnd(std::chrono::hours(1)), RenderState::Complete);
    writer.join();
}

} // namespace
