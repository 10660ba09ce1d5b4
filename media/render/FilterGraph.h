#pragma once
// The streaming graph behind a render: the groups' chains on worker threads
// of their own, and a writer that takes their packets in time order from a
// PacketQueue into the output file, encoding them for the compressed kinds,
// and puts it in place. How the render stands
// and how it ended is its RenderSession's. Internal to the media layer.

#include "FilterGraphInterfaces.h"
#include "PacketQueue.h"
#include "RenderSession.h"
#include "SourceChain.h"

#include <atomic>
#include <thread>
#include <vector>

namespace media {

// A group's output: its decoding chain, made for the group's kind of file,
// until a multiplexer takes it.
class Pin final : public IPin {
public:
    Pin(std::unique_ptr<SourceChain> source, Container kind) : chain(std::move(source)), container(kind) {}
    std::unique_ptr<SourceChain> chain;
    Container container;
};

// The output file's multiplexer: which kind of file, where, and the chains
// connected to it, each made for that kind.
class OutputMux final : public IBaseFilter, public IFileSinkFilter, public IVideoQuality {
public:
    OutputMux(std::filesystem::path file, Container container) : file_(std::move(file)), container_(container) {}
    std::filesystem::path GetCurFile() const override { return file_; }
    void SetExistingTarget(ExistingTarget existing) override { existing_ = existing; }
    Container Kind() const { return container_; }
    ExistingTarget Existing() const { return existing_; }
    void SetConstantRateFactor(int crf) override;

    void Connect(Pin& pin);
    std::vector<std::unique_ptr<SourceChain>> TakeInputs() { return std::move(inputs_); }
    // What the writer is told of `chain`'s stream: as it comes, with the
    // encoder this kind has for it, tuned by the mux's settings.
    StreamDescription Describe(const SourceChain& chain) const;

private:
    std::filesystem::path file_;
    Container container_;
    int crf_ = kDefaultCrf;
    ExistingTarget existing_ = ExistingTarget::Replace;
    std::vector<std::unique_ptr<SourceChain>> inputs_;
};

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaSeeking,
                          public ISmartRenderResult {
public:
    // `clips` are the groups' clips, for the messages that name the source;
    // `smart` how a smart render engine's chains took the pictures.
    FilterGraph(REFTIME duration, std::vector<ClipRange> clips, SmartRenderOutcome smart = {})
        : clips_(std::move(clips)), smartOutcome_(std::move(smart)), duration_(duration) {}
    ~FilterGraph() override { Stop(); }

    void SetMux(std::shared_ptr<OutputMux> mux) { mux_ = std::move(mux); }

    void Run() override;
    RenderState Stop() override;
    void WaitForCompletion(long milliseconds, long& code) override;
    std::string GetErrorText() const override;
    void GetCurrentPosition(REFTIME& position) const override;
    void GetDuration(REFTIME& duration) const override;
    SmartRenderOutcome GetSmartOutcome() const override { return smartOutcome_; }

private:
    void Produce(std::size_t index);
    void Write(const std::filesystem::path& target);
    bool WriteFile(const std::filesystem::path& target);
    REFTIME ShortenedLength(const std::vector<std::int64_t>& ends, const std::vector<AVRational>& timeBases) const;
    void CheckEveryStreamHolds(const std::vector<std::int64_t>& ends, bool endedEarly) const;
    void JoinProducers();
    std::string SourcesText() const;
    REFTIME SegmentStart() const;  // the earliest clip's start in its file

    // Set before the threads start, then only read.
    std::vector<ClipRange> clips_;
    std::shared_ptr<OutputMux> mux_;
    std::vector<std::unique_ptr<SourceChain>> chains_;
    std::vector<StreamDescription> streams_;  // of chains_, in order
    std::unique_ptr<PacketQueue> queue_;
    SmartRenderOutcome smartOutcome_;

    // Started by Run on the caller's thread. The chains' threads are joined
    // by the writer's thread before it ends the session, the writer's by
    // Stop on the caller's thread.
    std::vector<std::thread> producers_;  // "velmora-video", "velmora-audio": a chain each, into queue_
    std::thread writer_;                  // "velmora-mux": queue_ into the output file, then the commit

    RenderSession session_;  // every thread's report of how the render goes
    // Written by the writer's thread, read by any.
    std::atomic<REFTIME> written_{0};
    std::atomic<REFTIME> duration_;
};

} // namespace media
