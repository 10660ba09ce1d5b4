// The worker that decodes ahead of the detector's grabs, with a fake step:
// every wait is on a latch or a state, never on time.

#include "DecodeAhead.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

using media::DecodeAhead;

// One call that leaves `second` as the aim, and starts the worker.
void CallAiming(DecodeAhead& ahead, std::int64_t second) {
    DecodeAhead::Hold hold(ahead);
    ahead.AimAt({second, 16, 9});
    ahead.Start();
}

void WaitForACall(const DecodeAhead& ahead) {
    while (!ahead.CallWaiting()) std::this_thread::yield();
}

// A fake step that blocks in its first call until released, and goes on
// stepping after that, up to a thousand steps; it counts the steps it took.
struct BlockedStep {
    std::latch entered{1};
    std::latch released{1};
    std::latch next{1};  // a step after the first
    int steps = 0;       // under the worker's lock

    DecodeAhead::Step Step() {
        return [this](const DecodeAhead::Aim&) {
            if (steps++ == 0) {
                entered.count_down();
                released.wait();
            } else if (steps == 2) {
                next.count_down();
            }
            return steps < 1000;
        };
    }
};

// Steps go towards the last aim a call left, until the step says it is done;
// an aim dropped before the call ends is never stepped towards.
TEST(DecodeAhead, stepsTowardsTheLastAimLeft_untilTheStepIsDone) {
    std::vector<std::int64_t> aims;  // under the worker's lock
    std::latch done{1};
    DecodeAhead ahead([&](const DecodeAhead::Aim& aim) {
        aims.push_back(aim.second);
        if (aims.size() < 3) return true;
        done.count_down();
        return false;
    });
    {
        DecodeAhead::Hold hold(ahead);
        ahead.AimAt({7, 16, 9});
        ahead.Drop();
        ahead.Start();
    }
    {
        DecodeAhead::Hold hold(ahead);
        ahead.AimAt({1, 16, 9});
        ahead.AimAt({2, 16, 9});
    }
    done.wait();
    DecodeAhead::Hold hold(ahead);
    EXPECT_EQ(aims, (std::vector<std::int64_t>{2, 2, 2}));
}

// A call waits for the step under way, and no longer: the worker gives way
// before its next step and drops the aim.
TEST(DecodeAhead, aCallWaitsOnlyForTheStepUnderWay) {
    BlockedStep fake;
    DecodeAhead ahead(fake.Step());
    CallAiming(ahead, 1);
    fake.entered.wait();
    int stepsWhenHeld = -1;
    std::thread call([&] {
        DecodeAhead::Hold hold(ahead);
        stepsWhenHeld = fake.steps;
    });
    WaitForACall(ahead);
    fake.released.count_down();
    call.join();
    EXPECT_EQ(stepsWhenHeld, 1);
    DecodeAhead::Hold hold(ahead);
    EXPECT_EQ(fake.steps, 1) << "the worker went on after giving way";
}

// Stop ends the worker once the step under way is done; a stopped worker
// starts again.
TEST(DecodeAhead, stopWaitsForTheStepUnderWay_andTheWorkerStartsAgain) {
    BlockedStep fake;
    DecodeAhead ahead(fake.Step());
    CallAiming(ahead, 1);
    fake.entered.wait();
    std::thread stop([&] { ahead.Stop(); });
    WaitForACall(ahead);
    fake.released.count_down();
    stop.join();
    EXPECT_EQ(fake.steps, 1);

    CallAiming(ahead, 2);
    fake.next.wait();
}

} // namespace
