#include "FilterGraph.h"

#include "AviFile.h"

#include <pthread.h>

namespace media {

void FilterGraph::Run() {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
    }
    if (!workers_.empty()) return;
    if (!mux_) return Abort("No output file was set");
    chains_ = mux_->TakeInputs();
    if (chains_.empty()) return Abort("The source has neither a video nor an audio stream");
    queues_ = std::vector<Queue>(chains_.size());
    for (std::size_t i = 0; i < chains_.size(); ++i) {
        chains_[i]->GetTimeBase(queues_[i].timeBase.num, queues_[i].timeBase.den);
        queues_[i].capacity = chains_[i]->IsVideo() ? kVideoPackets : kAudioPackets;
    }
    const std::filesystem::path target = mux_->GetCurFile();
    workers_.emplace_back([this, target] {
        pthread_setname_np(pthread_self(), "velmora-avi");
        Write(target);
    });
    for (std::size_t i = 0; i < chains_.size(); ++i)
        workers_.emplace_back([this, i] {
            pthread_setname_np(pthread_self(), chains_[i]->IsVideo() ? "velmora-video" : "velmora-audio");
            Produce(i);
        });
}

void FilterGraph::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    NotifyAll();
    for (auto& chain : chains_) chain->Cancel();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    chains_.clear();
}

void FilterGraph::WaitForCompletion(long milliseconds, long& code) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0L)), [this] { return done_; });
    code = done_ ? code_ : 0;
}

std::string FilterGraph::GetErrorText() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void FilterGraph::GetCurrentPosition(REFTIME& position) const {
    std::lock_guard lock(mutex_);
    position = written_;
}

void FilterGraph::GetDuration(REFTIME& duration) const {
    std::lock_guard lock(mutex_);
    duration = duration_;
}

void FilterGraph::Produce(std::size_t index) {
    Queue& queue = queues_[index];
    try {
        chains_[index]->Run([&](AVPacket* packet, bool filler) {
            av::PacketPtr own = av::MakePacket();
            av_packet_move_ref(own.get(), packet);
            std::unique_lock lock(mutex_);
            roomMade_.wait(lock, [&] { return stopping_ || queue.packets.size() < queue.capacity; });
            if (stopping_) return false;
            queue.packets.push_back(std::move(own));
            queue.fillers.push_back(filler);
            // The writer waits only for a stream with nothing queued.
            if (queue.packets.size() == 1) packetsCame_.notify_one();
            return true;
        });
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    std::lock_guard lock(mutex_);
    queue.finished = true;
    packetsCame_.notify_one();
}

// Every stream's sources have ended before the clip's length, which was
// only an estimate: the output ends here, all its streams about as long.
bool FilterGraph::OnlyFillersLeft() const {
    for (const Queue& q : queues_)
        if (q.fillers.empty() || !q.fillers.front()) return false;
    return true;
}

// The stream whose next packet comes first, -1 when all have ended, or
// -2 while a stream that may still deliver has nothing queued.
int FilterGraph::Earliest() const {
    int best = -1;
    for (std::size_t i = 0; i < queues_.size(); ++i) {
        const Queue& q = queues_[i];
        if (q.packets.empty()) {
            if (!q.finished) return -2;
            continue;
        }
        if (best < 0 || av_compare_ts(q.packets.front()->pts, q.timeBase, queues_[best].packets.front()->pts,
                                      queues_[best].timeBase) < 0)
            best = static_cast<int>(i);
    }
    return best;
}

void FilterGraph::Write(const std::filesystem::path& target) {
    bool complete = false;
    try {
        complete = WriteFile(target);
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    std::lock_guard lock(mutex_);
    code_ = complete ? EC_COMPLETE : !error_.empty() ? EC_ERRORABORT : EC_USERABORT;
    if (code_ == EC_USERABORT) error_ = "The cut was stopped";
    done_ = true;
    ended_.notify_all();
}

// True once the file is complete and in place; false when stopped, the
// temporary file then being removed.
bool FilterGraph::WriteFile(const std::filesystem::path& target) {
    std::vector<const SourceChain*> streams;
    for (auto& chain : chains_) streams.push_back(chain.get());
    AviFile file(target, streams);
    bool wroteAny = false;
    bool endedEarly = false;
    for (;;) {
        av::PacketPtr packet;
        int stream = -1;
        {
            std::unique_lock lock(mutex_);
            packetsCame_.wait(lock, [&] { return stopping_ || Earliest() != -2; });
            if (stopping_) return false;
            stream = Earliest();
            if (stream < 0) break;
            if (OnlyFillersLeft()) {
                endedEarly = true;
                break;
            }
            Queue& queue = queues_[stream];
            packet = std::move(queue.packets.front());
            queue.packets.pop_front();
            queue.fillers.pop_front();
            written_ = std::max(written_, av_q2d(queue.timeBase) * double(packet->pts + packet->duration));
            if (queue.packets.size() + 1 == queue.capacity) roomMade_.notify_all();
        }
        file.Write(stream, packet.get());
        wroteAny = true;
    }
    // An empty AVI is no cut: the target stays as it was.
    if (!wroteAny) throw MediaError("The segment holds no frame and no sound");
    file.Commit();
    std::lock_guard lock(mutex_);
    if (endedEarly) duration_ = written_;
    return true;
}

void FilterGraph::Fail(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = text;
        stopping_ = true;
    }
    NotifyAll();
}

// The graph cannot run at all.
void FilterGraph::Abort(const std::string& text) {
    std::lock_guard lock(mutex_);
    error_ = text;
    code_ = EC_ERRORABORT;
    done_ = true;
    ended_.notify_all();
}

void FilterGraph::NotifyAll() {
    roomMade_.notify_all();
    packetsCame_.notify_all();
}

} // namespace media
