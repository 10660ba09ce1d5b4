// H.264 and HEVC into MP4, one row per source and span, judged from the
// outside: the groups of pictures that lie whole in the span are the
// source's own packets, byte for byte (a group an HEVC cut starts at a CRA
// picture without its RASL pictures, the CRA marked a broken link), and
// decode to the source's own pictures; every other picture is close to the
// source's picture on display; the frames sit on the output's grid from 0,
// decoding times rise across the joins, a second reader (GStreamer) decodes
// the same pictures, and HDR10 metadata is kept. Sources the smart cut
// cannot take are re-encoded whole, as exact as before.

#include "CutOutput.h"
#include "Fixtures.h"
#include "HevcParameterSets.h"
#include "MediaReadout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

#include <unistd.h>

namespace fs = std::filesystem;
using cutcheck::Fact;
using cutcheck::PrintSeconds;
using readout::Codec;
using readout::Packet;
using readout::SetKind;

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
    Smart,     // whole groups from a random-access picture on passed through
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
    // Made from the first file with its HEVC parameter sets renumbered to
    // the highest ids, which libx265 has no option for.
    bool highIds = false;
};

std::string Picture(const std::string& rate, double seconds, const std::string& size) {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + rate +
           ":duration=" + std::to_string(seconds) + " ";
}
std::string Picture(int rate, double seconds = 4, const std::string& size = "640x360") {
    return Picture(std::to_string(rate), seconds, size);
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

// libx265's random-access pictures one a second, none placed by scene
// cuts: by default CRA pictures, whose RASL pictures look back into the
// group before; IDR pictures in closed groups. Small pictures keep the
// table quick.
std::string X265(int groupFrames, const std::string& params = "", const std::string& more = "") {
    return "-c:v libx265 -preset veryfast -crf 20 -x265-params 'log-level=error:scenecut=0:keyint=" +
           std::to_string(groupFrames) + ":min-keyint=" + std::to_string(groupFrames) + params + "' " + more + " ";
}
std::string SmallPicture(const std::string& rate = "25") { return Picture(rate, 4, "320x240"); }
const std::string kHdr10 =
    ":hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400";
const std::string kClosed = ":no-open-gop=1";
const std::string kPq = "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc";
const char* const kHevcFormat = "re-encoded: the video's pictures are not 4:2:0 of 8 or 10 bits";

const Source kClosedPyramid{"ClosedGroupsBPyramid", "sm-closed.mp4",
                            Picture(25) + Sound() + X264(25, "-bf 3 -x264-params b-pyramid=normal -pix_fmt yuv420p") + kAac};

const Source kHevcOpenGop{"HevcOpenGop", "sm-hevc-open.mp4", SmallPicture() + Sound() + X265(25) + kAac};
const Source kHevcClosedGop{"HevcClosedGop", "sm-hevc-closed.mp4", SmallPicture() + Sound() + X265(25, kClosed) + kAac};
const Source kHevcHdr10{"HevcHdr10", "sm-hevc-hdr10.mp4", SmallPicture() + Sound() + X265(25, kClosed + kHdr10, kPq) + kAac};

const Source kSources[] = {
    kClosedPyramid,
    kHevcOpenGop,
    kHevcClosedGop,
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
    // Closed groups from here on, so that each row shows its own kind alone.
    {"HevcMain10", "sm-hevc-main10.mp4", SmallPicture() + Sound() + X265(25, kClosed, "-pix_fmt yuv420p10le") + kAac},
    kHevcHdr10,
    {"HevcRate60000Over1001", "sm-hevc-5994.mp4", SmallPicture("60000/1001") + Sound() + X265(60, kClosed) + kAac},
    // Ids 15, 15 and 30, where an encoder's sets would first be moved to.
    {"HevcOwnIdsNotZero", "sm-hevc-ids.mp4", SmallPicture() + Sound() + X265(25, kClosed) + kAac, {}, Way::Smart,
     false, "", true},
    {"HevcRotated90", "sm-hevc-rotated.mp4", SmallPicture() + Sound() + X265(25, kClosed) + kAac,
     "-c copy -metadata:s:v:0 rotate=90"},
    {"Hevc422FallsBack", "sm-hevc-422.mp4", SmallPicture() + Sound() + X265(25, kClosed, "-pix_fmt yuv422p") + kAac,
     {}, Way::Reencode, false, kHevcFormat},
    {"Hevc12BitFallsBack", "sm-hevc-12bit.mp4",
     SmallPicture() + Sound() + X265(25, kClosed, "-pix_fmt yuv420p12le") + kAac, {}, Way::Reencode, false, kHevcFormat},
};

struct Span {
    const char* name;
    double start, stop;
};
// For groups of one second; no length is half a frame from a whole count.
const Span kInsideToInside{"InsideToInside", 0.53, 3.29};
const Span kSpans[] = {
    kInsideToInside,
    {"FromARandomAccessPicture", 1.0, 2.63},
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

// Every unit of an Annex B stream with the encoder's ids 0 renumbered to the
// highest, written back with start codes.
void RenumberToHighIds(std::string& bytes) {
    const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::string renumbered;
    for (const media::av::HevcNalUnit& unit : media::av::SplitHevcAnnexB(stream)) {
        const media::av::HevcBytes rewritten = media::av::RenumberedHevcUnit(unit.bytes, {0, 0, 0}, {15, 15, 30});
        renumbered += std::string("\0\0\0\1", 4) + std::string(rewritten.begin(), rewritten.end());
    }
    bytes = renumbered;
}

// The first file's HEVC pictures with their ids renumbered, and its sound.
// A raw stream keeps no times: mkvmerge orders its pictures, and ffmpeg
// moves them into MP4.
fs::path WithHighIds(const Source& source, const fs::path& first) {
    const std::string name = source.file;
    const fs::path annexB = fixtures::Make("pre-" + name + ".hevc", "-i " + fixtures::Quote(first.string()) +
                                                                        " -map 0:v -c copy -bsf:v hevc_mp4toannexb -f hevc");
    const fs::path renumbered = fixtures::Altered(annexB, "pre-high-ids-" + name + ".hevc", RenumberToHighIds);
    const fs::path joined = annexB.parent_path() / ("pre-" + name + ".mkv");
    if (!fs::exists(joined)) {
        // Made under a name of this process, as fixtures are.
        const fs::path partial = annexB.parent_path() / (std::to_string(getpid()) + "-pre-" + name + ".mkv");
        std::string log;
        if (fixtures::Run("mkvmerge -q -o " + fixtures::Quote(partial.string()) + " --default-duration 0:" +
                              Fact(first, "v:0", "stream=r_frame_rate") + "fps " + fixtures::Quote(renumbered.string()) +
                              " -D " + fixtures::Quote(first.string()) + " 2>&1",
                          &log) != 0)
            throw std::runtime_error("mkvmerge failed: " + log);
        fs::rename(partial, joined);
    }
    return fixtures::Make(name, "-i " + fixtures::Quote(joined.string()) + " -c copy");
}

fs::path MakeSource(const Source& source) {
    if (source.remux.empty() && !source.highIds) return fixtures::Make(source.file, source.make);
    const fs::path first = fixtures::Make(std::string("pre-") + source.file, source.make);
    if (source.highIds) return WithHighIds(source, first);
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

// The type of a packet's first slice; -1 for none.
int PictureType(const Packet& packet, int lengthSize, Codec codec) {
    for (const std::string& unit : readout::NalUnits(packet.bytes, lengthSize)) {
        const int type = readout::NalType(unit, codec);
        if (codec == Codec::Hevc ? type < 32 : type >= 1 && type <= readout::kIdrSlice) return type;
    }
    return -1;
}

// A group of pictures: the source's packets from a picture decoding can
// start at (IDR; for HEVC also CRA) to the next, in decoding order, and
// the times the group's pictures show (the last group's until `fileEnd`,
// when the last frame stops showing). A CRA's RASL pictures show before it,
// in the group before, and decode only after that group.
struct Group {
    std::size_t first = 0, end = 0;  // packet indexes, end past the last
    double from = 0, to = 0;         // seconds of the source's timeline
    std::vector<std::size_t> rasl;   // packet indexes of the RASL pictures
};

std::vector<Group> RandomAccessGroups(const std::vector<Packet>& packets, int lengthSize, Codec codec, double tick,
                                      double origin, double fileEnd) {
    std::vector<Group> groups;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const int type = PictureType(packets[i], lengthSize, codec);
        if (readout::StartsAGroup(type, codec)) {
            if (!groups.empty()) groups.back().end = i;
            groups.push_back({i, packets.size(), double(packets[i].pts) * tick - origin, fileEnd, {}});
        } else if (!groups.empty() && readout::IsRasl(type, codec)) {
            groups.back().rasl.push_back(i);
        }
    }
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) groups[g].to = groups[g + 1].from;
    return groups;
}

// Whether `ours` is the source's packet `theirs`: the same bytes, or, for
// HEVC in units behind sizes of `hevcLengthSize` bytes, its CRA picture
// marked a broken link, where a passed part starts (0: bytes alone).
bool IsTheSources(const std::string& ours, const std::string& theirs, int hevcLengthSize) {
    if (ours == theirs) return true;
    if (ours.size() != theirs.size() || hevcLengthSize <= 0) return false;
    std::string marked = theirs;
    for (std::size_t at = 0; at + std::size_t(hevcLengthSize) < marked.size();) {
        std::size_t size = 0;
        for (int i = 0; i < hevcLengthSize; ++i) size = size << 8 | std::uint8_t(marked[at + std::size_t(i)]);
        at += std::size_t(hevcLengthSize);
        if (at >= marked.size()) break;
        const int theirType = readout::NalType(marked.substr(at, 1), Codec::Hevc);
        const int ourType = readout::NalType(ours.substr(at, 1), Codec::Hevc);
        if (theirType == readout::kHevcCra &&
            (ourType == readout::kHevcBlaWithLeading || ourType == readout::kHevcBlaWithRadl))
            marked[at] = ours[at];
        at += size;
    }
    return marked == ours;
}

// Where the run `needle` lies in `haystack`, by the packets' bytes (as
// IsTheSources judges them); npos when not there whole.
std::size_t FindRun(const std::vector<Packet>& haystack, const std::vector<Packet>& needle, int hevcLengthSize = 0) {
    const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [&](const Packet& a, const Packet& b) { return IsTheSources(a.bytes, b.bytes, hevcLengthSize); });
    return at == haystack.end() || needle.empty() ? std::string::npos : std::size_t(at - haystack.begin());
}

// The group's packets; where a passed part starts at it, without its RASL
// pictures.
std::vector<Packet> GroupPackets(const std::vector<Packet>& packets, const Group& group, bool starting = false) {
    std::vector<Packet> run;
    for (std::size_t i = group.first; i < group.end; ++i)
        if (!starting || std::find(group.rasl.begin(), group.rasl.end(), i) == group.rasl.end()) run.push_back(packets[i]);
    return run;
}

// Ids of every parameter set of a kind, in the sample description and in
// the packets.
std::set<int> ParameterSetIds(const readout::SampleConfig& config, const std::vector<Packet>& packets, SetKind kind,
                              Codec codec) {
    std::set<int> ids;
    for (const std::string& set : readout::Sets(config, kind)) ids.insert(readout::SetId(set, kind, codec));
    for (const Packet& packet : packets)
        for (const std::string& unit : readout::NalUnits(packet.bytes, config.lengthSize))
            if (readout::NalType(unit, codec) == readout::SetType(kind, codec))
                ids.insert(readout::SetId(unit, kind, codec));
    return ids;
}

// A fallback writes H.264 whatever the source's codec.
Codec VideoCodec(const fs::path& file) {
    return Fact(file, "v:0", "stream=codec_name") == "hevc" ? Codec::Hevc : Codec::H264;
}

std::string GstFormat(const std::string& format) {
    if (format == "yuv420p10le") return "I420_10LE";
    if (format == "yuv420p12le") return "I420_12LE";
    if (format == "yuv422p10le") return "I422_10LE";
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
        codec_ = VideoCodec(source_);
        outCodec_ = VideoCodec(out_);
        // A rate as ffprobe prints it ("25/1") reads as a time base does.
        fps_ = cutcheck::TickSeconds(Fact(source_, "v:0", "stream=r_frame_rate"));
        origin_ = cutcheck::StreamStart(source_, "v:0");
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(source_, "v:0")) sourceTimes_.push_back(t.start - origin_);
        for (const cutcheck::FrameTime& t : cutcheck::FrameTimes(out_, "v:0")) outTimes_.push_back(t.start);
        sourcePackets_ = readout::Packets(source_, "v:0");
        outPackets_ = readout::Packets(out_, "v:0");
        sourceConfig_ = readout::ReadConfig(readout::Extradata(source_), codec_);
        outConfig_ = readout::ReadConfig(readout::Extradata(out_), outCodec_);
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

    // The output's packets by index in presentation order.
    std::vector<std::size_t> PresentationOrder() const {
        std::vector<std::size_t> order(outPackets_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return outPackets_[a].pts < outPackets_[b].pts; });
        return order;
    }

    // Output packets that are the source's own, by index in decoding order,
    // and the source's groups that must be among them.
    void CheckPassedGroups(std::vector<bool>& passed) {
        passed.assign(outPackets_.size(), false);
        const double tick = cutcheck::TickSeconds(Fact(source_, "v:0", "stream=time_base"));
        // A group that runs to the end of the file, and the span with it,
        // is whole as well.
        const std::vector<Group> groups =
            RandomAccessGroups(sourcePackets_, sourceConfig_.lengthSize, codec_, tick, origin_, SourceEnd());
        const int lengthSize = codec_ == Codec::Hevc ? outConfig_.lengthSize : 0;
        for (const Group& group : groups) {
            const bool whole = group.from >= start_ - 1e-9 && group.to <= stop_ + 1e-9;
            std::vector<Packet> run = GroupPackets(sourcePackets_, group);
            std::size_t at = FindRun(outPackets_, run, lengthSize);
            if (at == std::string::npos && !group.rasl.empty()) {
                run = GroupPackets(sourcePackets_, group, true);
                at = FindRun(outPackets_, run, lengthSize);
            }
            if (at != std::string::npos)
                for (std::size_t i = at; i < at + run.size(); ++i) passed[i] = true;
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
                if (IsTheSources(packet.bytes, theirs.bytes, lengthSize)) {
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
    Codec codec_ = Codec::H264, outCodec_ = Codec::H264;  // the source's video and the cut's
    double start_ = 0, stop_ = 0, fps_ = 0, origin_ = 0;
    std::vector<double> sourceTimes_, outTimes_;
    std::vector<Packet> sourcePackets_, outPackets_;
    readout::SampleConfig sourceConfig_, outConfig_;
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
    const std::vector<std::size_t> order = PresentationOrder();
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

// The sample description: 'avc1' ('hvc1') at the source's NAL length size,
// the source's own parameter sets and the edges' under ids the source
// never uses; the edges' packets carry none in band. The picture's shape,
// colour, profile and turn are the source's.
TEST_P(SmartCut, OneSampleDescriptionHoldsBothParameterSets) {
    EXPECT_EQ(Fact(out_, "v:0", "stream=codec_tag_string"), outCodec_ == Codec::Hevc ? "hvc1" : "avc1");
    for (const char* entry : {"stream=width", "stream=height", "stream=sample_aspect_ratio", "stream_side_data=rotation"})
        EXPECT_EQ(Fact(out_, "v:0", entry), Fact(source_, "v:0", entry)) << entry;
    if (GetParam().source.way != Way::Smart) return;
    for (const char* entry : {"stream=color_range", "stream=color_space", "stream=color_transfer", "stream=color_primaries"})
        EXPECT_EQ(Fact(out_, "v:0", entry), Fact(source_, "v:0", entry)) << entry;
    EXPECT_EQ(Fact(out_, "v:0", "stream=codec_name"), Fact(source_, "v:0", "stream=codec_name"));
    EXPECT_EQ(Fact(out_, "v:0", "stream=pix_fmt"), format_);
    EXPECT_EQ(Fact(out_, "v:0", "stream=profile"), Fact(source_, "v:0", "stream=profile"));
    EXPECT_EQ(Fact(out_, "v:0", "stream=level"), Fact(source_, "v:0", "stream=level"));
    std::vector<bool> passed;
    CheckPassedGroups(passed);
    ASSERT_EQ(outConfig_.lengthSize, sourceConfig_.lengthSize);
    const bool anyPassed = std::count(passed.begin(), passed.end(), true) > 0;
    const bool anyEncoded = std::count(passed.begin(), passed.end(), false) > 0;
    std::set<int> setTypes;
    for (const SetKind kind : {SetKind::Video, SetKind::Sequence, SetKind::Picture}) {
        if (readout::SetType(kind, codec_) < 0) continue;
        setTypes.insert(readout::SetType(kind, codec_));
        const char* const name = readout::SetName(kind);
        const std::vector<std::string>& theirs = readout::Sets(sourceConfig_, kind);
        const std::vector<std::string>& ours = readout::Sets(outConfig_, kind);
        const std::set<int> sourceIds = ParameterSetIds(sourceConfig_, sourcePackets_, kind, codec_);
        std::set<int> ids;
        for (const std::string& set : ours)
            EXPECT_TRUE(ids.insert(readout::SetId(set, kind, codec_)).second)
                << "two " << name << " under id " << readout::SetId(set, kind, codec_);
        if (anyPassed) {
            for (const std::string& set : theirs)
                EXPECT_NE(std::find(ours.begin(), ours.end(), set), ours.end())
                    << "the source's " << name << " " << readout::SetId(set, kind, codec_) << " is missing";
        }
        if (!anyPassed || !anyEncoded) continue;
        EXPECT_EQ(ours.size(), theirs.size() + 1) << "the edges' " << name;
        for (int id : ids)
            if (!std::count_if(theirs.begin(), theirs.end(),
                               [&](const std::string& set) { return readout::SetId(set, kind, codec_) == id; })) {
                EXPECT_FALSE(sourceIds.count(id)) << "the edges' " << name << " id " << id << " is the source's";
            }
    }
    for (std::size_t i = 0; i < outPackets_.size(); ++i) {
        if (passed[i]) continue;
        for (const std::string& unit : readout::NalUnits(outPackets_[i].bytes, outConfig_.lengthSize))
            EXPECT_FALSE(setTypes.count(readout::NalType(unit, codec_))) << "edge packet " << i << " carries a parameter set in band";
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
    const std::string parser = outCodec_ == Codec::Hevc ? "h265parse" : "h264parse";
    const std::string decoder = outCodec_ == Codec::Hevc ? "avdec_h265" : "avdec_h264";
    for (const std::string& element : {parser, decoder})
        if (fixtures::Run("gst-inspect-1.0 --exists " + element) != 0) GTEST_SKIP() << "GStreamer has no " << element;
    // Both in the cut's own format: a fallback's is not the source's.
    const std::string format = Fact(out_, "v:0", "stream=pix_fmt");
    const fs::path raw = dir_ / "gst.raw";
    std::string log;
    ASSERT_EQ(fixtures::Run("gst-launch-1.0 -q filesrc location=" + fixtures::Quote(out_.string()) + " ! qtdemux ! " +
                                parser + " ! " + decoder + " ! video/x-raw,format=" + GstFormat(format) +
                                " ! filesink location=" + fixtures::Quote(raw.string()) + " 2>&1",
                            &log),
              0)
        << log;
    const readout::Pictures ours = readout::Decode(out_, format);
    std::string bytes;
    fixtures::Run("cat " + fixtures::Quote(raw.string()), &bytes);
    const std::vector<std::string> theirs =
        readout::SplitPictures(bytes, readout::PictureBytes(format, ours.width, ours.height));
    ASSERT_EQ(theirs.size(), ours.frames.size()) << "GStreamer's frames";
    int differing = 0;
    for (std::size_t k = 0; k < theirs.size(); ++k)
        if (theirs[k] != ours.frames[k] && ++differing <= 3) ADD_FAILURE() << "GStreamer's frame " << k << " differs";
}

// HDR10's mastering display and content light, where the source has them:
// on the cut's first frame, its first passed and its first encoded one, as
// the source's; and, as in the source, in the SEI of every picture decoding
// can start at, which is all a reader seeking there is given.
class SmartCutHdr10 : public SmartCut {};
TEST_P(SmartCutHdr10, MetadataIsTheSources) {
    const std::vector<std::string> theirs = readout::HdrSideData(source_);
    ASSERT_FALSE(theirs.empty() || theirs.front().empty()) << "the source has no HDR10 metadata";
    std::vector<bool> passed;
    CheckPassedGroups(passed);
    const std::vector<std::string> ours = readout::HdrSideData(out_);
    const std::vector<std::size_t> order = PresentationOrder();
    ASSERT_EQ(ours.size(), order.size()) << "frames";
    std::set<std::size_t> checked = {0};
    for (const bool wanted : {true, false}) {
        const auto first = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return passed[i] == wanted; });
        if (first != order.end()) checked.insert(std::size_t(first - order.begin()));
    }
    for (std::size_t k : checked)
        EXPECT_EQ(ours[k], theirs.front()) << "frame " << k << (passed[order[k]] ? " (passed)" : " (encoded)");

    const auto seiTypes = [](const Packet& packet, int lengthSize) {
        std::set<int> types;
        for (const std::string& unit : readout::NalUnits(packet.bytes, lengthSize))
            if (readout::NalType(unit, Codec::Hevc) == readout::kHevcPrefixSei)
                types.merge(readout::SeiPayloadTypes(unit));
        return types;
    };
    constexpr int kMasteringDisplay = 137, kContentLight = 144;
    const auto carries = [&](const Packet& packet, int lengthSize) {
        const std::set<int> types = seiTypes(packet, lengthSize);
        return types.count(kMasteringDisplay) && types.count(kContentLight);
    };
    for (const Packet& packet : sourcePackets_)
        if (readout::StartsAGroup(PictureType(packet, sourceConfig_.lengthSize, codec_), codec_)) {
            ASSERT_TRUE(carries(packet, sourceConfig_.lengthSize)) << "the source keeps HDR10 SEI elsewhere";
        }
    for (std::size_t i = 0; i < outPackets_.size(); ++i)
        if (readout::StartsAGroup(PictureType(outPackets_[i], outConfig_.lengthSize, outCodec_), outCodec_)) {
            EXPECT_TRUE(carries(outPackets_[i], outConfig_.lengthSize))
                << (passed[i] ? "passed" : "encoded") << " packet " << i << " starts a group without HDR10 SEI";
        }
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

// Every span of the main sources (H.264, and HEVC as libx265 makes it by
// default); one span inside groups of every other,
// and the spans where a source's own kind shows.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Source* source : {&kClosedPyramid, &kHevcOpenGop})
        for (const Span& span : kSpans) rows.push_back({*source, span});
    for (const Source& source : kSources)
        if (source.name != std::string(kClosedPyramid.name) && source.name != std::string(kHevcOpenGop.name))
            rows.push_back({source, kInsideToInside});
    // Closed HEVC groups: a passed part from an IDR, to a group's end, and
    // none.
    for (const Span& span : {kSpans[1], kSpans[2], kSpans[3]}) rows.push_back({kHevcClosedGop, span});
    rows.push_back({Named("OpenGop"), kSpans[1]});  // from a key I-picture that is not IDR
    rows.push_back({Named("VariableRate"), kSpans[5]});
    rows.push_back({Named("EditListHidesTheHead"), {"FromTheHiddenHead", 0.0, 1.63}});
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& row) {
    return std::string(row.param.source.name) + "_" + row.param.span.name;
}
INSTANTIATE_TEST_SUITE_P(Sources, SmartCut, ::testing::ValuesIn(Rows()), RowName);
// The first frame encoded at the head, and, from a random-access picture,
// passed (the first encoded one then at the tail).
INSTANTIATE_TEST_SUITE_P(Sources, SmartCutHdr10,
                         ::testing::Values(Row{kHevcHdr10, kInsideToInside}, Row{kHevcHdr10, kSpans[1]}), RowName);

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
    const readout::SampleConfig config = readout::ReadAvcConfig(readout::Extradata(source));
    const double tick = cutcheck::TickSeconds(Fact(source, "v:0", "stream=time_base"));
    int shared = 0;
    for (const Group& group : RandomAccessGroups(sourcePackets, config.lengthSize, Codec::H264, tick,
                                                 cutcheck::StreamStart(source, "v:0"), 4)) {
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
