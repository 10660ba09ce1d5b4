// Seconds to a stream's ticks and back, on files made in memory: time 0 from
// the streams' and the container's start times, rounding at the edges of a
// tick and at large values.

#include "StreamClock.h"

#include <gtest/gtest.h>

namespace {

using media::av::StreamClock;
constexpr std::int64_t kNone = AV_NOPTS_VALUE;

// A file of one video stream and one sound stream, as the probe leaves it.
struct File {
    media::av::InputFormatPtr input{avformat_alloc_context()};

    AVStream* Add(AVMediaType type, AVRational timeBase, std::int64_t start) {
        AVStream* stream = avformat_new_stream(input.get(), nullptr);
        stream->codecpar->codec_type = type;
        stream->time_base = timeBase;
        stream->start_time = start;
        if (type == AVMEDIA_TYPE_AUDIO) {
            stream->codecpar->sample_rate = 44100;
            av_channel_layout_default(&stream->codecpar->ch_layout, 2);
        }
        return stream;
    }
};

struct ClockRow {
    const char* what;
    AVRational timeBase;      // the video's
    std::int64_t videoStart;  // in its own time base
    std::int64_t soundStart;  // in 1/44100
    std::int64_t fileStart;   // in microseconds
    media::REFTIME seconds;
    std::int64_t count;
    AVRational unit;
    std::int64_t origin;  // expected, in the video's ticks
    std::int64_t ticks;
};

TEST(StreamClock, toTicks_countsFromTheFilesTimeZero_roundedDown_exactAtLargeValues) {
    const ClockRow rows[] = {
        {"AVI, second 12", {1, 25}, 0, 0, 0, 12, 0, {0, 1}, 0, 300},
        {"a frame not yet started", {1, 25}, 0, 0, 0, 0.039999, 0, {0, 1}, 0, 0},
        {"a frame just started", {1, 25}, 0, 0, 0, 0.04, 0, {0, 1}, 0, 1},
        {"MPEG-TS starting at 1.4 s", {1, 90000}, 126000, 0, 0, 12, 0, {0, 1}, 126000, 1206000},
        {"video without a start: the sound's", {1, 90000}, kNone, 22050, 0, 1, 0, {0, 1}, 45000, 135000},
        {"no stream says: the container's", {1, 1000}, kNone, kNone, 2000000, 1, 0, {0, 1}, 2000, 3000},
        {"nobody says: 0", {1, 1000}, kNone, kNone, kNone, 1, 0, {0, 1}, 0, 1000},
        {"a computed 2.1 s is 2.1 s", {1, 1000}, 0, 0, 0, 0.7 * 3, 0, {0, 1}, 0, 2100},
        {"six days and a tenth", {1, 90000}, 0, 0, 0, 518400.1, 0, {0, 1}, 0, 46656009000},
        {"frame 7 at 29.97 after six days", {1, 90000}, 0, 0, 0, 518400, 7, {1001, 30000}, 0, 46656021021},
        {"the longest mark", {1, 90000}, 0, 0, 0, 1e9, 0, {0, 1}, 0, 90000000000000},
    };
    for (const ClockRow& row : rows) {
        File file;
        const AVStream* video = file.Add(AVMEDIA_TYPE_VIDEO, row.timeBase, row.videoStart);
        file.Add(AVMEDIA_TYPE_AUDIO, {1, 44100}, row.soundStart);
        file.input->start_time = row.fileStart;
        const StreamClock clock(file.input.get(), video);
        EXPECT_EQ(clock.Origin(), row.origin) << row.what;
        EXPECT_EQ(clock.ToTicks(row.seconds, row.count, row.unit), row.ticks) << row.what;
    }
}

TEST(StreamClock, oneSecondAndOneFrame_areAtLeastATick) {
    struct Row {
        AVRational timeBase;
        AVRational frameRate;
        std::int64_t oneSecond;
        std::int64_t oneFrame;
    } const rows[] = {
        {{1, 90000}, {24, 1}, 90000, 3750},
        {{1, 1000}, {30000, 1001}, 1000, 33},
        {{1, 1000}, {0, 1}, 1000, 40},  // no rate: a 25th of a second
        {{1001, 30000}, {0, 1}, 30, 1},
        {{3, 1}, {0, 1}, 1, 1},
    };
    for (const Row& row : rows) {
        File file;
        AVStream* video = file.Add(AVMEDIA_TYPE_VIDEO, row.timeBase, 0);
        video->r_frame_rate = row.frameRate;
        const StreamClock clock(file.input.get(), video);
        EXPECT_EQ(clock.OneSecond(), row.oneSecond) << row.timeBase.num << "/" << row.timeBase.den;
        EXPECT_EQ(clock.OneFrame(), row.oneFrame) << row.timeBase.num << "/" << row.timeBase.den;
    }
}

// Lengths become frame and sample counts to the nearest; ticks become whole
// seconds rounded down, also before time 0.
TEST(StreamClock, countingClocksRoundToTheNearest_wholeSecondsRoundDown) {
    EXPECT_EQ(StreamClock::Counting({44100, 1}).NearestTicks(0.5), 22050);
    EXPECT_EQ(StreamClock::Counting({11025, 1}).NearestTicks(0.5), 5513);
    EXPECT_EQ(StreamClock::Counting({30000, 1001}).NearestTicks(28), 839);
    EXPECT_EQ(StreamClock::Counting({25, 1}).NearestTicks(1e9), 25000000000);
    EXPECT_EQ(StreamClock::Counting({25, 1}).OneFrame(), 1);

    File file;
    const AVStream* video = file.Add(AVMEDIA_TYPE_VIDEO, {1, 90000}, 126000);
    const StreamClock clock(file.input.get(), video);
    EXPECT_EQ(clock.WholeSeconds(126000 + 89999), 0);
    EXPECT_EQ(clock.WholeSeconds(126000 + 90000), 1);
    EXPECT_EQ(clock.WholeSeconds(126000 - 1), -1);
    EXPECT_EQ(clock.WholeSeconds(126000 + 90000 * std::int64_t{6000000}), 6000000);
}

} // namespace
