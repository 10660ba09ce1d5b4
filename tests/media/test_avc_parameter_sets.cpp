// H.264's units and parameter sets: ids read from hand-made units (also
// where emulation prevention moves them), packets split in both framings,
// avcC records read and written back byte for byte, free ids, an encoder's
// packets reframed and its sets joined to a source's record. Then the same
// on real streams: libx264 told which id to use, with its sets in the
// extradata and in-band; an MP4's record; a source and an encoder's pictures
// decoded through one joined record; and an open group's key pictures that
// are not IDR.

#include "AvcParameterSets.h"
#include "CodedTracks.h"
#include "Fixtures.h"
#include "MediaTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace {

using media::MediaError;
using namespace media::av;

// An unsigned exp-Golomb code and the other fields, bit by bit, for units
// with any id.
class BitWriter {
public:
    // Writes the low `count` bits of value, most significant first; a count of 0 writes nothing.
    void Bits(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) Bit(value >> i & 1u);
    }
    // The code is value + 1 in binary, after as many zeros as it has bits beyond its first. For 3,
    // value + 1 is 100, length becomes 2 and the code is 00100; for 0 it is the single bit 1.
    void ExpGolomb(unsigned value) {
        int length = 0;
        while ((value + 1) >> (length + 1) != 0) ++length;
        Bits(0, length);
        Bits(value + 1, length + 1);
    }
    // The stop bit and the zeros up to the next byte.
    AvcBytes Finished() {
        Bit(1);
        while (bits_ % 8 != 0) Bit(0);
        return bytes_;
    }

private:
    // Appends a zero byte at every byte boundary, then sets the bit, filling each byte from its
    // top bit down.
    void Bit(unsigned bit) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() = std::uint8_t(bytes_.back() | 0x80u >> (bits_ % 8));
        ++bits_;
    }
    AvcBytes bytes_;
    // Counts the bits written so far, including those of the last, partial byte.
    int bits_ = 0;
};

// A Baseline sequence parameter set cut after its id (none of these tools
// reads further), and a picture parameter set likewise.
AvcBytes Sps(int id) {
    // For id 0 the code is the bit 1, so with the stop bit and padding the unit ends in 0xc0; for
    // id 1 the code 010 and the stop bit give 0x50.
    BitWriter writer;
    // Everything ahead of the id is one fixed 32-bit field, so the id's code always begins at the
    // fifth byte.
    writer.Bits(0x67'42'c0'1e, 32);
    writer.ExpGolomb(unsigned(id));
    return writer.Finished();
}
AvcBytes Pps(int id, int spsId) {
    BitWriter writer;
    // After the 8-bit header come the set's own id and then the id of the sequence set it refers
    // to, both exp-Golomb.
    writer.Bits(0x68, 8);
    writer.ExpGolomb(unsigned(id));
    writer.ExpGolomb(unsigned(spsId));
    return writer.Finished();
}

// Each row of a table is a test named after it.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& test) const {
        // gtest needs unique names made of letters, digits and underscores, which every row's name
        // is.
        return test.param.name;
    }
};

// One hand-written sequence set without a start code, and the id it must read as.
struct SpsRow {
    const char* name;
    AvcBytes unit;
    int id;
};

// Lets gtest print a failing row by its name instead of as raw bytes.
void PrintTo(const SpsRow& row, std::ostream* os) { *os << row.name; }

// Written out by hand, so that the reader is not checked against the test's
// own encoder alone.
const SpsRow kSpsRows[] = {
    {"id0", {0x67, 0x42, 0xc0, 0x1e, 0xc0}, 0},
    {"id1", {0x67, 0x42, 0xc0, 0x1e, 0x50}, 1},
    {"id31", {0x67, 0x64, 0x00, 0x28, 0x04, 0x10}, 31},
    // Profile, constraint flags 0 and level 1: "00 00 01" must be written
    // "00 00 03 01", which puts a byte between the level and the id.
    {"id1AfterEmulationPrevention", {0x67, 0x00, 0x00, 0x03, 0x01, 0x50}, 1},
    {"id31AfterEmulationPrevention", {0x67, 0x00, 0x00, 0x03, 0x00, 0x04, 0x10}, 31},
};

class SpsIdTest : public ::testing::TestWithParam<SpsRow> {};

TEST_P(SpsIdTest, readsTheIdAfterProfileAndLevel) {
    EXPECT_EQ(SequenceParameterSetId(GetParam().unit), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Units, SpsIdTest, ::testing::ValuesIn(kSpsRows), RowName());

struct PpsRow {
    const char* name;
    AvcBytes unit;
    int id, spsId;
};

void PrintTo(const PpsRow& row, std::ostream* os) { *os << row.name; }

// Hand-written picture sets, each with the own id and the sequence set id it must read as; the own
// ids reach 255 and the sequence ids 31.
const PpsRow kPpsRows[] = {
    {"ids0", {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0}, 0, 0},  // libx264's own
    {"ids1", {0x68, 0x4a}, 1, 1},
    {"ids31", {0x68, 0x04, 0x00, 0x82}, 31, 31},
    {"id2OfSps31", {0x68, 0x60, 0x82}, 2, 31},
    {"id255OfSps0", {0x68, 0x00, 0x80, 0x60}, 255, 0},
};

class PpsIdTest : public ::testing::TestWithParam<PpsRow> {};

TEST_P(PpsIdTest, readsItsIdAndItsSequenceSetsId) {
    const PictureParameterSetIds ids = PictureParameterSetIdsOf(GetParam().unit);
    EXPECT_EQ(ids.pps, GetParam().id);
    EXPECT_EQ(ids.sps, GetParam().spsId);
}

INSTANTIATE_TEST_SUITE_P(Units, PpsIdTest, ::testing::ValuesIn(kPpsRows), RowName());

TEST(ParameterSetIds, damagedUnitsAreRefused) {
    EXPECT_THROW(SequenceParameterSetId(AvcBytes{0x67, 0x42, 0xc0}), MediaError);              // ends before its id
    EXPECT_THROW(SequenceParameterSetId(AvcBytes{0x67, 0x42, 0xc0, 0x1e, 0x04, 0x30}), MediaError);  // id 32
    EXPECT_THROW(SequenceParameterSetId(AvcBytes{0x67, 0x42, 0xc0, 0x1e, 0, 0, 3, 0, 0, 3, 0, 0x80}),
                 MediaError);  // 40 leading zeros
    EXPECT_THROW(PictureParameterSetIdsOf(AvcBytes{0x68, 0x82, 0x18}), MediaError);  // refers to SPS 32
    // A header byte alone ends before its first id.
    EXPECT_THROW(PictureParameterSetIdsOf(AvcBytes{0x68}), MediaError);
}

TEST(ParameterSetIds, theTestsOwnUnitsReadBackForEveryId) {
    // Each picture set refers to the mirrored id kMaxSpsId - id, so the referenced id also covers
    // both ends of the range.
    for (int id = 0; id <= kMaxSpsId; ++id) {
        EXPECT_EQ(SequenceParameterSetId(Sps(id)), id);
        EXPECT_EQ(PictureParameterSetIdsOf(Pps(id, kMaxSpsId - id)).sps, kMaxSpsId - id);
    }
    // Picture set ids reach higher than sequence set ids, so the largest one is checked on its
    // own.
    EXPECT_EQ(PictureParameterSetIdsOf(Pps(kMaxPpsId, 0)).pps, kMaxPpsId);
}

// An access unit as an encoder writes it: a delimiter, both sets, an SEI, an
// IDR slice; then a slice of the next picture, not a reference.
const AvcBytes kDelimiter{0x09, 0xf0};
const AvcBytes kSei{0x06, 0x05, 0x01, 0xaa, 0x80};
const AvcBytes kIdrSlice{0x65, 0x88, 0x84, 0x00, 0x21, 0xff};
const AvcBytes kSlice{0x01, 0x9a, 0x00, 0x00, 0x03, 0x01, 0x40};
// Six units in decoding order; the split tests expect exactly these back, each with its type and
// reference value.
const std::vector<AvcBytes> kAccessUnit{kDelimiter, Sps(0), Pps(0, 0), kSei, kIdrSlice, kSlice};

// Puts each unit behind its size, written in lengthSize bytes with the most significant first: a
// 6-byte unit with lengthSize 2 gets 00 06.
AvcBytes LengthPrefixed(const std::vector<AvcBytes>& units, int lengthSize) {
    AvcBytes packet;
    for (const AvcBytes& unit : units) {
        for (int shift = 8 * (lengthSize - 1); shift >= 0; shift -= 8)
            packet.push_back(std::uint8_t(unit.size() >> shift));
        packet.insert(packet.end(), unit.begin(), unit.end());
    }
    return packet;
}

// Each unit behind the start code its index picks, `padding` zero bytes
// after the last.
AvcBytes AnnexB(const std::vector<AvcBytes>& units, const std::vector<AvcBytes>& startCodes, int padding = 0) {
    AvcBytes packet;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The start codes are used in turn and wrap around: with three start codes and six units,
        // the fourth unit gets the first one again.
        const AvcBytes& startCode = startCodes[i % startCodes.size()];
        packet.insert(packet.end(), startCode.begin(), startCode.end());
        packet.insert(packet.end(), units[i].begin(), units[i].end());
    }
    packet.insert(packet.end(), std::size_t(padding), 0);
    return packet;
}

const AvcBytes kShortStart{0, 0, 1};
const AvcBytes kLongStart{0, 0, 0, 1};

struct SplitRow {
    const char* name;
    AvcBytes packet;
    int lengthSize;  // 0: Annex B
};

void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }

// The mixed row frames the six units as long, short, long, long, short, long and adds three zero
// bytes. The split must still return the last unit without them.
const SplitRow kSplitRows[] = {
    {"sizesOfOneByte", LengthPrefixed(kAccessUnit, 1), 1},
    {"sizesOfTwoBytes", LengthPrefixed(kAccessUnit, 2), 2},
    {"sizesOfFourBytes", LengthPrefixed(kAccessUnit, 4), 4},
    {"threeByteStartCodes", AnnexB(kAccessUnit, {kShortStart}), 0},
    {"fourByteStartCodes", AnnexB(kAccessUnit, {kLongStart}), 0},
    {"mixedStartCodesAndPadding", AnnexB(kAccessUnit, {kLongStart, kShortStart, kLongStart}, 3), 0},
};

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, findsEveryUnitWithItsTypeAndReference) {
    const SplitRow& row = GetParam();
    // A lengthSize of 0 picks the Annex B splitter, and any other picks the length-prefixed one
    // with that size.
    const std::vector<NalUnit> units =
        row.lengthSize ? SplitLengthPrefixed(row.packet, row.lengthSize) : SplitAnnexB(row.packet);
    ASSERT_EQ(units.size(), kAccessUnit.size());
    for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(AvcBytes(units[i].bytes.begin(), units[i].bytes.end()), kAccessUnit[i]) << i;
    const std::vector<int> types{kNalAccessUnitDelimiter, kNalSequenceParameterSet, kNalPictureParameterSet, kNalSei,
                                 kNalIdrSlice, kNalSlice};
    // The expected reference values are 3 for both sets and the IDR slice, and 0 for the
    // delimiter, the SEI and the non-reference slice.
    const std::vector<int> references{0, 3, 3, 0, 3, 0};
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].type, types[i]) << i;
        EXPECT_EQ(units[i].refIdc, references[i]) << i;
    }
    EXPECT_TRUE(HoldsIdrSlice(units));
    // Only the sets carried in the packet itself are returned, in their order.
    const ParameterSets inBand = InBandParameterSets(units);
    EXPECT_EQ(inBand.sequence, std::vector<AvcBytes>{Sps(0)});
    EXPECT_EQ(inBand.picture, std::vector<AvcBytes>{Pps(0, 0)});
}

INSTANTIATE_TEST_SUITE_P(Framings, SplitTest, ::testing::ValuesIn(kSplitRows), RowName());

TEST(SplitPackets, aPictureWithoutAnIdrSliceIsNotOne) {
    // The only slice here is not an IDR slice, so no unit qualifies.
    EXPECT_FALSE(HoldsIdrSlice(SplitAnnexB(AnnexB({kDelimiter, kSei, kSlice}, {kLongStart}))));
}

TEST(SplitPackets, damagedFramingIsRefused) {
    AvcBytes cut = LengthPrefixed({kIdrSlice}, 4);
    // Dropping the last byte leaves a size that promises one byte more than follows.
    cut.pop_back();
    EXPECT_THROW(SplitLengthPrefixed(cut, 4), MediaError);                    // a unit runs past the end
    EXPECT_THROW(SplitLengthPrefixed(AvcBytes{0, 0, 0}, 4), MediaError);      // ends inside a size
    EXPECT_THROW(SplitAnnexB(AvcBytes{0x65, 0, 0, 1, 0x65, 0x88}), MediaError);  // bytes before the start code
    // A length-prefixed packet begins with a size, not a start code, so the Annex B splitter
    // refuses it.
    EXPECT_THROW(SplitAnnexB(LengthPrefixed({kIdrSlice}, 4)), MediaError);
}

TEST(ReframePackets, anEncodersPacketLosesItsParameterSetsAndKeepsTheRest) {
    for (const int lengthSize : {1, 2, 4}) {
        // The packet mixes four- and three-byte start codes. Every size must give the same units
        // without both parameter sets, in order.
        const AvcBytes reframed = ToLengthPrefixed(AnnexB(kAccessUnit, {kLongStart, kShortStart}), lengthSize);
        EXPECT_EQ(reframed, LengthPrefixed({kDelimiter, kSei, kIdrSlice, kSlice}, lengthSize)) << lengthSize;
    }
}

TEST(ReframePackets, aUnitTooLongForTheSizeIsRefused) {
    AvcBytes longest = kIdrSlice;
    // 255 bytes is the largest unit a one-byte size can hold. One byte more must be refused with a
    // one-byte size but fits a two-byte one.
    longest.resize(255, 0x11);
    EXPECT_EQ(ToLengthPrefixed(AnnexB({longest}, {kLongStart}), 1), LengthPrefixed({longest}, 1));
    longest.push_back(0x11);
    EXPECT_THROW(ToLengthPrefixed(AnnexB({longest}, {kLongStart}), 1), MediaError);
    EXPECT_EQ(ToLengthPrefixed(AnnexB({longest}, {kLongStart}), 2), LengthPrefixed({longest}, 2));
}

// An avcC record: version, profile, compatibility, level, the size byte and
// the sets, then `tail` (the High profiles' fields).
AvcBytes Record(std::uint8_t profile, std::uint8_t sizeByte, const ParameterSets& sets, const AvcBytes& tail = {}) {
    // The sequence set count shares its byte with three set bits, which leaves five bits, so a
    // record holds at most 31 sequence sets.
    AvcBytes record{1, profile, 0x00, 0x1f, sizeByte, std::uint8_t(0xe0 | sets.sequence.size())};
    // Appends each unit behind a two-byte size, most significant byte first.
    const auto units = [&](const std::vector<AvcBytes>& list) {
        for (const AvcBytes& unit : list) {
            record.push_back(std::uint8_t(unit.size() >> 8));
            record.push_back(std::uint8_t(unit.size()));
            record.insert(record.end(), unit.begin(), unit.end());
        }
    };
    units(sets.sequence);
    // The picture set count takes a whole byte of its own.
    record.push_back(std::uint8_t(sets.picture.size()));
    units(sets.picture);
    record.insert(record.end(), tail.begin(), tail.end());
    return record;
}

struct RecordRow {
    const char* name;
    AvcBytes record;
    int lengthSize;
    std::vector<int> spsIds, ppsIds;
    // Empty where the record ends after its sets, with no High profile fields.
    std::optional<AvcHighProfileFields> high;
};

void PrintTo(const RecordRow& row, std::ostream* os) { *os << row.name; }

const ParameterSets kTwoOfEach{{Sps(0), Sps(1)}, {Pps(0, 0), Pps(1, 1)}};
const AvcBytes kSpsExtension{0x6d, 0x01, 0x80};

// These rows pair the size bytes 0xfc, 0xfd and 0xff with sizes of 1, 2 and 4 bytes. The two High
// rows give the trailing fields the way they must read back.
const RecordRow kRecordRows[] = {
    {"baselineSizesOfOneByte", Record(66, 0xfc, kTwoOfEach), 1, {0, 1}, {0, 1}, {}},
    {"baselineSizesOfTwoBytes", Record(66, 0xfd, kTwoOfEach), 2, {0, 1}, {0, 1}, {}},
    {"mainSizesOfFourBytes", Record(77, 0xff, {{Sps(31)}, {Pps(31, 31)}}), 4, {31}, {31}, {}},
    {"high422", Record(122, 0xff, {{Sps(0)}, {Pps(0, 0)}}, {0xfe, 0xf8, 0xf8, 0x00}), 4, {0}, {0},
     AvcHighProfileFields{2, 0, 0, {}}},
    {"high10WithAnExtension", Record(110, 0xff, {{Sps(1)}, {Pps(1, 1)}}, {0xfd, 0xfa, 0xfa, 0x01, 0x00, 0x03,
                                                                          0x6d, 0x01, 0x80}),
     4, {1}, {1}, AvcHighProfileFields{1, 2, 2, {kSpsExtension}}},
    // Older writers leave the High profiles' fields out.
    {"highWithoutItsFields", Record(100, 0xff, {{Sps(0)}, {Pps(0, 0)}}), 4, {0}, {0}, {}},
};

class RecordTest : public ::testing::TestWithParam<RecordRow> {};

TEST_P(RecordTest, readsItsFieldsAndWritesItBackAsItWas) {
    const RecordRow& row = GetParam();
    const AvcConfig config = ReadAvcConfig(row.record);
    // The profile is the record's second byte, as Record writes it.
    EXPECT_EQ(config.profile, row.record[1]);
    EXPECT_EQ(config.level, 0x1f);
    EXPECT_EQ(config.lengthSize, row.lengthSize);
    std::vector<int> spsIds, ppsIds;
    for (const AvcBytes& sps : config.sets.sequence) spsIds.push_back(SequenceParameterSetId(sps));
    for (const AvcBytes& pps : config.sets.picture) ppsIds.push_back(PictureParameterSetIdsOf(pps).pps);
    EXPECT_EQ(spsIds, row.spsIds);
    EXPECT_EQ(ppsIds, row.ppsIds);
    ASSERT_EQ(config.high.has_value(), row.high.has_value());
    if (row.high) {
        EXPECT_EQ(config.high->chromaFormat, row.high->chromaFormat);
        EXPECT_EQ(config.high->bitDepthLumaMinus8, row.high->bitDepthLumaMinus8);
        EXPECT_EQ(config.high->bitDepthChromaMinus8, row.high->bitDepthChromaMinus8);
        EXPECT_EQ(config.high->sequenceParameterSetExtensions, row.high->sequenceParameterSetExtensions);
    }
    // Writing the read record back must reproduce the input exactly, High fields and all.
    EXPECT_EQ(WriteAvcConfig(config), row.record);
    // ExtradataParameterSets takes either a record or Annex B extradata and must find the same
    // sequence sets in both.
    EXPECT_EQ(ExtradataParameterSets(row.record).sequence, config.sets.sequence);
    EXPECT_EQ(ExtradataParameterSets(AnnexB(config.sets.sequence, {kLongStart})).sequence, config.sets.sequence);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordTest, ::testing::ValuesIn(kRecordRows), RowName());

TEST(Records, damagedRecordsAreRefused) {
    const AvcBytes whole = Record(66, 0xff, kTwoOfEach);
    AvcBytes version0 = whole;
    version0[0] = 0;
    EXPECT_THROW(ReadAvcConfig(version0), MediaError);
    // The cut points are nothing at all; five bytes, one short of the header with its sequence set
    // count; nine, one byte into the first set after its two-byte size; and the whole record less
    // its last byte.
    for (const std::size_t length : {std::size_t(0), std::size_t(5), std::size_t(9), whole.size() - 1})
        EXPECT_THROW(ReadAvcConfig(AvcSpan(whole).first(length)), MediaError) << length;
    // A sequence set of length zero must be refused as well.
    AvcBytes emptyUnit = Record(66, 0xff, {{AvcBytes{}}, {}});
    EXPECT_THROW(ReadAvcConfig(emptyUnit), MediaError);
}

struct FreeIdRow {
    const char* name;
    ParameterSets record, inBand;
    // std::nullopt where no id is free.
    std::optional<int> free;
};

void PrintTo(const FreeIdRow& row, std::ostream* os) { *os << row.name; }

ParameterSets SequenceSets(int first, int last) {
    ParameterSets sets;
    // Makes one sequence set for every id from first to last, inclusive.
    for (int id = first; id <= last; ++id) sets.sequence.push_back(Sps(id));
    return sets;
}
ParameterSets PictureSets(int first, int last) {
    ParameterSets sets;
    // Every picture set refers to sequence set 0, so only its own id adds to the used ids.
    for (int id = first; id <= last; ++id) sets.picture.push_back(Pps(id, 0));
    return sets;
}

// A free id must be unused both as a sequence id and as a picture id, in the record and in band
// alike, and the highest such id is chosen. Picture ids above 31 block nothing.
const FreeIdRow kFreeIdRows[] = {
    {"theHighestWhenTheSourceUses0", {{Sps(0)}, {Pps(0, 0)}}, {}, 31},
    {"notOneUsedInBand", {{Sps(0)}, {Pps(0, 0)}}, {{Sps(31)}, {Pps(31, 31)}}, 30},
    {"notOneAPictureSetUses", {{Sps(0)}, {Pps(31, 0), Pps(30, 0)}}, {}, 29},
    {"aPictureSetAbove31TakesNone", {{Sps(0)}, {Pps(200, 0)}}, {}, 31},
    {"onlyTheOneLeft", SequenceSets(1, 31), {}, 0},
    {"noneWhenEverySequenceIdIsUsed", SequenceSets(0, 31), {}, std::nullopt},
    {"noneWhenTheKindsShareThemOut", SequenceSets(0, 15), PictureSets(16, 31), std::nullopt},
};

class FreeIdTest : public ::testing::TestWithParam<FreeIdRow> {};

TEST_P(FreeIdTest, isFreeOfBothKindsInTheRecordAndInBand) {
    // Ids from both calls to Add accumulate in one set of used ids.
    UsedParameterSetIds used;
    used.Add(GetParam().record);
    used.Add(GetParam().inBand);
    EXPECT_EQ(FreeSharedId(used), GetParam().free);
}

INSTANTIATE_TEST_SUITE_P(Ids, FreeIdTest, ::testing::ValuesIn(kFreeIdRows), RowName());

TEST(JoinRecords, theEdgesSetsFollowTheSourcesUnderTheSourcesHeader) {
    // The source record has two-byte sizes and High profile fields with chroma format 2, and the
    // joined record must keep them together with the profile and level.
    const AvcBytes source = Record(122, 0xfd, {{Sps(0)}, {Pps(0, 0)}}, {0xfe, 0xf8, 0xf8, 0x00});
    const AvcConfig joined = ReadAvcConfig(JoinedAvcConfig(ReadAvcConfig(source), {{Sps(3)}, {Pps(3, 3)}}));
    EXPECT_EQ(joined.profile, 122);
    EXPECT_EQ(joined.level, 0x1f);
    EXPECT_EQ(joined.lengthSize, 2);
    ASSERT_TRUE(joined.high);
    EXPECT_EQ(joined.high->chromaFormat, 2);
    // The source's sets come first and the edge's after them.
    EXPECT_EQ(joined.sets.sequence, (std::vector<AvcBytes>{Sps(0), Sps(3)}));
    EXPECT_EQ(joined.sets.picture, (std::vector<AvcBytes>{Pps(0, 0), Pps(3, 3)}));
}

TEST(JoinRecords, collidingIdsAndTooManySetsAreRefused) {
    // The source uses sequence ids 0 and 1 and picture ids 0 and 7.
    const AvcConfig source = ReadAvcConfig(Record(100, 0xff, {{Sps(0), Sps(1)}, {Pps(0, 0), Pps(7, 1)}}));
    // Sequence id 1 is already taken.
    EXPECT_THROW(JoinedAvcConfig(source, {{Sps(1)}, {Pps(3, 1)}}), MediaError);
    // Picture id 7 is already taken.
    EXPECT_THROW(JoinedAvcConfig(source, {{Sps(3)}, {Pps(7, 3)}}), MediaError);
    // A sequence id equal to a picture id the source uses is accepted, because ids collide only
    // within one kind.
    EXPECT_NO_THROW(JoinedAvcConfig(source, {{Sps(7)}, {Pps(3, 7)}}));
    const AvcConfig crowded = ReadAvcConfig(Record(100, 0xff, SequenceSets(0, 30)));
    // Thirty-one sequence sets plus one would need a count of 32, beyond the record's five bits.
    EXPECT_THROW(JoinedAvcConfig(crowded, {{Sps(31)}, {}}), MediaError);
}

// ---- Real streams ----

using coded::ReadTrack;
using coded::Track;

// The x264 id test expects exactly one packet per frame.
constexpr int kEncodedFrames = 6;

// Pictures from libavcodec's libx264, its sets under `spsId`, with its
// sets in the extradata or in-band. Every packet is Annex B.
Track EncodeWithX264(int spsId, bool globalHeader) {
    return coded::Encode("libx264", AV_PIX_FMT_YUV420P, kEncodedFrames, globalHeader,
                         {{"x264-params", "sps-id=" + std::to_string(spsId)}, {"preset", "ultrafast"}});
}

// The ids of every sequence and picture parameter set.
std::vector<int> SpsIds(const ParameterSets& sets) {
    std::vector<int> ids;
    for (const AvcBytes& sps : sets.sequence) ids.push_back(SequenceParameterSetId(sps));
    return ids;
}
std::vector<PictureParameterSetIds> PpsIds(const ParameterSets& sets) {
    std::vector<PictureParameterSetIds> ids;
    for (const AvcBytes& pps : sets.picture) ids.push_back(PictureParameterSetIdsOf(pps));
    return ids;
}

class X264IdTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(X264IdTest, bothSetsCarryTheIdAskedForAndReframingDropsThem) {
    const auto [spsId, globalHeader] = GetParam();
    const Track encoded = EncodeWithX264(spsId, globalHeader);
    ASSERT_EQ(encoded.packets.size(), std::size_t(kEncodedFrames));
    // The first packet must start with an IDR slice.
    const std::vector<NalUnit> first = SplitAnnexB(encoded.packets.front());
    EXPECT_TRUE(HoldsIdrSlice(first));
    // Extradata is present exactly when the global header was asked for.
    EXPECT_EQ(encoded.extradata.empty(), !globalHeader);
    const ParameterSets sets = globalHeader ? ExtradataParameterSets(encoded.extradata) : InBandParameterSets(first);
    EXPECT_EQ(SpsIds(sets), std::vector<int>{spsId});
    const std::vector<PictureParameterSetIds> ppsIds = PpsIds(sets);
    ASSERT_EQ(ppsIds.size(), 1u);
    // The one picture set must carry the requested id both as its own id and as the sequence set
    // it refers to.
    EXPECT_EQ(ppsIds[0].pps, spsId);
    EXPECT_EQ(ppsIds[0].sps, spsId);
    // The first packet carries in-band sets exactly when the extradata does not.
    EXPECT_EQ(InBandParameterSets(first).sequence.empty(), globalHeader);
    // After reframing to four-byte sizes, no packet may still hold a parameter set.
    for (const AvcBytes& packet : encoded.packets)
        for (const NalUnit& unit : SplitLengthPrefixed(ToLengthPrefixed(packet, 4), 4)) {
            EXPECT_NE(unit.type, kNalSequenceParameterSet);
            EXPECT_NE(unit.type, kNalPictureParameterSet);
        }
}

INSTANTIATE_TEST_SUITE_P(Encoder, X264IdTest,
                         ::testing::Combine(::testing::Values(3, 31), ::testing::Bool()), [](const auto& test) {
                             return "sps" + std::to_string(std::get<0>(test.param)) +
                                    (std::get<1>(test.param) ? "GlobalHeader" : "InBand");
                         });

// Every picture an IDR, so that x264 numbers them 0, 1, 0, ...; under sets
// of the shapes a slice header's first fields depend on.
struct IdrIdRow {
    const char* name;
    AVPixelFormat format;
    const char* preset;
    // This is appended to keyint=1, so each non-empty value starts with a colon.
    const char* params;
};

const IdrIdRow kIdrIdRows[] = {
    {"cavlc", AV_PIX_FMT_YUV420P, "ultrafast", ""},
    {"cabac", AV_PIX_FMT_YUV420P, "veryfast", ""},
    {"scaling_lists", AV_PIX_FMT_YUV420P, "veryfast", ":cqm=jvt"},
    {"high_444", AV_PIX_FMT_YUV444P, "veryfast", ""},
    {"interlaced", AV_PIX_FMT_YUV420P, "veryfast", ":interlaced=1"},
    {"eight_bits_of_frame_number", AV_PIX_FMT_YUV420P, "veryfast", ":keyint=200"},
};

class IdrIdTest : public ::testing::TestWithParam<IdrIdRow> {};

TEST_P(IdrIdTest, readsEachPicturesIdAndRewritesItWithTheSliceDataIntact) {
    const IdrIdRow& row = GetParam();
    // keyint=1 makes every picture an IDR, and the global header puts the sets in the extradata.
    const Track encoded = coded::Encode("libx264", row.format, kEncodedFrames, true,
                                        {{"x264-params", std::string("keyint=1") + row.params}, {"preset", row.preset}});
    const ParameterSets sets = ExtradataParameterSets(encoded.extradata);
    ASSERT_EQ(sets.sequence.size(), 1u);
    // Read from the one sequence set, this tells the id functions how to step through each slice
    // header.
    const AvcSliceHeaderCoding coding = SliceHeaderCodingOf(sets.sequence[0]);
    // Only the interlaced row may turn frameMbsOnly off.
    EXPECT_EQ(coding.frameMbsOnly, std::string(row.params) != ":interlaced=1");
    std::vector<AvcBytes> mended;
    for (std::size_t i = 0; i < encoded.packets.size(); ++i) {
        std::vector<AvcBytes> units;
        // Every unit is kept, and only IDR slices are rewritten.
        for (const NalUnit& unit : SplitAnnexB(encoded.packets[i])) {
            units.emplace_back(unit.bytes.begin(), unit.bytes.end());
            if (unit.type != kNalIdrSlice) continue;
            EXPECT_EQ(SlicePictureParameterSetId(unit.bytes), 0);
            const unsigned id = IdrPictureId(unit.bytes, coding);
            // Consecutive IDR pictures alternate ids 0 and 1, so packet i must carry i % 2.
            EXPECT_EQ(id, i % 2) << i;
            const unsigned other = OtherIdrPictureId(id);
            // The rewritten slice replaces its copy in place and must then read back with the new
            // id.
            units.back() = WithIdrPictureId(unit.bytes, coding, other);
            EXPECT_EQ(IdrPictureId(units.back(), coding), other) << i;
        }
        // The mended units are reframed with four-byte start codes, whatever the encoder used.
        mended.push_back(AnnexB(units, {kLongStart}));
    }
    // Decoding the mended packets and the encoder's own must give the same MD5 for every frame,
    // which shows the rewrite left the slice data intact.
    EXPECT_EQ(coded::DecodedFrames(AV_CODEC_ID_H264, encoded.extradata, mended),
              coded::DecodedFrames(AV_CODEC_ID_H264, encoded.extradata, encoded.packets));
}

INSTANTIATE_TEST_SUITE_P(Encoder, IdrIdTest, ::testing::ValuesIn(kIdrIdRows),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(IdrIds, anotherIdIsCodedAsLongOrAByteLonger) {
    // These are ids on either side of the points where the exp-Golomb width changes, plus one just
    // below 65535.
    for (const unsigned id : {0u, 1u, 2u, 3u, 6u, 7u, 14u, 30u, 65534u}) {
        const unsigned other = OtherIdrPictureId(id);
        EXPECT_NE(other, id);
        EXPECT_LE(other, 65535u);
        const int grows = ExpGolombWidth(other) - ExpGolombWidth(id);
        // The new id's code must be as wide as the old one or eight bits wider, so the bits after
        // it move by a whole byte or not at all.
        EXPECT_TRUE(grows == 0 || grows == 8) << id << " becomes " << other;
    }
}

// These ffmpeg arguments give a one-second 64x48 test source at 25 frames a second through
// libx264; the trailing space lets more arguments be appended.
const std::string kSource = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v libx264 -preset ultrafast ";

TEST(RealRecords, anMp4sRecordReadsTheIdItsEncoderWasGiven) {
    // With sps-id=1, the MP4's record must hold one sequence set with id 1 and one picture set
    // that both carries and refers to id 1.
    const Track track = ReadTrack(fixtures::Make("avc-sps-id-1.mp4", kSource + "-x264-params sps-id=1"));
    const AvcConfig config = ReadAvcConfig(track.extradata);
    EXPECT_EQ(SpsIds(config.sets), std::vector<int>{1});
    ASSERT_EQ(PpsIds(config.sets).size(), 1u);
    EXPECT_EQ(PpsIds(config.sets)[0].pps, 1);
    EXPECT_EQ(PpsIds(config.sets)[0].sps, 1);
    EXPECT_EQ(config.lengthSize, 4);
}

TEST(RealRecords, aHigh422RecordIsWrittenBackByteForByte) {
    const Track track = ReadTrack(fixtures::Make("avc-high422.mp4", kSource + "-pix_fmt yuv422p"));
    const AvcConfig config = ReadAvcConfig(track.extradata);
    EXPECT_EQ(config.profile, 122);
    ASSERT_TRUE(config.high);
    EXPECT_EQ(config.high->chromaFormat, 2);
    // The High 4:2:2 record, written back, must match the file's bytes exactly.
    EXPECT_EQ(WriteAvcConfig(config), track.extradata);
}

// The source's pictures and an encoder's, under the ids the free-id choice
// gives, decode through the one joined record as one stream: every picture
// finds its sets.
TEST(RealRecords, aSourceAndAnEncodersPicturesDecodeThroughTheJoinedRecord) {
    // -bf 0 and -g 5 ask for no B-frames and groups of five pictures.
    const Track source = ReadTrack(fixtures::Make("avc-join-source.mp4", kSource + "-pix_fmt yuv420p -bf 0 -g 5"));
    const AvcConfig config = ReadAvcConfig(source.extradata);
    UsedParameterSetIds used;
    used.Add(config.sets);
    for (const AvcBytes& packet : source.packets)
        used.Add(InBandParameterSets(SplitLengthPrefixed(packet, config.lengthSize)));
    const std::optional<int> id = FreeSharedId(used);
    // The source uses id 0, so 31 is expected; the assertion comes before *id is used.
    ASSERT_EQ(id, 31);
    for (const bool globalHeader : {true, false}) {
        const Track edge = EncodeWithX264(*id, globalHeader);
        const ParameterSets edgeSets = globalHeader ? ExtradataParameterSets(edge.extradata)
                                                    : InBandParameterSets(SplitAnnexB(edge.packets.front()));
        // The edge's sets follow the source's in one record, under the source's header.
        const AvcBytes joined = JoinedAvcConfig(config, edgeSets);

        std::vector<AvcBytes> stream = source.packets;
        // Edge packets are reframed to the source's size, which also strips their in-band sets, so
        // they can decode only through the joined record.
        for (const AvcBytes& packet : edge.packets) stream.push_back(ToLengthPrefixed(packet, config.lengthSize));
        const std::size_t decoded = coded::DecodedFrames(AV_CODEC_ID_H264, joined, stream).size();
        // Every source and edge packet must yield a picture.
        EXPECT_EQ(decoded, source.packets.size() + edge.packets.size()) << globalHeader;
    }
}

// With open groups, x264 flags the I-picture that starts each later group
// as a key frame, but its slices are not IDR: the flag alone would start a
// copy at a picture whose leading pictures need the group before.
TEST(RealRecords, anOpenGroupsKeyPicturesAreNotIdrByTheirUnits) {
    const Track track = ReadTrack(fixtures::Make(
        "avc-open-gop.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 -c:v libx264 -preset ultrafast "
                            "-bf 3 -x264-params open-gop=1:keyint=25:min-keyint=25:scenecut=0"));
    const int lengthSize = ReadAvcConfig(track.extradata).lengthSize;
    int keyNotIdr = 0;
    for (std::size_t i = 0; i < track.packets.size(); ++i) {
        const std::vector<NalUnit> units = SplitLengthPrefixed(track.packets[i], lengthSize);
        // An IDR picture must always be flagged key; the reverse need not hold.
        EXPECT_TRUE(track.key[i] || !HoldsIdrSlice(units)) << i;
        // Only key pictures without an IDR slice are counted.
        if (!track.key[i] || HoldsIdrSlice(units)) continue;
        ++keyNotIdr;
        // Such a picture must still carry an ordinary slice, not just other units.
        EXPECT_TRUE(std::any_of(units.begin(), units.end(), [](const NalUnit& unit) { return unit.type == kNalSlice; }))
            << i;
    }
    // The file must begin with an IDR picture.
    EXPECT_TRUE(HoldsIdrSlice(SplitLengthPrefixed(track.packets.front(), lengthSize)));
    // At least two later groups must start at a key picture that is not an IDR.
    EXPECT_GE(keyNotIdr, 2);
}

} // namespace
