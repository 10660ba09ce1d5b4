#include "PacketQueue.h"

namespace media {

namespace {

// A raw picture is large: two in flight keep the decoder busy.
constexpr std::size_t kRawPictures = 2;
// Sound packets are small and short: enough for some seconds.
constexpr std::size_t kSoundPackets = 256;
// Compressed pictures are small (some 100 kB at 1080p) but come in
// bursts: packets copied from a source are read far faster than the
// streams beside them are decoded. Two seconds of them at 30 a second let
// the reader run that far ahead, in a few megabytes at most.
constexpr std::size_t kCompressedPictures = 64;

// Where a packet comes in decoding order; a packet that does not say
// (raw pictures and sound decode as they are shown) by its presentation.
std::int64_t DecodingTime(const AVPacket& packet) { return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts; }

} // namespace

PacketQueue::Stream PacketQueue::StreamFor(const StreamDescription& stream) {
    const std::size_t capacity = stream.IsRawVideo() ? kRawPictures
                                 : stream.IsVideo()  ? kCompressedPictures
                                                     : kSoundPackets;
    return Stream{stream.timeBase, capacity};
}

// Made at their full number: a queue of packets cannot be copied, which
// growing the vector would ask for.
PacketQueue::PacketQueue(std::vector<Stream> streams) : queues_(streams.size()) {
    for (std::size_t i = 0; i < streams.size(); ++i) queues_[i].stream = streams[i];
}

bool PacketQueue::Send(std::size_t stream, av::PacketPtr packet, bool filler) {
    std::unique_lock lock(mutex_);
    Queue& queue = queues_[stream];
    roomMade_.wait(lock, [&] { return stopped_ || queue.packets.size() < queue.stream.capacity; });
    if (stopped_) return false;
    queue.packets.push_back(std::move(packet));
    queue.fillers.push_back(filler);
    // The writer waits only for a stream with nothing queued.
    if (queue.packets.size() == 1) packetsCame_.notify_one();
    return true;
}

void PacketQueue::Finish(std::size_t stream) {
    std::lock_guard lock(mutex_);
    queues_[stream].finished = true;
    packetsCame_.notify_one();
}

PacketQueue::Received PacketQueue::Receive(Fillers fillers) {
    Received received;
    std::unique_lock lock(mutex_);
    packetsCame_.wait(lock, [&] { return stopped_ || Earliest() != -2; });
    if (stopped_) return received;
    const int earliest = Earliest();
    if (earliest < 0) {
        received.kind = Received::Ended;
    } else if (fillers == Fillers::Report && OnlyFillersLeft()) {
        received.kind = Received::OnlyFillers;
    } else {
        Queue& queue = queues_[std::size_t(earliest)];
        received.kind = Received::Packet;
        received.stream = std::size_t(earliest);
        received.packet = std::move(queue.packets.front());
        queue.packets.pop_front();
        queue.fillers.pop_front();
        if (queue.packets.size() + 1 == queue.stream.capacity) roomMade_.notify_all();
    }
    return received;
}

void PacketQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    roomMade_.notify_all();
    packetsCame_.notify_all();
}

int PacketQueue::Earliest() const {
    int best = -1;
    for (std::size_t i = 0; i < queues_.size(); ++i) {
        const Queue& q = queues_[i];
        if (q.packets.empty()) {
            if (!q.finished) return -2;
            continue;
        }
        if (best < 0) {
            best = int(i);
            continue;
        }
        const Queue& b = queues_[std::size_t(best)];
        if (av_compare_ts(DecodingTime(*q.packets.front()), q.stream.timeBase, DecodingTime(*b.packets.front()),
                          b.stream.timeBase) < 0)
            best = int(i);
    }
    return best;
}

// Every stream's sources have ended before the clip's length, which was
// only an estimate: the output ends here, all its streams about as long.
bool PacketQueue::OnlyFillersLeft() const {
    for (const Queue& q : queues_)
        if (q.fillers.empty() || !q.fillers.front()) return false;
    return true;
}

} // namespace media
