// Where a run of decoded sound starts, on synthetic lists of frame times:
// clocks that round (whole milliseconds), times that wander, the decoder's
// first frame, and cuts that start decoding at different frames.

#include "SoundPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using media::RunStart;

// A source whose frames of `frameSize` samples follow each other from
// sample `firstSample` (from the file's time 0) on, timed on a clock of
// `timeBase` at the nearest tick, moved by `wander(i)` ticks.
struct Source {
    AVRational timeBase;
    int rate;
    std::int64_t firstSample;
    std::int64_t frameSize = 1024;
    std::function<std::int64_t(std::size_t)> wander = [](std::size_t) { return 0; };

    std::int64_t Time(std::size_t frame) const {
        const double seconds = double(firstSample + std::int64_t(frame) * frameSize) / rate;
        return std::llround(seconds * timeBase.den / timeBase.num) + wander(frame);
    }

    // The run of `frames` frames from frame `from`, the first as a decoder
    // gives it after a seek, timed `firstMoved` ticks off.
    RunStart Run(std::size_t from, std::size_t frames, std::int64_t firstMoved = 0,
                 std::int64_t outputStart = 0) const {
        RunStart run(timeBase, rate, 0, outputStart);
        for (std::size_t i = 0; i < frames; ++i)
            run.Add(Time(from + i) + (i == 0 ? firstMoved : 0), std::int64_t(i) * frameSize, i == 0);
        return run;
    }
    // Where the run from frame `from` truly starts, as an output sample.
    std::int64_t Truth(std::size_t from, std::int64_t outputStart = 0) const {
        return firstSample + std::int64_t(from) * frameSize - outputStart;
    }
};

constexpr AVRational kMilliseconds{1, 1000};

TEST(RunStart, settle_findsTheSampleTheTimesAgreeOn_whereverTheCutStartsDecoding) {
    struct Row {
        const char* what;
        Source source;
        std::size_t frames;
        std::int64_t within;  // samples from the truth the clock allows
    };
    const Row rows[] = {
        {"44.1 kHz AAC on a millisecond clock", {kMilliseconds, 44100, 88217}, 64, 1},
        // Its frames fall on three places of a tick: a third of one is left.
        {"48 kHz on a millisecond clock", {kMilliseconds, 48000, 96011}, 64, 8},
        {"44.1 kHz on its own sample clock", {{1, 44100}, 44100, 4410}, 4, 0},
        {"MP3's 1152-sample frames on a 90 kHz clock", {{1, 90000}, 44100, 13, 1152}, 16, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::size_t from : {0u, 1u, 7u, 40u, 333u}) {
            SCOPED_TRACE(from);
            const std::int64_t settled = row.source.Run(from, row.frames).Settle();
            EXPECT_LE(std::llabs(settled - row.source.Truth(from)), row.within);
            // Every cut of the file puts the same sample at the same place.
            EXPECT_EQ(settled - row.source.Truth(from), row.source.Run(0, row.frames).Settle() - row.source.Truth(0));
        }
    }
}

TEST(RunStart, settle_countsFromTheOutputsFirstSample) {
    const Source source{kMilliseconds, 44100, 88217};
    EXPECT_EQ(source.Run(3, 64, 0, 44100).Settle(), source.Run(3, 64).Settle() - 44100);
}

// Phones write AAC times that wander around the grid by more than a tick:
// no range is agreed on by most, and the median reading holds.
TEST(RunStart, settle_takesTheMedianWhereTheTimesWanderByMoreThanATick) {
    const std::int64_t offsets[] = {-4, 3, -2, 0, 2, -3, 4};
    Source source{{1, 44100}, 44100, 44100};
    source.wander = [&](std::size_t i) { return offsets[i % 7]; };
    // The median reading is the frame that lies on the grid.
    EXPECT_EQ(source.Run(0, 7).Settle(), source.Truth(0));
}

// The decoder moves its first frame's time past what it trims; that time is
// no reading while the run has others.
TEST(RunStart, settle_leavesTheDecodersFirstTimeOutWhereOthersSay) {
    const Source source{{1, 44100}, 44100, 44100};
    EXPECT_EQ(source.Run(0, 2, -200).Settle(), source.Truth(0));
    // Alone, it is all there is.
    EXPECT_EQ(source.Run(0, 1, -200).Settle(), source.Truth(0) - 200);
}

TEST(RunStart, narrowed_onceMoreFramesCannotMoveTheStart) {
    const Source fine{kMilliseconds, 44100, 88217};
    EXPECT_FALSE(fine.Run(0, 8).Narrowed());
    EXPECT_TRUE(fine.Run(0, 64).Narrowed());
    // At 48 kHz 1024-sample frames fall on three places of a millisecond:
    // a few frames give the narrowest range there is.
    const Source coarse{kMilliseconds, 48000, 96011};
    EXPECT_TRUE(coarse.Run(0, 8).Narrowed());
    // Times that agree on nothing narrow nothing.
    const std::int64_t offsets[] = {-4, 3, -2, 0, 2, -3, 4};
    Source wandering{{1, 44100}, 44100, 44100};
    wandering.wander = [&](std::size_t i) { return offsets[i % 7]; };
    EXPECT_TRUE(wandering.Run(0, 7).Narrowed());
}

TEST(RunStart, off_saysHowFarAFrameLiesFromWhereTheCountPutsIt) {
    const Source source{kMilliseconds, 44100, 88217};
    const RunStart run = source.Run(0, 4);
    EXPECT_LE(run.Off(source.Time(4), 4 * 1024), 44);  // within the clock's rounding
    EXPECT_NEAR(double(run.Off(source.Time(4) + 100, 4 * 1024)), 4410.0, 45.0);  // 100 ms late
    EXPECT_NEAR(double(run.Off(source.Time(4) - 100, 4 * 1024)), 4410.0, 45.0);  // or early
}

} // namespace
