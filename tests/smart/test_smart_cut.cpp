// H.264 into MP4, one row per source and span, judged from the outside: the
// groups of pictures that lie whole in the span are the source's own
// packets, byte for byte, and decode to the source's own pictures; every
// other picture is close to the source's picture on display; the frames sit
// on the output's grid from 0, decoding times rise across the joins, and a
// second reader (GStreamer) decodes the same pictures. Sources the smart cut
// cannot take are re-encoded whole, as exact as before.

#include "CutOutput.h"
#include "Fixtures.h"
#include "MediaReadout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;
using cutcheck::Fact;
using cutcheck::PrintSeconds;
using readout::Packet;

namespace {

// The edges are encoded anew: each within this of the source's picture, and
// nearer to it than to its neighbours.
constexpr double kMinPsnr = 40.0;
constexpr int kNeighbours = 2;
constexpr long kAacFrame = 1024;
// Frame times are read in the output's ticks; a Matroska source counts
// milliseconds.
constexpr double kTimeSlack = 0.6e-3;

// How the cut must go for a source.
enum class Way {
    Smart,     // whole groups from an IDR picture on passed through
    Reencode,  // every picture encoded anew
    Either,    // exact either way; nothing in the source forbids passing
};

struct Source {
    const char* name;
    const char* file;
    std::string make;
    std::string remux = {};  // made from the first file, as "-i first <remux>"
    Way way = Way::Smart;
    bool variableRate = false;
    // What velmora-cut says of a fallback: that every picture was
    // re-encoded, and why.
    const char* said = "";
};

std::string Picture(int rate, double seconds = 4, const std::string& size = "640x360") {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds) + " ";
}

// A rising tone of its own on every channel; AAC without noise
// substitution, whose noise a decoder draws from the start of the stream.
std::string Sound(int rate = 48000, int channels = 2, double seconds = 4) {
    std::string tones;
    for (int c = 0; c < channels; ++c)
        tones += (c ? "|" : "") + std::string("0.3*sin(2*PI*t*(") + std::to_string(330 + 150 * c) + "+120*t))";
    return "-f lavfi -i aevalsrc='" + tones + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + " ";
}
const std::string kAac = "-c:a aac -aac_pns 0 -b:a 160k ";

// One IDR picture a second, none placed by scene cuts.
std::string X264(int groupFrames, const std::string& more = "-bf 3") {
    return "-c:v libx264 -preset veryfast -crf 20 -g " + std::to_string(groupFrames) + " -keyint_min " +
           std::to_string(groupFrames) + " -sc_threshold 0 " + more + " ";
}

const Source kClosedPyramid{"ClosedGroupsBPyramid", "sm-closed.mp4",
                            Picture(25) + Sound() + X264(25, "-bf 3 -x264-params b-pyramid=normal -pix_fmt yuv420p") + kAac};

const Source kSources[] = {
    kClosedPyramid,
    // Every I-picture after the first is flagged key, but its leading
    // pictures look back into the group before.
    {"OpenGop", "sm-open-gop.mp4", Picture(25) + Sound() + X264(25, "-bf 3 -x264-params open-gop=1") + kAac},
    {"High10", "sm-high10.mp4", Picture(25) + Sound() + X264(25, "-pix_fmt yuv420p10le") + kAac},
    {"High422", "sm-high422.mp4", Picture(25) + Sound() + X264(25, "-pix_fmt yuv422p") + kAac},
    {"AppleTimeScale600NoBFrames", "sm-apple600.mov",
     Picture(30) + Sound(44100) + X264(30, "-bf 0 -video_track_timescale 600") + kAac},
    // 30 frames a second for 1.5 s, then every third frame.
    {"VariableRate", "sm-vfr.mp4",
     Picture(30) + Sound() +
         "-vf \"select='lt(t,1.5)+not(mod(n,3))'\" -fps_mode vfr -c:v libx264 -preset veryfast -crf 20 "
         "-force_key_frames 'expr:gte(t,n_forced)' -sc_threshold 0 -bf 2 " + kAac,
     {}, Way::Smart, true},
    {"Rotated90", "sm-rotated.mp4", Picture(25) + Sound() + X264(25) + kAac, "-c copy -metadata:s:v:0 rotate=90"},
    {"NonSquarePixels", "sm-sar.mp4", Picture(25) + Sound() + X264(25) + "-vf setsar=4/3 " + kAac},
    {"FullRangeBt709", "sm-full.mp4",
     Picture(25) + Sound() + X264(25, "-bf 2 -pix_fmt yuvj420p") +
         "-color_primaries bt709 -color_trc bt709 -colorspace bt709 " + kAac},
    {"OwnSpsIdOne", "sm-sps1.mp4", Picture(25) + Sound() + X264(25, "-x264-params sps-id=1") + kAac},
    // Parameter sets before every IDR picture, as a transport stream keeps
    // them, moved into MP4 as they are.
    {"InBandParameterSets", "sm-inband.mp4", Picture(25) + Sound() + X264(25, "-x264-params repeat-headers=1") + kAac +
                                                 "-f mpegts",
     "-c copy -f mp4"},
    {"MatroskaSurround51", "sm-51.mkv", Picture(25) + Sound(48000, 6) + X264(25) + kAac + "-channel_layout 5.1"},
    // The first 0.3 s of the file's pictures are hidden by its edit list.
    {"EditListHidesTheHead", "sm-edit-list.mp4", Picture(25, 5) + Sound(48000, 2, 5) + X264(25) + kAac,
     "-c copy -ss 1.3", Way::Either},
    {"InterlacedFallsBack", "sm-interlaced.mp4", Picture(25) + Sound() + X264(25, "-bf 2 -flags +ildct+ilme -x264-params interlaced=1") + kAac,
     {}, Way::Reencode, false, "re-encoded: the video is interlaced"},
    // AVI keeps no presentation times: B-frames without composition offsets.
    {"AviBFramesFallBack", "sm-bframes.avi", Picture(25) + Sound() + X264(25, "-bf 2") + "-c:a pcm_s16le", {},
     Way::Reencode, false, "re-encoded: "},
    {"Mpeg4PartTwoFallsBack", "sm-mpeg4.mp4", Picture(25) + Sound() + "-c:v mpeg4 -q:v 2 -g 25 " + kAac, {},
     Way::Reencode, false, "re-encoded: the video is neither H.264 nor HEVC"},
};

struct Span {
    const char* name;
    double start, stop;
};
// For groups of one second; no length is half a frame from a whole count.
const Span kInsideToInside{"InsideToInside", 0.53, 3.29};
const Span kSpans[] = {
    kInsideToInside,
    {"FromAnIdr", 1.0, 2.63},
    {"ToAGroupsLastFrame", 0.37, 3.0},
    {"InsideOneGroup", 1.21, 1.84},
    {"OneFrame", 2.45, 2.49},
    {"ToTheEnd", 1.37, 4.0},
};

struct Row {
    Source source;
    Span span;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.source.name << "_" << row.span.name; }

fs::path MakeSource(const Source& source) {
    if (source.remux.empty()) return fixtures::Make(source.file, source.make);
    const fs::path first = fixtures::Make(std::string("pre-") + source.file, source.make);
    // An input option (a seek) goes before the input.
    const std::size_t seek = source.remux.find("-ss ");
    const std::string before = seek == std::string::npos ? "" : source.remux.substr(seek);
    const std::string after = seek == std::string::npos ? source.remux : source.remux.substr(0, seek);
    return fixtures::Make(source.file, before + " -i " + fixtures::Quote(first.string()) + " " + after);
}

// velmora-cut START STOP as a user runs it: its status and what it said.
int CutSpan(const fs::path& source, double start, double stop, const fs::path& out, std::string& log) {
    return fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + " " +
                             PrintSeconds(start) + " " + PrintSeconds(stop) + " " + fixtures::Quote(out.string()) +
                             " 2>&1",
                         &log);
}

// A group of pictures: the source's packets from an IDR picture to the
// next, in decoding order, and the times the group's pictures show (the
// last group's until `fileEnd`, when the last frame stops showing).
struct Group {
    std::size_t first = 0, end = 0;  // packet indexes, end past the last
    double from = 0, to = 0;         // seconds of the source's timeline
};

std::vector<Group> IdrGroups(const std::vector<Packet>& packets, int lengthSize, double tick, double origin,
                             double fileEnd) {
    std::vector<Group> groups;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        bool idr = false;
        for (const std::string& unit : readout::NalUnits(packets[i].bytes, lengthSize))
            idr = idr || readout::NalType(unit) == readout::kIdrSlice;
        if (idr) {
            if (!groups.empty()) groups.back().end = i;
            groups.push_back({i, packets.size(), double(packets[i].pts) * tick - origin, fileEnd});
        }
    }
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) groups[g].to = groups[g + 1].from;
    return groups;
}

// Where the run `needle` lies in `haystack`, by the packets' bytes; npos
// when not there whole.
std::size_t FindRun(const std::vector<Packet>& haystack, const std::vector<Packet>& needle) {
    const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](const Packet& a, const Packet& b) { return a.bytes == b.bytes; });
    return at == haystack.end() || needle.empty() ? std::string::npos : std::size_t(at - haystack.begin());
}

std::vector<Packet> GroupPackets(const std::vector<Packet>& packets, const Group& group) {
    return {packets.begin() + long(group.first), packets.begin() + long(group.end)};
}

// Ids of every parameter set of a kind, in the sample description and in
// the packets.
std::set<int> ParameterSetIds(const readout::AvcConfig& config, const std::vector<Packet>& packets, int type) {
    std::set<int> ids;
    for (const std::string& set : type == readout::kSps ? config.sps : config.pps)
        ids.insert(type == readout::kSps ? readout::SpsId(set) : readout::PpsId(set));
    for (const Packet& packet : packets)
        for (const std::string& unit : readout::NalUnits(packet.bytes, config.lengthSize))
            if (readout::NalType(unit) == type)
                ids.insert(type == readout::kSps ? readout::SpsId(unit) : readout::PpsId(unit));
    return ids;
}

std::string GstFormat(const std::string& format) {
    if (format == "yuv420p10le") return "I420_10LE";
    if (format == "yuv422p" || format == "yuvj422p") return "Y42B";
    return "I420";
}

class SmartCut : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        source_ = MakeSource(row.source);
        dir_ = fixtures::TempDir(std::string("smart-") + row.source.name + "-" + row.span.name);
        out_ = dir_ / "cut.mp4";
        start_ = std::stod(PrintSeconds(row.span.start));
        stop_ = std::stod(PrintSeconds(row.span.stop));
        ASSERT_EQ(CutSpan(source_, start_, stop_, out_, log_), 0) << log_;
        EXPECT_NE(log_.find(row.source.said), std::string::npos) << log_;
        format_ = Fact(source_, "v:0", "stream=pix_fmt");
        // A rate as ffprobe prints it ("25/1") reads as a time base does.
        fps_ = cutcheck::TickSeconds(Fact(source_, "v:0", "stream=r_frame_rate"));
        origin_ = cutcheck::StreamStart(source_, "v:0");
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0")) sourceTimes_.push_back(t.start - origin_);
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(out_, "v:0")) outTimes_.push_back(t.start);
        sourcePackets_ = readout::Packets(source_, "v:0");
        outPackets_ = readout::Packets(out_, "v:0");
        sourceConfig_ = readout::ReadAvcConfig(readout::Extradata(source_));
        outConfig_ = readout::ReadAvcConfig(readout::Extradata(out_));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    double SourceEnd() const {
        double end = 0;
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0"))
            end = std::max(end, t.start - origin_ + t.duration);
        return end;
    }

    // Whether the cut was a smart one: a fallback says so (a span without
    // an IDR picture is one edge, re-encoded whole as before). A smart
    // source's whole groups are held to have passed in any case.
    bool SmartlyCut() const {
        return GetParam().source.way != Way::Reencode && log_.find("re-encoded: ") == std::string::npos;
    }

    // Where each of the output's frames should be, in seconds from 0: on
    // the grid for a smart cut of a constant rate; at the source's own
    // times for a variable rate, and for a full re-encode, which keeps them.
    std::vector<double> WantedTimes() const {
        std::vector<double> times;
        if (SmartlyCut() && !GetParam().source.variableRate) {
            for (long k = 0; k < std::lround((stop_ - start_) * fps_); ++k) times.push_back(double(k) / fps_);
            return times;
        }
        times.push_back(0);
        std::vector<double> sorted = sourceTimes_;
        std::sort(sorted.begin(), sorted.end());
        for (double t : sorted)
            if (t > start_ + 1e-9 && t < stop_ - 1e-9) times.push_back(t - start_);
        return times;
    }

    // Output packets that are the source's own, by index in decoding order,
    // and the source's groups that must be among them.
    void CheckPassedGroups(std::vector<bool>& passed) {
        passed.assign(outPackets_.size(), false);
        const double tick = cutcheck::TickSeconds(Fact(source_, "v:0", "stream=time_base"));
        // A group that runs to the end of the file, and the span with it,
        // is whole as well.
        const std::vector<Group> groups =
            IdrGroups(sourcePackets_, sourceConfig_.lengthSize, tick, origin_, SourceEnd());
        for (const Group& group : groups) {
            const bool whole = group.from >= start_ - 1e-9 && group.to <= stop_ + 1e-9;
            const std::size_t at = FindRun(outPackets_, GroupPackets(sourcePackets_, group));
            if (at != std::string::npos)
                for (std::size_t i = at; i < at + group.end - group.first; ++i) passed[i] = true;
            if (GetParam().source.way == Way::Smart && whole) {
                EXPECT_NE(at, std::string::npos) << "the group from " << group.from << " s is not passed through";
            }
        }
        // A single packet of the source's outside the whole groups must not
        // be there either way: a partial group's packets refer to pictures
        // the cut does not hold.
        std::size_t own = 0;
        for (const Packet& packet : outPackets_)
            for (const Packet& theirs : sourcePackets_)
                if (packet.bytes == theirs.bytes) {
                    ++own;
                    break;
                }
        EXPECT_EQ(own, std::size_t(std::count(passed.begin(), passed.end(), true)))
            << "packets of the source's outside whole groups";
        if (GetParam().source.way == Way::Reencode) {
            EXPECT_EQ(own, 0u) << "a fallback passed packets through";
        }
    }

    fs::path source_, dir_, out_;
    std::string log_, format_;
    double start_ = 0, stop_ = 0, fps_ = 0, origin_ = 0;
    std::vector<double> sourceTimes_, outTimes_;
    std::vector<Packet> sourcePackets_, outPackets_;
    readout::AvcConfig sourceConfig_, outConfig_;
};

// The frames' places: from 0, on the grid with one duration throughout, or
// at the source's own times; decoding times rising, composition offsets
// never negative.
TEST_P(SmartCut, FramesSitOnTheGridWithRisingDecodingTimes) {
    const std::vector<double> wanted = WantedTimes();
    ASSERT_EQ(outTimes_.size(), wanted.size()) << "frames";
    for (std::size_t k = 0; k < wanted.size(); ++k)
        EXPECT_NEAR(outTimes_[k], wanted[k], kTimeSlack) << "frame " << k;
    ASSERT_FALSE(outPackets_.empty());
    for (std::size_t i = 1; i < outPackets_.size(); ++i)
        EXPECT_GT(outPackets_[i].dts, outPackets_[i - 1].dts) << "decoding time of packet " << i;
    for (std::size_t i = 0; i < outPackets_.size(); ++i)
        EXPECT_GE(outPackets_[i].pts, outPackets_[i].dts) << "packet " << i << " shows before it is decoded";
    if (SmartlyCut() && !GetParam().source.variableRate) {
        std::set<long long> durations;
        for (const Packet& packet : outPackets_) durations.insert(packet.duration);
        EXPECT_EQ(durations.size(), 1u) << "frame durations " << ::testing::PrintToString(durations);
    }
}

// Whole groups byte for byte and their pictures bit for bit; every other
// picture close to the source's on display, nearer it than its neighbours.
TEST_P(SmartCut, PicturesAreTheSourcesOnDisplay) {
    std::vector<bool> passed;
    CheckPassedGroups(passed);
    const readout::Pictures source = readout::Decode(source_, format_);
    const readout::Pictures cut = readout::Decode(out_, format_);
    ASSERT_EQ(source.frames.size(), sourceTimes_.size());
    const std::vector<double> wanted = WantedTimes();
    ASSERT_EQ(cut.frames.size(), wanted.size());
    // The output's pictures in presentation order, by their packets.
    std::vector<std::size_t> order(outPackets_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return outPackets_[a].pts < outPackets_[b].pts; });
    ASSERT_EQ(order.size(), cut.frames.size());
    // The source's pictures in presentation order.
    std::vector<std::size_t> shown(sourceTimes_.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    std::sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return sourceTimes_[a] < sourceTimes_[b]; });
    int wrong = 0;
    for (std::size_t k = 0; k < cut.frames.size(); ++k) {
        const std::size_t want = cutcheck::OnDisplay(sourceTimes_, start_ + wanted[k]);
        if (passed[order[k]]) {
            if (cut.frames[k] != source.frames[want] && ++wrong <= 3)
                ADD_FAILURE() << "passed frame " << k << " is not the source's frame at " << sourceTimes_[want] << " s";
            continue;
        }
        const double same = readout::Psnr(cut.frames[k], source.frames[want], format_);
        if (same < kMinPsnr && ++wrong <= 3)
            ADD_FAILURE() << "frame " << k << " is " << same << " dB from the source's at " << sourceTimes_[want] << " s";
        const long place = long(std::find(shown.begin(), shown.end(), want) - shown.begin());
        for (long d = -kNeighbours; d <= kNeighbours; ++d) {
            const long n = place + d;
            if (d == 0 || n < 0 || n >= long(shown.size())) continue;
            if (readout::Psnr(cut.frames[k], source.frames[shown[std::size_t(n)]], format_) >= same && ++wrong <= 3)
                ADD_FAILURE() << "frame " << k << " looks like the source's frame at " << sourceTimes_[shown[std::size_t(n)]]
                              << " s rather than " << sourceTimes_[want] << " s";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The sample description: 'avc1' at the source's NAL length size, the
// source's own parameter sets and the edges' under ids the source never
// uses; the edges' packets carry none in band. The picture's shape,
// colour, profile and turn are the source's.
TEST_P(SmartCut, OneSampleDescriptionHoldsBothParameterSets) {
    EXPECT_EQ(Fact(out_, "v:0", "stream=codec_tag_string"), "avc1");
    for (const char* entry : {"stream=width", "stream=height", "stream=sample_aspect_ratio", "stream_side_data=rotation"})
        EXPECT_EQ(Fact(out_, "v:0", entry), Fact(source_, "v:0", entry)) << entry;
    if (GetParam().source.way != Way::Smart) return;
    for (const char* entry : {"stream=color_range", "stream=color_space", "stream=color_transfer", "stream=color_primaries"})
        EXPECT_EQ(Fact(out_, "v:0", entry), Fact(source_, "v:0", entry)) << entry;
    EXPECT_EQ(Fact(out_, "v:0", "stream=pix_fmt"), format_);
    EXPECT_EQ(Fact(out_, "v:0", "stream=profile"), Fact(source_, "v:0", "stream=profile"));
    EXPECT_EQ(Fact(out_, "v:0", "stream=level"), Fact(source_, "v:0", "stream=level"));
    std::vector<bool> passed;
    CheckPassedGroups(passed);
    ASSERT_EQ(outConfig_.lengthSize, sourceConfig_.lengthSize);
    const std::set<int> sourceSps = ParameterSetIds(sourceConfig_, sourcePackets_, readout::kSps);
    const std::set<int> sourcePps = ParameterSetIds(sourceConfig_, sourcePackets_, readout::kPps);
    std::set<int> sps, pps;
    for (const std::string& set : outConfig_.sps)
        EXPECT_TRUE(sps.insert(readout::SpsId(set)).second) << "two SPS under id " << readout::SpsId(set);
    for (const std::string& set : outConfig_.pps)
        EXPECT_TRUE(pps.insert(readout::PpsId(set)).second) << "two PPS under id " << readout::PpsId(set);
    const bool anyPassed = std::count(passed.begin(), passed.end(), true) > 0;
    const bool anyEncoded = std::count(passed.begin(), passed.end(), false) > 0;
    if (anyPassed) {
        for (const std::string& set : sourceConfig_.sps)
            EXPECT_NE(std::find(outConfig_.sps.begin(), outConfig_.sps.end(), set), outConfig_.sps.end())
                << "the source's SPS " << readout::SpsId(set) << " is missing";
    }
    if (anyPassed && anyEncoded) {
        EXPECT_EQ(outConfig_.sps.size(), sourceConfig_.sps.size() + 1) << "the edges' SPS";
        for (int id : sps)
            if (!std::count_if(sourceConfig_.sps.begin(), sourceConfig_.sps.end(),
                               [&](const std::string& set) { return readout::SpsId(set) == id; })) {
                EXPECT_FALSE(sourceSps.count(id)) << "the edges' SPS id " << id << " is the source's";
            }
        for (int id : pps)
            if (!std::count_if(sourceConfig_.pps.begin(), sourceConfig_.pps.end(),
                               [&](const std::string& set) { return readout::PpsId(set) == id; })) {
                EXPECT_FALSE(sourcePps.count(id)) << "the edges' PPS id " << id << " is the source's";
            }
    }
    for (std::size_t i = 0; i < outPackets_.size(); ++i) {
        if (passed[i]) continue;
        for (const std::string& unit : readout::NalUnits(outPackets_[i].bytes, outConfig_.lengthSize))
            EXPECT_TRUE(readout::NalType(unit) != readout::kSps && readout::NalType(unit) != readout::kPps)
                << "edge packet " << i << " carries a parameter set in band";
    }
}

// FFmpeg decodes it without a word; GStreamer's own demuxer and parser,
// with FFmpeg's decoder behind them, give the same pictures.
TEST_P(SmartCut, ReadersDecodeTheSamePictures) {
    std::string errors;
    fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::Quote(out_.string()) + " -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(fixtures::Run("command -v gst-launch-1.0 >/dev/null"), 0)
        << "gst-launch-1.0 is not installed (scripts/setup.sh test installs it)";
    const fs::path raw = dir_ / "gst.raw";
    std::string log;
    ASSERT_EQ(fixtures::Run("gst-launch-1.0 -q filesrc location=" + fixtures::Quote(out_.string()) +
                                " ! qtdemux ! h264parse ! avdec_h264 ! video/x-raw,format=" + GstFormat(format_) +
                                " ! filesink location=" + fixtures::Quote(raw.string()) + " 2>&1",
                            &log),
              0)
        << log;
    const readout::Pictures ours = readout::Decode(out_, format_);
    std::string bytes;
    fixtures::Run("cat " + fixtures::Quote(raw.string()), &bytes);
    const std::vector<std::string> theirs =
        readout::SplitPictures(bytes, readout::PictureBytes(format_, ours.width, ours.height));
    ASSERT_EQ(theirs.size(), ours.frames.size()) << "GStreamer's frames";
    int differing = 0;
    for (std::size_t k = 0; k < theirs.size(); ++k)
        if (theirs[k] != ours.frames[k] && ++differing <= 3) ADD_FAILURE() << "GStreamer's frame " << k << " differs";
}

// Sound from 0, round(L x rate) samples (FFmpeg's reader ignores the end's
// trim: up to an AAC frame more), the whole file's decode in its place;
// AAC from the source passed packet for packet, from the one before the
// start's.
TEST_P(SmartCut, SoundIsTheSourcesFromZero) {
    const int rate = std::stoi(Fact(source_, "a:0", "stream=sample_rate"));
    const int channels = std::stoi(Fact(source_, "a:0", "stream=channels"));
    EXPECT_EQ(Fact(out_, "a:0", "stream=codec_name"), "aac");
    EXPECT_EQ(std::stoi(Fact(out_, "a:0", "stream=sample_rate")), rate);
    EXPECT_EQ(std::stoi(Fact(out_, "a:0", "stream=channels")), channels);
    const auto times = cutcheck::FrameTimes(out_, "a:0");
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.front().start, 0.0, 0.5 / rate) << "the sound does not start at 0";
    const auto sound = cutcheck::DecodeSamples(out_);
    const long count = long(sound.size()) / channels, expected = std::lround((stop_ - start_) * rate);
    EXPECT_GE(count, expected);
    EXPECT_LE(count, expected + kAacFrame);
    // A full re-encode encodes the sound anew, as it always has.
    if (Fact(source_, "a:0", "stream=codec_name") != "aac" || !SmartlyCut()) return;

    const std::vector<Packet> theirs = readout::Packets(source_, "a:0"), ours = readout::Packets(out_, "a:0");
    ASSERT_FALSE(ours.empty());
    const std::size_t first = FindRun(theirs, {ours.begin(), ours.end() - 1});
    ASSERT_NE(first, std::string::npos) << "the sound's packets are not the source's, in order";
    EXPECT_EQ(ours.back().bytes, theirs[first + ours.size() - 1].bytes) << "the last packet is not the source's";
    const double tick = cutcheck::TickSeconds(Fact(source_, "a:0", "stream=time_base"));
    const auto holding = [&](double t) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < theirs.size(); ++i)
            if (double(theirs[i].pts) * tick - origin_ <= t + 1e-9) at = i;
        return at;
    };
    EXPECT_EQ(first, holding(start_) ? holding(start_) - 1 : 0) << "the first packet";
    EXPECT_EQ(first + ours.size() - 1, holding(stop_ - 0.5 / rate)) << "the last packet";

    const auto whole = cutcheck::DecodeSamples(source_);
    const double soundStart = cutcheck::FrameTimes(source_, "a:0").front().start - origin_;
    const long offset = std::lround((start_ - soundStart) * rate) * channels;
    long differing = 0;
    for (long i = 0; i < expected * channels && i < long(sound.size()); ++i) {
        const long j = offset + i;
        const int want = j >= 0 && j < long(whole.size()) ? whole[std::size_t(j)] : 0;
        differing += std::abs(int(sound[std::size_t(i)]) - want) > 1;
    }
    EXPECT_EQ(differing, 0) << "samples differ from the whole file's decode";
}

const Source& Named(const std::string& name) {
    return *std::find_if(std::begin(kSources), std::end(kSources), [&](const Source& s) { return s.name == name; });
}

// Every span of the main source; one span inside groups of every other,
// and the spans where a source's own kind shows.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Span& span : kSpans) rows.push_back({kClosedPyramid, span});
    for (const Source& source : kSources)
        if (source.name != std::string(kClosedPyramid.name)) rows.push_back({source, kInsideToInside});
    rows.push_back({Named("OpenGop"), kSpans[1]});  // from a key I-picture that is not IDR
    rows.push_back({Named("VariableRate"), kSpans[5]});
    rows.push_back({Named("EditListHidesTheHead"), {"FromTheHiddenHead", 0.0, 1.63}});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Sources, SmartCut, ::testing::ValuesIn(Rows()), [](const ::testing::TestParamInfo<Row>& row) {
    return std::string(row.param.source.name) + "_" + row.param.span.name;
});

// Two cuts of one file from different starts to one end hold the same
// packets, with the same durations, for the groups both pass through.
TEST(SmartCutStarts, TwoStartsShareTheGroupsBothPassThrough) {
    const fs::path source = MakeSource(kClosedPyramid);
    const fs::path dir = fixtures::TempDir("smart-two-starts");
    std::string log;
    ASSERT_EQ(CutSpan(source, 0.53, 3.29, dir / "early.mp4", log), 0) << log;
    ASSERT_EQ(CutSpan(source, 1.21, 3.29, dir / "late.mp4", log), 0) << log;
    const std::vector<Packet> sourcePackets = readout::Packets(source, "v:0");
    const std::vector<Packet> early = readout::Packets(dir / "early.mp4", "v:0");
    const std::vector<Packet> late = readout::Packets(dir / "late.mp4", "v:0");
    const readout::AvcConfig config = readout::ReadAvcConfig(readout::Extradata(source));
    const double tick = cutcheck::TickSeconds(Fact(source, "v:0", "stream=time_base"));
    int shared = 0;
    for (const Group& group : IdrGroups(sourcePackets, config.lengthSize, tick, cutcheck::StreamStart(source, "v:0"), 4)) {
        if (group.from < 1.21 || group.to > 3.0 + 1e-9) continue;
        ++shared;
        const std::vector<Packet> run = GroupPackets(sourcePackets, group);
        const std::size_t a = FindRun(early, run), b = FindRun(late, run);
        ASSERT_NE(a, std::string::npos) << "group from " << group.from << " s in the early cut";
        ASSERT_NE(b, std::string::npos) << "group from " << group.from << " s in the late cut";
        for (std::size_t i = 0; i < run.size(); ++i) {
            EXPECT_EQ(early[a + i].duration, late[b + i].duration) << "packet " << i;
            EXPECT_EQ(early[a + i].pts - early[a].dts, late[b + i].pts - late[b].dts) << "packet " << i;
        }
    }
    EXPECT_EQ(shared, 1);
    fs::remove_all(dir);
}

} // namespace
