/*
 * Reads and writes H.264 as bytes: it splits packets into NAL units, reads parameter-set and
 * slice-header ids, rewrites an IDR slice's idr_pic_id, and parses and builds avcC records. Every
 * field reader starts from RawPayload of a unit and reads its fields in bitstream order with a
 * BitReader, from the header byte on. SliceHeaderCodingOf reads a sequence parameter set for the
 * field widths that IdrPictureId and WithIdrPictureId need to reach idr_pic_id, and
 * OtherIdrPictureId picks a replacement id whose code keeps the slice data on its byte.
 * UsedParameterSetIds gathers the ids already taken, and JoinedAvcConfig refuses any collision
 * before it appends an encoder's sets to the source's record.
 */
#include "AvcParameterSets.h"

#include "MediaTypes.h"

#include <algorithm>
#include <string>

namespace media::av {

namespace {

const std::string kCodec = "H.264";

int CheckedId(const BitReader& reader, unsigned id, int largest, const char* name) {
    // The value from ExpGolomb is unsigned and is compared as such, so an id of 40 against a
    // largest of 31 gives "seq_parameter_set_id 40 is out of range".
    if (id > unsigned(largest)) reader.Damaged(std::string(name) + " " + std::to_string(id) + " is out of range");
    return int(id);
}

std::vector<NalUnit> Units(const std::vector<NalSpan>& framed) {
    std::vector<NalUnit> units;
    units.reserve(framed.size());
    // In the header byte, the low five bits are nal_unit_type and bits 5 and 6 are nal_ref_idc:
    // 0x67 gives type 7 with refIdc 3, and 0x65 gives type 5 with refIdc 3.
    for (NalSpan bytes : framed) units.push_back({bytes[0] & 0x1f, bytes[0] >> 5 & 3, bytes});
    return units;
}

bool IsHighProfile(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

// The ids of `sets` that `taken` already has, in words; empty when none.
std::string CollidingIds(const ParameterSets& sets, const UsedParameterSetIds& taken) {
    // Each id is added with a leading space, e.g. " sequence parameter set 0 picture parameter set
    // 0", so the caller can append the text straight after its colon.
    std::string ids;
    for (const AvcBytes& sps : sets.sequence)
        if (const int id = SequenceParameterSetId(sps); taken.sps[std::size_t(id)])
            ids += " sequence parameter set " + std::to_string(id);
    for (const AvcBytes& pps : sets.picture)
        if (const int id = PictureParameterSetIdsOf(pps).pps; taken.pps[std::size_t(id)])
            ids += " picture parameter set " + std::to_string(id);
    return ids;
}

} // namespace

std::vector<NalUnit> SplitLengthPrefixed(AvcSpan packet, int lengthSize) {
    return Units(LengthPrefixedUnits(packet, lengthSize));
}

std::vector<NalUnit> SplitAnnexB(AvcSpan packet) { return Units(AnnexBUnits(packet)); }

bool HoldsIdrSlice(const std::vector<NalUnit>& units) {
    return std::any_of(units.begin(), units.end(), [](const NalUnit& unit) { return unit.type == kNalIdrSlice; });
}

int SequenceParameterSetId(AvcSpan sps) {
    const AvcBytes raw = RawPayload(sps);
    BitReader reader(raw, kCodec);
    // The header byte, profile_idc, the eight constraint bits and level_idc make 32 bits before
    // the first Exp-Golomb field.
    reader.Skip(8 + 8 + 8 + 8);  // header, profile_idc, constraint flags, level_idc
    return CheckedId(reader, reader.ExpGolomb(), kMaxSpsId, "seq_parameter_set_id");
}

PictureParameterSetIds PictureParameterSetIdsOf(AvcSpan pps) {
    const AvcBytes raw = RawPayload(pps);
    BitReader reader(raw, kCodec);
    reader.Skip(8);  // header
    // The pps id is read into its own variable first, so the two Exp-Golomb reads happen in
    // bitstream order, with pic_parameter_set_id before seq_parameter_set_id.
    const int ppsId = CheckedId(reader, reader.ExpGolomb(), kMaxPpsId, "pic_parameter_set_id");
    return {ppsId, CheckedId(reader, reader.ExpGolomb(), kMaxSpsId, "seq_parameter_set_id")};
}

AvcSliceHeaderCoding SliceHeaderCodingOf(AvcSpan sps) {
    const AvcBytes raw = RawPayload(sps);
    BitReader reader(raw, kCodec);
    reader.Skip(8);  // header
    const unsigned profile = reader.Bits(8);
    reader.Skip(8 + 8);  // constraint flags, level_idc
    reader.ExpGolomb();  // seq_parameter_set_id
    AvcSliceHeaderCoding coding;
    // The profiles whose sets say their chroma format, bit depths and
    // scaling lists.
    constexpr unsigned kChromaProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    // For any profile outside this list, these fields are absent and the next field is
    // log2_max_frame_num_minus4.
    if (std::ranges::find(kChromaProfiles, profile) != std::end(kChromaProfiles)) {
        const unsigned chromaFormat = reader.ExpGolomb();
        // The flag is present only for chroma_format_idc 3 (4:4:4), and it adds a colour_plane_id
        // to each slice header.
        if (chromaFormat == 3) coding.separateColourPlanes = reader.Bits(1) != 0;
        reader.ExpGolomb();  // bit_depth_luma_minus8
        reader.ExpGolomb();  // bit_depth_chroma_minus8
        reader.Skip(1);      // qpprime_y_zero_transform_bypass_flag
        if (reader.Bits(1) != 0) {  // seq_scaling_matrix_present_flag
            // With 4:4:4 there are 12 lists, otherwise 8. The first 6 are 4x4 lists of 16 entries
            // and the rest are 8x8 lists of 64.
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int list = 0; list < lists; ++list) {
                if (reader.Bits(1) == 0) continue;  // seq_scaling_list_present_flag
                // A list ends early where a delta makes the next scale 0.
                unsigned last = 8, next = 8;
                for (int j = 0; j < (list < 6 ? 16 : 64) && next != 0; ++j) {
                    const unsigned code = reader.ExpGolomb();
                    // A signed Exp-Golomb value maps odd codes to positive and even codes to
                    // negative: code 1 gives +1, 2 gives -1, 3 gives +2 and 0 gives 0.
                    const int delta = code % 2 ? int(code / 2 + 1) : -int(code / 2);
                    // With last at 8, code 16 gives a delta of -8, so next becomes 0 and the loop
                    // stops reading this list. Only the bits consumed matter here, since the
                    // values are discarded.
                    next = unsigned((int(last) + delta + 256) % 256);
                    if (next != 0) last = next;
                }
            }
        }
    }
    // The coded value plus 4 is frame_num's width in bits: a coded 0 gives a 4-bit frame_num.
    coding.frameNumBits = int(reader.ExpGolomb()) + 4;
    const unsigned orderType = reader.ExpGolomb();
    // pic_order_cnt_type 0 carries one field and type 1 carries three plus a counted list of
    // offsets; type 2 carries none.
    if (orderType == 0) {
        reader.ExpGolomb();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (orderType == 1) {
        reader.Skip(1);      // delta_pic_order_always_zero_flag
        reader.ExpGolomb();  // offset_for_non_ref_pic
        reader.ExpGolomb();  // offset_for_top_to_bottom_field
        for (unsigned cycle = reader.ExpGolomb(); cycle > 0; --cycle) reader.ExpGolomb();
    }
    reader.ExpGolomb();  // max_num_ref_frames
    reader.Skip(1);      // gaps_in_frame_num_value_allowed_flag
    reader.ExpGolomb();  // pic_width_in_mbs_minus1
    reader.ExpGolomb();  // pic_height_in_map_units_minus1
    // Reading stops here, because no later field of the set changes how slice headers code their
    // fields up to idr_pic_id.
    coding.frameMbsOnly = reader.Bits(1) != 0;
    return coding;
}

namespace {

// A slice header read up to its pic_parameter_set_id.
int ReadSlicePictureParameterSetId(BitReader& reader) {
    // Every slice header begins with these two Exp-Golomb fields after the header byte, ahead of
    // pic_parameter_set_id.
    reader.Skip(8);      // header
    reader.ExpGolomb();  // first_mb_in_slice
    reader.ExpGolomb();  // slice_type
    return CheckedId(reader, reader.ExpGolomb(), kMaxPpsId, "pic_parameter_set_id");
}

// An IDR slice header read up to its idr_pic_id, which starts at the
// reader's position.
void ReadUpToIdrPictureId(BitReader& reader, const AvcSliceHeaderCoding& coding) {
    ReadSlicePictureParameterSetId(reader);
    if (coding.separateColourPlanes) reader.Skip(2);  // colour_plane_id
    reader.Skip(std::size_t(coding.frameNumBits));    // frame_num
    // field_pic_flag is present only when frame_mbs_only_flag is 0, and bottom_field_flag follows
    // only when field_pic_flag is 1. After these, an IDR slice's next field is idr_pic_id.
    if (!coding.frameMbsOnly && reader.Bits(1) != 0) reader.Skip(1);  // field_pic_flag, bottom_field_flag
}

} // namespace

int SlicePictureParameterSetId(AvcSpan slice) {
    const AvcBytes raw = RawPayload(slice);
    BitReader reader(raw, kCodec);
    return ReadSlicePictureParameterSetId(reader);
}

unsigned IdrPictureId(AvcSpan idrSlice, const AvcSliceHeaderCoding& coding) {
    const AvcBytes raw = RawPayload(idrSlice);
    BitReader reader(raw, kCodec);
    ReadUpToIdrPictureId(reader, coding);
    return reader.ExpGolomb();
}

unsigned OtherIdrPictureId(unsigned id) {
    // The codes of one length hold 2^k - 1 .. 2^(k+1) - 2; 0 is alone in
    // its one bit, and 15 takes a byte more.
    if (id == 0) return 15;
    // Halving the code's width gives k, and first is the smallest id of that length. For id 5, k
    // is 2 and first is 3, so 4 is returned; for id 3 it is 4, and for id 1 it is 2. Moving down
    // from above first, or up from first, stays within the same code length.
    const unsigned first = (1u << (unsigned(ExpGolombWidth(id)) / 2)) - 1;
    return id == first ? id + 1 : id - 1;
}

AvcBytes WithIdrPictureId(AvcSpan idrSlice, const AvcSliceHeaderCoding& coding, unsigned id) {
    const AvcBytes raw = RawPayload(idrSlice);
    BitReader reader(raw, kCodec);
    ReadUpToIdrPictureId(reader, coding);
    // at is the bit offset where the old idr_pic_id code starts. The writer copies the bits before
    // it, writes the new code, then copies everything after the old code to the end of the unit.
    const std::size_t at = reader.Position();
    reader.ExpGolomb();
    BitWriter writer;
    writer.Copy(raw, 0, at);
    writer.ExpGolomb(id);
    writer.Copy(raw, reader.Position(), raw.size() * 8);
    // The raw unit ends on a byte, so the writer's end is off a byte exactly when the new code's
    // length differs by other than whole bytes. Replacing 0 (1 bit) with 1 (3 bits) is refused,
    // while 0 becomes 15 (9 bits) passes.
    if (writer.Position() % 8 != 0)
        throw MediaError("An IDR slice's idr_pic_id cannot be rewritten as " + std::to_string(id) +
                         ": its code would move the slice data off its byte");
    return EscapedPayload(writer.Bytes());
}

ParameterSets InBandParameterSets(const std::vector<NalUnit>& units) {
    ParameterSets sets;
    for (const NalUnit& unit : units) {
        // The bytes are copied out, since a NalUnit's span points into the packet's memory.
        if (unit.type == kNalSequenceParameterSet) sets.sequence.emplace_back(unit.bytes.begin(), unit.bytes.end());
        if (unit.type == kNalPictureParameterSet) sets.picture.emplace_back(unit.bytes.begin(), unit.bytes.end());
    }
    return sets;
}

ParameterSets ExtradataParameterSets(AvcSpan extradata) {
    if (extradata.empty()) return {};
    // An avcC record begins with its version, 1; Annex B with a zero byte.
    if (extradata[0] == 1) return ReadAvcConfig(extradata).sets;
    // Anything whose first byte is not 1 goes to SplitAnnexB, which throws when non-zero bytes
    // come before the first start code.
    return InBandParameterSets(SplitAnnexB(extradata));
}

AvcConfig ReadAvcConfig(AvcSpan record) {
    RecordReader reader(record, kCodec);
    if (reader.Byte() != 1) throw MediaError("The H.264 configuration record is not of version 1");
    AvcConfig config;
    config.profile = reader.Byte();
    config.compatibility = reader.Byte();
    config.level = reader.Byte();
    // lengthSizeMinusOne is the low two bits: a byte of 0xff gives 4.
    config.lengthSize = (reader.Byte() & 3) + 1;
    // The sequence set count is the low five bits, at most 31, while the picture set count takes a
    // whole byte.
    config.sets.sequence = reader.Units(reader.Byte() & 0x1fu);
    config.sets.picture = reader.Units(reader.Byte());
    // These fields are read only when bytes remain after the picture sets, since older writers
    // leave them out.
    if (IsHighProfile(config.profile) && reader.Left() > 0) {
        AvcHighProfileFields high;
        high.chromaFormat = reader.Byte() & 3;
        high.bitDepthLumaMinus8 = reader.Byte() & 7;
        high.bitDepthChromaMinus8 = reader.Byte() & 7;
        high.sequenceParameterSetExtensions = reader.Units(reader.Byte());
        config.high = std::move(high);
    }
    return config;
}

AvcBytes WriteAvcConfig(const AvcConfig& config) {
    CheckLengthSize(config.lengthSize);
    // Each count is checked against its field's largest value before it is narrowed to a byte.
    const auto count = [](const std::vector<AvcBytes>& units, std::size_t largest, const char* kind) {
        if (units.size() > largest)
            throw MediaError("The H.264 configuration record holds at most " + std::to_string(largest) + " " +
                             kind + " parameter sets, not " + std::to_string(units.size()));
        return std::uint8_t(units.size());
    };
    // The bits the record reserves are ones.
    AvcBytes record{1, config.profile, config.compatibility, config.level,
                    std::uint8_t(0xfc | (config.lengthSize - 1)),
                    std::uint8_t(0xe0 | count(config.sets.sequence, 31, "sequence"))};
    WriteRecordUnits(record, config.sets.sequence, kCodec);
    record.push_back(count(config.sets.picture, 255, "picture"));
    WriteRecordUnits(record, config.sets.picture, kCodec);
    if (config.high) {
        const AvcHighProfileFields& high = *config.high;
        record.push_back(std::uint8_t(0xfc | (high.chromaFormat & 3)));
        record.push_back(std::uint8_t(0xf8 | (high.bitDepthLumaMinus8 & 7)));
        record.push_back(std::uint8_t(0xf8 | (high.bitDepthChromaMinus8 & 7)));
        record.push_back(count(high.sequenceParameterSetExtensions, 255, "extension"));
        WriteRecordUnits(record, high.sequenceParameterSetExtensions, kCodec);
    }
    return record;
}

void UsedParameterSetIds::Add(const ParameterSets& sets) {
    // Setting a bit twice is harmless, so sets that repeat an id count once.
    for (const AvcBytes& unit : sets.sequence) sps.set(std::size_t(SequenceParameterSetId(unit)));
    for (const AvcBytes& unit : sets.picture) pps.set(std::size_t(PictureParameterSetIdsOf(unit).pps));
}

std::optional<int> FreeSharedId(const UsedParameterSetIds& used) {
    // The scan runs from 31 down, and an id is free only where neither bitset has it: with sps 0
    // and pps 0 and 1 taken, 31 is returned. Picture ids above 31 play no part.
    for (int id = kMaxSpsId; id >= 0; --id)
        if (!used.sps[std::size_t(id)] && !used.pps[std::size_t(id)]) return id;
    return std::nullopt;
}

AvcBytes ToLengthPrefixed(AvcSpan annexB, int lengthSize) {
    CheckLengthSize(lengthSize);
    AvcBytes packet;
    packet.reserve(annexB.size());
    // Only the parameter sets are dropped; every other unit, slices included, keeps its order with
    // a new size prefix.
    for (const NalUnit& unit : SplitAnnexB(annexB))
        if (unit.type != kNalSequenceParameterSet && unit.type != kNalPictureParameterSet)
            AppendLengthPrefixed(packet, unit.bytes, lengthSize);
    return packet;
}

AvcBytes JoinedAvcConfig(const AvcConfig& source, const ParameterSets& edge) {
    UsedParameterSetIds taken;
    // Only the sets in the source's record are counted as taken here.
    taken.Add(source.sets);
    if (const std::string ids = CollidingIds(edge, taken); !ids.empty())
        throw MediaError("The re-encoded pictures' parameter sets take ids the source uses:" + ids);
    AvcConfig joined = source;
    // The edge's sets are appended after the source's own, so each source set keeps its place in
    // the record.
    joined.sets.sequence.insert(joined.sets.sequence.end(), edge.sequence.begin(), edge.sequence.end());
    joined.sets.picture.insert(joined.sets.picture.end(), edge.picture.begin(), edge.picture.end());
    // WriteAvcConfig enforces the limits on the joined total: 31 sequence sets and 255 picture
    // sets.
    return WriteAvcConfig(joined);
}

} // namespace media::av
