/*
 * Splits HEVC packets into NAL units, reads the parameter-set ids of video, sequence and picture
 * parameter sets and of slice segment headers, and reads and writes the hvcC record. Renumbering
 * runs RawPayload to remove emulation prevention, then a BitReader to locate each id as a Field
 * (bit position, width, value), then Renumber to change the value, then Rewritten to copy the
 * payload around the changed fields with a BitWriter and escape it again. FreeHevcIds picks target
 * ids from a HevcUsedIds filled by Add, and JoinedHevcConfig merges renumbered sets into the
 * source record once no id collides. Other helpers mark CRA pictures as broken links, list RASL
 * pictures and collect HDR10 SEI metadata.
 */
#include "HevcParameterSets.h"

#include "MediaTypes.h"

#include <algorithm>
#include <string>

namespace media::av {

namespace {

const std::string kCodec = "HEVC";
// The two-byte NAL unit header, skipped before any payload field is read.
constexpr std::size_t kHeaderBits = 16;

// Decodes each framed unit's two header bytes; the resulting HevcNalUnit keeps a span into the
// caller's packet memory, so the packet must outlive the result.
std::vector<HevcNalUnit> Units(const std::vector<NalSpan>& framed) {
    std::vector<HevcNalUnit> units;
    units.reserve(framed.size());
    for (NalSpan bytes : framed) {
        if (bytes.size() < 2) throw MediaError("The HEVC data is damaged: a unit ends inside its header");
        // Header bits: forbidden bit, 6-bit type, 6-bit layer id split over both bytes, 3-bit
        // temporal id plus one. For example, 0x40 0x01 gives type 32, layer 0 and temporal id 0.
        units.push_back({bytes[0] >> 1 & 0x3f, (bytes[0] & 1) << 5 | bytes[1] >> 3, (bytes[1] & 7) - 1, bytes});
    }
    return units;
}

// Returns -1 for an empty unit instead of reading past it.
int TypeOf(HevcSpan unit) { return unit.empty() ? -1 : unit[0] >> 1 & 0x3f; }

// Slice segment types whose header this layer reads: the reserved ones
// have no syntax yet.
bool IsSliceSegment(int type) { return type <= kHevcRaslR || (type >= kHevcBlaWithLeading && type <= kHevcCra); }

// Passes an id above `largest` to reader.Damaged, naming the syntax element; the comparison is
// unsigned, so a huge Exp-Golomb value cannot wrap to a small int.
int CheckedId(const BitReader& reader, unsigned id, int largest, const char* name) {
    if (id > unsigned(largest)) reader.Damaged(std::string(name) + " " + std::to_string(id) + " is out of range");
    return int(id);
}

// A field of a raw payload where it lies, as read.
struct Field {
    // Bit offset in the raw payload, with emulation prevention already removed.
    std::size_t at = 0;
    // Width in bits of the field as it was read, which Rewritten uses to skip the old code.
    int width = 0;
    unsigned value = 0;
    // Chooses how Rewritten writes the value back: as an Exp-Golomb code, whose width may change,
    // or in `width` fixed bits.
    bool expGolomb = false;
};

// The width is measured from the reader's position, so value 0 gives 1 bit and values 15 to 30
// give 9 bits.
Field ReadExpGolomb(BitReader& reader) {
    Field field{reader.Position(), 0, 0, true};
    field.value = reader.ExpGolomb();
    field.width = int(reader.Position() - field.at);
    return field;
}

Field ReadFixed(BitReader& reader, int width) {
    const std::size_t at = reader.Position();
    return {at, width, reader.Bits(width), false};
}

// Skips 96 general bits: 2+1+5 profile, 32 compatibility flags, 48 constraint flags and an 8-bit
// level. Then come two presence flags per sub-layer and that sub-layer's optional 88 profile bits
// and 8 level bits.
void SkipProfileTierLevel(BitReader& reader, int maxSubLayersMinus1) {
    reader.Skip(2 + 1 + 5 + 32 + 48 + 8);  // the general profile, tier, flags and level
    std::vector<bool> profilePresent, levelPresent;
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent.push_back(reader.Bits(1) != 0);
        levelPresent.push_back(reader.Bits(1) != 0);
    }
    // Pads the flag pairs to eight sub-layers. For example, maxSubLayersMinus1 = 1 reads 2 flag
    // bits and skips 2 * 7 = 14, which totals 16 bits.
    if (maxSubLayersMinus1 > 0) reader.Skip(std::size_t(2 * (8 - maxSubLayersMinus1)));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[std::size_t(i)]) reader.Skip(2 + 1 + 5 + 32 + 48);
        if (levelPresent[std::size_t(i)]) reader.Skip(8);
    }
}

struct SpsFields {
    Field vps, sps;
};

// Returns the fields in bit order, vps before sps, which is the order Rewritten requires.
SpsFields ReadSpsFields(BitReader& reader) {
    reader.Skip(kHeaderBits);
    SpsFields fields;
    fields.vps = ReadFixed(reader, 4);
    const int maxSubLayersMinus1 = int(reader.Bits(3));
    // The 3-bit field can hold 7, but this check allows only 0 to 6 before the loops size their
    // vectors by it.
    if (maxSubLayersMinus1 > 6) reader.Damaged("a sequence parameter set has more than 7 sub-layers");
    reader.Skip(1);  // sps_temporal_id_nesting_flag
    SkipProfileTierLevel(reader, maxSubLayersMinus1);
    fields.sps = ReadExpGolomb(reader);
    CheckedId(reader, fields.sps.value, kHevcMaxSpsId, "sps_seq_parameter_set_id");
    return fields;
}

struct PpsFields {
    Field pps, sps;
};

// Both ids are Exp-Golomb codes, read in stream order with the picture set's own id first.
PpsFields ReadPpsFields(BitReader& reader) {
    reader.Skip(kHeaderBits);
    PpsFields fields;
    fields.pps = ReadExpGolomb(reader);
    CheckedId(reader, fields.pps.value, kHevcMaxPpsId, "pps_pic_parameter_set_id");
    fields.sps = ReadExpGolomb(reader);
    CheckedId(reader, fields.sps.value, kHevcMaxSpsId, "pps_seq_parameter_set_id");
    return fields;
}

// slice_pic_parameter_set_id, after first_slice_segment_in_pic_flag and,
// in random-access pictures, no_output_of_prior_pics_flag.
Field ReadSlicePpsField(BitReader& reader, int type) {
    // Skips 17 bits, or 18 for IRAP types 16 to 23, which carry no_output_of_prior_pics_flag.
    reader.Skip(kHeaderBits + 1 + (IsHevcIrap(type) ? 1 : 0));
    const Field field = ReadExpGolomb(reader);
    CheckedId(reader, field.value, kHevcMaxPpsId, "slice_pic_parameter_set_id");
    return field;
}

// The raw payload with `fields` (in their order) written anew and emulation
// prevention made again. A parameter set ends in its stop bit, put after
// the bits that moved; a slice segment's data after its header must stay
// on a byte, so its bits may move by whole bytes only.
HevcBytes Rewritten(const HevcBytes& raw, const BitReader& reader, const std::vector<Field>& fields,
                    bool parameterSet) {
    // Requires `fields` in increasing `at` order; each Copy fills the bits between the previous
    // field's end and the next field's start.
    BitWriter writer;
    std::size_t at = 0;
    for (const Field& field : fields) {
        writer.Copy(raw, at, field.at);
        if (field.expGolomb)
            writer.ExpGolomb(field.value);
        else
            writer.Bits(field.value, field.width);
        // Resumes after the old code's width, so a value written wider or narrower shifts every
        // later bit.
        at = field.at + std::size_t(field.width);
    }
    if (parameterSet) {
        // A parameter set copies only up to its stop bit, so Finished can place the stop bit and
        // alignment after bits that may have moved by any amount.
        writer.Copy(raw, at, reader.StopBit());
        return EscapedPayload(writer.Finished());
    }
    // A slice copies the rest of its payload, trailing bits included. Its end must still fall on a
    // byte: writing 15 over 0 adds 8 bits and passes, while writing 1 adds 2 bits and throws.
    writer.Copy(raw, at, raw.size() * 8);
    if (writer.Position() % 8 != 0)
        throw MediaError("A slice's picture parameter set id cannot be rewritten as " +
                         std::to_string(fields.back().value) + ": its code would move the slice data off its byte");
    // fields.back() is the slice's only field; EscapedPayload inserts emulation prevention for the
    // new bytes.
    return EscapedPayload(writer.Bytes());
}

// `field` with its value `to` where it is `from`; whether it changed.
bool Renumber(Field& field, int from, int to) {
    // Only a field equal to `from` changes. With from 0 and to 30, a field holding 0 becomes 30
    // and returns true, while a field holding 5 stays.
    if (field.value != unsigned(from) || from == to) return false;
    field.value = unsigned(to);
    return true;
}

// Each message of a prefix SEI unit, by its payloadType, to `message`
// with its payload (raw, emulation prevention removed); `message` says
// whether to go on.
template <typename Message>
void ForEachSeiMessage(HevcSpan sei, const Message& message) {
    const HevcBytes raw = RawPayload(sei);
    // Messages start after the two header bytes, in the unescaped payload.
    std::size_t at = kHeaderBits / 8;
    const auto number = [&] {
        unsigned value = 0;
        while (at < raw.size() && raw[at] == 0xff) value += raw[at++];
        if (at == raw.size()) throw MediaError("The HEVC data is damaged: an SEI message ends inside its header");
        return value + raw[at++];
    };
    // The messages run up to the stop bit's byte.
    while (at + 1 < raw.size()) {
        const unsigned type = number();
        const unsigned size = number();
        // A size running past the payload throws before the subspan is built.
        if (at + size > raw.size()) throw MediaError("The HEVC data is damaged: an SEI message runs past its unit");
        if (!message(type, HevcSpan(raw).subspan(at, size))) return;
        at += size;
    }
}

// Whether a prefix SEI unit holds a message that names a parameter set:
// a buffering period (its sequence set) or the active parameter sets.
bool NamesParameterSets(HevcSpan sei) {
    bool names = false;
    ForEachSeiMessage(sei, [&](unsigned type, HevcSpan) {
        // Stops at the first buffering period (0) or active parameter sets (129) message.
        names = type == 0 || type == 129;
        return !names;
    });
    return names;
}

// Each colliding id adds text that begins with a space, so the result can follow a colon; it is
// empty when nothing collides.
std::string CollidingIds(const HevcParameterSets& sets, const HevcUsedIds& taken) {
    std::string ids;
    for (const HevcBytes& vps : sets.video)
        if (const int id = HevcVpsId(vps); taken.vps[std::size_t(id)]) ids += " video parameter set " + std::to_string(id);
    for (const HevcBytes& sps : sets.sequence)
        if (const int id = HevcSpsIdsOf(sps).sps; taken.sps[std::size_t(id)])
            ids += " sequence parameter set " + std::to_string(id);
    for (const HevcBytes& pps : sets.picture)
        if (const int id = HevcPpsIdsOf(pps).pps; taken.pps[std::size_t(id)])
            ids += " picture parameter set " + std::to_string(id);
    return ids;
}

// The highest id that `used` leaves free and `fits` takes.
template <std::size_t N, class Fits>
std::optional<int> HighestFree(const std::bitset<N>& used, Fits fits) {
    // Scans from N - 1 down, so the first hit is the highest; none when every free id fails
    // `fits`.
    for (int id = int(N) - 1; id >= 0; --id)
        if (!used[std::size_t(id)] && fits(id)) return id;
    return std::nullopt;
}

} // namespace

std::vector<HevcNalUnit> SplitHevcLengthPrefixed(HevcSpan packet, int lengthSize) {
    return Units(LengthPrefixedUnits(packet, lengthSize));
}

std::vector<HevcNalUnit> SplitHevcAnnexB(HevcSpan packet) { return Units(AnnexBUnits(packet)); }

std::optional<int> HevcPictureType(const std::vector<HevcNalUnit>& units) {
    // VCL types lie below 32, so the first slice unit decides, whatever SEI or parameter sets come
    // before it.
    for (const HevcNalUnit& unit : units)
        if (unit.type < kHevcFirstNonVcl) return unit.type;
    return std::nullopt;
}

std::vector<std::size_t> RaslPicturesOf(std::span<const int> pictureTypes, std::size_t cra) {
    std::vector<std::size_t> rasl;
    // Collects RASL types and walks past RADL without collecting them, stopping at any other type.
    // For types {21, 8, 7, 9, 1} with cra 0, the result is {1, 3}.
    for (std::size_t i = cra + 1; i < pictureTypes.size(); ++i) {
        if (IsHevcRasl(pictureTypes[i]))
            rasl.push_back(i);
        else if (!IsHevcRadl(pictureTypes[i]))
            break;
    }
    return rasl;
}

HevcBytes MarkedBrokenLink(HevcSpan packet, int lengthSize, bool raslDropped) {
    // Works on a copy, and every CRA unit in the packet is retyped, not only the first.
    HevcBytes marked(packet.begin(), packet.end());
    const int type = raslDropped ? kHevcBlaWithRadl : kHevcBlaWithLeading;
    bool found = false;
    for (const HevcNalUnit& unit : SplitHevcLengthPrefixed(packet, lengthSize)) {
        if (unit.type != kHevcCra) continue;
        // The first header byte keeps its forbidden bit and the layer id's
        // high bit; it is never 0 either way, so emulation prevention
        // stays as it was.
        std::uint8_t& header = marked[std::size_t(unit.bytes.data() - packet.data())];
        // 0x81 keeps bits 7 and 0; CRA's 0x2a becomes 0x22 for BLA_W_RADL (17) or 0x20 for
        // BLA_W_LP (16).
        header = std::uint8_t((header & 0x81) | type << 1);
        found = true;
    }
    if (!found) throw MediaError("The HEVC picture to mark as a broken link is no CRA picture");
    return marked;
}

int HevcVpsId(HevcSpan vps) {
    // No range check: four bits cannot exceed kHevcMaxVpsId.
    const HevcBytes raw = RawPayload(vps);
    BitReader reader(raw, kCodec);
    reader.Skip(kHeaderBits);
    return int(reader.Bits(4));
}

HevcSpsIds HevcSpsIdsOf(HevcSpan sps) {
    const HevcBytes raw = RawPayload(sps);
    BitReader reader(raw, kCodec);
    const SpsFields fields = ReadSpsFields(reader);
    return {int(fields.sps.value), int(fields.vps.value)};
}

HevcPpsIds HevcPpsIdsOf(HevcSpan pps) {
    const HevcBytes raw = RawPayload(pps);
    BitReader reader(raw, kCodec);
    const PpsFields fields = ReadPpsFields(reader);
    return {int(fields.pps.value), int(fields.sps.value)};
}

int HevcSlicePpsId(HevcSpan slice) {
    const HevcBytes raw = RawPayload(slice);
    BitReader reader(raw, kCodec);
    return int(ReadSlicePpsField(reader, TypeOf(slice)).value);
}

HevcParameterSets HevcInBandParameterSets(const std::vector<HevcNalUnit>& units) {
    HevcParameterSets sets;
    for (const HevcNalUnit& unit : units) {
        if (unit.type == kHevcVideoParameterSet) sets.video.emplace_back(unit.bytes.begin(), unit.bytes.end());
        if (unit.type == kHevcSequenceParameterSet) sets.sequence.emplace_back(unit.bytes.begin(), unit.bytes.end());
        if (unit.type == kHevcPictureParameterSet) sets.picture.emplace_back(unit.bytes.begin(), unit.bytes.end());
    }
    return sets;
}

HevcParameterSets HevcExtradataParameterSets(HevcSpan extradata) {
    if (extradata.empty()) return {};
    // An hvcC record begins with its version, 1; Annex B with a zero byte.
    if (extradata[0] == 1) return ReadHevcConfig(extradata).Sets();
    return HevcInBandParameterSets(SplitHevcAnnexB(extradata));
}

HevcParameterSets HevcConfig::Sets() const {
    HevcParameterSets sets;
    for (const HevcNalArray& array : arrays) {
        // Arrays of other types, such as SEI, have no destination and are left out.
        std::vector<HevcBytes>* kind = array.type == kHevcVideoParameterSet      ? &sets.video
                                       : array.type == kHevcSequenceParameterSet ? &sets.sequence
                                       : array.type == kHevcPictureParameterSet  ? &sets.picture
                                                                                 : nullptr;
        if (kind) kind->insert(kind->end(), array.units.begin(), array.units.end());
    }
    return sets;
}

HevcConfig ReadHevcConfig(HevcSpan record) {
    RecordReader reader(record, kCodec);
    if (reader.Byte() != 1) throw MediaError("The HEVC configuration record is not of version 1");
    HevcConfig config;
    const std::uint8_t profile = reader.Byte();
    // Profile byte: 2 bits profile space, 1 bit tier, 5 bits profile idc.
    config.profileSpace = profile >> 6;
    config.tier = (profile >> 5 & 1) != 0;
    config.profile = profile & 0x1f;
    config.compatibility = std::uint32_t(reader.Number(4));
    config.constraints = reader.Number(6);
    config.level = reader.Byte();
    // The top 4 of the 16 bits are reserved and dropped here.
    config.minSpatialSegmentation = int(reader.Number(2) & 0x0fff);
    config.parallelism = reader.Byte() & 3;
    config.chromaFormat = reader.Byte() & 3;
    config.bitDepthLumaMinus8 = reader.Byte() & 7;
    config.bitDepthChromaMinus8 = reader.Byte() & 7;
    config.averageFrameRate = std::uint16_t(reader.Number(2));
    // Timing byte: 2 bits constant frame rate, 3 bits temporal layers, 1 nesting bit, 2 bits
    // length size minus one.
    const std::uint8_t timing = reader.Byte();
    config.constantFrameRate = timing >> 6;
    config.temporalLayers = timing >> 3 & 7;
    config.temporalIdNested = (timing >> 2 & 1) != 0;
    // Stored bits 0b11 give 4 bytes.
    config.lengthSize = (timing & 3) + 1;
    const std::size_t arrays = reader.Byte();
    for (std::size_t i = 0; i < arrays; ++i) {
        HevcNalArray array;
        // Bit 7 is completeness, bit 6 is reserved and ignored, and the low 6 bits are the unit
        // type.
        const std::uint8_t kind = reader.Byte();
        array.complete = (kind >> 7) != 0;
        array.type = kind & 0x3f;
        // A 16-bit unit count follows, then the units themselves, read by RecordReader.
        array.units = reader.Units(std::size_t(reader.Number(2)));
        config.arrays.push_back(std::move(array));
    }
    return config;
}

HevcBytes WriteHevcConfig(const HevcConfig& config) {
    // Checked first because lengthSize - 1 goes into two bits below without a mask.
    CheckLengthSize(config.lengthSize);
    if (config.arrays.size() > 0xff)
        throw MediaError("The HEVC configuration record holds at most 255 arrays, not " +
                         std::to_string(config.arrays.size()));
    // The first byte is configurationVersion 1, the same byte ReadHevcConfig and
    // HevcExtradataParameterSets test for.
    HevcBytes record{1, std::uint8_t((config.profileSpace & 3) << 6 | (config.tier ? 0x20 : 0) | (config.profile & 0x1f))};
    const auto number = [&](std::uint64_t value, int bytes) {
        // Big-endian, most significant byte first: number(0x1234, 2) pushes 0x12, 0x34.
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) record.push_back(std::uint8_t(value >> shift));
    };
    number(config.compatibility, 4);
    number(config.constraints, 6);
    record.push_back(config.level);
    // The bits the record reserves are ones.
    number(0xf000u | unsigned(config.minSpatialSegmentation & 0x0fff), 2);
    record.push_back(std::uint8_t(0xfc | (config.parallelism & 3)));
    record.push_back(std::uint8_t(0xfc | (config.chromaFormat & 3)));
    record.push_back(std::uint8_t(0xf8 | (config.bitDepthLumaMinus8 & 7)));
    record.push_back(std::uint8_t(0xf8 | (config.bitDepthChromaMinus8 & 7)));
    number(config.averageFrameRate, 2);
    record.push_back(std::uint8_t((config.constantFrameRate & 3) << 6 | (config.temporalLayers & 7) << 3 |
                                  (config.temporalIdNested ? 4 : 0) | (config.lengthSize - 1)));
    // Fits in one byte because of the 255 check above.
    record.push_back(std::uint8_t(config.arrays.size()));
    for (const HevcNalArray& array : config.arrays) {
        if (array.units.size() > 0xffff)
            throw MediaError("An array of the HEVC configuration record holds at most 65535 units, not " +
                             std::to_string(array.units.size()));
        record.push_back(std::uint8_t((array.complete ? 0x80 : 0) | (array.type & 0x3f)));
        number(array.units.size(), 2);
        WriteRecordUnits(record, array.units, kCodec);
    }
    return record;
}

void HevcUsedIds::Add(const HevcParameterSets& sets) {
    // Setting a bit twice is harmless, so duplicate sets and repeated calls are fine.
    for (const HevcBytes& unit : sets.video) vps.set(std::size_t(HevcVpsId(unit)));
    for (const HevcBytes& unit : sets.sequence) sps.set(std::size_t(HevcSpsIdsOf(unit).sps));
    for (const HevcBytes& unit : sets.picture) pps.set(std::size_t(HevcPpsIdsOf(unit).pps));
}

std::optional<HevcIds> FreeHevcIds(const HevcUsedIds& used, const HevcIds& encoder) {
    const auto any = [](int) { return true; };
    // The encoder's current PPS code width, which each candidate id must match modulo 8.
    const int ppsWidth = ExpGolombWidth(unsigned(encoder.pps));
    const std::optional<int> vps = HighestFree(used.vps, any);
    const std::optional<int> sps = HighestFree(used.sps, any);
    // With encoder PPS 0 (1 bit) and nothing used, ids 63 to 31 take 13 or 11 bits and fail, and
    // 30 takes 9 bits and passes. The C++ remainder of -8 is 0, so a code 8 bits shorter also
    // passes.
    const std::optional<int> pps =
        HighestFree(used.pps, [&](int id) { return (ExpGolombWidth(unsigned(id)) - ppsWidth) % 8 == 0; });
    if (!vps || !sps || !pps) return std::nullopt;
    return HevcIds{*vps, *sps, *pps};
}

HevcBytes RenumberedHevcUnit(HevcSpan unit, const HevcIds& from, const HevcIds& to) {
    const int type = TypeOf(unit);
    // Units whose ids are not handled here, such as SEI or reserved slice types, come back byte
    // for byte.
    if (type != kHevcVideoParameterSet && type != kHevcSequenceParameterSet && type != kHevcPictureParameterSet &&
        !IsSliceSegment(type))
        return HevcBytes(unit.begin(), unit.end());
    const HevcBytes raw = RawPayload(unit);
    BitReader reader(raw, kCodec);
    std::vector<Field> fields;
    bool changed = false;
    if (type == kHevcVideoParameterSet) {
        reader.Skip(kHeaderBits);
        fields = {ReadFixed(reader, 4)};
        // A VPS id is 4 fixed bits, so rewriting it never shifts later bits.
        changed = Renumber(fields[0], from.vps, to.vps);
    } else if (type == kHevcSequenceParameterSet) {
        SpsFields read = ReadSpsFields(reader);
        changed = Renumber(read.vps, from.vps, to.vps);
        // Renumber comes first in the || so it runs even when `changed` is already true.
        changed = Renumber(read.sps, from.sps, to.sps) || changed;
        // Kept in bit order, vps before sps, as Rewritten needs.
        fields = {read.vps, read.sps};
    } else if (type == kHevcPictureParameterSet) {
        PpsFields read = ReadPpsFields(reader);
        changed = Renumber(read.pps, from.pps, to.pps);
        changed = Renumber(read.sps, from.sps, to.sps) || changed;
        fields = {read.pps, read.sps};
    } else {
        fields = {ReadSlicePpsField(reader, type)};
        changed = Renumber(fields[0], from.pps, to.pps);
    }
    // An unchanged unit returns its original bytes, escaping included, without a rewrite.
    if (!changed) return HevcBytes(unit.begin(), unit.end());
    // Parameter sets end at their stop bit; slices must keep their data byte-aligned.
    return Rewritten(raw, reader, fields, !IsSliceSegment(type));
}

HevcParameterSets RenumberedHevcSets(const HevcParameterSets& sets, const HevcIds& from, const HevcIds& to) {
    HevcParameterSets renumbered;
    const auto each = [&](const std::vector<HevcBytes>& units, std::vector<HevcBytes>& into) {
        // Keeps each kind's order and count, one output per input.
        for (const HevcBytes& unit : units) into.push_back(RenumberedHevcUnit(unit, from, to));
    };
    each(sets.video, renumbered.video);
    each(sets.sequence, renumbered.sequence);
    each(sets.picture, renumbered.picture);
    return renumbered;
}

HevcBytes RenumberedHevcPacket(HevcSpan annexB, const HevcIds& from, const HevcIds& to, int lengthSize) {
    CheckLengthSize(lengthSize);
    HevcBytes packet;
    packet.reserve(annexB.size());
    for (const HevcNalUnit& unit : SplitHevcAnnexB(annexB)) {
        // Parameter sets are dropped from samples; the caller must pass them to the record, for
        // example through RenumberedHevcSets and JoinedHevcConfig.
        if (unit.type == kHevcVideoParameterSet || unit.type == kHevcSequenceParameterSet ||
            unit.type == kHevcPictureParameterSet)
            continue;
        // Checked before writing, so a packet with such SEI produces no partial output.
        if (unit.type == kHevcPrefixSei && NamesParameterSets(unit.bytes))
            throw MediaError("The re-encoded pictures carry SEI that names their parameter sets by ids that are not "
                             "rewritten (a buffering period, or the active parameter sets)");
        // Every other unit, delimiters and SEI included, is renumbered where that applies and
        // framed with a `lengthSize`-byte size.
        AppendLengthPrefixed(packet, RenumberedHevcUnit(unit.bytes, from, to), lengthSize);
    }
    return packet;
}

HevcHdr10 HevcHdr10Of(const std::vector<HevcNalUnit>& units) {
    // The SEI payload types of mastering display colour volume and content light level.
    constexpr unsigned kMasteringDisplay = 137, kContentLight = 144;
    HevcHdr10 hdr;
    for (const HevcNalUnit& unit : units) {
        if (unit.type != kHevcPrefixSei) continue;
        ForEachSeiMessage(unit.bytes, [&](unsigned type, HevcSpan payload) {
            BitReader bits(payload, "HEVC");
            if (type == kMasteringDisplay) {
                HevcMasteringDisplay display;
                // Reads 24 bytes in order: six 16-bit primaries, the 16-bit white point, then
                // 32-bit max and min luminance.
                for (std::uint16_t& value : display.primaries) value = std::uint16_t(bits.Bits(16));
                display.whiteX = std::uint16_t(bits.Bits(16));
                display.whiteY = std::uint16_t(bits.Bits(16));
                display.maxLuminance = bits.Bits(32);
                display.minLuminance = bits.Bits(32);
                // A later message of the same kind replaces an earlier one, so the last in the
                // packet wins.
                hdr.display = display;
            } else if (type == kContentLight) {
                HevcContentLight light;
                light.maxContent = std::uint16_t(bits.Bits(16));
                light.maxAverage = std::uint16_t(bits.Bits(16));
                hdr.light = light;
            }
            // Always continues, so every message in every prefix SEI unit is visited.
            return true;
        });
    }
    return hdr;
}

HevcBytes JoinedHevcConfig(const HevcConfig& source, const HevcParameterSets& edge) {
    HevcUsedIds taken;
    taken.Add(source.Sets());
    // Any collision throws before the record is touched, listing every colliding id.
    if (const std::string ids = CollidingIds(edge, taken); !ids.empty())
        throw MediaError("The re-encoded pictures' parameter sets take ids the source uses:" + ids);
    HevcConfig joined = source;
    const auto add = [&](int type, const std::vector<HevcBytes>& units) {
        // An empty kind adds no array at all, not even an empty one.
        if (units.empty()) return;
        auto array = std::find_if(joined.arrays.begin(), joined.arrays.end(),
                                  [&](const HevcNalArray& each) { return each.type == type; });
        // A missing kind is inserted before the first array of a higher type, which keeps
        // ascending type order when the source is ordered; it is marked complete.
        if (array == joined.arrays.end())
            array = joined.arrays.insert(std::find_if(joined.arrays.begin(), joined.arrays.end(),
                                                      [&](const HevcNalArray& each) { return each.type > type; }),
                                         HevcNalArray{true, type, {}});
        // The edge units go after the source's own, so the source's order is kept.
        array->units.insert(array->units.end(), units.begin(), units.end());
    };
    add(kHevcVideoParameterSet, edge.video);
    add(kHevcSequenceParameterSet, edge.sequence);
    add(kHevcPictureParameterSet, edge.picture);
    // WriteHevcConfig throws if the merged arrays exceed the record's counts.
    return WriteHevcConfig(joined);
}

} // namespace media::av
