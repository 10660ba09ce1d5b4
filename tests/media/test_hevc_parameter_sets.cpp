// HEVC's units and parameter sets: ids read from made units (sequence sets
// with sub-layers, ids at both ends of their ranges) and rewritten, also
// where the rewrite makes or undoes emulation prevention; slice segment
// headers of random-access and other pictures renumbered with their data
// untouched; hvcC records read and written back byte for byte, free ids,
// joined records; RASL pictures found and a CRA marked as a broken link.
// Then real libx265 output, whose ids are always 0: renumbered, joined with
// a source's record and decoded after the source's own pictures, and a
// passed part that starts at a CRA of x265's open groups.

#include "CodedTracks.h"
#include "Fixtures.h"
#include "HevcParameterSets.h"
#include "MediaTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using media::MediaError;
using namespace media::av;

// Each row of a table is a test named after it.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& test) const {
        return test.param.name;
    }
};

// A unit's two header bytes: the type, layer 0, temporal id 0.
void Header(BitWriter& writer, int type) { writer.Bits(unsigned(type) << 9 | 1u, 16); }

HevcBytes Vps(int id) {
    BitWriter writer;
    Header(writer, kHevcVideoParameterSet);
    writer.Bits(unsigned(id), 4);
    writer.Bits(0x3, 2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
    writer.Bits(0, 6 + 3 + 1);
    writer.Bits(0xffff, 16);
    return EscapedPayload(writer.Finished());
}

// A sequence set with `subLayers` beyond the first, each with its profile
// where `profiles` has a one and its level where `levels` has; cut after a
// few fields past its id, which none of these tools reads. Its constraint
// flags leave zero bytes that need emulation prevention.
HevcBytes Sps(int vps, int id, int subLayers = 0, unsigned profiles = 0, unsigned levels = 0) {
    BitWriter writer;
    Header(writer, kHevcSequenceParameterSet);
    writer.Bits(unsigned(vps), 4);
    writer.Bits(unsigned(subLayers), 3);
    writer.Bits(1, 1);
    writer.Bits(0x01, 8);          // Main
    writer.Bits(0x60000000u, 32);  // compatible with Main and Main 10
    writer.Bits(0x9000, 16);       // progressive, frame only
    writer.Bits(0, 32);
    writer.Bits(93, 8);  // level 3.1
    for (int i = 0; i < subLayers; ++i) writer.Bits((profiles >> i & 1u) << 1 | (levels >> i & 1u), 2);
    if (subLayers > 0) writer.Bits(0, 2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profiles >> i & 1u) {
            writer.Bits(0x01, 8);
            writer.Bits(0x60000000u, 32);
            writer.Bits(0, 32);
            writer.Bits(0, 16);
        }
        if (levels >> i & 1u) writer.Bits(90, 8);
    }
    writer.ExpGolomb(unsigned(id));
    writer.ExpGolomb(1);   // chroma_format_idc
    writer.ExpGolomb(64);  // pic_width_in_luma_samples
    writer.ExpGolomb(48);
    return EscapedPayload(writer.Finished());
}

HevcBytes Pps(int id, int sps) {
    BitWriter writer;
    Header(writer, kHevcPictureParameterSet);
    writer.ExpGolomb(unsigned(id));
    writer.ExpGolomb(unsigned(sps));
    writer.Bits(0x5, 3);
    return EscapedPayload(writer.Finished());
}

// ---- Parameter-set ids ----

struct SpsRow {
    const char* name;
    int vps, id, subLayers;
    unsigned profiles, levels;
};

void PrintTo(const SpsRow& row, std::ostream* os) { *os << row.name; }

const SpsRow kSpsRows[] = {
    {"ids0", 0, 0, 0, 0, 0},
    {"ids15", 15, 15, 0, 0, 0},
    {"vps3Sps7", 3, 7, 0, 0, 0},
    {"oneSubLayerWithProfileAndLevel", 1, 5, 1, 1, 1},
    {"twoSubLayersWithLevelsOnly", 0, 15, 2, 0, 3},
    {"sixSubLayersMixed", 15, 0, 6, 0x25, 0x1a},
};

class HevcSpsTest : public ::testing::TestWithParam<SpsRow> {};

// The id after a profile, tier and level of every size, and renumbered
// from there: longer, shorter, by whole bytes and by bits, the stop bit
// put after the fields that moved.
TEST_P(HevcSpsTest, readsItsIdsAndRewritesThem) {
    const SpsRow& row = GetParam();
    const HevcBytes sps = Sps(row.vps, row.id, row.subLayers, row.profiles, row.levels);
    const HevcSpsIds ids = HevcSpsIdsOf(sps);
    EXPECT_EQ(ids.sps, row.id);
    EXPECT_EQ(ids.vps, row.vps);
    for (const auto& [vps, id] : {std::pair{15, 15}, std::pair{0, 0}, std::pair{2, 5}, std::pair{9, 14}}) {
        const HevcBytes renumbered = RenumberedHevcUnit(sps, {row.vps, row.id, 0}, {vps, id, 0});
        EXPECT_EQ(renumbered, Sps(vps, id, row.subLayers, row.profiles, row.levels)) << vps << " " << id;
    }
    EXPECT_EQ(RenumberedHevcUnit(sps, {row.vps + 1, row.id + 1, 0}, {4, 4, 0}), sps);  // not the ids asked for
}

INSTANTIATE_TEST_SUITE_P(Units, HevcSpsTest, ::testing::ValuesIn(kSpsRows), RowName());

TEST(HevcIds, videoAndPictureSetsAcrossTheirRanges) {
    for (const int id : {0, 1, 15}) {
        EXPECT_EQ(HevcVpsId(Vps(id)), id);
        EXPECT_EQ(RenumberedHevcUnit(Vps(id), {id, 0, 0}, {15 - id, 0, 0}), Vps(15 - id)) << id;
    }
    for (const auto& [pps, sps] : {std::pair{0, 0}, std::pair{63, 15}, std::pair{63, 0}, std::pair{1, 15}}) {
        const HevcPpsIds ids = HevcPpsIdsOf(Pps(pps, sps));
        EXPECT_EQ(ids.pps, pps);
        EXPECT_EQ(ids.sps, sps);
        EXPECT_EQ(RenumberedHevcUnit(Pps(pps, sps), {0, sps, pps}, {0, 15 - sps, 63 - pps}), Pps(63 - pps, 15 - sps));
    }
}

// Written out by hand: pps 0 of sps 0 ("1 1"), 25 zero bits, a one and the
// stop bit. As pps 3 ("00100") the one lands in the last bit of a byte
// after two zero bytes, which must be written 00 00 03 01; back as 0 the 03
// goes again.
TEST(HevcIds, aRewriteMakesAndUndoesEmulationPrevention) {
    const HevcBytes plain{0x44, 0x01, 0xc0, 0x00, 0x00, 0x18};
    const HevcBytes escaped{0x44, 0x01, 0x24, 0x00, 0x00, 0x03, 0x01, 0x80};
    EXPECT_EQ(RenumberedHevcUnit(plain, {0, 0, 0}, {0, 0, 3}), escaped);
    EXPECT_EQ(HevcPpsIdsOf(escaped).pps, 3);
    EXPECT_EQ(RenumberedHevcUnit(escaped, {0, 0, 3}, {0, 0, 0}), plain);
}

TEST(HevcIds, damagedUnitsAreRefused) {
    EXPECT_THROW(HevcVpsId(HevcBytes{0x40, 0x01}), MediaError);
    HevcBytes cut = Sps(0, 0, 6, 0x3f, 0x3f);
    cut.resize(20);  // inside the sub-layers' profiles
    EXPECT_THROW(HevcSpsIdsOf(cut), MediaError);
    BitWriter sixteen;
    Header(sixteen, kHevcSequenceParameterSet);
    sixteen.Bits(0, 8);
    for (int word = 0; word < 3; ++word) sixteen.Bits(0, 32);  // the profile, tier and level
    sixteen.ExpGolomb(16);
    EXPECT_THROW(HevcSpsIdsOf(sixteen.Finished()), MediaError);
    EXPECT_THROW(HevcPpsIdsOf(Pps(64, 0)), MediaError);
    EXPECT_THROW(HevcPpsIdsOf(Pps(0, 16)), MediaError);
}

// ---- Slice segment headers ----

const HevcBytes kSliceData{0xaf, 0x00, 0x00, 0x02, 0x55, 0x00, 0x00, 0x00, 0x01};  // escaped where it is written

// A slice segment of `type`: its header up to the PPS id, a slice address
// when it is not the picture's first, a few more fields, the byte alignment
// and then its data. no_output_of_prior_pics_flag is 1, so that a reader
// that misses it reads another id.
HevcBytes Slice(int type, bool first, int pps) {
    BitWriter writer;
    Header(writer, type);
    writer.Bits(first ? 1 : 0, 1);
    if (IsHevcIrap(type)) writer.Bits(1, 1);
    writer.ExpGolomb(unsigned(pps));
    if (!first) writer.Bits(0x2a, 6);  // slice_segment_address
    writer.ExpGolomb(1);               // slice_type P
    writer.Bits(0x1b, 5);
    writer.Bits(1, 1);  // byte_alignment
    HevcBytes raw = writer.Bytes();
    raw.insert(raw.end(), kSliceData.begin(), kSliceData.end());
    return EscapedPayload(raw);
}

struct SliceRow {
    const char* name;
    int type;
    bool first;
    int from, to;
};

void PrintTo(const SliceRow& row, std::ostream* os) { *os << row.name; }

const SliceRow kSliceRows[] = {
    {"trailingFirstSegment", 1, true, 0, 15},
    {"trailingLaterSegment", 1, false, 0, 30},
    {"idrFirstSegment", kHevcIdrWithRadl, true, 0, 15},
    {"idrLaterSegment", kHevcIdrNoLeading, false, 0, 22},
    {"craLaterSegment", kHevcCra, false, 0, 30},
    {"blaFirstSegment", kHevcBlaWithLeading, true, 30, 0},
    {"raslFrom63To5", kHevcRaslN, true, 63, 5},
    {"radlFrom2To40", kHevcRadlR, false, 2, 40},
};

class HevcSliceTest : public ::testing::TestWithParam<SliceRow> {};

TEST_P(HevcSliceTest, itsPictureSetIdIsRewrittenAndItsDataKept) {
    const SliceRow& row = GetParam();
    const HevcBytes slice = Slice(row.type, row.first, row.from);
    EXPECT_EQ(HevcSlicePpsId(slice), row.from);
    const HevcBytes renumbered = RenumberedHevcUnit(slice, {0, 0, row.from}, {0, 0, row.to});
    EXPECT_EQ(renumbered, Slice(row.type, row.first, row.to));
    EXPECT_EQ(HevcSlicePpsId(renumbered), row.to);
    EXPECT_EQ(RenumberedHevcUnit(slice, {0, 0, row.from + 1}, {0, 0, row.to}), slice);
}

INSTANTIATE_TEST_SUITE_P(Units, HevcSliceTest, ::testing::ValuesIn(kSliceRows), RowName());

// A code that grows by other than whole bytes would move the slice data
// off its byte: refused, not written wrong.
TEST(HevcSlices, anIdWhoseCodeMovesTheDataOffItsByteIsRefused) {
    for (const int to : {1, 3, 7, 14, 31, 63})
        EXPECT_THROW(RenumberedHevcUnit(Slice(1, true, 0), {0, 0, 0}, {0, 0, to}), MediaError) << to;
    // Parameter sets end in their stop bit: any id.
    EXPECT_EQ(HevcPpsIdsOf(RenumberedHevcUnit(Pps(0, 0), {0, 0, 0}, {0, 0, 7})).pps, 7);
}

// ---- Packets ----

HevcBytes Unit(int type, std::initializer_list<std::uint8_t> payload) {
    HevcBytes unit{std::uint8_t(type << 1), 0x01};
    unit.insert(unit.end(), payload);
    return unit;
}

// `unit` moved to another layer and temporal id.
HevcBytes WithLayer(HevcBytes unit, int layer, int temporalId) {
    unit[0] = std::uint8_t((unit[0] & 0x7e) | layer >> 5);
    unit[1] = std::uint8_t((layer & 0x1f) << 3 | (temporalId + 1));
    return unit;
}

HevcBytes LengthPrefixed(const std::vector<HevcBytes>& units, int lengthSize) {
    HevcBytes packet;
    for (const HevcBytes& unit : units) AppendLengthPrefixed(packet, unit, lengthSize);
    return packet;
}

HevcBytes AnnexB(const std::vector<HevcBytes>& units) {
    HevcBytes packet;
    for (std::size_t i = 0; i < units.size(); ++i) {
        packet.insert(packet.end(), {0, 0, 1});
        if (i == 0) packet.insert(packet.begin(), 0);
        packet.insert(packet.end(), units[i].begin(), units[i].end());
    }
    return packet;
}

const std::vector<HevcBytes> kAccessUnit{Unit(35, {0x50}), Vps(0), Sps(0, 0), Pps(0, 0),
                                         Unit(kHevcPrefixSei, {0x05, 0x01, 0xaa, 0x80}),
                                         Slice(kHevcCra, true, 0), Slice(kHevcCra, false, 0),
                                         WithLayer(Slice(kHevcRaslN, true, 0), 33, 2)};

TEST(HevcPackets, unitsInBothFramingsWithTypeLayerAndTemporalId) {
    const std::vector<int> types{35, 32, 33, 34, 39, kHevcCra, kHevcCra, kHevcRaslN};
    for (const int lengthSize : {0, 1, 2, 4}) {
        const HevcBytes packet = lengthSize ? LengthPrefixed(kAccessUnit, lengthSize) : AnnexB(kAccessUnit);
        const std::vector<HevcNalUnit> units =
            lengthSize ? SplitHevcLengthPrefixed(packet, lengthSize) : SplitHevcAnnexB(packet);
        ASSERT_EQ(units.size(), kAccessUnit.size()) << lengthSize;
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(HevcBytes(units[i].bytes.begin(), units[i].bytes.end()), kAccessUnit[i]) << i;
            EXPECT_EQ(units[i].type, types[i]) << i;
        }
        EXPECT_EQ(units.back().layerId, 33);
        EXPECT_EQ(units.back().temporalId, 2);
        EXPECT_EQ(HevcPictureType(units), kHevcCra);
        const HevcParameterSets sets = HevcInBandParameterSets(units);
        EXPECT_EQ(sets.video, std::vector<HevcBytes>{Vps(0)});
        EXPECT_EQ(sets.sequence, std::vector<HevcBytes>{Sps(0, 0)});
        EXPECT_EQ(sets.picture, std::vector<HevcBytes>{Pps(0, 0)});
    }
    const HevcBytes setsOnly = AnnexB({Vps(0), Sps(0, 0)});
    EXPECT_FALSE(HevcPictureType(SplitHevcAnnexB(setsOnly)));
    EXPECT_THROW(SplitHevcLengthPrefixed(HevcBytes{0, 0, 0, 1, 0x40}, 4), MediaError);  // a one-byte unit
}

// An encoder's packet: its sets dropped, its slices renumbered, the rest as
// it was, framed with sizes.
TEST(HevcPackets, anEncodersPacketIsRenumberedAndReframedWithoutItsSets) {
    const HevcIds to{3, 5, 17};
    for (const int lengthSize : {1, 2, 4}) {
        const HevcBytes packet = RenumberedHevcPacket(AnnexB(kAccessUnit), {}, to, lengthSize);
        EXPECT_EQ(packet, LengthPrefixed({kAccessUnit[0], kAccessUnit[4], Slice(kHevcCra, true, 17),
                                          Slice(kHevcCra, false, 17), WithLayer(Slice(kHevcRaslN, true, 17), 33, 2)},
                                         lengthSize));
    }
    // A buffering period (type 0) after user data (type 5) names the
    // sequence set; so do the active parameter sets (129).
    for (const HevcBytes& sei : {Unit(kHevcPrefixSei, {0x05, 0x01, 0xaa, 0x00, 0x02, 0x80, 0x40, 0x80}),
                                 Unit(kHevcPrefixSei, {0x81, 0x01, 0x0c, 0x80})})
        EXPECT_THROW(RenumberedHevcPacket(AnnexB({sei, Slice(1, true, 0)}), {}, to, 4), MediaError);
    const HevcParameterSets sets = RenumberedHevcSets({{Vps(0)}, {Sps(0, 0)}, {Pps(0, 0)}}, {}, to);
    EXPECT_EQ(sets.video, std::vector<HevcBytes>{Vps(3)});
    EXPECT_EQ(sets.sequence, std::vector<HevcBytes>{Sps(3, 5)});
    EXPECT_EQ(sets.picture, std::vector<HevcBytes>{Pps(17, 5)});
}

// ---- Random access ----

TEST(HevcRandomAccess, theRaslPicturesOfACraAreItsLeadingOnesBeforeItsFirstTrailingOne) {
    struct Row {
        const char* what;
        std::vector<int> types;
        std::vector<std::size_t> rasl;
    };
    const Row rows[] = {
        {"RASL and RADL, then trailing", {1, kHevcCra, kHevcRaslR, kHevcRaslN, kHevcRadlN, kHevcRaslN, 1, 0}, {2, 3, 5}},
        {"a trailing picture ends them", {kHevcCra, 1, kHevcRaslN}, {}},
        {"the next CRA ends them", {kHevcCra, kHevcRaslN, kHevcCra, kHevcRaslN}, {1}},
        {"RADL only", {kHevcCra, kHevcRadlR, kHevcRadlN, 1}, {}},
        {"the CRA is the last", {kHevcCra}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto cra = std::size_t(std::find(row.types.begin(), row.types.end(), kHevcCra) - row.types.begin());
        EXPECT_EQ(RaslPicturesOf(row.types, cra), row.rasl);
    }
    for (const int type : {kHevcIdrWithRadl, kHevcIdrNoLeading}) EXPECT_TRUE(IsHevcIdr(type) && IsHevcIrap(type));
    for (const int type : {16, 17, 18}) EXPECT_TRUE(IsHevcBla(type) && IsHevcIrap(type));
    for (const int type : {0, 1, 6, 7, 8, 9, 24, 32}) EXPECT_FALSE(IsHevcIrap(type)) << type;
    EXPECT_TRUE(IsHevcRasl(8) && IsHevcRasl(9) && !IsHevcRasl(7) && IsHevcRadl(6) && IsHevcRadl(7) && !IsHevcRadl(8));
}

TEST(HevcRandomAccess, aCraIsMarkedABrokenLinkInEverySlice) {
    std::vector<HevcBytes> units = kAccessUnit;
    units[5][0] |= 0x01;  // a layer id of 32 or more keeps its high bit
    const HevcBytes packet = LengthPrefixed(units, 4);
    for (const auto& [dropped, type] : {std::pair{true, kHevcBlaWithRadl}, std::pair{false, kHevcBlaWithLeading}}) {
        const HevcBytes marked = MarkedBrokenLink(packet, 4, dropped);
        ASSERT_EQ(marked.size(), packet.size());
        const std::vector<HevcNalUnit> split = SplitHevcLengthPrefixed(marked, 4);
        EXPECT_EQ(split[5].type, type);
        EXPECT_EQ(split[5].layerId, 32);
        EXPECT_EQ(split[6].type, type);
        EXPECT_EQ(HevcSlicePpsId(split[6].bytes), 0);
        for (const std::size_t other : {0u, 1u, 4u, 7u})
            EXPECT_EQ(HevcBytes(split[other].bytes.begin(), split[other].bytes.end()), units[other]) << other;
        EXPECT_EQ(split[5].bytes.size(), units[5].size());
    }
    EXPECT_THROW(MarkedBrokenLink(LengthPrefixed({Slice(1, true, 0)}, 4), 4, true), MediaError);
}

// ---- Records ----

// An hvcC record written out field by field: Main 10 at high tier, level
// 4.1, 4:2:0 10-bit, 2-byte sizes, three temporal layers nested, the
// arrays after it.
HevcBytes Record(const std::vector<HevcNalArray>& arrays, std::uint8_t sizeByte = 0xdd) {
    HevcBytes record{1, 0x22, 0x20, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 123,
                     0xf0, 0x10, 0xfd, 0xfd, 0xfa, 0xfa, 0x0c, 0x80, sizeByte, std::uint8_t(arrays.size())};
    for (const HevcNalArray& array : arrays) {
        record.push_back(std::uint8_t((array.complete ? 0x80 : 0) | array.type));
        record.push_back(std::uint8_t(array.units.size() >> 8));
        record.push_back(std::uint8_t(array.units.size()));
        for (const HevcBytes& unit : array.units) {
            record.push_back(std::uint8_t(unit.size() >> 8));
            record.push_back(std::uint8_t(unit.size()));
            record.insert(record.end(), unit.begin(), unit.end());
        }
    }
    return record;
}

const HevcBytes kSeiUnit = Unit(kHevcPrefixSei, {0x05, 0x01, 0xaa, 0x80});

TEST(HevcRecords, fieldsAndArraysAreReadAndWrittenBackByteForByte) {
    const std::vector<HevcNalArray> arrays{{true, 32, {Vps(0)}},
                                           {true, 33, {Sps(0, 0), Sps(0, 15, 2, 1, 3)}},
                                           {true, 34, {Pps(0, 0), Pps(63, 15)}},
                                           {false, 39, {kSeiUnit}}};
    const HevcBytes record = Record(arrays);
    const HevcConfig config = ReadHevcConfig(record);
    EXPECT_EQ(config.profileSpace, 0);
    EXPECT_TRUE(config.tier);
    EXPECT_EQ(config.profile, 2);
    EXPECT_EQ(config.compatibility, 0x20000000u);
    EXPECT_EQ(config.constraints, 0x900000000000u);
    EXPECT_EQ(config.level, 123);
    EXPECT_EQ(config.minSpatialSegmentation, 0x010);
    EXPECT_EQ(config.parallelism, 1);
    EXPECT_EQ(config.chromaFormat, 1);
    EXPECT_EQ(config.bitDepthLumaMinus8, 2);
    EXPECT_EQ(config.bitDepthChromaMinus8, 2);
    EXPECT_EQ(config.averageFrameRate, 0x0c80);
    EXPECT_EQ(config.constantFrameRate, 3);
    EXPECT_EQ(config.temporalLayers, 3);
    EXPECT_TRUE(config.temporalIdNested);
    EXPECT_EQ(config.lengthSize, 2);
    ASSERT_EQ(config.arrays.size(), arrays.size());
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        EXPECT_EQ(config.arrays[i].complete, arrays[i].complete) << i;
        EXPECT_EQ(config.arrays[i].type, arrays[i].type) << i;
        EXPECT_EQ(config.arrays[i].units, arrays[i].units) << i;
    }
    EXPECT_EQ(WriteHevcConfig(config), record);
    const HevcParameterSets sets = HevcExtradataParameterSets(record);
    EXPECT_EQ(sets.sequence, arrays[1].units);
    EXPECT_EQ(sets.picture, arrays[2].units);
    EXPECT_EQ(HevcExtradataParameterSets(AnnexB({Vps(0), Sps(0, 0), Pps(0, 0), kSeiUnit})).video, arrays[0].units);
    for (const std::uint8_t sizeByte : {std::uint8_t(0xfc), std::uint8_t(0xff)}) {
        const HevcBytes empty = Record({}, sizeByte);
        EXPECT_EQ(ReadHevcConfig(empty).lengthSize, sizeByte == 0xfc ? 1 : 4);
        EXPECT_EQ(WriteHevcConfig(ReadHevcConfig(empty)), empty);
    }
}

TEST(HevcRecords, damagedRecordsAreRefused) {
    const HevcBytes whole = Record({{true, 32, {Vps(0)}}, {true, 33, {Sps(0, 0)}}});
    HevcBytes version0 = whole;
    version0[0] = 0;
    EXPECT_THROW(ReadHevcConfig(version0), MediaError);
    for (const std::size_t length : {std::size_t(1), std::size_t(22), std::size_t(24), std::size_t(27), whole.size() - 1})
        EXPECT_THROW(ReadHevcConfig(HevcSpan(whole).first(length)), MediaError) << length;
    EXPECT_THROW(ReadHevcConfig(Record({{true, 33, {HevcBytes{}}}})), MediaError);
}

struct FreeRow {
    const char* name;
    HevcParameterSets used;
    HevcIds encoder;
    std::optional<HevcIds> free;
};

void PrintTo(const FreeRow& row, std::ostream* os) { *os << row.name; }

HevcParameterSets Pictures(int first, int last) {
    HevcParameterSets sets;
    for (int id = first; id <= last; ++id) sets.picture.push_back(Pps(id, 0));
    return sets;
}

HevcParameterSets With(HevcParameterSets sets, const HevcParameterSets& more) {
    sets.video.insert(sets.video.end(), more.video.begin(), more.video.end());
    sets.sequence.insert(sets.sequence.end(), more.sequence.begin(), more.sequence.end());
    sets.picture.insert(sets.picture.end(), more.picture.begin(), more.picture.end());
    return sets;
}

const HevcParameterSets kZeros{{Vps(0)}, {Sps(0, 0)}, {Pps(0, 0)}};

HevcParameterSets AllVideoSets() {
    HevcParameterSets sets;
    for (int id = 0; id <= kHevcMaxVpsId; ++id) sets.video.push_back(Vps(id));
    return sets;
}

const FreeRow kFreeRows[] = {
    {"theHighestOfEachKind", kZeros, {}, HevcIds{15, 15, 30}},
    {"notOnesTheSourceUses", With(kZeros, {{Vps(15)}, {Sps(15, 15), Sps(15, 14)}, {Pps(30, 15)}}), {}, HevcIds{14, 13, 29}},
    {"aPictureIdOfTheEncodersCodeLength", With(kZeros, Pictures(16, 30)), {}, HevcIds{15, 15, 15}},
    {"zeroWhenTheSourceLeavesIt", With({{Vps(0)}, {Sps(0, 0)}, {}}, Pictures(15, 30)), {}, HevcIds{15, 15, 0}},
    {"noPictureIdLeft", With(kZeros, Pictures(15, 30)), {}, std::nullopt},
    {"noVideoIdLeft", AllVideoSets(), {}, std::nullopt},
    {"anEncoderUsingPictureId3", kZeros, {0, 0, 3}, HevcIds{15, 15, 63}},
};

class HevcFreeIdTest : public ::testing::TestWithParam<FreeRow> {};

TEST_P(HevcFreeIdTest, isFreeOfTheSourcesIdsAndKeepsTheSliceDataOnItsByte) {
    HevcUsedIds used;
    used.Add(GetParam().used);
    EXPECT_EQ(FreeHevcIds(used, GetParam().encoder), GetParam().free);
}

INSTANTIATE_TEST_SUITE_P(Ids, HevcFreeIdTest, ::testing::ValuesIn(kFreeRows), RowName());

TEST(HevcJoin, theEdgesSetsJoinTheSourcesArraysUnderTheSourcesFields) {
    const HevcBytes source =
        Record({{true, 32, {Vps(0)}}, {true, 33, {Sps(0, 0)}}, {true, 34, {Pps(0, 0)}}, {false, 39, {kSeiUnit}}});
    const HevcConfig joined = ReadHevcConfig(JoinedHevcConfig(ReadHevcConfig(source), {{Vps(3)}, {Sps(3, 5)}, {Pps(17, 5)}}));
    HevcConfig expected = ReadHevcConfig(source);
    expected.arrays[0].units.push_back(Vps(3));
    expected.arrays[1].units.push_back(Sps(3, 5));
    expected.arrays[2].units.push_back(Pps(17, 5));
    EXPECT_EQ(WriteHevcConfig(joined), WriteHevcConfig(expected));

    // A source whose record lacks an array gets one, in the types' order.
    const HevcConfig sparse = ReadHevcConfig(Record({{true, 32, {Vps(0)}}, {false, 39, {kSeiUnit}}}));
    const HevcConfig filled = ReadHevcConfig(JoinedHevcConfig(sparse, {{}, {Sps(0, 5)}, {Pps(17, 5)}}));
    ASSERT_EQ(filled.arrays.size(), 4u);
    EXPECT_EQ(filled.arrays[1].type, 33);
    EXPECT_TRUE(filled.arrays[1].complete);
    EXPECT_EQ(filled.arrays[2].type, 34);
    EXPECT_EQ(filled.arrays[3].type, 39);
}

TEST(HevcJoin, collidingIdsAreRefused) {
    const HevcConfig source = ReadHevcConfig(Record({{true, 32, {Vps(0)}}, {true, 33, {Sps(0, 0), Sps(0, 4)}},
                                                     {true, 34, {Pps(0, 0), Pps(20, 4)}}}));
    EXPECT_THROW(JoinedHevcConfig(source, {{Vps(0)}, {Sps(0, 5)}, {Pps(17, 5)}}), MediaError);
    EXPECT_THROW(JoinedHevcConfig(source, {{Vps(3)}, {Sps(3, 4)}, {Pps(17, 4)}}), MediaError);
    EXPECT_THROW(JoinedHevcConfig(source, {{Vps(3)}, {Sps(3, 5)}, {Pps(20, 5)}}), MediaError);
    EXPECT_NO_THROW(JoinedHevcConfig(source, {{Vps(3)}, {Sps(3, 5)}, {Pps(17, 5)}}));
}

// ---- Real streams ----

using coded::Track;

// libx265 through libavcodec, quiet, quick.
Track EncodeWithX265(AVPixelFormat format, bool globalHeader, int frames = 6) {
    return coded::Encode("libx265", format, frames, globalHeader,
                         {{"preset", "ultrafast"}, {"x265-params", "log-level=error"}});
}

// The encoder's sets, from its extradata or its first packet.
HevcParameterSets EncodersSets(const Track& encoded) {
    return encoded.extradata.empty() ? HevcInBandParameterSets(SplitHevcAnnexB(encoded.packets.front()))
                                     : HevcExtradataParameterSets(encoded.extradata);
}

struct ReadIds {
    std::vector<int> vps;
    std::vector<HevcSpsIds> sps;
    std::vector<HevcPpsIds> pps;
};

ReadIds IdsOf(const HevcParameterSets& sets) {
    ReadIds ids;
    for (const HevcBytes& vps : sets.video) ids.vps.push_back(HevcVpsId(vps));
    for (const HevcBytes& sps : sets.sequence) ids.sps.push_back(HevcSpsIdsOf(sps));
    for (const HevcBytes& pps : sets.picture) ids.pps.push_back(HevcPpsIdsOf(pps));
    return ids;
}

void ExpectIds(const HevcParameterSets& sets, const HevcIds& ids) {
    const ReadIds read = IdsOf(sets);
    EXPECT_EQ(read.vps, std::vector<int>{ids.vps});
    ASSERT_EQ(read.sps.size(), 1u);
    EXPECT_EQ(read.sps[0].sps, ids.sps);
    EXPECT_EQ(read.sps[0].vps, ids.vps);
    ASSERT_EQ(read.pps.size(), 1u);
    EXPECT_EQ(read.pps[0].pps, ids.pps);
    EXPECT_EQ(read.pps[0].sps, ids.sps);
}

// The picture set ids of every slice in the packets (length-prefixed when
// `lengthSize` is given, else Annex B), and whether any packet holds a
// parameter set.
std::vector<int> SlicePpsIds(const std::vector<HevcBytes>& packets, int lengthSize, bool* inBandSets = nullptr) {
    std::vector<int> ids;
    for (const HevcBytes& packet : packets)
        for (const HevcNalUnit& unit : lengthSize ? SplitHevcLengthPrefixed(packet, lengthSize) : SplitHevcAnnexB(packet)) {
            if (unit.type < kHevcFirstNonVcl) ids.push_back(HevcSlicePpsId(unit.bytes));
            if (inBandSets && unit.type >= kHevcVideoParameterSet && unit.type <= kHevcPictureParameterSet)
                *inBandSets = true;
        }
    return ids;
}

// A record of the source's fields holding only `sets`: the encoder's
// pictures decoded on their own, as MP4 would carry them.
HevcBytes RecordOf(const HevcParameterSets& sets) {
    HevcConfig config;
    config.profile = 1;
    config.arrays = {{true, kHevcVideoParameterSet, sets.video},
                     {true, kHevcSequenceParameterSet, sets.sequence},
                     {true, kHevcPictureParameterSet, sets.picture}};
    return WriteHevcConfig(config);
}

std::vector<HevcBytes> Renumbered(const Track& encoded, const HevcIds& to, int lengthSize) {
    std::vector<HevcBytes> packets;
    for (const HevcBytes& packet : encoded.packets) packets.push_back(RenumberedHevcPacket(packet, {}, to, lengthSize));
    return packets;
}

class X265IdTest : public ::testing::TestWithParam<std::tuple<bool, AVPixelFormat>> {};

// libx265 numbers every set 0 whatever it is given; renumbered, its
// pictures decode to the same frames as before.
TEST_P(X265IdTest, itsZerosAreRenumberedAndDecodeAsBefore) {
    const auto [globalHeader, format] = GetParam();
    const Track encoded = EncodeWithX265(format, globalHeader);
    ASSERT_EQ(encoded.extradata.empty(), !globalHeader);
    const HevcParameterSets sets = EncodersSets(encoded);
    ExpectIds(sets, {0, 0, 0});
    const std::vector<int> slices = SlicePpsIds(encoded.packets, 0);
    ASSERT_FALSE(slices.empty());
    EXPECT_TRUE(std::all_of(slices.begin(), slices.end(), [](int id) { return id == 0; }));

    const HevcIds to{3, 5, 17};
    const HevcParameterSets renumberedSets = RenumberedHevcSets(sets, {}, to);
    ExpectIds(renumberedSets, to);
    for (const int lengthSize : {2, 4}) {
        const std::vector<HevcBytes> packets = Renumbered(encoded, to, lengthSize);
        bool inBand = false;
        EXPECT_EQ(SlicePpsIds(packets, lengthSize, &inBand), std::vector<int>(slices.size(), 17));
        EXPECT_FALSE(inBand);
        HevcConfig config = ReadHevcConfig(RecordOf(renumberedSets));
        config.lengthSize = lengthSize;
        EXPECT_EQ(coded::DecodedFrames(AV_CODEC_ID_HEVC, WriteHevcConfig(config), packets),
                  coded::DecodedFrames(AV_CODEC_ID_HEVC, encoded.extradata, encoded.packets))
            << lengthSize;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, X265IdTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param) ? "globalHeader" : "inBand") +
                                    (std::get<1>(test.param) == AV_PIX_FMT_YUV420P ? "Main" : "Main10");
                         });

const std::string kLavfi = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 -c:v libx265 ";

struct SourceRow {
    const char* name;
    const char* file;
    std::string arguments;
};

void PrintTo(const SourceRow& row, std::ostream* os) { *os << row.name; }

const SourceRow kSourceRows[] = {
    {"openGopMp4", "hevc-open-gop.mp4", kLavfi + "-pix_fmt yuv420p -x265-params log-level=error:keyint=25"},
    {"closedGopMp4", "hevc-closed-gop.mp4",
     kLavfi + "-pix_fmt yuv420p -x265-params log-level=error:keyint=25:no-open-gop=1"},
    {"main10Mp4", "hevc-main10.mp4", kLavfi + "-pix_fmt yuv420p10le -x265-params log-level=error:keyint=25"},
    {"matroska", "hevc-open-gop.mkv", kLavfi + "-pix_fmt yuv420p -x265-params log-level=error:keyint=25"},
};

class X265JoinTest : public ::testing::TestWithParam<SourceRow> {};

struct Source {
    Track track;
    HevcConfig config;
    std::vector<int> types;  // each packet's picture type

    explicit Source(const SourceRow& row) : track(coded::ReadTrack(fixtures::Make(row.file, row.arguments))) {
        config = ReadHevcConfig(track.extradata);
        for (const HevcBytes& packet : track.packets)
            types.push_back(HevcPictureType(SplitHevcLengthPrefixed(packet, config.lengthSize)).value_or(-1));
    }

    // The ids the source's record and its in-band sets use.
    HevcUsedIds Used() const {
        HevcUsedIds used;
        used.Add(config.Sets());
        for (const HevcBytes& packet : track.packets)
            used.Add(HevcInBandParameterSets(SplitHevcLengthPrefixed(packet, config.lengthSize)));
        return used;
    }
};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A head and a tail from libx265 around the source's own pictures, through
// one record: every picture finds its sets, and each part decodes to the
// frames it gives alone.
TEST_P(X265JoinTest, anEncodersPicturesAroundTheSourcesDecodeAsEachAlone) {
    const Source source(GetParam());
    const std::optional<HevcIds> free = FreeHevcIds(source.Used());
    ASSERT_EQ(free, (HevcIds{15, 15, 30}));
    for (const bool globalHeader : {true, false}) {
        const Track edge = EncodeWithX265(source.track.format, globalHeader);
        const HevcParameterSets edgeSets = RenumberedHevcSets(EncodersSets(edge), {}, *free);
        const HevcBytes joined = JoinedHevcConfig(source.config, edgeSets);
        const HevcConfig reread = ReadHevcConfig(joined);
        EXPECT_EQ(reread.profile, source.config.profile);
        EXPECT_EQ(reread.level, source.config.level);
        EXPECT_EQ(reread.bitDepthLumaMinus8, source.config.bitDepthLumaMinus8);
        const ReadIds ids = IdsOf(reread.Sets());
        EXPECT_EQ(ids.vps, (std::vector<int>{0, 15}));
        ASSERT_EQ(ids.pps.size(), 2u);
        EXPECT_EQ(ids.pps[1].pps, 30);
        EXPECT_EQ(ids.pps[1].sps, 15);

        const std::vector<HevcBytes> edgePackets = Renumbered(edge, *free, source.config.lengthSize);
        std::vector<HevcBytes> stream = edgePackets;
        stream.insert(stream.end(), source.track.packets.begin(), source.track.packets.end());
        stream.insert(stream.end(), edgePackets.begin(), edgePackets.end());
        const std::vector<std::string> edgeAlone = coded::DecodedFrames(AV_CODEC_ID_HEVC, edge.extradata, edge.packets);
        const std::vector<std::string> sourceAlone =
            coded::DecodedFrames(AV_CODEC_ID_HEVC, source.track.extradata, source.track.packets);
        EXPECT_EQ(coded::DecodedFrames(AV_CODEC_ID_HEVC, joined, stream), Joined(Joined(edgeAlone, sourceAlone), edgeAlone))
            << globalHeader;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, X265JoinTest, ::testing::ValuesIn(kSourceRows), RowName());

// x265's open groups: each later group starts at a CRA whose RASL pictures
// need the group before. A part passed from there, after a head from
// libx265, has its CRA marked a broken link: with its RASL pictures dropped
// (BLA_W_RADL), or kept for the decoder to skip (BLA_W_LP), it decodes with
// no error to the source's own frames from the CRA's on.
TEST(X265OpenGop, aPartPassedFromACraDecodesAsTheSourceOnceMarkedABrokenLink) {
    const Source source(kSourceRows[0]);
    const int lengthSize = source.config.lengthSize;
    const auto cra = std::size_t(std::find(source.types.begin() + 1, source.types.end(), kHevcCra) - source.types.begin());
    ASSERT_LT(cra, source.types.size());
    EXPECT_TRUE(IsHevcIdr(source.types.front()));
    const std::vector<std::size_t> rasl = RaslPicturesOf(source.types, cra);
    ASSERT_FALSE(rasl.empty());

    // The source's frames on display from the CRA's on: a trailing picture
    // never refers to a RASL picture or to one before the CRA.
    const std::vector<std::string> whole =
        coded::DecodedFrames(AV_CODEC_ID_HEVC, source.track.extradata, source.track.packets);
    std::vector<std::int64_t> order = source.track.pts;
    std::sort(order.begin(), order.end());
    const auto shown = std::size_t(std::find(order.begin(), order.end(), source.track.pts[cra]) - order.begin());
    ASSERT_EQ(whole.size(), order.size());
    const std::vector<std::string> fromCra(whole.begin() + std::ptrdiff_t(shown), whole.end());
    EXPECT_EQ(fromCra.size(), source.track.packets.size() - cra - rasl.size());

    const std::optional<HevcIds> free = FreeHevcIds(source.Used());
    ASSERT_TRUE(free);
    const Track head = EncodeWithX265(source.track.format, true);
    const HevcBytes joined = JoinedHevcConfig(source.config, RenumberedHevcSets(EncodersSets(head), {}, *free));
    const std::vector<std::string> headAlone = coded::DecodedFrames(AV_CODEC_ID_HEVC, head.extradata, head.packets);
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "RASL pictures dropped" : "RASL pictures kept");
        std::vector<HevcBytes> stream = Renumbered(head, *free, lengthSize);
        stream.push_back(MarkedBrokenLink(source.track.packets[cra], lengthSize, dropped));
        EXPECT_EQ(HevcPictureType(SplitHevcLengthPrefixed(stream.back(), lengthSize)),
                  dropped ? kHevcBlaWithRadl : kHevcBlaWithLeading);
        for (std::size_t i = cra + 1; i < source.track.packets.size(); ++i)
            if (!dropped || std::find(rasl.begin(), rasl.end(), i) == rasl.end()) stream.push_back(source.track.packets[i]);
        EXPECT_EQ(coded::DecodedFrames(AV_CODEC_ID_HEVC, joined, stream), Joined(headAlone, fromCra));
    }
}

} // namespace
