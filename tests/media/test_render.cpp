#include "Fixtures.h"
#include "OpenInputCache.h"
#include "RenderEngine.h"
#include "Timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using namespace media;
namespace fs = std::filesystem;

fs::path VideoOnly() {
    return fixtures::Make("render_video_only.avi",
                          "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v mpeg4 -g 12");
}

fs::path TwoSecondsWithSound() {
    return fixtures::Make("render_two_seconds.avi",
                          "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                          "sine=frequency=500:sample_rate=8000:duration=2 -c:v mpeg4 -g 12 -c:a pcm_s16le");
}

// One group per type, each playing seconds 0 to `length` of `file`.
std::shared_ptr<IAMTimeline> TimelineOf(const fs::path& file, REFTIME length) {
    auto timeline = CreateTimeline();
    for (const GUID& major : {MEDIATYPE_Video, MEDIATYPE_Audio}) {
        auto group = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_GROUP);
        AM_MEDIA_TYPE type;
        type.majortype = major;
        std::dynamic_pointer_cast<IAMTimelineGroup>(group)->SetMediaType(type);
        timeline->AddGroup(group);
        auto track = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
        std::dynamic_pointer_cast<IAMTimelineComp>(group)->VTrackInsBefore(track, -1);
        auto clip = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_SOURCE);
        clip->SetStartStop2(0, length);
        std::dynamic_pointer_cast<IAMTimelineSrc>(clip)->SetMediaTimes2(0, length);
        std::dynamic_pointer_cast<IAMTimelineSrc>(clip)->SetMediaName(file);
        std::dynamic_pointer_cast<IAMTimelineTrack>(track)->SrcAdd(clip);
    }
    return timeline;
}

// A render of `timeline` into `out`, `groups` connected to the multiplexer.
struct Render {
    std::shared_ptr<IRenderEngine> engine = CreateRenderEngine();
    std::shared_ptr<IGraphBuilder> graph;
    std::shared_ptr<ICaptureGraphBuilder2> builder = CreateCaptureGraphBuilder();
    std::shared_ptr<IBaseFilter> mux;
    std::shared_ptr<IFileSinkFilter> sink;

    Render(const std::shared_ptr<IAMTimeline>& timeline, const fs::path& out, std::initializer_list<long> groups) {
        engine->SetTimelineObject(timeline);
        engine->ConnectFrontEnd();
        graph = engine->GetFilterGraph();
        builder->SetFiltergraph(graph);
        builder->SetOutputFileName(&MEDIASUBTYPE_Avi, out, mux, sink);
        for (long group : groups) builder->RenderStream(nullptr, nullptr, engine->GetGroupOutputPin(group), nullptr, mux);
    }
};

long WaitForEnd(IGraphBuilder& graph) {
    long code = 0;
    while (code == 0) dynamic_cast<IMediaEvent&>(graph).WaitForCompletion(100, code);
    return code;
}

// Every group of `timeline` rendered for the kind `subtype` names.
void RenderGroupsFor(IAMTimeline& timeline, const GUID& subtype) {
    for (long i = 0; i < timeline.GetGroupCount(); ++i) {
        const auto group = std::dynamic_pointer_cast<IAMTimelineGroup>(timeline.GetGroup(i));
        AM_MEDIA_TYPE type = group->GetMediaType();
        type.subtype = subtype;
        group->SetMediaType(type);
    }
}

// A group's chain is built once, for the kind its media type names: a
// multiplexer of that kind takes it, one of another kind refuses it, and an
// id that names no kind is refused before anything is opened for it.
TEST(RenderEngine, groupIsRenderedForTheKindItsSubtypeNames) {
    const fs::path dir = fixtures::TempDir("group-kind");
    const auto timeline = TimelineOf(TwoSecondsWithSound(), 1);
    RenderGroupsFor(*timeline, MEDIASUBTYPE_Matroska);
    auto engine = CreateRenderEngine();
    engine->SetTimelineObject(timeline);
    engine->ConnectFrontEnd();
    auto builder = CreateCaptureGraphBuilder();
    builder->SetFiltergraph(engine->GetFilterGraph());
    std::shared_ptr<IBaseFilter> avi, matroska;
    std::shared_ptr<IFileSinkFilter> sink;
    builder->SetOutputFileName(&MEDIASUBTYPE_Avi, dir / "out.avi", avi, sink);
    EXPECT_THROW(builder->RenderStream(nullptr, nullptr, engine->GetGroupOutputPin(0), nullptr, avi), MediaError);
    builder->SetOutputFileName(&MEDIASUBTYPE_Matroska, dir / "out.mkv", matroska, sink);
    EXPECT_NO_THROW(builder->RenderStream(nullptr, nullptr, engine->GetGroupOutputPin(0), nullptr, matroska));

    RenderGroupsFor(*timeline, MEDIATYPE_Audio);
    engine->SetTimelineObject(timeline);
    EXPECT_THROW(engine->ConnectFrontEnd(), MediaError);
}

TEST(RenderEngine, groupWithoutAStreamOfItsType_hasNoOutputPin) {
    auto engine = CreateRenderEngine();
    engine->SetTimelineObject(TimelineOf(VideoOnly(), 1));
    engine->ConnectFrontEnd();
    EXPECT_TRUE(engine->GetGroupOutputPin(0));
    EXPECT_FALSE(engine->GetGroupOutputPin(1));
    EXPECT_FALSE(engine->GetGroupOutputPin(2));
}

TEST(RenderEngine, graphWithoutAnOutputFile_abortsInsteadOfRunningForever) {
    auto engine = CreateRenderEngine();
    engine->SetTimelineObject(TimelineOf(VideoOnly(), 1));
    engine->ConnectFrontEnd();
    auto graph = engine->GetFilterGraph();
    dynamic_cast<IMediaControl&>(*graph).Run();
    EXPECT_EQ(WaitForEnd(*graph), EC_ERRORABORT);
    EXPECT_FALSE(dynamic_cast<IMediaEvent&>(*graph).GetErrorText().empty());
    EXPECT_EQ(dynamic_cast<IMediaControl&>(*graph).Stop(), RenderState::Failed);
}

TEST(RenderEngine, graphWithNoStreamConnected_failsNamingTheSource) {
    const fs::path out = fixtures::TempDir("no-stream") / "out.avi";
    Render render(TimelineOf(VideoOnly(), 1), out, {});
    dynamic_cast<IMediaControl&>(*render.graph).Run();
    EXPECT_EQ(WaitForEnd(*render.graph), EC_ERRORABORT);
    EXPECT_EQ(dynamic_cast<IMediaEvent&>(*render.graph).GetErrorText(),
              VideoOnly().string() + " has neither a video nor an audio stream");
    EXPECT_FALSE(fs::exists(out));
}

TEST(RenderEngine, stoppedRender_leavesTheTargetAsItWasAndNoTemporaryFile) {
    const fs::path dir = fixtures::TempDir("stopped-render");
    const fs::path out = dir / "out.avi";
    std::ofstream(out) << "an earlier cut";

    Render render(TimelineOf(VideoOnly(), 4), out, {0});
    EXPECT_EQ(render.sink->GetCurFile(), out);
    EXPECT_THROW(
        render.builder->RenderStream(nullptr, nullptr, render.engine->GetGroupOutputPin(0), nullptr, render.mux),
        MediaError);

    auto& graph = render.graph;
    auto& control = dynamic_cast<IMediaControl&>(*graph);
    control.Run();
    const RenderState ended = control.Stop();
    long code = 0;
    dynamic_cast<IMediaEvent&>(*graph).WaitForCompletion(0, code);
    if (ended == RenderState::Complete) GTEST_SKIP() << "the render finished before it could be stopped";
    EXPECT_EQ(ended, RenderState::Stopped);
    EXPECT_EQ(code, EC_USERABORT);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier cut");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

int FramesIn(const fs::path& file) { return std::stoi(fixtures::Probe(file, "v:0", "stream=nb_read_frames", true)); }

// `made` copied only part of the way, as an interrupted download leaves
// it: its header promises the whole.
fs::path CutOff(const fs::path& made, const std::string& name, std::size_t percent) {
    return fixtures::Altered(made, name, [percent](std::string& bytes) { bytes.resize(bytes.size() * percent / 100); });
}

// A clip longer than its file (lengths from headers are estimates, and a
// file copied only part of the way promises more than it holds): the output
// ends where the sources do, and the graph says how long it came out, a
// length both streams hold exactly: round(length x rate) frames and samples,
// the stream whose data ended first filled to it.
TEST(RenderEngine, sourcesEndingBeforeTheClip_endTheOutputThere) {
    const fs::path whole = fixtures::Make(
        "render_whole.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i "
                            "sine=frequency=500:sample_rate=44100:duration=4 -c:v libx264 -preset veryfast -c:a aac "
                            "-movflags +faststart");
    const struct {
        fs::path source;
        REFTIME clip, ends;  // the data's end, roughly
        int rate;
    } cases[] = {
        {TwoSecondsWithSound(), 3, 2, 8000},
        {CutOff(whole, "render_cut_off_29.mp4", 29), 4, 1.0, 44100},
        {CutOff(whole, "render_cut_off_32.mp4", 32), 4, 1.2, 44100},
        {CutOff(whole, "render_cut_off_57.mp4", 57), 4, 2.2, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        const fs::path out = fixtures::TempDir("render-past-the-end") / "out.avi";
        Render render(TimelineOf(c.source, c.clip), out, {0, 1});
        auto& graph = render.graph;
        dynamic_cast<IMediaControl&>(*graph).Run();
        ASSERT_EQ(WaitForEnd(*graph), EC_COMPLETE) << dynamic_cast<IMediaEvent&>(*graph).GetErrorText();
        // Complete means every chain's thread is done and nothing went wrong.
        EXPECT_EQ(dynamic_cast<IMediaEvent&>(*graph).GetErrorText(), "");
        EXPECT_EQ(dynamic_cast<IMediaControl&>(*graph).Stop(), RenderState::Complete);

        REFTIME length = 0;
        dynamic_cast<IMediaSeeking&>(*graph).GetDuration(length);
        EXPECT_NEAR(length, c.ends, 0.5);
        EXPECT_EQ(FramesIn(out), std::lround(length * 25)) << length << " s";
        const int samples = std::stoi(fixtures::Probe(out, "a:0", "stream=nb_frames"));  // PCM: a frame a sample
        EXPECT_EQ(samples, std::lround(length * c.rate)) << length << " s";
    }
}

// The video group's format is read from `formatFrom`, as a cut does, and
// its clip then plays `file`.
std::shared_ptr<IAMTimeline> TimelineWithFormatFrom(const fs::path& formatFrom, const fs::path& file, REFTIME length) {
    auto timeline = TimelineOf(formatFrom, length);
    auto group = timeline->GetGroup(0);
    auto tracks = std::dynamic_pointer_cast<IAMTimelineComp>(group)->Tracks();
    auto track = std::dynamic_pointer_cast<IAMTimelineTrack>(tracks[0]);
    auto clip = std::dynamic_pointer_cast<IAMTimelineSrc>(track->Sources()[0]);
    std::dynamic_pointer_cast<IAMTimelineGroup>(group)->SetRecompFormatFromSource(clip);
    clip->SetMediaName(file);
    return timeline;
}

std::string RenderedVideo(const std::shared_ptr<IAMTimeline>& timeline, const fs::path& out) {
    Render render(timeline, out, {0});
    dynamic_cast<IMediaControl&>(*render.graph).Run();
    EXPECT_EQ(WaitForEnd(*render.graph), EC_COMPLETE) << dynamic_cast<IMediaEvent&>(*render.graph).GetErrorText();
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file opened to learn the group's format is kept by the open-input
// cache, played only by a clip naming that file while it is still the file
// opened, and only once.
TEST(RenderEngine, fileOpenedForTheGroupsFormat_isPlayedOnlyByItsClip_andOnlyOnce) {
    const fs::path dir = fixtures::TempDir("render-format-file");
    OpenInputCache& cache = OpenInputCache::Process();
    TimelineWithFormatFrom(VideoOnly(), VideoOnly(), 3);
    EXPECT_TRUE(cache.Take(VideoOnly())) << "the file the format came from was not kept";

    // Two seconds of file against a three-second clip of a four-second one.
    RenderedVideo(TimelineWithFormatFrom(TwoSecondsWithSound(), VideoOnly(), 3), dir / "renamed.avi");
    EXPECT_EQ(FramesIn(dir / "renamed.avi"), 75);

    auto timeline = TimelineWithFormatFrom(VideoOnly(), VideoOnly(), 3);
    const std::string first = RenderedVideo(timeline, dir / "first.avi");
    EXPECT_FALSE(cache.Take(VideoOnly())) << "the render left the file it played in the cache";
    const std::string second = RenderedVideo(timeline, dir / "second.avi");
    EXPECT_EQ(FramesIn(dir / "first.avi"), 75);
    EXPECT_TRUE(first == second) << "the second render differs from the first";

    // The name leads to another file by the time the clip plays.
    const fs::path source = dir / "source.avi";
    fs::copy_file(TwoSecondsWithSound(), source, fs::copy_options::overwrite_existing);
    auto replaced = TimelineWithFormatFrom(source, source, 3);
    fs::copy_file(VideoOnly(), dir / "next.avi", fs::copy_options::overwrite_existing);
    fs::rename(dir / "next.avi", source);
    RenderedVideo(replaced, dir / "replaced.avi");
    EXPECT_EQ(FramesIn(dir / "replaced.avi"), 75);
    EXPECT_FALSE(cache.Take(source));
}

} // namespace
