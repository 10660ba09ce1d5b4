/*
 * Turns a timeline into a render: RenderEngine makes one Pin per timeline group, each wrapping a
 * SourceChain that plays the group's single clip, and a FilterGraph that knows the longest clip's
 * length and every clip. CaptureGraphBuilder then attaches an OutputMux for the target file to
 * that graph and connects each pin to it. The calls must come in order: SetTimelineObject before
 * ConnectFrontEnd, SetFiltergraph before SetOutputFileName, and the mux must exist before
 * RenderStream can connect a pin to it. Two factories differ only in whether groups' smart
 * recompression settings are read.
 */
#include "RenderEngine.h"

#include "FilterGraph.h"
#include "OpenInputCache.h"
#include "SourceChain.h"
#include "TargetFile.h"

#include <optional>
#include <vector>

namespace media {

namespace {

constexpr const char* kKindsWritten = "Only AVI, Matroska, MP4, WAV, FLAC, M4A and MP3 output files can be written";

// The kind of file a group is rendered for.
Container KindOf(const AM_MEDIA_TYPE& type) {
    // A group whose media type names no subtype is written as AVI; any other subtype must map to a
    // known container or the render is refused.
    if (type.subtype == GUID_NULL) return Container::Avi;
    const std::optional<Container> container = ContainerOf(type.subtype);
    if (!container) throw MediaError(kKindsWritten);
    return *container;
}

class RenderEngine final : public IRenderEngine {
public:
    // A smart engine reads each group's SetSmartRecompressFormat.
    explicit RenderEngine(bool smart) : smart_(smart) {}

    void SetTimelineObject(const std::shared_ptr<IAMTimeline>& timeline) override { timeline_ = timeline; }

    // Each call rebuilds the pins and replaces the graph, so the graph a caller fetched earlier is
    // no longer the engine's.
    void ConnectFrontEnd() override {
        if (!timeline_) throw MediaError("There is no timeline to render");
        pins_.clear();
        REFTIME duration = 0;
        std::vector<ClipRange> clips;
        SmartRenderOutcome outcome;
        // A group with no track or no clip still pushes a null pin, so a pin's index in pins_
        // stays its group's index.
        for (long i = 0; i < timeline_->GetGroupCount(); ++i)
            pins_.push_back(MakePin(timeline_->GetGroup(i), duration, clips, outcome));
        graph_ = std::make_shared<FilterGraph>(duration, std::move(clips), std::move(outcome));
    }

    std::shared_ptr<IGraphBuilder> GetFilterGraph() const override { return graph_; }

    std::shared_ptr<IPin> GetGroupOutputPin(long group) const override {
        // An index out of range, like a group that made no pin, gives a null pin.
        return group >= 0 && group < long(pins_.size()) ? pins_[static_cast<std::size_t>(group)] : nullptr;
    }

private:
    // A group plays the one clip of its one track, from the clip's media
    // start for the clip's length on the timeline; `duration` grows to the
    // longest clip, and the clip joins `clips`. A video group's smart
    // render says in `outcome` how it went.
    std::shared_ptr<Pin> MakePin(const std::shared_ptr<IAMTimelineObj>& node, REFTIME& duration,
                                 std::vector<ClipRange>& clips, SmartRenderOutcome& outcome) {
        const auto group = std::dynamic_pointer_cast<IAMTimelineGroup>(node);
        const auto composition = std::dynamic_pointer_cast<IAMTimelineComp>(node);
        if (!group || !composition) throw MediaError("A timeline group is not a group");
        const auto tracks = composition->Tracks();
        // A group without a track is skipped before its clip is counted, so it adds nothing to the
        // duration or the clips.
        if (tracks.empty()) return nullptr;
        const auto track = std::dynamic_pointer_cast<IAMTimelineTrack>(tracks.front());
        const auto sources = track->Sources();
        // Extra tracks or clips are refused even though an empty group is only skipped: one track
        // holding two clips throws.
        if (tracks.size() > 1 || sources.size() > 1)
            throw MediaError("A group can render only one track with one clip");
        if (sources.empty()) return nullptr;
        const auto source = std::dynamic_pointer_cast<IAMTimelineSrc>(sources.front());
        ClipRange clip;
        clip.file = source->GetMediaName();
        REFTIME mediaStop = 0;
        source->GetMediaTimes2(clip.mediaStart, mediaStop);
        REFTIME start = 0;
        REFTIME stop = 0;
        sources.front()->GetStartStop2(start, stop);
        clip.length = stop - start;
        // Written as a negation so that a NaN time fails too; a clip from 10 s lasting 5 s passes
        // only if 15 s is within kMaxSeconds.
        if (!(clip.mediaStart >= 0 && clip.length >= 0 && clip.mediaStart + clip.length <= kMaxSeconds))
            throw MediaError("The segment of " + clip.file.string() + " from " + SecondsText(clip.mediaStart) +
                             " s for " + SecondsText(clip.length) + " s is out of range");
        // With clips of 5 s and 8 s the graph's duration is 8 s.
        duration = std::max(duration, clip.length);
        clips.push_back(clip);
        const AM_MEDIA_TYPE type = group->GetMediaType();
        const Container container = KindOf(type);
        const SmartRecompress smart = smart_ ? group->GetSmartRecompressFormat() : SmartRecompress::Off;
        // The clip is already recorded in clips and duration by now, even if Open returns no chain
        // and the group gets a null pin.
        auto chain = SourceChain::Open(type.majortype, clip, group->GetRecompFormat(), container,
                                       OpenInputCache::Process().TakeOrOpen(clip.file), smart, outcome);
        return chain ? std::make_shared<Pin>(std::move(chain), container) : nullptr;
    }

    bool smart_;
    std::shared_ptr<IAMTimeline> timeline_;
    std::shared_ptr<FilterGraph> graph_;
    std::vector<std::shared_ptr<Pin>> pins_;
};

class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
public:
    void SetFiltergraph(const std::shared_ptr<IGraphBuilder>& graph) override {
        // A graph of another type casts to null, and SetOutputFileName then refuses to write.
        graph_ = std::dynamic_pointer_cast<FilterGraph>(graph);
    }

    void SetOutputFileName(const GUID* type, const std::filesystem::path& file, std::shared_ptr<IBaseFilter>& mux,
                           std::shared_ptr<IFileSinkFilter>& sink) override {
        // A null type is refused with the same message as an unknown one.
        const std::optional<Container> container = type ? ContainerOf(*type) : std::nullopt;
        if (!container) throw MediaError(kKindsWritten);
        if (!graph_) throw MediaError("There is no filter graph to write " + file.string() + " from");
        OutputTarget(file);  // a target that cannot take the file is refused before anything is rendered
        auto output = std::make_shared<OutputMux>(file, *container);
        // The graph and both out parameters share one OutputMux, so settings made through the sink
        // apply to what the graph writes.
        graph_->SetMux(output);
        mux = output;
        sink = output;
    }

    void RenderStream(const GUID* category, const GUID* type, const std::shared_ptr<IPin>& source,
                      const std::shared_ptr<IBaseFilter>& compressor,
                      const std::shared_ptr<IBaseFilter>& renderer) override {
        if (category || type || compressor)
            throw MediaError("Streams are written as the output file's kind asks: no category, type or compressor");
        const auto pin = std::dynamic_pointer_cast<Pin>(source);
        const auto output = std::dynamic_pointer_cast<OutputMux>(renderer);
        if (!pin || !output) throw MediaError("Only a group's output can be connected to a multiplexer");
        // Connect moves the chain out of the pin, so connecting the same pin twice throws.
        output->Connect(*pin);
    }

private:
    std::shared_ptr<FilterGraph> graph_;
};

} // namespace

std::shared_ptr<IRenderEngine> CreateRenderEngine() { return std::make_shared<RenderEngine>(false); }
std::shared_ptr<IRenderEngine> CreateSmartRenderEngine() { return std::make_shared<RenderEngine>(true); }
std::shared_ptr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder() { return std::make_shared<CaptureGraphBuilder>(); }

} // namespace media
