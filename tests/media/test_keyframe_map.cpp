// The key frames of a stream: judged by their NAL units for H.264 and HEVC
// (synthetic packets, and open-GOP files from x264 and x265), listed around
// a span from a synthetic index, and what reading since a seek has shown.

#include "Fixtures.h"
#include "KeyframeMap.h"
#include "PacketReader.h"
#include "av_open.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using media::av::Keyframe;
using media::av::KeyframeMap;
using media::av::KeyJudge;
using media::av::KeyKind;
using Bytes = std::vector<std::uint8_t>;

// Owns one AVCodecParameters for the lifetime of a judge under test. Copying is deleted because
// the destructor frees the parameters, so two copies would free them twice.
struct Codec {
    // The default member initializer allocates the parameters before the constructor body runs, so
    // the body can fill in fields at once.
    AVCodecParameters* parameters = avcodec_parameters_alloc();

    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec() { avcodec_parameters_free(&parameters); }
    Codec(AVCodecID id, const Bytes& extradata = {}) {
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = id;
        if (extradata.empty()) return;
        // av_mallocz zeroes the AV_INPUT_BUFFER_PADDING_SIZE bytes past the record, so readers
        // that look past extradata_size find zeros. An empty extradata leaves the pointer null and
        // the size 0.
        parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), parameters->extradata);
        parameters->extradata_size = static_cast<int>(extradata.size());
    }
};

// NAL units after 4-byte start codes, or after their lengths in `lengthSize` bytes.
Bytes Units(const std::vector<Bytes>& units, int lengthSize = 0) {
    Bytes out;
    for (const Bytes& unit : units) {
        if (lengthSize == 0) {
            out.insert(out.end(), {0, 0, 0, 1});
        } else {
            // The length is written most significant byte first. For example, a 3-byte unit with
            // lengthSize 4 gets 00 00 00 03, and with lengthSize 2 it gets 00 03.
            for (int i = lengthSize - 1; i >= 0; --i) out.push_back(std::uint8_t(unit.size() >> (8 * i)));
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// `data` is taken by value, so the padding added here never reaches the caller. The packet points
// into this local vector, which outlives the packet until av_packet_free.
KeyKind Judged(const Codec& codec, Bytes data, bool flagged) {
    AVPacket* packet = av_packet_alloc();
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);  // as demuxers leave it
    packet->data = data.data();
    // The size excludes the padding, so the judge sees only the real bytes. The zeroed tail lies
    // beyond `size`.
    packet->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    packet->flags = flagged ? AV_PKT_FLAG_KEY : 0;
    // Only the codec parameters, meaning the codec id and any length-prefix record, together with
    // the packet's bytes and flag, decide the kind.
    const KeyKind kind = KeyJudge(*codec.parameters).Judge(*packet);
    av_packet_free(&packet);
    return kind;
}

// H.264's header byte: nal_ref_idc 3 and the type; HEVC's two bytes: the
// type shifted by one, layer 0, temporal id 1.
Bytes Avc(int type) { return {std::uint8_t(0x60 | type), 0x88, 0x84}; }
// The first byte keeps the forbidden bit 0 and puts the 6-bit type in bits 6 to 1. For example,
// Hevc(19) starts with 0x26.
Bytes Hevc(int type) { return {std::uint8_t(type << 1), 0x01, 0xAF}; }
// avcC and hvcC with lengths of `size` bytes.
Bytes AvcC(int size) { return {1, 0x64, 0, 0x1E, std::uint8_t(0xFC | (size - 1)), 0xE0, 0}; }
// Both records carry size minus one in their low two bits: byte 4 of avcC and byte 21 of hvcC. For
// example, AvcC(4) gives 0xFF and HvcC(2) gives 0x0D. Every parameter-set count is left 0, so no
// sets follow.
Bytes HvcC(int size) {
    Bytes config(23, 0);
    config[0] = 1;
    config[21] = std::uint8_t(0x0C | (size - 1));
    return config;
}

TEST(KeyJudge, judge_readsThePicturesNalUnitType_notTheContainersFlag) {
    struct Row {
        const char* what;
        AVCodecID codec;
        Bytes extradata;
        Bytes packet;
        bool flagged;
        KeyKind kind;
    };
    // The rows show that a flagged packet is not enough. A declared length of 9 with 1 byte left
    // gives None even with an IDR type. A 3-byte hvcC gives None. An H.264 flagged packet without
    // an IDR is Recovery, an unflagged one is None, and only MPEG-4 falls back to the flag itself.
    const Row rows[] = {
        {"H.264 IDR after delimiter and parameter sets", AV_CODEC_ID_H264, {},
         Units({{0x09, 0xF0}, Avc(7), Avc(8), Avc(5)}), true, KeyKind::Idr},
        {"H.264 IDR after a 3-byte start code", AV_CODEC_ID_H264, {}, {0, 0, 1, 0x65, 0x88}, false, KeyKind::Idr},
        {"H.264 I-picture flagged key, no IDR: open GOP", AV_CODEC_ID_H264, {}, Units({Avc(6), Avc(1)}), true,
         KeyKind::Recovery},
        {"H.264 picture not flagged", AV_CODEC_ID_H264, {}, Units({Avc(1)}), false, KeyKind::None},
        {"H.264 avcC, 4-byte lengths", AV_CODEC_ID_H264, AvcC(4), Units({Avc(6), Avc(5)}, 4), true, KeyKind::Idr},
        {"H.264 avcC, 2-byte lengths", AV_CODEC_ID_H264, AvcC(2), Units({Avc(6), Avc(1)}, 2), true,
         KeyKind::Recovery},
        {"H.264 Annex B extradata: Annex B packets", AV_CODEC_ID_H264, Units({Avc(7)}), Units({Avc(5)}), true,
         KeyKind::Idr},
        {"H.264 a length past the packet's end", AV_CODEC_ID_H264, AvcC(4), {0, 0, 0, 9, 0x65}, true, KeyKind::None},
        {"H.264 no picture at all", AV_CODEC_ID_H264, {}, Units({Avc(7), Avc(8)}), true, KeyKind::None},
        {"HEVC IDR_W_RADL", AV_CODEC_ID_HEVC, {}, Units({Hevc(32), Hevc(33), Hevc(34), Hevc(19)}), true,
         KeyKind::Idr},
        {"HEVC IDR_N_LP", AV_CODEC_ID_HEVC, {}, Units({Hevc(20)}), true, KeyKind::Idr},
        {"HEVC CRA", AV_CODEC_ID_HEVC, {}, Units({Hevc(35), Hevc(39), Hevc(21)}), true, KeyKind::Cra},
        {"HEVC BLA_W_LP", AV_CODEC_ID_HEVC, {}, Units({Hevc(16)}), true, KeyKind::Bla},
        {"HEVC BLA_W_RADL", AV_CODEC_ID_HEVC, {}, Units({Hevc(17)}), true, KeyKind::Bla},
        {"HEVC BLA_N_LP", AV_CODEC_ID_HEVC, {}, Units({Hevc(18)}), true, KeyKind::Bla},
        {"HEVC trailing picture flagged key", AV_CODEC_ID_HEVC, {}, Units({Hevc(1)}), true, KeyKind::None},
        {"HEVC hvcC, 4-byte lengths", AV_CODEC_ID_HEVC, HvcC(4), Units({Hevc(39), Hevc(19)}, 4), true,
         KeyKind::Idr},
        {"HEVC hvcC, 2-byte lengths", AV_CODEC_ID_HEVC, HvcC(2), Units({Hevc(21)}, 2), true, KeyKind::Cra},
        {"HEVC record that cannot be read", AV_CODEC_ID_HEVC, {1, 1, 0x60}, Units({Hevc(19)}, 4), true,
         KeyKind::None},
        {"another codec flagged key: its flag", AV_CODEC_ID_MPEG4, {}, {0, 0, 1, 0xB6}, true, KeyKind::Flagged},
        {"another codec not flagged", AV_CODEC_ID_MPEG4, {}, {0, 0, 1, 0xB6}, false, KeyKind::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The Codec temporary lives until the end of the full expression, so its parameters
        // outlive the judging.
        EXPECT_EQ(Judged(Codec(row.codec, row.extradata), row.packet, row.flagged), row.kind);
    }
}

TEST(KeyJudge, startsClean_onlyWhereNoEarlierPictureIsNeeded) {
    EXPECT_TRUE(media::av::StartsClean(KeyKind::Idr));
    EXPECT_TRUE(media::av::StartsClean(KeyKind::Flagged));
    // Unjudged counts as not clean, like every kind whose picture may need earlier pictures.
    for (KeyKind kind : {KeyKind::None, KeyKind::Cra, KeyKind::Bla, KeyKind::Recovery, KeyKind::Unjudged})
        EXPECT_FALSE(media::av::StartsClean(kind));
}

// A stream of `format` whose index lists key frames at `keyframes` and a
// picture that is none at 100. The context was never opened: it is freed,
// not closed.
struct Indexed {
    struct Free {
        void operator()(AVFormatContext* context) const { avformat_free_context(context); }
    };
    // The unique_ptr frees the context when the fixture dies, and the stream goes with it.
    std::unique_ptr<AVFormatContext, Free> input{avformat_alloc_context()};
    AVStream* stream = nullptr;

    Indexed(const char* format, AVCodecID codec, const std::vector<std::int64_t>& keyframes) {
        // The format chosen decides whether the map trusts this index. With "mov" Complete() is
        // true, while with "mpegts" the map ignores the entries until packets are read.
        input->iformat = av_find_input_format(format);
        stream = avformat_new_stream(input.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = codec;
        stream->time_base = {1, 25};
        // Arguments are the position, timestamp, size, distance and flags. Each keyframe at `time`
        // sits at byte position time*100 and is 10 bytes long.
        for (std::int64_t time : keyframes) av_add_index_entry(stream, time * 100, time, 10, 0, AVINDEX_KEYFRAME);
        // This entry lacks AVINDEX_KEYFRAME, so it must never be listed. For example, Around(0,
        // 300) in the kinds test yields only 0 and 250.
        av_add_index_entry(stream, 100 * 100 + 1, 100, 10, 0, 0);
    }
};

// Keeps only the times, so the rows can ignore the kinds.
std::vector<std::int64_t> Times(const std::vector<Keyframe>& keyframes) {
    std::vector<std::int64_t> times;
    for (const Keyframe& keyframe : keyframes) times.push_back(keyframe.time);
    return times;
}

TEST(KeyframeMap, around_listsTheKeyframeBeforeTheSpan_thoseInIt_andTheOneAfter) {
    struct Row {
        const char* what;
        std::int64_t from, to;
        std::vector<std::int64_t> times;
    };
    // With keyframes at 0, 250, 500, 750 and 1000, 300..600 gives 250, then 500, then 750. A span
    // before 0 has no earlier keyframe, so it starts at 0. Past 1000 nothing follows. A keyframe
    // equal to `to` counts as inside, and the next one still follows.
    const Row rows[] = {
        {"a span inside two groups", 300, 600, {250, 500, 750}},
        {"a span that starts on a keyframe", 250, 250, {250, 500}},
        {"a span before the first keyframe", -10, 100, {0, 250}},
        {"a span past the last keyframe", 900, 2000, {750, 1000}},
        {"a span that ends on a keyframe", 10, 500, {0, 250, 500, 750}},
    };
    const Indexed indexed("mov", AV_CODEC_ID_MPEG4, {0, 250, 500, 750, 1000});
    const KeyframeMap map(indexed.input.get(), indexed.stream);
    ASSERT_TRUE(map.Complete());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Times(map.Around(row.from, row.to)), row.times);
    }
    // An MPEG-4 index entry is Flagged without any packet being read. AtOrBefore includes its
    // bound, so 500 returns 500 itself.
    EXPECT_EQ(map.AtOrBefore(499), (Keyframe{250, KeyKind::Flagged}));
    EXPECT_EQ(map.AtOrBefore(500), (Keyframe{500, KeyKind::Flagged}));
    // Nothing lies at or before -1, so the result converts to false.
    EXPECT_FALSE(map.AtOrBefore(-1));
}

AVPacket* Packet(std::int64_t dts, bool key, Bytes& data) {
    AVPacket* packet = av_packet_alloc();
    packet->dts = dts;
    packet->pts = dts;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The caller's vector is padded in place and the packet points into it, so the vector must
    // outlive the packet.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = data.data();
    packet->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    return packet;
}

// `target` given to every read.
void Read(KeyframeMap& map, std::int64_t dts, bool key, Bytes data, std::int64_t target = 1 << 30,
          bool* goesOn = nullptr) {
    // The default target, 1 << 30, lies beyond every time used here, so such reads never give up
    // on account of the target.
    AVPacket* packet = Packet(dts, key, data);
    const bool on = map.Read(*packet, target);
    if (goesOn) *goesOn = on;
    av_packet_free(&packet);
}

TEST(KeyframeMap, kinds_areUnjudgedUntilTheirPacketsAreRead) {
    const Indexed indexed("mov", AV_CODEC_ID_H264, {0, 250});
    KeyframeMap map(indexed.input.get(), indexed.stream);
    // H.264 index entries stay Unjudged until the matching packets are read. The packets are
    // matched by dts.
    EXPECT_EQ(map.Around(0, 300), (std::vector<Keyframe>{{0, KeyKind::Unjudged}, {250, KeyKind::Unjudged}}));
    Read(map, 0, true, Units({Avc(5)}));
    // This packet is flagged key but holds only a non-IDR slice, so the entry at 250 becomes
    // Recovery.
    Read(map, 250, true, Units({Avc(1)}));
    EXPECT_EQ(map.Around(0, 300), (std::vector<Keyframe>{{0, KeyKind::Idr}, {250, KeyKind::Recovery}}));
}

// Program and transport streams enter every place they probed as a
// keyframe: only the keyframes read count.
TEST(KeyframeMap, withoutAnIndexOfTheFilesOwn_listsTheKeyframesRead) {
    const Indexed indexed("mpegts", AV_CODEC_ID_H264, {0, 100, 200});
    KeyframeMap map(indexed.input.get(), indexed.stream);
    EXPECT_FALSE(map.Complete());
    // The three index entries are not listed before a read.
    EXPECT_TRUE(map.Around(0, 1000).empty());
    Read(map, 50, true, Units({Avc(5)}));
    // An unflagged packet adds nothing, so only 50 is listed.
    Read(map, 60, false, Units({Avc(1)}));
    EXPECT_EQ(map.Around(0, 1000), (std::vector<Keyframe>{{50, KeyKind::Idr}}));
    EXPECT_EQ(map.AtOrBefore(70), (Keyframe{50, KeyKind::Idr}));
    // FirstIndexed still reads the raw index, which starts at 0, even though Around ignores that
    // index.
    EXPECT_EQ(map.FirstIndexed(), 0);  // the index, whoever built it
}

TEST(KeyframeMap, readSinceASeek_runFromTheLastKeyframe_andTheFirstPacket) {
    const Indexed indexed("mov", AV_CODEC_ID_MPEG4, {});
    KeyframeMap map(indexed.input.get(), indexed.stream);
    // Before any read, Run is 0 and FirstRead is empty.
    EXPECT_EQ(map.Run(), 0);
    EXPECT_FALSE(map.FirstRead());
    Read(map, 10, false, {});
    Read(map, 11, true, {});
    Read(map, 12, false, {});
    Read(map, 15, false, {});
    // Four packets have been read since the map was made, with the keyframe second, and Run
    // reports 4.
    EXPECT_EQ(map.Run(), 4);
    EXPECT_EQ(map.FirstRead(), 10);
    EXPECT_FALSE(map.FirstReadIsKey());
    // Seeked resets Run and the first read, so the next packet becomes FirstRead.
    map.Seeked();
    EXPECT_EQ(map.Run(), 0);
    Read(map, 40, true, {});
    EXPECT_EQ(map.FirstRead(), 40);
    EXPECT_TRUE(map.FirstReadIsKey());
}

// Nothing at or before a target can be decoded once the packets pass it
// without a keyframe; a stream that never flagged one is read on.
TEST(KeyframeMap, read_givesUpPastTheTargetWithoutAKeyframe_inStreamsThatFlagThem) {
    // Every read uses target 20. Each row starts from a fresh map, so no state carries over
    // between rows.
    struct Row {
        const char* what;
        std::vector<std::pair<std::int64_t, bool>> before;  // read before, as (time, key)
        std::int64_t time;
        bool key;
        bool goesOn;
    };
    // A time of -1 is a seek.
    const Row rows[] = {
        {"no keyframe since the seek, past the target", {{0, true}, {-1, false}, {18, false}}, 21, false, false},
        {"no keyframe yet, up to the target", {{0, true}, {-1, false}, {18, false}}, 20, false, true},
        {"a keyframe at the target", {{0, true}, {-1, false}, {20, true}}, 25, false, true},
        {"a keyframe only past the target", {{0, true}, {-1, false}, {18, false}}, 22, true, false},
        {"a stream that never flagged a keyframe", {{18, false}}, 30, false, true},
    };
    // Rows 1 and 2 differ only at 21 against 20: being at the target still goes on, while one past
    // it gives up. A keyframe at 22 comes too late. The keyframe at 0 before the seek marks the
    // stream as one that flags keyframes. A stream that never flagged one goes on even at 30.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Indexed indexed("mov", AV_CODEC_ID_MPEG4, {});
        KeyframeMap map(indexed.input.get(), indexed.stream);
        for (const auto& [time, key] : row.before) {
            if (time < 0) {
                map.Seeked();
                continue;
            }
            // The target is fixed at 20 for every packet in a row, including the last one.
            Read(map, time, key, {}, 20);
        }
        bool goesOn = false;
        Read(map, row.time, row.key, {}, 20, &goesOn);
        EXPECT_EQ(goesOn, row.goesOn);
    }
}

// Open GOP files flag I-pictures key whose leading pictures need the group
// before; only the first picture is an IDR.
TEST(KeyframeMap, openGopFiles_keyframesAfterTheFirstNeedTheGroupBefore) {
    const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 -pix_fmt yuv420p ";
    // keyint and min-keyint at 25 with scenecut off give one keyframe a second, so 3 seconds yield
    // keyframes at 0, 1 and 2.
    const std::string x264 = source + "-c:v libx264 -preset ultrafast -bf 2 "
                                      "-x264-params open-gop=1:keyint=25:min-keyint=25:scenecut=0 ";
    struct Row {
        const char* what;
        std::filesystem::path file;
        KeyKind later;
    };
    const std::filesystem::path mp4 = fixtures::Make("keyframes-open-gop.mp4", x264);
    // The TS file copies the MP4's stream without re-encoding, so the same pictures are judged
    // once with length prefixes and once with start codes.
    const Row rows[] = {
        {"H.264 in MP4: lengths", mp4, KeyKind::Recovery},
        {"H.264 in MPEG-TS: start codes", fixtures::Make("keyframes-open-gop.ts", "-i " + fixtures::Quote(mp4.string()) + " -c copy"),
         KeyKind::Recovery},
        {"HEVC by x265's defaults in Matroska",
         fixtures::Make("keyframes-x265.mkv", "-f lavfi -i testsrc2=size=64x48:rate=50:duration=6 -pix_fmt yuv420p "
                                              "-c:v libx265 -x265-params log-level=error"),
         KeyKind::Cra},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        media::av::Interrupter interrupter;
        media::av::InputFormatPtr input = media::av::OpenInput(row.file, interrupter);
        const int index = media::av::BestStream(input.get(), AVMEDIA_TYPE_VIDEO);
        media::av::PacketReader reader(input.get(), index, row.file);
        // The map is built on the reader's stream, so Read receives that stream's packets.
        KeyframeMap map(input.get(), reader.Stream());
        media::av::PacketPtr packet = media::av::MakePacket();
        while (reader.Read(packet.get())) map.Read(*packet, INT64_MAX);
        const std::vector<Keyframe> keyframes = map.Around(INT64_MIN, INT64_MAX);
        // At least two keyframes are needed so that the loop below checks at least one later
        // keyframe.
        ASSERT_GE(keyframes.size(), 2u);
        EXPECT_EQ(keyframes.front().kind, KeyKind::Idr);
        // `<< i` names which keyframe failed.
        for (std::size_t i = 1; i < keyframes.size(); ++i) EXPECT_EQ(keyframes[i].kind, row.later) << i;
    }
}

} // namespace
