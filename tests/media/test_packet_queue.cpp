// The hand-over between a render's chains and its writer.

#include "PacketQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using media::PacketQueue;
using Kind = PacketQueue::Received::Kind;

media::av::PacketPtr PacketAt(std::int64_t pts) {
    media::av::PacketPtr packet = media::av::MakePacket();
    packet->pts = pts;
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

} // namespace
