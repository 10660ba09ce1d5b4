#include "FilterGraph.h"

#include "OutputEncoders.h"
#include "OutputFile.h"
#include "av_errors.h"

#include <algorithm>
#include <optional>
#include <pthread.h>

namespace media {

void OutputMux::SetConstantRateFactor(int crf) {
    if (crf < 0 || crf > kMaxCrf)
        throw MediaError("The H.264 quality must be from 0 to " + std::to_string(kMaxCrf) + ", not " +
                         std::to_string(crf));
    crf_ = crf;
}

void OutputMux::Connect(Pin& pin) {
    if (!pin.chain) throw MediaError("The group's output is connected already");
    if (pin.container != container_)
        throw MediaError("The group's output was made for another kind of file than " + file_.string());
    inputs_.push_back(std::move(pin.chain));
}

StreamDescription OutputMux::Describe(const SourceChain& chain) const {
    StreamDescription stream = chain.Describe();
    stream.encoder = EncoderFor(container_, stream.parameters.get(), crf_);
    return stream;
}

void FilterGraph::Run() {
    if (session_.State() != RenderState::Idle) return;
    if (!mux_) return session_.Abort("No output file was set");
    chains_ = mux_->TakeInputs();
    if (chains_.empty()) return session_.Abort(SourcesText() + " has neither a video nor an audio stream");
    // Told to the writer and the queue here, while no thread runs a chain.
    std::vector<PacketQueue::Stream> queued;
    try {
        for (const auto& chain : chains_) {
            streams_.push_back(mux_->Describe(*chain));
            queued.push_back(PacketQueue::StreamFor(streams_.back()));
        }
    } catch (const std::exception& error) {
        return session_.Abort(error.what());
    }
    queue_ = std::make_unique<PacketQueue>(std::move(queued));
    session_.Start();
    for (std::size_t i = 0; i < chains_.size(); ++i)
        producers_.emplace_back([this, i] {
            pthread_setname_np(pthread_self(), streams_[i].IsVideo()      ? "velmora-video"
                                               : streams_[i].IsSubtitle() ? "velmora-subs"
                                                                          : "velmora-audio");
            Produce(i);
        });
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
        chains_[index]->Run([&](AVPacket* packet, bool filler) {
            av::PacketPtr own = av::MakePacket();
            av_packet_move_ref(own.get(), packet);
            return queue_->Send(index, std::move(own), filler);
        });
    } catch (const std::exception& error) {
        session_.FailStreaming(error.what());
        queue_->Stop();
    }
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
    session_.End(placed);
}

// True once the file is complete and in place; false when stopped, the
// temporary file then being removed.
bool FilterGraph::WriteFile(const std::filesystem::path& target) {
    OutputFile file(target, mux_->Kind(), streams_);
    std::vector<AVRational> timeBases;
    for (const StreamDescription& stream : streams_) timeBases.push_back(stream.timeBase);
    std::vector<std::int64_t> ends(chains_.size(), 0);  // of each stream's packets so far, in its ticks
    // Once every source has ended before its clip: the output's length, and
    // each stream's end there, to which its fillers make it up.
    std::optional<REFTIME> shortened;
    std::vector<std::int64_t> fillTo;
    std::vector<bool> filled(chains_.size(), false);
    const auto allFilled = [&] { return std::find(filled.begin(), filled.end(), false) == filled.end(); };
    for (bool more = true; more;) {
        PacketQueue::Received received =
            queue_->Receive(shortened ? PacketQueue::Fillers::Take : PacketQueue::Fillers::Report);
        switch (received.kind) {
        case PacketQueue::Received::Stopped: return false;
        case PacketQueue::Received::Ended: more = false; break;
        case PacketQueue::Received::OnlyFillers:
            shortened = ShortenedLength(ends, timeBases);
            for (const AVRational& timeBase : timeBases) fillTo.push_back(CountIn(*shortened, av_inv_q(timeBase)));
            for (std::size_t i = 0; i < ends.size(); ++i) filled[i] = ends[i] >= fillTo[i];
            more = !allFilled();
            break;
        case PacketQueue::Received::Packet: {
            const std::size_t stream = received.stream;
            AVPacket& packet = *received.packet;
            if (shortened) {
                if (packet.pts >= fillTo[stream]) {
                    filled[stream] = true;
                    more = !allFilled();
                    break;
                }
                // Fillers are raw pictures of one frame, or PCM in proportion to its samples.
                if (packet.pts + packet.duration > fillTo[stream]) {
                    const std::int64_t keep = fillTo[stream] - packet.pts;
                    packet.size = static_cast<int>(packet.size / packet.duration * keep);
                    packet.duration = keep;
                }
            }
            ends[stream] = std::max(ends[stream], packet.pts + packet.duration);
            written_ = std::max<REFTIME>(written_, av_q2d(timeBases[stream]) * double(ends[stream]));
            file.Write(int(stream), received.packet.get());
            break;
        }
        }
    }
    CheckEveryStreamHolds(ends, shortened.has_value());
    file.Drain();
    if (!session_.BeginCommit()) return false;
    file.Commit(mux_->Existing());
    if (shortened) duration_ = *shortened;
    return true;
}

// Where the output of sources that all ended early ends: where the last of
// its streams does, up to the next millisecond, so that the length the user
// is told holds for every stream to the frame and the sample.
REFTIME FilterGraph::ShortenedLength(const std::vector<std::int64_t>& ends,
                                     const std::vector<AVRational>& timeBases) const {
    std::int64_t milliseconds = 0;
    for (std::size_t i = 0; i < ends.size(); ++i)
        milliseconds = std::max(milliseconds, av_rescale_q_rnd(ends[i], timeBases[i], {1, 1000}, AV_ROUND_UP));
    return std::min(duration_.load(), double(milliseconds) / 1000);
}

// An output with an empty stream is no cut, the target stays as it was:
// other programs refuse a file whose picture track holds no frame.
void FilterGraph::CheckEveryStreamHolds(const std::vector<std::int64_t>& ends, bool endedEarly) const {
    const std::string segment = "The segment of " + SourcesText();
    const bool empty = std::all_of(ends.begin(), ends.end(), [](std::int64_t end) { return end == 0; });
    if (empty && endedEarly)
        throw MediaError(segment + " holds no frame and no sound: it starts at " + SecondsText(SegmentStart()) +
                         " s, past the end of the file's data");
    for (std::size_t i = 0; i < ends.size(); ++i)
        if (ends[i] == 0 && streams_[i].IsVideo()) {
            const AVRational frame = streams_[i].timeBase;
            throw MediaError(segment + " from " + SecondsText(SegmentStart()) + " s holds no whole frame: " +
                             (endedEarly ? "the file's data ends less than half a frame after it starts"
                                         : "it is shorter than half a frame") +
                             " (a frame lasts " + SecondsText(av_q2d(frame)) + " s)");
        }
    if (empty) throw MediaError(segment + " holds no frame and no sound");
}

void FilterGraph::JoinProducers() {
    for (auto& producer : producers_) producer.join();
    producers_.clear();
}

REFTIME FilterGraph::SegmentStart() const {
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
    for (const auto& file : files) text += (text.empty() ? "" : " and ") + file.string();
    return text;
}

} // namespace media
