// The frame on display at a time, on synthetic lists of frame times in the
// order a decoder gives them.

#include "DisplaySchedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using media::av::DisplaySchedule;
// The end given to a held frame: once the last frame's own span is over, it stays on display with
// no end.
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

// A decoder of frames at `times` (each lasting `durations[i]` where given),
// each frame naming its place in the list by its pts.
struct Decoded {
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> durations = {};
    std::size_t next = 0;

    DisplaySchedule::Decode Decoder() {
        // Each call builds a new callback over the same `next`, so Restart and the At calls after
        // it read the list onward from where the last one stopped.
        return [this](AVFrame* frame, std::int64_t& time) {
            // Returning false tells the schedule the stream has ended.
            if (next == times.size()) return false;
            // The pts carries the list index rather than a time, so a test can tell which frame
            // was shown; the time goes out through `time`.
            frame->pts = static_cast<std::int64_t>(next);
            // 0 where no duration is given, so the schedule falls back to the frame length it was
            // built with.
            frame->pkt_duration = next < durations.size() ? durations[next] : 0;
            time = times[next++];
            return true;
        };
    }
};

struct Asked {
    std::int64_t target;
    std::int64_t frame;  // its place in the list
    std::int64_t start, end;
    // True only once the target is past the last frame's end.
    bool held = false;
};

struct ScheduleRow {
    const char* what;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> durations = {};
    std::vector<Asked> asked;  // in turn, on one schedule
};

TEST(DisplaySchedule, at_showsTheLastFrameStartedByTheTarget_withTheSpanItStaysOnDisplay) {
    // In the first row, target 39 still shows frame 0, because frame 1 starts at 40. In the row of
    // times 0, 80, 40, 120, frame 2's time of 40 lies behind frame 1 at 80, so it starts at 80
    // with it, and the later frame is shown. In the row of durations, frame 1 starts at 40 and
    // lasts 25, so it ends at 65 and is held from then on.
    const ScheduleRow rows[] = {
        {"steady frames, up to a tick before the next",
         {0, 40, 80, 120},
         {},
         {{0, 0, 0, 40}, {39, 0, 0, 40}, {40, 1, 40, 80}, {119, 2, 80, 120}, {120, 3, 120, 160}}},
        {"a target before every frame: the first, at its own time",
         {100, 140},
         {},
         {{0, 0, 100, 140}, {100, 0, 100, 140}, {140, 1, 140, 180}}},
        {"irregular frames keep their own times", {0, 10, 100, 101}, {}, {{50, 1, 10, 100}, {100, 2, 100, 101}}},
        {"a target far on passes every frame between", {0, 40, 80, 120, 160}, {}, {{150, 3, 120, 160}}},
        {"a frame timed before the one shown follows it at once: times run forward",
         {0, 80, 40, 120},
         {},
         {{60, 0, 0, 80}, {80, 2, 80, 120}, {119, 2, 80, 120}, {120, 3, 120, 160}}},
        {"frames that start together: the later one",
         {0, 40, 40, 80},
         {},
         {{40, 2, 40, 80}}},
        {"the last frame lasts its packet's duration, then is held from its end",
         {0, 40},
         {40, 25},
         {{40, 1, 40, 65}, {64, 1, 40, 65}, {65, 1, 65, kForever, true}, {1000, 1, 65, kForever, true}}},
        {"a last frame without a duration lasts a frame of the stream",
         {0, 40},
         {},
         {{79, 1, 40, 80}, {80, 1, 80, kForever, true}}},
    };
    for (const ScheduleRow& row : rows) {
        SCOPED_TRACE(row.what);
        Decoded decoded{row.times, row.durations};
        // 40 is the length a last frame without a duration gets: with no durations, frame 1 at 40
        // ends at 40 + 40 = 80.
        DisplaySchedule schedule(40);
        ASSERT_TRUE(schedule.Restart(decoded.Decoder()));
        for (const Asked& asked : row.asked) {
            SCOPED_TRACE(asked.target);
            const DisplaySchedule::Shown shown = schedule.At(asked.target, decoded.Decoder());
            ASSERT_NE(shown.frame, nullptr);
            EXPECT_EQ(shown.frame->pts, asked.frame);
            EXPECT_EQ(shown.start, asked.start);
            EXPECT_EQ(shown.end, asked.end);
            EXPECT_EQ(shown.held, asked.held);
        }
    }
}

// A cut converts a frame once for all the output frames that repeat it,
// by its number; a preview decodes no further than the target needs.
TEST(DisplaySchedule, at_countsTheFramesShown_andDecodesOnlyUpToTheFrameAfterTheTarget) {
    Decoded decoded{{0, 40, 80, 120, 160}};
    DisplaySchedule schedule(40);
    ASSERT_TRUE(schedule.Restart(decoded.Decoder()));
    // number counts frames as they come on display, so targets 10 and 30 both get frame 0's
    // number.
    EXPECT_EQ(schedule.At(10, decoded.Decoder()).number, 0);
    EXPECT_EQ(schedule.At(30, decoded.Decoder()).number, 0);
    EXPECT_EQ(schedule.At(90, decoded.Decoder()).number, 2);  // frame 1 was on display on the way
    // To know frame 2 ends, target 90 needs frame 3's time of 120, so four frames were read and
    // the one at 160 was not.
    EXPECT_EQ(decoded.next, 4u);
    // Due turns true once a target reaches the shown frame's end, 120.
    EXPECT_TRUE(schedule.Due(120));
    EXPECT_FALSE(schedule.Due(119));
}

TEST(DisplaySchedule, passed_isToldOfEveryFrameOnTheWay_onceTheNextIsKnown) {
    Decoded decoded{{0, 40, 80, 120}};
    DisplaySchedule schedule(40);
    ASSERT_TRUE(schedule.Restart(decoded.Decoder()));
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    const DisplaySchedule::Passed passed = [&](const DisplaySchedule::Shown& shown) {
        spans.emplace_back(shown.start, shown.end);
    };
    // At 85, frames 0 and 1 are passed; at 200, frame 2 is passed, since frame 3's time is known,
    // but frame 3 has no next and is held instead.
    schedule.At(85, decoded.Decoder(), passed);
    schedule.At(200, decoded.Decoder(), passed);  // the last has no next: not told
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{0, 40}, {40, 80}, {80, 120}};
    EXPECT_EQ(spans, expected);
}

// After a stream with no frames, At gives no frame and nothing is showing; a later Restart counts
// and indexes frames from its own list alone, so the frame at 440 is number 1.
TEST(DisplaySchedule, restartWithoutFrames_showsNothing_andStartsOverAfterwards) {
    Decoded none{{}};
    DisplaySchedule schedule(40);
    EXPECT_FALSE(schedule.Restart(none.Decoder()));
    EXPECT_EQ(schedule.At(0, none.Decoder()).frame, nullptr);
    EXPECT_FALSE(schedule.Showing());

    Decoded later{{400, 440}};
    ASSERT_TRUE(schedule.Restart(later.Decoder()));
    const DisplaySchedule::Shown shown = schedule.At(440, later.Decoder());
    EXPECT_EQ(shown.frame->pts, 1);
    EXPECT_EQ(shown.number, 1);
}

} // namespace
