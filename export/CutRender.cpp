/*
 * Renders a cut timeline to a file. BuildGraph sets each timeline group's output subtype, makes a
 * plain or smart render engine, connects each group's output pin to the multiplexer through a
 * capture graph builder, and records which tracks went in or were left out. RenderCut then starts
 * the graph through RunningGraph and waits in 100 ms steps while it drives the progress bar and
 * the message pump. The state the graph stopped in decides the result. RenderReferences holds
 * every interface obtained on the way and releases them in a fixed order, whichever path ends the
 * render.
 */
#include "CutRender.h"

#include "CutMedia.h"
#include "RenderEngine.h"

#include <algorithm>
#include <optional>
#include <string>

namespace cut {

namespace {

// Every reference of the render, released in this order whatever ends it.
struct RenderReferences {
    // Copies are deleted so only one object ever holds and releases these references.
    explicit RenderReferences(CutTimeline& timeline) : cut(timeline) {}
    RenderReferences(const RenderReferences&) = delete;
    RenderReferences& operator=(const RenderReferences&) = delete;

    CutTimeline& cut;
    std::shared_ptr<media::IRenderEngine> engine;
    std::shared_ptr<media::IGraphBuilder> graph;
    std::shared_ptr<media::ICaptureGraphBuilder2> builder;
    std::shared_ptr<media::IBaseFilter> mux;
    std::shared_ptr<media::IFileSinkFilter> sink;
    std::shared_ptr<media::IMediaControl> control;
    std::shared_ptr<media::IMediaEvent> events;
    std::shared_ptr<media::IMediaSeeking> seeking;
    std::shared_ptr<media::ISmartRenderResult> smart;  // a smart cut's only

    // Runs on return and on any throw from BuildGraph or the wait loop; the cut's timeline goes
    // first and the graph last.
    ~RenderReferences() {
        cut.Release();
        engine.reset();
        builder.reset();
        mux.reset();
        sink.reset();
        control.reset();
        events.reset();
        seeking.reset();
        smart.reset();
        graph.reset();
    }
};

// Why `kind` leaves out subtitles like those `format` reads.
std::string SubtitlesLeftOutWhy(OutputKind kind, const media::RecompFormat& format) {
    // For AVI the reason never depends on the format; otherwise a bitmap format gets its own
    // wording, as with an MP4 and a bitmap codec, which gives "MP4 holds no subtitles drawn as
    // pictures (codec)".
    const std::string label(OutputKindLabel(kind));
    if (kind == OutputKind::Avi) return label + " holds none";
    if (format.bitmapSubtitles) return label + " holds no subtitles drawn as pictures (" + format.codec + ")";
    return label + " cannot hold " + format.codec + " subtitles";
}

// Each group is rendered for the kind of file it goes into; a smart cut's
// groups may keep the source's own pictures and sound packets.
void RenderGroupsFor(media::IAMTimeline& timeline, const OutputSettings& settings) {
    // Only the subtype changes, while the major type stays, so BuildGraph can still tell video,
    // audio and subtitle groups apart.
    for (long i = 0; i < timeline.GetGroupCount(); ++i) {
        const auto group = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(timeline.GetGroup(i)),
                                "a timeline group");
        media::AM_MEDIA_TYPE type = group->GetMediaType();
        type.subtype = media::SubtypeOf(settings.kind);
        group->SetMediaType(type);
        if (settings.Smart()) group->SetSmartRecompressFormat(media::SmartRecompress::SourcesOwn);
    }
}

// Builds the graph; tells `outcome` whether the source's pictures were left
// out, as a sound-only kind takes the sound alone (and its main sound track
// alone), and which tracks go in or are left out.
void BuildGraph(RenderReferences& r, const std::filesystem::path& out, const OutputSettings& settings,
                CutOutcome& outcome) {
    // Done before SetTimelineObject and ConnectFrontEnd, so the engine sees groups that already
    // carry the output subtype.
    RenderGroupsFor(*r.cut.timeline, settings);
    r.engine = Need(settings.Smart() ? media::CreateSmartRenderEngine() : media::CreateRenderEngine(),
                    "the render engine");
    r.engine->SetTimelineObject(r.cut.timeline);
    r.engine->ConnectFrontEnd();
    r.graph = Need(r.engine->GetFilterGraph(), "the filter graph");

    r.builder = Need(media::CreateCaptureGraphBuilder(), "the graph builder");
    r.builder->SetFiltergraph(r.graph);
    // The builder makes the multiplexer and file sink for the kind's subtype and hands them back
    // through r.mux and r.sink; both are checked before use.
    r.builder->SetOutputFileName(&media::SubtypeOf(settings.kind), out, r.mux, r.sink);
    Need(r.mux, "the " + std::string(OutputKindLabel(settings.kind)) + " multiplexer");
    Need(r.sink, "the output file")->SetExistingTarget(settings.existing);
    // Only the MP4 multiplexer is asked for a quality interface.
    if (settings.kind == OutputKind::Mp4)
        Need(std::dynamic_pointer_cast<media::IVideoQuality>(r.mux), "the H.264 quality")
            ->SetConstantRateFactor(settings.crf);

    const long groups = r.cut.timeline->GetGroupCount();
    const bool soundOnly = SoundOnly(settings.kind);
    // A subtitle group without an output pin in a kind with pictures counts as left out, and the
    // last such group's reason is kept. Groups without a pin are skipped. In a sound-only kind,
    // non-audio groups are skipped and a video group marks the pictures as left out. Example: an
    // MP3 from a file with video and two audio groups gives picturesLeftOut true and soundTracks
    // 1.
    for (long i = 0; i < groups; ++i) {
        const auto group = Need(std::dynamic_pointer_cast<media::IAMTimelineGroup>(r.cut.timeline->GetGroup(i)),
                                "a timeline group");
        const media::GUID type = group->GetMediaType().majortype;
        auto pin = r.engine->GetGroupOutputPin(i);
        if (type == media::MEDIATYPE_Subtitle && !soundOnly && !pin) {
            ++outcome.subtitlesLeftOut;
            outcome.subtitlesLeftOutWhy = SubtitlesLeftOutWhy(settings.kind, group->GetRecompFormat());
        }
        if (!pin) continue;
        if (soundOnly && type != media::MEDIATYPE_Audio) {
            outcome.picturesLeftOut = outcome.picturesLeftOut || type == media::MEDIATYPE_Video;
            continue;
        }
        // soundTracks only grows with audio groups, so in a sound-only kind every audio group
        // after the first one rendered is skipped.
        if (soundOnly && outcome.soundTracks > 0) continue;
        if (type == media::MEDIATYPE_Audio) ++outcome.soundTracks;
        if (type == media::MEDIATYPE_Subtitle) ++outcome.subtitleTracks;
        r.builder->RenderStream(nullptr, nullptr, pin, nullptr, r.mux);
    }
    // Checked once every group is seen and before the graph runs; the references built so far are
    // released by r's destructor.
    if (soundOnly && outcome.soundTracks == 0)
        throw CutError("The cut cannot be written to " + out.string() + ": " +
                       r.cut.audio.clipInterface->GetMediaName().string() + " has no sound, and " +
                       std::string(OutputKindLabel(settings.kind)) +
                       " holds sound only. Choose .avi, .mkv or .mp4 for its pictures.");

    r.cut.timeline->ValidateSourceNames(media::SFN_VALIDATEF_CHECK | media::SFN_VALIDATEF_POPUP |
                                            media::SFN_VALIDATEF_TELLME | media::SFN_VALIDATEF_REPLACE |
                                            media::SFN_VALIDATEF_USELOCAL,
                                        nullptr, 0);
    // Control, events and seeking come from the same graph; the smart result is asked for only
    // with the smart engine, so r.smart stays null otherwise and RenderCut then reports no smart
    // outcome.
    r.control = Need(std::dynamic_pointer_cast<media::IMediaControl>(r.graph), "the graph's control");
    r.events = Need(std::dynamic_pointer_cast<media::IMediaEvent>(r.graph), "the graph's events");
    r.seeking = Need(std::dynamic_pointer_cast<media::IMediaSeeking>(r.graph), "the graph's position");
    if (settings.Smart())
        r.smart = Need(std::dynamic_pointer_cast<media::ISmartRenderResult>(r.graph), "the smart render's outcome");
}

// Stops the graph and hides the bar when the wait loop is left by an error,
// also when the graph cannot even start.
class RunningGraph {
public:
    // The bar is shown before Run; a throwing constructor never runs the destructor, so End is
    // called here before rethrowing.
    RunningGraph(media::IMediaControl& control, CutProgress& progress) : control_(control), progress_(progress) {
        progress_.Show();
        try {
            control_.Run();
        } catch (...) {
            End();
            throw;
        }
    }
    ~RunningGraph() { End(); }
    // The state the render ended in; a stop that comes once the file is
    // being put in place waits for it.
    media::RenderState End() {
        if (!ended_) {
            ended_ = true;
            state_ = control_.Stop();
            progress_.Hide();
        }
        return state_;
    }

private:
    media::IMediaControl& control_;
    CutProgress& progress_;
    bool ended_ = false;
    media::RenderState state_ = media::RenderState::Stopped;
};

// For example, 30 s written of 120 gives 0.25; an unknown or zero duration gives 0, and the result
// is clamped to 0..1.
double Fraction(const media::IMediaSeeking& seeking) {
    media::REFTIME position = 0, duration = 0;
    seeking.GetCurrentPosition(position);
    seeking.GetDuration(duration);
    return duration > 0 ? std::clamp(position / duration, 0.0, 1.0) : 0.0;
}

} // namespace

// The kind comes from the extension, and every other setting keeps its default.
CutOutcome RenderCut(CutTimeline& cut, const std::filesystem::path& out, CutProgress& progress) {
    return RenderCut(cut, out, OutputSettings{OutputKindForName(out)}, progress);
}

CutOutcome RenderCut(CutTimeline& cut, const std::filesystem::path& out, const OutputSettings& settings,
                     CutProgress& progress) {
    CutOutcome outcome;
    media::REFTIME start = 0;
    // BuildCutTimeline places each clip at 0, so the clip's timeline stop is the asked length:
    // marks 10 to 25 give asked = 15.
    cut.video.clip->GetStartStop2(start, outcome.asked);
    // Made before BuildGraph, so any later throw still releases the timeline's references.
    RenderReferences references(cut);
    AsCutError([&] { BuildGraph(references, out, settings, outcome); });

    long code = 0;
    // Held in an optional so the graph can start inside AsCutError yet outlive that lambda; its
    // destructor stops the graph if the loop throws.
    std::optional<RunningGraph> running;
    AsCutError([&] { running.emplace(*references.control, progress); });
    // Known only once complete: the sources may end before the marked end.
    const auto completed = [&] {
        CutOutcome done = outcome;
        references.seeking->GetDuration(done.length);
        if (references.smart) done.smart = references.smart->GetSmartOutcome();
        return done;
    };
    // Gives the caller a zero-wait poll that yields the outcome only once the event code is
    // EC_COMPLETE.
    progress.Running([&]() -> std::optional<CutOutcome> {
        long state = 0;
        references.events->WaitForCompletion(0, state);
        return state == media::EC_COMPLETE ? std::optional(completed()) : std::nullopt;
    });
    // Each pass waits up to 100 ms, and a non-zero code or a stop request ends the loop. With
    // HiddenProgress, 100 steps of 10 reach the maximum of 1000, and the position resets to 0.
    do {
        references.events->WaitForCompletion(100, code);
        progress.Written(Fraction(*references.seeking));
        progress.StepIt();
        progress.ProcessMessages();
        if (progress.Position() == progress.Max()) progress.SetPosition(0);
    } while (code == 0 && !progress.StopRequested());
    // How the render really ended decides, not the wait's code or the request.
    switch (running->End()) {
    case media::RenderState::Complete: break;
    case media::RenderState::Stopped: throw CutStopped();
    default: throw CutError("The cut failed: " + references.events->GetErrorText());
    }
    return completed();
}

} // namespace cut
