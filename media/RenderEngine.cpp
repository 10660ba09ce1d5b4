/*
 * Renders a timeline of groups into one uncompressed AVI file. RenderEngine opens one decoding
 * chain per group and wraps each in a Pin. CaptureGraphBuilder makes the AviMux, gives it to the
 * FilterGraph, and moves each pin's chain into the mux in RenderStream. FilterGraph::Run then
 * takes the chains from the mux, starts one producer thread per chain and one writer thread, and
 * the writer merges the bounded per-stream queues into the file by timestamp. The calls must come
 * in order: ConnectFrontEnd, SetFiltergraph with that graph, SetOutputFileName, RenderStream for
 * each pin, then Run and WaitForCompletion.
 */
#include "RenderEngine.h"

#include "AviFile.h"
#include "SourceChain.h"
#include "av_common.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace media {

namespace {

// A group's output: its decoding chain until a multiplexer takes it.
class Pin final : public IPin {
public:
    explicit Pin(std::unique_ptr<SourceChain> chain) : chain(std::move(chain)) {}
    // Emptied when Connect moves it into a multiplexer, so connecting the same pin a second time
    // throws.
    std::unique_ptr<SourceChain> chain;
};

class AviMux final : public IBaseFilter, public IFileSinkFilter {
public:
    explicit AviMux(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path GetCurFile() const override { return file_; }

    void Connect(Pin& pin) {
        if (!pin.chain) throw MediaError("The group's output is connected already");
        inputs_.push_back(std::move(pin.chain));
    }
    // Moves the chains out for the graph to own. Run calls it before any worker starts.
    std::vector<std::unique_ptr<SourceChain>> TakeInputs() { return std::move(inputs_); }

private:
    std::filesystem::path file_;
    std::vector<std::unique_ptr<SourceChain>> inputs_;
};

// Runs the chains on one thread each and writes their packets in time order
// from short queues on a writer thread, so that memory stays the same
// whatever the length of the cut.
class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaEvent, public IMediaSeeking {
public:
    explicit FilterGraph(REFTIME duration) : duration_(duration) {}
    ~FilterGraph() override { Stop(); }

    void SetMux(std::shared_ptr<AviMux> mux) { mux_ = std::move(mux); }

    // Starts at most once: a finished graph (done_) or one with workers already returns at once. A
    // failure before any thread exists goes through Abort, which marks the graph done.
    void Run() override {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
        }
        if (!workers_.empty()) return;
        if (!mux_) return Abort("No output file was set");
        chains_ = mux_->TakeInputs();
        if (chains_.empty()) return Abort("The source has neither a video nor an audio stream");
        // One queue per chain, at the same index. The vector is sized before any thread starts, so
        // no worker sees it reallocate.
        queues_ = std::vector<Queue>(chains_.size());
        for (std::size_t i = 0; i < chains_.size(); ++i) {
            // Each queue keeps its chain's time base, so the writer can compare packet times
            // across streams.
            chains_[i]->GetTimeBase(queues_[i].timeBase.num, queues_[i].timeBase.den);
            queues_[i].capacity = chains_[i]->IsVideo() ? kVideoPackets : kAudioPackets;
        }
        const std::filesystem::path target = mux_->GetCurFile();
        // The writer waits on packetsCame_ until every unfinished stream has a packet queued, so
        // it may start before the producers.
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

    // Sets stopping_ under the lock and wakes every waiter. It then cancels each chain, so
    // producers busy decoding return, and only after that joins the threads. The destructor runs
    // it too.
    void Stop() override {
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

    // Waits up to `milliseconds` for done_; a negative wait counts as zero. code stays 0 while the
    // graph still runs; otherwise it is EC_COMPLETE, EC_ERRORABORT or EC_USERABORT.
    void WaitForCompletion(long milliseconds, long& code) override {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0L)), [this] { return done_; });
        code = done_ ? code_ : 0;
    }

    std::string GetErrorText() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void GetCurrentPosition(REFTIME& position) const override {
        std::lock_guard lock(mutex_);
        position = written_;
    }

    void GetDuration(REFTIME& duration) const override { duration = duration_; }

private:
    // A raw picture is large: two in flight keep the decoder busy. Sound
    // packets are small and short: enough for some seconds.
    static constexpr std::size_t kVideoPackets = 2;
    static constexpr std::size_t kAudioPackets = 256;

    // One stream's packets waiting for the writer, at most capacity of them. finished is set once
    // the producer's chain has returned, whether at its end, on a stop or on an error.
    struct Queue {
        std::deque<av::PacketPtr> packets;
        AVRational timeBase{1, 1};
        std::size_t capacity = 1;
        bool finished = false;
    };

    // The packet's contents are moved into an owned packet before the lock is taken. The callback
    // blocks while the queue is full and returns false once stopping_ is set. However the chain
    // ends, the queue is marked finished and the writer woken, so Earliest stops waiting for this
    // stream.
    void Produce(std::size_t index) {
        Queue& queue = queues_[index];
        try {
            chains_[index]->Run([&](AVPacket* packet) {
                av::PacketPtr own = av::MakePacket();
                av_packet_move_ref(own.get(), packet);
                std::unique_lock lock(mutex_);
                roomMade_.wait(lock, [&] { return stopping_ || queue.packets.size() < queue.capacity; });
                if (stopping_) return false;
                queue.packets.push_back(std::move(own));
                // The writer waits only for a stream with nothing queued.
                if (queue.packets.size() == 1) packetsCame_.notify_one();
                return true;
            });
        } catch (const std::exception& error) {
            // Records the text and stops every other thread through Fail.
            Fail(error.what());
        }
        std::lock_guard lock(mutex_);
        queue.finished = true;
        packetsCame_.notify_one();
    }

    // The stream whose next packet comes first, -1 when all have ended, or
    // -2 while a stream that may still deliver has nothing queued.
    int Earliest() const {
        int best = -1;
        for (std::size_t i = 0; i < queues_.size(); ++i) {
            const Queue& q = queues_[i];
            if (q.packets.empty()) {
                // Until every live stream has a packet, the writer cannot know which packet comes
                // first, so it must wait.
                if (!q.finished) return -2;
                continue;
            }
            // Ties keep the lower index, since only a strictly earlier time replaces best.
            // Example: video pts 40 at 1/1000 (0.040 s) comes before audio pts 2000 at 1/48000
            // (about 0.0417 s).
            if (best < 0 || av_compare_ts(q.packets.front()->pts, q.timeBase, queues_[best].packets.front()->pts,
                                          queues_[best].timeBase) < 0)
                best = static_cast<int>(i);
        }
        return best;
    }

    // code_ is EC_COMPLETE when WriteFile finished, EC_ERRORABORT when some thread recorded an
    // error, else EC_USERABORT. done_ is set last under the lock, and ended_ then releases
    // WaitForCompletion.
    void Write(const std::filesystem::path& target) {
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
    bool WriteFile(const std::filesystem::path& target) {
        // The streams are listed in queue order, so the index Earliest returns is the one passed
        // to file.Write.
        std::vector<const SourceChain*> streams;
        for (auto& chain : chains_) streams.push_back(chain.get());
        AviFile file(target, streams);
        for (;;) {
            av::PacketPtr packet;
            int stream = -1;
            {
                std::unique_lock lock(mutex_);
                // Waits until a stream can be chosen: either every unfinished stream has a packet,
                // or all streams have ended.
                packetsCame_.wait(lock, [&] { return stopping_ || Earliest() != -2; });
                if (stopping_) return false;
                stream = Earliest();
                // -1 means every queue is empty and finished, so the file is complete.
                if (stream < 0) break;
                Queue& queue = queues_[stream];
                packet = std::move(queue.packets.front());
                queue.packets.pop_front();
                // The end of the latest packet taken, in seconds. Example: pts 50 with duration 1
                // at 1/25 gives 2.04 s. The max keeps the position from going back while streams
                // interleave.
                written_ = std::max(written_, av_q2d(queue.timeBase) * double(packet->pts + packet->duration));
                // Wakes producers only when this pop took a full queue down by one, since a
                // producer waits only on a full queue.
                if (queue.packets.size() + 1 == queue.capacity) roomMade_.notify_all();
            }
            // Written outside the lock, so producers keep filling their queues meanwhile.
            file.Write(stream, packet.get());
        }
        // Reached only when all streams have ended; a stop returns earlier, without Commit.
        file.Commit();
        return true;
    }

    // Keeps only the first error's text and sets stopping_, so every thread winds down. Stop still
    // has to join them.
    void Fail(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            if (error_.empty()) error_ = text;
            stopping_ = true;
        }
        NotifyAll();
    }

    // The graph cannot run at all.
    void Abort(const std::string& text) {
        std::lock_guard lock(mutex_);
        error_ = text;
        code_ = EC_ERRORABORT;
        done_ = true;
        ended_.notify_all();
    }

    void NotifyAll() {
        roomMade_.notify_all();
        packetsCame_.notify_all();
    }

    std::shared_ptr<AviMux> mux_;
    std::vector<std::unique_ptr<SourceChain>> chains_;  // set before the workers start
    std::vector<std::thread> workers_;

    mutable std::mutex mutex_;
    std::condition_variable roomMade_;     // a full queue has room again
    std::condition_variable packetsCame_;  // an empty queue has a packet or has finished
    std::condition_variable ended_;        // done_ is set
    std::vector<Queue> queues_;  // contents protected by mutex_
    bool stopping_ = false;      // protected by mutex_
    bool done_ = false;          // protected by mutex_
    REFTIME written_ = 0;        // protected by mutex_
    // The longest clip, as ConnectFrontEnd measured it; it never changes.
    const REFTIME duration_;
    long code_ = 0;              // protected by mutex_
    std::string error_;          // protected by mutex_
};

class RenderEngine final : public IRenderEngine {
public:
    void SetTimelineObject(const std::shared_ptr<IAMTimeline>& timeline) override { timeline_ = timeline; }

    // Makes one pin per group in group order, so GetGroupOutputPin(i) belongs to group i. A group
    // without a track or a clip gets a null pin. Each call replaces the graph with a new one.
    void ConnectFrontEnd() override {
        if (!timeline_) throw MediaError("There is no timeline to render");
        pins_.clear();
        REFTIME duration = 0;
        for (long i = 0; i < timeline_->GetGroupCount(); ++i)
            pins_.push_back(MakePin(timeline_->GetGroup(i), duration));
        graph_ = std::make_shared<FilterGraph>(duration);
    }

    std::shared_ptr<IGraphBuilder> GetFilterGraph() const override { return graph_; }

    std::shared_ptr<IPin> GetGroupOutputPin(long group) const override {
        // A group number out of range gives null.
        return group >= 0 && group < long(pins_.size()) ? pins_[group] : nullptr;
    }

private:
    // A group plays the one clip of its one track, from the clip's media
    // start for the clip's length on the timeline; `duration` grows to the
    // longest clip.
    static std::shared_ptr<Pin> MakePin(const std::shared_ptr<IAMTimelineObj>& node, REFTIME& duration) {
        const auto group = std::dynamic_pointer_cast<IAMTimelineGroup>(node);
        const auto composition = std::dynamic_pointer_cast<IAMTimelineComp>(node);
        // The group and the composition are the same node, reached through two interfaces.
        if (!group || !composition) throw MediaError("A timeline group is not a group");
        const auto tracks = composition->Tracks();
        if (tracks.empty()) return nullptr;
        const auto track = std::dynamic_pointer_cast<IAMTimelineTrack>(tracks.front());
        const auto sources = track->Sources();
        if (tracks.size() > 1 || sources.size() > 1)
            throw MediaError("A group can render only one track with one clip");
        if (sources.empty()) return nullptr;
        const auto source = std::dynamic_pointer_cast<IAMTimelineSrc>(sources.front());
        ClipRange clip;
        clip.file = source->GetMediaName();
        REFTIME mediaStop = 0;
        // Only the media start is used; the media stop is read and dropped, and the length comes
        // from the timeline.
        source->GetMediaTimes2(clip.mediaStart, mediaStop);
        REFTIME start = 0;
        REFTIME stop = 0;
        sources.front()->GetStartStop2(start, stop);
        // The clip's span on the timeline: start 2 s and stop 7 s give 5 s.
        clip.length = stop - start;
        duration = std::max(duration, clip.length);
        auto chain = SourceChain::Open(group->GetMediaType().majortype, clip, group->GetRecompFormat());
        return chain ? std::make_shared<Pin>(std::move(chain)) : nullptr;
    }

    std::shared_ptr<IAMTimeline> timeline_;
    std::shared_ptr<FilterGraph> graph_;
    std::vector<std::shared_ptr<Pin>> pins_;
};

class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
public:
    void SetFiltergraph(const std::shared_ptr<IGraphBuilder>& graph) override {
        // Null when the graph was not made by a RenderEngine; SetOutputFileName then throws.
        graph_ = std::dynamic_pointer_cast<FilterGraph>(graph);
    }

    void SetOutputFileName(const GUID* type, const std::filesystem::path& file, std::shared_ptr<IBaseFilter>& mux,
                           std::shared_ptr<IFileSinkFilter>& sink) override {
        if (!type || *type != MEDIASUBTYPE_Avi) throw MediaError("Only AVI output files can be written");
        if (!graph_) throw MediaError("There is no filter graph to write " + file.string() + " from");
        // One mux serves as both the filter and the file sink, and it replaces any mux set on the
        // graph before.
        auto avi = std::make_shared<AviMux>(file);
        graph_->SetMux(avi);
        mux = avi;
        sink = avi;
    }

    void RenderStream(const GUID* category, const GUID* type, const std::shared_ptr<IPin>& source,
                      const std::shared_ptr<IBaseFilter>& compressor,
                      const std::shared_ptr<IBaseFilter>& renderer) override {
        // Only the plain form is accepted: no category, no media type and no compressor.
        if (category || type || compressor) throw MediaError("Streams are written uncompressed");
        const auto pin = std::dynamic_pointer_cast<Pin>(source);
        const auto avi = std::dynamic_pointer_cast<AviMux>(renderer);
        if (!pin || !avi) throw MediaError("Only a group's output can be connected to an AVI multiplexer");
        // Moves the pin's chain into the mux, leaving the pin empty.
        avi->Connect(*pin);
    }

private:
    std::shared_ptr<FilterGraph> graph_;
};

} // namespace

std::shared_ptr<IRenderEngine> CreateRenderEngine() { return std::make_shared<RenderEngine>(); }
std::shared_ptr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder() { return std::make_shared<CaptureGraphBuilder>(); }

} // namespace media
