#include "CodedTracks.h"
#include "Fixtures.h"
#include "HevcParameterSets.h"
#include "RenderEngine.h"
#include "Timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

using namespace media;
namespace fs = std::filesystem;

// 30 frames a second in closed groups of one second (IDR at every second),
// B-frames in a pyramid, and AAC; `x264` adds to libx264's parameters.
std::string GroupsOfASecond(const std::string& pixelFormat, const std::string& x264 = "",
                            const std::string& more = "") {
    return "-f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -preset veryfast -pix_fmt " +
           pixelFormat + " -bf 3 -c:a aac -b:a 96k " + more + " -x264-params keyint=30:min-keyint=30:scenecut=0" + x264;
}

fs::path ClosedGroups() { return fixtures::Make("smart_closed_groups.mp4", GroupsOfASecond("yuv420p")); }
// Its own sets under the highest id, the one a free shared id is first
// looked for in.
fs::path HighSetId() { return fixtures::Make("smart_sps_id_31.mp4", GroupsOfASecond("yuv420p", ":sps-id=31")); }
// Sets in-band at every IDR as well as in the record.
fs::path InBandSets() {
    return fixtures::Make("smart_in_band_sets.mp4", GroupsOfASecond("yuv420p", ":repeat-headers=1"));
}
// No B-frames, in the 600 ticks a second Apple's cameras write.
fs::path Apple600() {
    return fixtures::Make("smart_600.mov", GroupsOfASecond("yuv420p", "", "-bf 0 -video_track_timescale 600"));
}
fs::path High10() { return fixtures::Make("smart_high10.mp4", GroupsOfASecond("yuv420p10le")); }
fs::path FullRangeNonSquare() {
    return fixtures::Make("smart_full_range.mp4", GroupsOfASecond("yuvj420p", "", "-vf setsar=8/9"));
}
fs::path Rotated() {
    return fixtures::Make("smart_rotated.mov", "-i " + fixtures::Quote(ClosedGroups()) +
                                                   " -c copy -metadata:s:v:0 rotate=90");
}
// Its packets in Matroska, timed in milliseconds.
fs::path InMatroska() {
    return fixtures::Make("smart_groups.mkv", "-i " + fixtures::Quote(ClosedGroups()) + " -c copy");
}
// Key I-pictures that are no IDR after the first: no group to pass.
fs::path OpenGroups() { return fixtures::Make("smart_open_groups.mp4", GroupsOfASecond("yuv420p", ":open-gop=1")); }
// HEVC at 30 frames a second in groups of one second, B-frames in a
// pyramid, and AAC; `x265` adds to libx265's parameters.
std::string HevcGroupsOfASecond(const std::string& pixelFormat, const std::string& x265) {
    return "-f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=6 -c:v libx265 -preset veryfast -pix_fmt " +
           pixelFormat + " -c:a aac -b:a 96k -tag:v hvc1 -x265-params "
           "'log-level=error:keyint=30:min-keyint=30:scenecut=0:bframes=3" + x265 + "'";
}
// An IDR every second.
fs::path HevcClosedGroups() {
    return fixtures::Make("smart_hevc_closed.mp4", HevcGroupsOfASecond("yuv420p", ":no-open-gop=1"));
}
fs::path HevcMain10() {
    return fixtures::Make("smart_hevc_main10.mp4", HevcGroupsOfASecond("yuv420p10le", ":no-open-gop=1"));
}
// HDR10: PQ in BT.2020, its mastering display and content light in SEI.
fs::path HevcHdr10() {
    return fixtures::Make("smart_hevc_hdr10.mp4",
                          HevcGroupsOfASecond("yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace "
                                              "bt2020nc",
                                              ":no-open-gop=1:hdr10=1:master-display=G(13250,34500)B(7500,3000)"
                                              "R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400"));
}
fs::path HevcRotated() {
    return fixtures::Make("smart_hevc_rotated.mov", "-i " + fixtures::Quote(HevcClosedGroups()) +
                                                        " -c copy -tag:v hvc1 -metadata:s:v:0 rotate=90");
}
// Open groups: a CRA every second, its RASL picture (the frame before it
// on display) referring to the group before.
fs::path HevcOpenGroups() { return fixtures::Make("smart_hevc_open.mp4", HevcGroupsOfASecond("yuv420p", "")); }
// libx265's defaults but for a CRA every 2 s: the CRAs at 2 and 4 s, the
// four frames before each its RASL pictures.
fs::path HevcX265Defaults() {
    return fixtures::Make("smart_hevc_x265_defaults.mp4",
                          "-f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=6 -c:v libx265 -preset veryfast -pix_fmt "
                          "yuv420p -c:a aac -b:a 96k -tag:v hvc1 -x265-params log-level=error:keyint=60");
}
fs::path Hevc422() {
    return fixtures::Make("smart_hevc_422.mp4", HevcGroupsOfASecond("yuv422p", ":no-open-gop=1"));
}
fs::path Interlaced() {
    return fixtures::Make("smart_interlaced.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 "
                                                  "-preset veryfast -flags +ildct+ilme -x264-params tff=1 -g 25");
}
fs::path Mpeg4Part2() {
    return fixtures::Make("smart_mpeg4.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v mpeg4 -g 25");
}

struct SmartCut {
    long code = 0;
    std::string error;
    SmartRenderOutcome outcome;
};

// `length` seconds of `source` from `start` cut into `out` by the smart
// engine, every group asking for the source's own pictures.
SmartCut CutSmart(const fs::path& source, double start, double length, const fs::path& out) {
    auto timeline = CreateTimeline();
    for (const GUID& major : {MEDIATYPE_Video, MEDIATYPE_Audio}) {
        auto node = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_GROUP);
        const auto group = std::dynamic_pointer_cast<IAMTimelineGroup>(node);
        AM_MEDIA_TYPE type;
        type.majortype = major;
        type.subtype = MEDIASUBTYPE_Mp4;
        group->SetMediaType(type);
        group->SetSmartRecompressFormat(SmartRecompress::SourcesOwn);
        timeline->AddGroup(node);
        auto track = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_TRACK);
        std::dynamic_pointer_cast<IAMTimelineComp>(node)->VTrackInsBefore(track, -1);
        auto clip = timeline->CreateEmptyNode(TIMELINE_MAJOR_TYPE_SOURCE);
        clip->SetStartStop2(0, length);
        std::dynamic_pointer_cast<IAMTimelineSrc>(clip)->SetMediaTimes2(start, start + length);
        std::dynamic_pointer_cast<IAMTimelineSrc>(clip)->SetMediaName(source);
        std::dynamic_pointer_cast<IAMTimelineTrack>(track)->SrcAdd(clip);
    }
    auto engine = CreateSmartRenderEngine();
    engine->SetTimelineObject(timeline);
    engine->ConnectFrontEnd();
    auto graph = engine->GetFilterGraph();
    auto builder = CreateCaptureGraphBuilder();
    builder->SetFiltergraph(graph);
    std::shared_ptr<IBaseFilter> mux;
    std::shared_ptr<IFileSinkFilter> sink;
    builder->SetOutputFileName(&MEDIASUBTYPE_Mp4, out, mux, sink);
    for (long group = 0; group < 2; ++group)
        if (auto pin = engine->GetGroupOutputPin(group)) builder->RenderStream(nullptr, nullptr, pin, nullptr, mux);
    dynamic_cast<IMediaControl&>(*graph).Run();
    SmartCut cut;
    while (cut.code == 0) dynamic_cast<IMediaEvent&>(*graph).WaitForCompletion(100, cut.code);
    cut.error = dynamic_cast<IMediaEvent&>(*graph).GetErrorText();
    cut.outcome = std::dynamic_pointer_cast<ISmartRenderResult>(graph)->GetSmartOutcome();
    dynamic_cast<IMediaControl&>(*graph).Stop();
    return cut;
}

std::vector<std::string> Lines(const std::string& command) {
    std::string output;
    fixtures::Run(command, &output);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The last field of each framemd5 line: a packet's or a decoded frame's MD5.
std::vector<std::string> Md5s(const fs::path& file, bool packets) {
    std::vector<std::string> sums;
    for (const std::string& line : Lines("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::Quote(file) +
                                         " -map 0:v:0 " + (packets ? "-c copy" : "-pix_fmt yuv420p") +
                                         " -f framemd5 -"))
        sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

// What ffmpeg says decoding the whole of `file`: nothing for a sound file.
std::string DecodeMessages(const fs::path& file) {
    std::string messages;
    fixtures::Run("ffmpeg -nostdin -hide_banner -v error -i " + fixtures::Quote(file) + " -f null - 2>&1", &messages);
    return messages;
}

// The idr_pic_id of each of the video's packets, in decoding order, as
// FFmpeg's own header parser reads it; -1 for a picture that is not IDR.
std::vector<long> IdrPictureIds(const fs::path& file) {
    std::vector<long> ids;
    for (const std::string& line : Lines("ffmpeg -nostdin -hide_banner -v trace -i " + fixtures::Quote(file) +
                                         " -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1 | grep trace_headers")) {
        if (line.find("] Packet:") != std::string::npos)
            ids.push_back(-1);
        else if (!ids.empty() && ids.back() < 0 && line.find(" idr_pic_id ") != std::string::npos)
            ids.back() = std::stol(line.substr(line.rfind("= ") + 2));
    }
    return ids;
}

std::vector<std::string> Slice(const std::vector<std::string>& all, std::size_t from, std::size_t count) {
    if (from + count > all.size()) return {};
    return {all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(from + count)};
}

// A cut of 30 fps from `start` for `length`: its source frames, the first
// that passes (an IDR or a CRA on a whole second) and how many pass.
struct PassCase {
    const char* name;
    fs::path (*source)();
    double start, length;
    std::size_t firstSourceFrame, firstPassedFrame, passedFrames;
};

const PassCase kPassCases[] = {
    {"inside_groups_at_both_ends", ClosedGroups, 1.5, 3.0, 45, 60, 60},
    {"start_on_an_idr", ClosedGroups, 2.0, 2.5, 60, 60, 60},
    {"from_the_files_start", ClosedGroups, 0.0, 2.5, 0, 0, 60},
    {"a_head_of_one_frame_before_an_idr", ClosedGroups, 1.96667, 2.0, 59, 60, 30},
    {"up_to_the_files_end", ClosedGroups, 3.4, 2.6, 102, 120, 60},
    {"source_using_the_highest_set_id", HighSetId, 1.5, 3.0, 45, 60, 60},
    {"high_10", High10, 1.5, 3.0, 45, 60, 60},
    {"in_band_parameter_sets", InBandSets, 1.5, 3.0, 45, 60, 60},
    {"no_b_frames_600_ticks", Apple600, 1.5, 3.0, 45, 60, 60},
    {"full_range_non_square_pixels", FullRangeNonSquare, 1.5, 3.0, 45, 60, 60},
    {"rotated_mov", Rotated, 0.9, 2.3, 27, 30, 60},
    {"matroska_source", InMatroska, 1.5, 3.0, 45, 60, 60},
    {"hevc_inside_groups_at_both_ends", HevcClosedGroups, 1.5, 3.0, 45, 60, 60},
    {"hevc_start_on_an_idr", HevcClosedGroups, 2.0, 2.5, 60, 60, 60},
    {"hevc_up_to_the_files_end", HevcClosedGroups, 3.4, 2.6, 102, 120, 60},
    {"hevc_main_10", HevcMain10, 1.5, 3.0, 45, 60, 60},
    {"hevc_hdr10", HevcHdr10, 1.5, 3.0, 45, 60, 60},
    {"hevc_rotated_mov", HevcRotated, 0.9, 2.3, 27, 30, 60},
    // From the CRA at 2 s the frames up to the RASL pictures of the next
    // one, which show from 116; the head shows those of the first, 56-59.
    {"hevc_x265_defaults_inside_groups_at_both_ends", HevcX265Defaults, 1.5, 3.0, 45, 60, 56},
    {"hevc_x265_defaults_start_on_a_cra", HevcX265Defaults, 2.0, 2.5, 60, 60, 56},
    {"hevc_x265_defaults_end_on_a_groups_last_frame", HevcX265Defaults, 1.5, 2.36667, 45, 60, 56},
    {"hevc_x265_defaults_end_on_the_next_cras_rasl_picture", HevcX265Defaults, 2.0, 1.9, 60, 60, 56},
    {"hevc_x265_defaults_start_on_a_rasl_picture", HevcX265Defaults, 1.9, 2.0, 57, 60, 56},
    // The CRA at 3 s passes whole with its RASL picture after the one at 2 s.
    {"hevc_open_groups_of_a_second", HevcOpenGroups, 1.5, 3.0, 45, 60, 59},
};

// How many frames GStreamer's own demuxer and decoder make of `file`;
// none when either reports an error.
std::optional<std::size_t> GStreamerFrames(const fs::path& file, const std::string& decode, std::size_t frameBytes) {
    const fs::path raw = file.parent_path() / "gstreamer.yuv";
    std::string output;
    const int status = fixtures::Run("gst-launch-1.0 -q filesrc location=" + fixtures::Quote(file) +
                                         " ! qtdemux ! " + decode + " ! videoconvert ! video/x-raw,format=I420 ! "
                                         "filesink location=" + fixtures::Quote(raw) + " 2>&1",
                                     &output);
    if (status != 0 || output.find("ERROR") != std::string::npos) return std::nullopt;
    return std::size_t(fs::file_size(raw)) / frameBytes;
}

// The source's packets that pass, in decoding order: from the picture
// shown at `firstFrame` (an IDR or a CRA) on, without those that show
// before it: its RASL pictures, which refer to the group before.
std::vector<coded::Bytes> PassedPackets(const coded::Track& source, std::size_t firstFrame, std::size_t count) {
    std::vector<std::int64_t> order = source.pts;
    std::sort(order.begin(), order.end());
    const std::int64_t opening = order.at(firstFrame);
    const auto first = std::size_t(std::find(source.pts.begin(), source.pts.end(), opening) - source.pts.begin());
    std::vector<coded::Bytes> passed;
    for (std::size_t i = first; i < source.packets.size() && passed.size() < count; ++i)
        if (i == first || source.pts[i] > opening) passed.push_back(source.packets[i]);
    return passed;
}

// An HEVC picture's units, behind sizes of 4 bytes as FFmpeg's muxer writes
// them, as their NAL unit types and the bytes after them.
std::vector<std::pair<int, coded::Bytes>> TypedUnits(const coded::Bytes& packet) {
    std::vector<std::pair<int, coded::Bytes>> units;
    for (const av::HevcNalUnit& unit : av::SplitHevcLengthPrefixed(packet, 4))
        units.emplace_back(unit.type, coded::Bytes(unit.bytes.begin() + 1, unit.bytes.end()));
    return units;
}

// The video's packets as ffprobe reads them, in decoding order.
struct ProbedPacket {
    std::int64_t pts = 0, dts = 0, duration = 0;
};
std::vector<ProbedPacket> ProbedPackets(const fs::path& file) {
    std::vector<ProbedPacket> packets;
    for (const std::string& line : Lines("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,duration "
                                         "-of csv=p=0 " + fixtures::Quote(file))) {
        ProbedPacket packet;
        char comma = 0;
        std::istringstream(line) >> packet.pts >> comma >> packet.dts >> comma >> packet.duration;
        packets.push_back(packet);
    }
    return packets;
}

// The version of the file's composition offsets box; none without one.
std::optional<int> CttsVersion(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("ctts");
    if (at == std::string::npos || at + 4 >= bytes.size()) return std::nullopt;
    return int(std::uint8_t(bytes[at + 4]));
}

// Each of the `frames` frames of `out` within 40 dB of the source's frame
// `firstSourceFrame` + k, paired by their numbers (a Matroska source's
// times are rounded).
void ExpectCloseToTheSource(const fs::path& out, const fs::path& source, std::size_t firstSourceFrame,
                            std::size_t frames) {
    const std::vector<std::string> psnr =
        Lines("ffmpeg -nostdin -hide_banner -i " + fixtures::Quote(out) + " -i " + fixtures::Quote(source) +
              " -filter_complex \"[1:v]trim=start_frame=" + std::to_string(firstSourceFrame) +
              ":end_frame=" + std::to_string(firstSourceFrame + frames) +
              ",setpts=N/30/TB[ref];[0:v]setpts=N/30/TB[cut];[cut][ref]psnr=stats_file=-\" -f null - 2>/dev/null");
    ASSERT_EQ(psnr.size(), frames);
    for (const std::string& line : psnr) {
        const std::size_t at = line.find("psnr_avg:");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        if (value != "inf") {
            EXPECT_GE(std::stod(value), 40.0) << line;
        }
    }
}

class SmartCutPasses : public testing::TestWithParam<PassCase> {};

TEST_P(SmartCutPasses, whole_groups_as_they_are_and_the_edges_close_to_the_source) {
    const PassCase& c = GetParam();
    const fs::path source = c.source();
    const fs::path out = fixtures::TempDir(std::string("smart-") + c.name) / "cut.mp4";
    const SmartCut cut = CutSmart(source, c.start, c.length, out);
    ASSERT_EQ(cut.code, EC_COMPLETE) << cut.error;
    const std::size_t frames = std::size_t(std::lround(c.length * 30));
    const std::size_t head = c.firstPassedFrame - c.firstSourceFrame;
    EXPECT_TRUE(cut.outcome.passedThrough);
    EXPECT_TRUE(cut.outcome.fallbackReason.empty());
    EXPECT_NEAR(cut.outcome.recompressed, double(frames - c.passedFrames) / 30, 1e-9);

    EXPECT_EQ(DecodeMessages(out), "");
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), std::to_string(frames));
    // One rule for the decoding times over the head, the passed groups
    // and the tail: they rise across both joins and never pass a
    // presentation time, so the offsets need no negative ones (version 0).
    const std::vector<ProbedPacket> packets = ProbedPackets(out);
    ASSERT_EQ(packets.size(), frames);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
        EXPECT_EQ(packets[i].duration, packets[0].duration) << "packet " << i;
        if (i > 0) {
            EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
        }
    }
    EXPECT_EQ(CttsVersion(out).value_or(0), 0);
    const bool hevc = fixtures::Probe(source, "v:0", "stream=codec_name") == "hevc";
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=codec_tag_string"), hevc ? "hvc1" : "avc1");
    // A second reader, with its own parser of the record and the units.
    if (hevc) {
        EXPECT_EQ(GStreamerFrames(out, "h265parse ! avdec_h265", 320 * 240 * 3 / 2), frames);
    } else {
        // Two IDR pictures in a row differ in their idr_pic_id, across the
        // joins as within the source.
        const std::vector<long> ids = IdrPictureIds(out);
        ASSERT_EQ(ids.size(), frames);
        for (std::size_t k = 1; k < ids.size(); ++k) {
            if (ids[k - 1] >= 0 && ids[k] >= 0) {
                EXPECT_NE(ids[k - 1], ids[k]) << "packets " << k - 1 << " and " << k;
            }
        }
    }
    // The pictures' form and tags are the source's.
    for (const char* entry : {"stream=pix_fmt", "stream=sample_aspect_ratio", "stream=color_range",
                              "stream=color_primaries", "stream=color_transfer", "stream=color_space",
                              "stream=profile", "stream_side_data=rotation"})
        EXPECT_EQ(fixtures::Probe(out, "v:0", entry), fixtures::Probe(source, "v:0", entry)) << entry;
    // The source's AAC from 0, round(L * rate) samples (FFmpeg's reader
    // ignores the end's trim: up to one frame more).
    EXPECT_EQ(fixtures::Probe(out, "a:0", "stream=codec_name"), "aac");
    std::string sound;
    fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::Quote(out) + " -map 0:a -ac 1 -f s16le -", &sound);
    const auto samples = std::int64_t(sound.size() / 2);
    EXPECT_GE(samples, std::llround(c.length * 48000));
    EXPECT_LE(samples, std::llround(c.length * 48000) + 1024);

    // In decoding order the head's packets come first, then the source's
    // own, byte for byte, from the IDR or CRA on, but for a CRA's type: it
    // is marked a broken link with no RASL pictures after it. Decoded,
    // they are the source's frames.
    const coded::Track cutTrack = coded::ReadTrack(out);
    const std::vector<coded::Bytes> passed = PassedPackets(coded::ReadTrack(source), c.firstPassedFrame, c.passedFrames);
    ASSERT_EQ(passed.size(), c.passedFrames);
    ASSERT_GE(cutTrack.packets.size(), head + c.passedFrames);
    const std::vector<coded::Bytes> cutPassed(cutTrack.packets.begin() + std::ptrdiff_t(head),
                                              cutTrack.packets.begin() + std::ptrdiff_t(head + c.passedFrames));
    EXPECT_TRUE(std::equal(cutPassed.begin() + 1, cutPassed.end(), passed.begin() + 1));
    if (hevc && av::HevcPictureType(av::SplitHevcLengthPrefixed(passed.front(), 4)) == av::kHevcCra) {
        std::vector<std::pair<int, coded::Bytes>> marked = TypedUnits(passed.front());
        for (auto& [type, bytes] : marked)
            if (type == av::kHevcCra) type = av::kHevcBlaWithRadl;
        EXPECT_EQ(TypedUnits(cutPassed.front()), marked);
    } else {
        EXPECT_EQ(cutPassed.front(), passed.front());
    }
    EXPECT_EQ(Slice(Md5s(out, false), head, c.passedFrames),
              Slice(Md5s(source, false), c.firstPassedFrame, c.passedFrames));

    // Every frame, the edges' among them, within 40 dB of the source's.
    ExpectCloseToTheSource(out, source, c.firstSourceFrame, frames);
}

INSTANTIATE_TEST_SUITE_P(Spans, SmartCutPasses, testing::ValuesIn(kPassCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The HDR side data ffprobe shows on decoded frame `index` of `file`.
std::vector<std::string> FrameSideData(const fs::path& file, std::size_t index) {
    const std::string prefix = "frames.frame." + std::to_string(index) + ".side_data_list.";
    std::vector<std::string> entries;
    for (const std::string& line : Lines("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                                         "frame_side_data -of flat " + fixtures::Quote(file)))
        // The decoder puts the mastering display first, the content light
        // next, other SEI after them.
        if (line.starts_with(prefix + "side_data.0.") || line.starts_with(prefix + "side_data.1."))
            entries.push_back(line.substr(prefix.size()));
    return entries;
}

TEST(SmartCut, hevc_hdr10_metadata_on_the_edges_and_the_passed_pictures_as_the_sources) {
    // The table's row of this source checks the cut itself.
    const fs::path out = fixtures::TempDir("smart-hevc-hdr10") / "cut.mp4";
    ASSERT_TRUE(CutSmart(HevcHdr10(), 1.5, 3.0, out).outcome.passedThrough);
    const std::vector<std::string> sourceSideData = FrameSideData(HevcHdr10(), 60);
    ASSERT_NE(std::find(sourceSideData.begin(), sourceSideData.end(),
                        "side_data.0.side_data_type=\"Mastering display metadata\""),
              sourceSideData.end());
    // The head's first frame, and the first passed one.
    EXPECT_EQ(FrameSideData(out, 0), sourceSideData);
    EXPECT_EQ(FrameSideData(out, 15), sourceSideData);
}

// 30 frames a second for 3 s, then 15, in groups of 30 frames: the IDRs at
// 0, 1, 2, 3, 5 and 7 s.
fs::path VariableRate() {
    return fixtures::Make("smart_variable_rate.mp4",
                          "-f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -vf "
                          "\"setpts='if(lt(N,90),N,90+(N-90)*2)/30/TB'\" -fps_mode passthrough -c:v libx264 "
                          "-preset veryfast -bf 3 -x264-params keyint=30:min-keyint=30:scenecut=0");
}

// Presentation times of the video's packets, sorted, in seconds.
std::vector<double> PictureTimes(const fs::path& file) {
    std::vector<double> times;
    for (const std::string& line : Lines("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                         fixtures::Quote(file)))
        times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

TEST(SmartCut, a_variable_rate_keeps_its_own_times_and_passes_its_groups) {
    const fs::path source = VariableRate();
    const fs::path out = fixtures::TempDir("smart-variable-rate") / "cut.mp4";
    const SmartCut cut = CutSmart(source, 1.5, 4.5, out);
    ASSERT_EQ(cut.code, EC_COMPLETE) << cut.error;
    EXPECT_TRUE(cut.outcome.passedThrough) << cut.outcome.fallbackReason;
    // The head from 1.5 to 2 s, the tail from 5 to 6 s.
    EXPECT_NEAR(cut.outcome.recompressed, 1.5, 1e-6);
    const std::vector<double> sourceTimes = PictureTimes(source);
    const std::vector<double> times = PictureTimes(out);
    ASSERT_EQ(times.size(), 90u);  // frames 45 to 134 of the source
    EXPECT_EQ(times.front(), 0);
    for (std::size_t k = 1; k < times.size(); ++k) EXPECT_NEAR(times[k], sourceTimes[45 + k] - 1.5, 1e-4) << k;
    EXPECT_EQ(Slice(Md5s(out, true), 15, 60), Slice(Md5s(source, true), 60, 60));
    EXPECT_EQ(DecodeMessages(out), "");
}

struct FallbackCase {
    const char* name;
    fs::path (*source)();
    const char* reason;
    // Whether the span is encoded as one edge, in the source's codec, as no
    // group lies in it whole; else by the converting chain, as H.264.
    bool oneEdge;
    double start = 1.6, length = 2.0;
};

const FallbackCase kFallbacks[] = {
    {"open_groups", OpenGroups, "no IDR picture inside the span", true},
    {"interlaced", Interlaced, "the video is interlaced", false},
    {"mpeg4_part_2", Mpeg4Part2, "the video is neither H.264 nor HEVC", false},
    {"hevc_open_groups_span_inside_one_group", HevcX265Defaults, "no IDR picture inside the span", true},
    {"hevc_hdr10_span_inside_one_group", HevcHdr10, "no IDR picture inside the span", true, 1.1, 0.8},
    {"hevc_4_2_2", Hevc422, "the video's pictures are not 4:2:0 of 8 or 10 bits", false},
};

class SmartCutFallsBack : public testing::TestWithParam<FallbackCase> {};

TEST_P(SmartCutFallsBack, to_encoding_every_picture_and_says_why) {
    const FallbackCase& c = GetParam();
    const fs::path source = c.source();
    const fs::path out = fixtures::TempDir(std::string("smart-fallback-") + c.name) / "cut.mp4";
    const SmartCut cut = CutSmart(source, c.start, c.length, out);
    ASSERT_EQ(cut.code, EC_COMPLETE) << cut.error;
    EXPECT_FALSE(cut.outcome.passedThrough);
    EXPECT_EQ(cut.outcome.fallbackReason, c.reason);
    const std::string rate = fixtures::Probe(out, "v:0", "stream=r_frame_rate");
    const int fps = rate == "25/1" ? 25 : 30;
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), std::to_string(std::lround(c.length * fps)));
    EXPECT_EQ(DecodeMessages(out), "");
    if (!c.oneEdge) {
        EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=codec_name"), "h264");
        return;
    }
    EXPECT_NEAR(cut.outcome.recompressed, c.length, 1e-9);
    ExpectCloseToTheSource(out, source, std::size_t(std::lround(c.start * 30)), std::size_t(std::lround(c.length * 30)));
    for (const char* entry : {"stream=codec_name", "stream=profile", "stream=pix_fmt", "stream=color_primaries",
                              "stream=color_transfer", "stream=color_space"})
        EXPECT_EQ(fixtures::Probe(out, "v:0", entry), fixtures::Probe(source, "v:0", entry)) << entry;
}

INSTANTIATE_TEST_SUITE_P(Sources, SmartCutFallsBack, testing::ValuesIn(kFallbacks),
                         [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
