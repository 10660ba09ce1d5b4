/*
 * Runs one render on its own threads: Run takes the output's chains, builds a PacketQueue with one
 * bounded stream per chain, and starts one producer thread per chain plus a writer thread. Each
 * producer moves its chain's packets into the queue; the writer takes them in the order the queue
 * gives, writes them to an OutputFile, records progress in written_, then drains and commits. Both
 * the writer's end and Stop stop the queue, cancel the chains and join the producers, so every
 * thread is finished before chains_ is cleared. The session's state decides the code
 * WaitForCompletion returns.
 */
#include "FilterGraph.h"

#include "OutputFile.h"
#include "av_errors.h"

#include <algorithm>
#include <pthread.h>

namespace media {

void OutputMux::SetConstantRateFactor(int crf) {
    // Both ends are allowed: 0 and kMaxCrf pass, -1 or kMaxCrf + 1 throw.
    if (crf < 0 || crf > kMaxCrf)
        throw MediaError("The H.264 quality must be from 0 to " + std::to_string(kMaxCrf) + ", not " +
                         std::to_string(crf));
    crf_ = crf;
}

void FilterGraph::Run() {
    // Only an idle session starts, so a second Run does nothing.
    if (session_.State() != RenderState::Idle) return;
    if (!mux_) return session_.Abort("No output file was set");
    chains_ = mux_->TakeInputs();
    if (chains_.empty()) return session_.Abort(SourcesText() + " has neither a video nor an audio stream");
    std::vector<PacketQueue::Stream> streams(chains_.size());
    for (std::size_t i = 0; i < chains_.size(); ++i) {
        chains_[i]->GetTimeBase(streams[i].timeBase.num, streams[i].timeBase.den);
        // Video and audio get different queue depths, kVideoPackets and kAudioPackets.
        streams[i].capacity = chains_[i]->IsVideo() ? kVideoPackets : kAudioPackets;
    }
    queue_ = std::make_unique<PacketQueue>(std::move(streams));
    // The session is started before any thread exists, so a failure a thread reports always comes
    // after Start.
    session_.Start();
    for (std::size_t i = 0; i < chains_.size(); ++i)
        producers_.emplace_back([this, i] {
            pthread_setname_np(pthread_self(), chains_[i]->IsVideo() ? "velmora-video" : "velmora-audio");
            Produce(i);
        });
    // The target is captured by value when the writer starts.
    writer_ = std::thread([this, target = mux_->GetCurFile()] {
        pthread_setname_np(pthread_self(), "velmora-mux");
        Write(target);
    });
}

RenderState FilterGraph::Stop() {
    session_.RequestStop();
    if (queue_) queue_->Stop();
    // The commit, if it has begun, does not read the chains.
    for (auto& chain : chains_) chain->Cancel();
    if (writer_.joinable()) writer_.join();
    JoinProducers();  // when the writer never started
    // This comes after every join, because the threads index chains_.
    chains_.clear();
    return session_.State();
}

void FilterGraph::WaitForCompletion(long milliseconds, long& code) {
    switch (session_.WaitForEnd(std::chrono::milliseconds(milliseconds))) {
    case RenderState::Complete: code = EC_COMPLETE; break;
    case RenderState::Failed: code = EC_ERRORABORT; break;
    case RenderState::Stopped: code = EC_USERABORT; break;
    default: code = 0; break;
    }
}

std::string FilterGraph::GetErrorText() const { return session_.ErrorText(); }

void FilterGraph::GetCurrentPosition(REFTIME& position) const { position = written_; }

void FilterGraph::GetDuration(REFTIME& duration) const { duration = duration_; }

void FilterGraph::Produce(std::size_t index) {
    try {
        // Each packet's data is moved into a new owned packet, leaving the chain's packet empty
        // for its next use.
        chains_[index]->Run([&](AVPacket* packet, bool filler) {
            av::PacketPtr own = av::MakePacket();
            av_packet_move_ref(own.get(), packet);
            return queue_->Send(index, std::move(own), filler);
        });
    } catch (const std::exception& error) {
        session_.FailStreaming(error.what());
        // A failing chain stops the whole queue, not just its own stream.
        queue_->Stop();
    }
    // Reached on success and on failure alike, so each stream is marked finished.
    queue_->Finish(index);
}

void FilterGraph::Write(const std::filesystem::path& target) {
    bool placed = false;
    try {
        placed = WriteFile(target);
    } catch (const std::exception& error) {
        session_.Fail(error.what());
    }
    // Chains still filling a clip the output no longer needs stop here.
    queue_->Stop();
    for (auto& chain : chains_) chain->Cancel();
    JoinProducers();
    // By now every producer is joined, so End is reported last.
    session_.End(placed);
}

// True once the file is complete and in place; false when stopped, the
// temporary file then being removed.
bool FilterGraph::WriteFile(const std::filesystem::path& target) {
    std::vector<const SourceChain*> streams;
    for (auto& chain : chains_) streams.push_back(chain.get());
    OutputFile file(target, mux_->Kind(), streams, mux_->Crf());
    bool wroteAny = false;
    bool endedEarly = false;
    for (bool more = true; more;) {
        PacketQueue::Received received = queue_->Receive();
        switch (received.kind) {
        case PacketQueue::Received::Stopped: return false;
        case PacketQueue::Received::Ended: more = false; break;
        // The comma sets both flags: the loop ends, and the file counts as ended early.
        case PacketQueue::Received::OnlyFillers: more = false, endedEarly = true; break;
        case PacketQueue::Received::Packet: {
            AVRational timeBase{1, 1};
            chains_[received.stream]->GetTimeBase(timeBase.num, timeBase.den);
            const AVPacket& packet = *received.packet;
            // Progress is the latest packet end over all streams; with a time base of 1/48000, pts
            // 96000 and duration 1024 give 2.021 s.
            written_ = std::max<REFTIME>(written_, av_q2d(timeBase) * double(packet.pts + packet.duration));
            file.Write(int(received.stream), received.packet.get());
            wroteAny = true;
            break;
        }
        }
    }
    // An empty file is no cut: the target stays as it was. Sources that all
    // ended before giving anything hold less data than their header says.
    if (!wroteAny)
        throw MediaError("The segment of " + SourcesText() + " holds no frame and no sound" +
                         (endedEarly ? ": it starts at " + SecondsText(SegmentStart()) + " s, past the end of the file's data"
                                     : ""));
    file.Drain();
    // False when a stop came in between; the file is then not put in place.
    if (!session_.BeginCommit()) return false;
    file.Commit(mux_->Existing());
    // When sources ended early, the duration becomes what was actually written.
    if (endedEarly) duration_ = written_.load();
    return true;
}

void FilterGraph::JoinProducers() {
    for (auto& producer : producers_) producer.join();
    producers_.clear();
}

REFTIME FilterGraph::SegmentStart() const {
    // The earliest mediaStart over all clips: clips starting at 5 s and 2 s give 2; no clips give
    // 0.
    REFTIME start = clips_.empty() ? 0 : clips_.front().mediaStart;
    for (const ClipRange& clip : clips_) start = std::min(start, clip.mediaStart);
    return start;
}

// The clips' files, each named once.
std::string FilterGraph::SourcesText() const {
    std::vector<std::filesystem::path> files;
    for (const ClipRange& clip : clips_)
        if (std::find(files.begin(), files.end(), clip.file) == files.end()) files.push_back(clip.file);
    if (files.empty()) return "The timeline";
    std::string text;
    // Files a, b, a give "a and b".
    for (const auto& file : files) text += (text.empty() ? "" : " and ") + file.string();
    return text;
}

} // namespace media
