// The hand-over between a render's chains and its writer.

#include "PacketQueue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using media::PacketQueue;
using Kind = PacketQueue::Received::Kind;

media::av::PacketPtr PacketAt(std::int64_t pts, std::int64_t dts = AV_NOPTS_VALUE) {
    media::av::PacketPtr packet = media::av::MakePacket();
    packet->pts = pts;
    packet->dts = dts;
    return packet;
}

// Video at 25 per second, sound in samples at 8000 per second.
PacketQueue TwoStreams(std::size_t capacity = 4) {
    return PacketQueue({{AVRational{1, 25}, capacity}, {AVRational{1, 8000}, capacity}});
}

TEST(PacketQueue, receive_takesTheEarliestPacketAcrossTimeBases_thenEndsWhenAllFinished) {
    PacketQueue queue = TwoStreams();
    ASSERT_TRUE(queue.Send(0, PacketAt(0), false));
    ASSERT_TRUE(queue.Send(0, PacketAt(1), false));   // 40 ms
    ASSERT_TRUE(queue.Send(1, PacketAt(160), false)); // 20 ms
    ASSERT_TRUE(queue.Send(1, PacketAt(480), false)); // 60 ms
    queue.Finish(0);
    queue.Finish(1);
    const std::pair<std::size_t, std::int64_t> expected[] = {{0, 0}, {1, 160}, {0, 1}, {1, 480}};
    for (const auto& [stream, pts] : expected) {
        const PacketQueue::Received received = queue.Receive();
        ASSERT_EQ(received.kind, Kind::Packet);
        EXPECT_EQ(received.stream, stream);
        EXPECT_EQ(received.packet->pts, pts);
    }
    EXPECT_EQ(queue.Receive().kind, Kind::Ended);
}

// The writer cannot know what comes first while a stream that may still
// send has nothing queued: it waits for that stream's packet or its end.
TEST(PacketQueue, receive_waitsForEveryStreamThatMayStillSend) {
    PacketQueue queue = TwoStreams();
    ASSERT_TRUE(queue.Send(0, PacketAt(5), false));
    std::thread sound([&] {
        queue.Send(1, PacketAt(0), false);
        queue.Finish(1);
    });
    const PacketQueue::Received first = queue.Receive();
    sound.join();
    ASSERT_EQ(first.kind, Kind::Packet);
    EXPECT_EQ(first.stream, 1u);  // the later sender's packet comes first
    queue.Finish(0);
    EXPECT_EQ(queue.Receive().stream, 0u);
    EXPECT_EQ(queue.Receive().kind, Kind::Ended);
}

// Said once every stream holds only fillers; taken on, they come in time
// order as any packet does, so that the writer can fill its streams to one
// length.
TEST(PacketQueue, onlyFillersLeftInEveryStream_areReported_orTakenWhenAsked) {
    PacketQueue queue = TwoStreams();
    ASSERT_TRUE(queue.Send(0, PacketAt(0), false));
    ASSERT_TRUE(queue.Send(0, PacketAt(1), true));
    ASSERT_TRUE(queue.Send(1, PacketAt(100), true));
    EXPECT_EQ(queue.Receive().kind, Kind::Packet);
    EXPECT_EQ(queue.Receive().kind, Kind::OnlyFillers);
    EXPECT_EQ(queue.Receive().kind, Kind::OnlyFillers);
    const PacketQueue::Received filler = queue.Receive(PacketQueue::Fillers::Take);
    ASSERT_EQ(filler.kind, Kind::Packet);
    EXPECT_EQ(filler.stream, 1u);  // 12.5 ms, before the picture at 40 ms
    EXPECT_EQ(filler.packet->pts, 100);
}

// A full stream's sender waits for the writer; a stop releases it, and the
// writer, for good.
TEST(PacketQueue, stop_releasesABlockedSenderAndReceiver) {
    PacketQueue queue = TwoStreams(1);
    ASSERT_TRUE(queue.Send(0, PacketAt(0), false));
    bool sent = true;
    std::thread sender([&] { sent = queue.Send(0, PacketAt(1), false); });  // full: waits
    PacketQueue::Received received;
    std::thread receiver([&] { received = queue.Receive(); });  // stream 1 has nothing: waits
    queue.Stop();
    sender.join();
    receiver.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(received.kind, Kind::Stopped);
    EXPECT_FALSE(queue.Send(1, PacketAt(0), false));
    EXPECT_EQ(queue.Receive().kind, Kind::Stopped);
}

// Compressed pictures come in decoding order, shown later than they are
// decoded (B-pictures before the picture they lean on): the writer takes
// them by decoding time, against the other streams' packets, whose
// decoding time is their presentation time when they do not say.
struct OrderCase {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> pictures;  // (pts, dts) at 25 a second
    std::vector<std::int64_t> sound;                               // pts at 8000 a second
    std::vector<std::pair<std::size_t, std::int64_t>> received;    // (stream, pts)
};

void PrintTo(const OrderCase& row, std::ostream* out) { *out << row.name; }

class PacketQueueOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PacketQueueOrder, receive_takesPacketsByDecodingTime) {
    const OrderCase& row = GetParam();
    PacketQueue queue = TwoStreams(8);
    for (const auto& [pts, dts] : row.pictures) ASSERT_TRUE(queue.Send(0, PacketAt(pts, dts), false));
    for (const std::int64_t pts : row.sound) ASSERT_TRUE(queue.Send(1, PacketAt(pts), false));
    queue.Finish(0);
    queue.Finish(1);
    for (const auto& [stream, pts] : row.received) {
        const PacketQueue::Received received = queue.Receive();
        ASSERT_EQ(received.kind, Kind::Packet);
        EXPECT_EQ(received.stream, stream);
        EXPECT_EQ(received.packet->pts, pts);
    }
    EXPECT_EQ(queue.Receive().kind, Kind::Ended);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PacketQueueOrder,
    ::testing::Values(
        // I P B B, shown 0 3 1 2 and decoded from a picture earlier (40 ms
        // each, 320 samples); of two as early, the first stream's.
        OrderCase{"ReorderedPicturesBeforeLaterSound",
                  {{0, -1}, {3, 0}, {1, 1}, {2, 2}},
                  {0, 500},
                  {{0, 0}, {0, 3}, {1, 0}, {0, 1}, {1, 500}, {0, 2}}},
        // A picture shown late is not held back behind sound due before it
        // is shown: it goes as soon as it is to be decoded.
        OrderCase{"PictureShownLateGoesByItsDecodingTime",
                  {{4, 0}},
                  {0, 1000, 2000},
                  {{0, 4}, {1, 0}, {1, 1000}, {1, 2000}}},
        // Without decoding times, presentation order as before.
        OrderCase{"PacketsWithoutDecodingTime", {{0, AV_NOPTS_VALUE}, {1, AV_NOPTS_VALUE}},
                  {160, 480},
                  {{0, 0}, {1, 160}, {0, 1}, {1, 480}}}),
    [](const ::testing::TestParamInfo<OrderCase>& row) { return std::string(row.param.name); });

// Each stream's queue is as long as its kind of packet wants: two raw
// pictures (each megabytes), some seconds of sound, and for compressed
// pictures, which copied from a source come in bursts, a few dozen.
struct CapacityCase {
    const char* name;
    AVMediaType type;
    AVCodecID codec;
    AVRational timeBase;
    std::size_t capacity;
};

void PrintTo(const CapacityCase& row, std::ostream* out) { *out << row.name; }

class PacketQueueCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(PacketQueueCapacity, streamFor_takesTheTimeBaseAndACapacityForItsPackets) {
    const CapacityCase& row = GetParam();
    media::StreamDescription description;
    description.parameters->codec_type = row.type;
    description.parameters->codec_id = row.codec;
    description.timeBase = row.timeBase;
    const PacketQueue::Stream stream = PacketQueue::StreamFor(description);
    EXPECT_EQ(stream.capacity, row.capacity);
    EXPECT_EQ(av_cmp_q(stream.timeBase, row.timeBase), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PacketQueueCapacity,
    ::testing::Values(CapacityCase{"RawPictures", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_RAWVIDEO, {1, 25}, 2},
                      CapacityCase{"CompressedPictures", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {1, 90000}, 64},
                      CapacityCase{"RawSound", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, {1, 48000}, 256},
                      CapacityCase{"CopiedSound", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, {1, 44100}, 256}),
    [](const ::testing::TestParamInfo<CapacityCase>& row) { return std::string(row.param.name); });

} // namespace
