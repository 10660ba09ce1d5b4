#pragma once
// The hand-over between a render's chains and its writer: one short queue
// per stream, filled by the stream's own thread, emptied by the writer in
// decoding order across all streams. Memory stays the same whatever the
// length of the cut. Internal to the media layer.

#include "StreamDescription.h"
#include "av_owners.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace media {

class PacketQueue {
public:
    struct Stream {
        AVRational timeBase{1, 1};  // of the stream's packet times
        std::size_t capacity = 1;   // packets held before Send waits
    };
    // The queue of a stream described as `stream`: its time base, and as
    // many packets as keep its producer busy without holding much memory.
    static Stream StreamFor(const StreamDescription& stream);
    explicit PacketQueue(std::vector<Stream> streams);

    // On the stream's thread: queues `packet`, waiting while the stream's
    // queue is full. `filler` says that it only fills the clip after the
    // source has ended. False once stopped; the packet is dropped then.
    bool Send(std::size_t stream, av::PacketPtr packet, bool filler);
    // On the stream's thread: it sends nothing more.
    void Finish(std::size_t stream);

    struct Received {
        enum Kind {
            Packet,       // `packet` of `stream`, the earliest to decode of all queued
            Ended,        // every stream has finished and nothing is left
            OnlyFillers,  // every stream holds only fillers: the sources have all ended
            Stopped,
        } kind = Stopped;
        std::size_t stream = 0;
        av::PacketPtr packet;
    };
    // What Receive does once every stream holds only fillers: say so, or
    // hand them on as packets (to fill the streams to one length).
    enum class Fillers { Report, Take };
    // On the writer's thread: waits until every stream that may still send
    // has a packet queued, then takes the one decoded earliest (compressed
    // pictures come in decoding order, not in order of display).
    Received Receive(Fillers fillers = Fillers::Report);

    // From any thread: Send and Receive return at once from now on.
    void Stop();

private:
    struct Queue {
        Stream stream;
        std::deque<av::PacketPtr> packets;
        std::deque<bool> fillers;  // for each of `packets`
        bool finished = false;
    };
    // -1 when all have ended, -2 while a stream that may still send has
    // nothing queued; else the stream whose next packet comes first.
    int Earliest() const;
    bool OnlyFillersLeft() const;

    // All the following fields are protected by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable roomMade_;     // a full queue has room again
    std::condition_variable packetsCame_;  // an empty queue has a packet or has finished
    std::vector<Queue> queues_;
    bool stopped_ = false;
};

} // namespace media
