#pragma once
// The streaming graph behind a render: the groups' chains on worker threads
// of their own, and a writer that takes their packets in time order from
// short queues into the AVI file, so that memory stays the same whatever
// the length of the cut. Internal to the media layer.

#include "RenderEngine.h"
#include "SourceChain.h"
#include "av_common.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

// A group's output: its decoding chain until a multiplexer takes it.
class Pin final : public IPin {
public:
    explicit Pin(std::unique_ptr<SourceChain> chain) : chain(std::move(chain)) {}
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
    std::vector<std::unique_ptr<SourceChain>> TakeInputs() { return std::move(inputs_); }

private:
    std::filesystem::path file_;
    std::vector<std::unique_ptr<SourceChain>> inputs_;
};

class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaEvent, public IMediaSeeking {
public:
    explicit FilterGraph(REFTIME duration) : duration_(duration) {}
    ~FilterGraph() override { Stop(); }

    void SetMux(std::shared_ptr<AviMux> mux) { mux_ = std::move(mux); }

    void Run() override;
    void Stop() override;
    void WaitForCompletion(long milliseconds, long& code) override;
    std::string GetErrorText() const override;
    void GetCurrentPosition(REFTIME& position) const override;
    void GetDuration(REFTIME& duration) const override;

private:
    // A raw picture is large: two in flight keep the decoder busy. Sound
    // packets are small and short: enough for some seconds.
    static constexpr std::size_t kVideoPackets = 2;
    static constexpr std::size_t kAudioPackets = 256;

    struct Queue {
        std::deque<av::PacketPtr> packets;
        std::deque<bool> fillers;  // for each of `packets`: it only fills the clip
        AVRational timeBase{1, 1};
        std::size_t capacity = 1;
        bool finished = false;
    };

    void Produce(std::size_t index);
    int Earliest() const;
    bool OnlyFillersLeft() const;
    void Write(const std::filesystem::path& target);
    bool WriteFile(const std::filesystem::path& target);
    void Fail(const std::string& text);
    void Abort(const std::string& text);
    void NotifyAll();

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
    REFTIME duration_;           // protected by mutex_
    long code_ = 0;              // protected by mutex_
    std::string error_;          // protected by mutex_
};

} // namespace media
