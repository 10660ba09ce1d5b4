/*
 * Exercises the timeline's node graph: nodes come from CreateEmptyNode, and each kind's interface
 * is reached by a dynamic_pointer_cast of the shared pointer. A group is given a major media type
 * and added to the timeline; as a composition it takes tracks, and tracks take sources that name
 * files. The media files are generated by fixtures::Make from ffmpeg lavfi arguments, so their
 * formats are known exactly. The tests check which casts succeed, which attachments throw
 * MediaError, the order tracks take at given priorities, the format a group reads from a source,
 * and that errors about an unreadable source name its path.
 */
#include "Fixtures.h"
#include "Timeline.h"

#include <gtest/gtest.h>

namespace {

using namespace media;
namespace fs = std::filesystem;

// One second of 176x144 MPEG-4 video at 30000/1001 plus a 22050 Hz stereo PCM sine in an AVI; the
// format cases expect exactly these numbers.
fs::path VideoWithSound() {
    return fixtures::Make("timeline_av.avi",
                          "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=1 -f lavfi -i "
                          "sine=sample_rate=22050:duration=1 -ac 2 -c:v mpeg4 -c:a pcm_s16le");
}

// One second of an 8000 Hz sine with no video stream, so a video group learns nothing from it.
fs::path SoundOnly() {
    return fixtures::Make("timeline_sound.wav", "-f lavfi -i sine=sample_rate=8000:duration=1");
}

// Only the major type of the media type is set before the group is registered with the timeline.
std::shared_ptr<IAMTimelineObj> GroupOf(IAMTimeline& timeline, const GUID& majorType) {
    auto group = timeline.CreateEmptyNode(TIMELINE_MAJOR_TYPE_GROUP);
    AM_MEDIA_TYPE type;
    type.majortype = majorType;
    std::dynamic_pointer_cast<IAMTimelineGroup>(group)->SetMediaType(type);
    timeline.AddGroup(group);
    return group;
}

// The source only names the file here; it is attached to no track.
std::shared_ptr<IAMTimelineObj> ClipOf(IAMTimeline& timeline, const fs::path& file) {
    auto clip = timeline.CreateEmptyNode(TIMELINE_MAJOR_TYPE_SOURCE);
    std::dynamic_pointer_cast<IAMTimelineSrc>(clip)->SetMediaName(file);
    return clip;
}

// The composite kind gives a null node; a group answers as both group and composition. AddGroup
// refuses a track and SrcAdd refuses a group, and the refused add leaves the group count at 0.
TEST(Timeline, nodesOfferOnlyTheirKindsInterfaces) {
    auto timeline = CreateTimeline();
    ASSERT_TRUE(timeline);
    auto group = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_GROUP);
    auto track = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    auto source = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_SOURCE);
    EXPECT_FALSE(timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_COMPOSITE));
    EXPECT_EQ(group->GetTimelineType(), TIMELINE_MAJOR_TYPE_GROUP);
    EXPECT_TRUE(std::dynamic_pointer_cast<IAMTimelineGroup>(group) && std::dynamic_pointer_cast<IAMTimelineComp>(group));
    EXPECT_TRUE(std::dynamic_pointer_cast<IAMTimelineTrack>(track));
    EXPECT_TRUE(std::dynamic_pointer_cast<IAMTimelineSrc>(source));
    EXPECT_FALSE(std::dynamic_pointer_cast<IAMTimelineSrc>(track) || std::dynamic_pointer_cast<IAMTimelineTrack>(group));
    EXPECT_THROW(timeline->AddGroup(track), MediaError);
    EXPECT_THROW(std::dynamic_pointer_cast<IAMTimelineTrack>(track)->SrcAdd(group), MediaError);
    EXPECT_EQ(timeline->GetGroupCount(), 0);
    EXPECT_FALSE(timeline->GetGroup(0));
}

// The priority is the index the new track takes among the existing ones, so inserting at 1 into c
// a b gives c d a b.
TEST(Timeline, tracksTakeTheirPriority_minusOneAppends) {
    auto timeline = CreateTimeline();
    auto group = GroupOf(*timeline, MEDIATYPE_Video);
    auto composition = std::dynamic_pointer_cast<IAMTimelineComp>(group);
    auto a = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    auto b = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    auto c = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    auto d = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    composition->VTrackInsBefore(a, 0);   // a
    composition->VTrackInsBefore(b, -1);  // a b
    composition->VTrackInsBefore(c, 0);   // c a b
    composition->VTrackInsBefore(d, 1);   // c d a b
    EXPECT_EQ(composition->Tracks(), (std::vector{c, d, a, b}));
}

struct FormatCase {
    const char* name;
    fs::path (*file)();
    GUID type;
    RecompFormat expected;
};

// Each case starts a fresh timeline. Fields the chosen stream type does not fill keep
// RecompFormat's defaults, which is why the sound file's video case equals {}; std::tie compares
// all six fields at once.
TEST(Timeline, groupLearnsItsFormatFromTheSourcesStreamOfItsType) {
    const FormatCase cases[] = {
        {"video", VideoWithSound, MEDIATYPE_Video,
         {.width = 176, .height = 144, .frameRateNum = 30000, .frameRateDen = 1001}},
        {"audio", VideoWithSound, MEDIATYPE_Audio, {.sampleRate = 22050, .channels = 2}},
        {"video of a sound file", SoundOnly, MEDIATYPE_Video, {}},
        {"audio of a sound file", SoundOnly, MEDIATYPE_Audio, {.sampleRate = 8000, .channels = 1}},
    };
    for (const FormatCase& c : cases) {
        auto timeline = CreateTimeline();
        auto group = std::dynamic_pointer_cast<IAMTimelineGroup>(GroupOf(*timeline, c.type));
        group->SetRecompFormatFromSource(std::dynamic_pointer_cast<IAMTimelineSrc>(ClipOf(*timeline, c.file())));
        const RecompFormat f = group->GetRecompFormat();
        EXPECT_EQ(std::tie(f.width, f.height, f.frameRateNum, f.frameRateDen, f.sampleRate, f.channels),
                  std::tie(c.expected.width, c.expected.height, c.expected.frameRateNum, c.expected.frameRateDen,
                           c.expected.sampleRate, c.expected.channels))
            << c.name;
    }
}

// The readable clip must validate first, so a later error can only come from the missing clip
// added after it.
TEST(Timeline, unreadableSource_isReportedByNameWhenLearningAndValidating) {
    auto timeline = CreateTimeline();
    auto group = GroupOf(*timeline, MEDIATYPE_Video);
    auto track = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
    std::dynamic_pointer_cast<IAMTimelineComp>(group)->VTrackInsBefore(track, 0);
    std::dynamic_pointer_cast<IAMTimelineTrack>(track)->SrcAdd(ClipOf(*timeline, VideoWithSound()));
    EXPECT_NO_THROW(timeline->ValidateSourceNames(31, nullptr, 0));

    // The test writes no file at this path, so the source cannot be opened.
    const fs::path missing = fixtures::TempDir("unreadable-source") / "gone.avi";
    auto clip = ClipOf(*timeline, missing);
    std::dynamic_pointer_cast<IAMTimelineTrack>(track)->SrcAdd(clip);
    // The unary + turns each captureless lambda into a plain function pointer, giving both steps
    // one type for the braced list.
    for (auto step : {+[](IAMTimeline& t, IAMTimelineGroup&, const std::shared_ptr<IAMTimelineSrc>&) {
                          t.ValidateSourceNames(31, nullptr, 0);
                      },
                      +[](IAMTimeline&, IAMTimelineGroup& g, const std::shared_ptr<IAMTimelineSrc>& s) {
                          g.SetRecompFormatFromSource(s);
                      }}) {
        try {
            step(*timeline, *std::dynamic_pointer_cast<IAMTimelineGroup>(group),
                 std::dynamic_pointer_cast<IAMTimelineSrc>(clip));
            // Reached only if the step returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const MediaError& error) {
            EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
        }
    }
}

} // namespace
