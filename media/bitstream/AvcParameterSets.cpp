#include "AvcParameterSets.h"

#include "MediaTypes.h"

#include <algorithm>
#include <array>
#include <string>

namespace media::av {

namespace {

[[noreturn]] void Damaged(const std::string& what) {
    throw MediaError("The H.264 data is damaged: " + what);
}

// The payload with its emulation prevention bytes removed: an encoder puts a
// 03 after every two zero bytes that a byte up to 03 follows, so that no
// start code can appear inside a unit.
AvcBytes RawPayload(AvcSpan unit) {
    AvcBytes raw;
    raw.reserve(unit.size());
    int zeros = 0;
    for (std::uint8_t byte : unit) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        raw.push_back(byte);
    }
    return raw;
}

// Reads the fields of a raw payload, most significant bit first.
class BitReader {
public:
    explicit BitReader(AvcSpan bytes) : bytes_(bytes) {}

    unsigned Bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }

    // An unsigned exp-Golomb code, ue(v).
    unsigned ExpGolomb() {
        int leadingZeros = 0;
        while (Bit() == 0)
            if (++leadingZeros > 31) Damaged("an exp-Golomb code is too long");
        return (1u << leadingZeros) - 1 + Bits(leadingZeros);
    }

private:
    unsigned Bit() {
        if (position_ >= bytes_.size() * 8) Damaged("a parameter set ends inside its ids");
        const unsigned bit = unsigned(bytes_[position_ / 8]) >> (7 - position_ % 8) & 1u;
        ++position_;
        return bit;
    }

    AvcSpan bytes_;
    std::size_t position_ = 0;
};

int CheckedId(unsigned id, int largest, const char* name) {
    if (id > unsigned(largest)) Damaged(std::string(name) + " " + std::to_string(id) + " is out of range");
    return int(id);
}

NalUnit UnitAt(AvcSpan bytes) {
    return {bytes[0] & 0x1f, bytes[0] >> 5 & 3, bytes};
}

void CheckLengthSize(int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) Damaged("units sized in " + std::to_string(lengthSize) + " bytes");
}

// Reads an avcC record front to back; every read checks that the bytes are
// there.
class RecordReader {
public:
    explicit RecordReader(AvcSpan bytes) : bytes_(bytes) {}

    std::size_t Left() const { return bytes_.size() - position_; }

    std::uint8_t Byte() {
        Need(1);
        return bytes_[position_++];
    }

    AvcBytes Unit() {
        Need(2);
        const std::size_t size = std::size_t(bytes_[position_]) << 8 | bytes_[position_ + 1];
        position_ += 2;
        Need(size);
        if (size == 0) Damaged("the configuration record holds an empty parameter set");
        const auto begin = bytes_.begin() + std::ptrdiff_t(position_);
        position_ += size;
        return AvcBytes(begin, begin + std::ptrdiff_t(size));
    }

    std::vector<AvcBytes> Units(std::size_t count) {
        std::vector<AvcBytes> units;
        for (std::size_t i = 0; i < count; ++i) units.push_back(Unit());
        return units;
    }

private:
    void Need(std::size_t count) const {
        if (Left() < count) Damaged("the configuration record ends early");
    }

    AvcSpan bytes_;
    std::size_t position_ = 0;
};

bool IsHighProfile(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

void WriteUnits(AvcBytes& record, const std::vector<AvcBytes>& units) {
    for (const AvcBytes& unit : units) {
        if (unit.size() > 0xffff)
            throw MediaError("An H.264 parameter set of " + std::to_string(unit.size()) +
                             " bytes does not fit the configuration record");
        record.push_back(std::uint8_t(unit.size() >> 8));
        record.push_back(std::uint8_t(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
    }
}

// The ids of `sets` that `taken` already has, in words; empty when none.
std::string CollidingIds(const ParameterSets& sets, const UsedParameterSetIds& taken) {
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
    CheckLengthSize(lengthSize);
    std::vector<NalUnit> units;
    const std::size_t sizeBytes = std::size_t(lengthSize);
    for (std::size_t position = 0; position < packet.size();) {
        if (packet.size() - position < sizeBytes) Damaged("a packet ends inside a unit's size");
        std::size_t size = 0;
        for (std::size_t i = 0; i < sizeBytes; ++i) size = size << 8 | packet[position + i];
        position += sizeBytes;
        if (packet.size() - position < size) Damaged("a unit runs past the end of its packet");
        if (size > 0) units.push_back(UnitAt(packet.subspan(position, size)));
        position += size;
    }
    return units;
}

std::vector<NalUnit> SplitAnnexB(AvcSpan packet) {
    static constexpr std::array<std::uint8_t, 3> kStartCode{0, 0, 1};
    const auto next = [&](AvcSpan::iterator from) {
        return std::search(from, packet.end(), kStartCode.begin(), kStartCode.end());
    };
    auto start = next(packet.begin());
    if (start == packet.end() || std::any_of(packet.begin(), start, [](std::uint8_t b) { return b != 0; }))
        Damaged("a packet does not begin with a start code");
    std::vector<NalUnit> units;
    while (start != packet.end()) {
        const auto begin = start + kStartCode.size();
        start = next(begin);
        // A unit never ends in a zero byte (its last holds the stop bit, and
        // cabac_zero_words are followed by a 03), so trailing zeros are the
        // stream's: the first of a four-byte start code, or padding.
        auto end = start;
        while (end != begin && *(end - 1) == 0) --end;
        if (end != begin) units.push_back(UnitAt(AvcSpan(begin, end)));
    }
    return units;
}

bool HoldsIdrSlice(const std::vector<NalUnit>& units) {
    return std::any_of(units.begin(), units.end(), [](const NalUnit& unit) { return unit.type == kNalIdrSlice; });
}

int SequenceParameterSetId(AvcSpan sps) {
    const AvcBytes raw = RawPayload(sps);
    BitReader reader(raw);
    reader.Bits(8 + 8 + 8 + 8);  // header, profile_idc, constraint flags, level_idc
    return CheckedId(reader.ExpGolomb(), kMaxSpsId, "seq_parameter_set_id");
}

PictureParameterSetIds PictureParameterSetIdsOf(AvcSpan pps) {
    const AvcBytes raw = RawPayload(pps);
    BitReader reader(raw);
    reader.Bits(8);  // header
    const int ppsId = CheckedId(reader.ExpGolomb(), kMaxPpsId, "pic_parameter_set_id");
    return {ppsId, CheckedId(reader.ExpGolomb(), kMaxSpsId, "seq_parameter_set_id")};
}

ParameterSets InBandParameterSets(const std::vector<NalUnit>& units) {
    ParameterSets sets;
    for (const NalUnit& unit : units) {
        if (unit.type == kNalSequenceParameterSet) sets.sequence.emplace_back(unit.bytes.begin(), unit.bytes.end());
        if (unit.type == kNalPictureParameterSet) sets.picture.emplace_back(unit.bytes.begin(), unit.bytes.end());
    }
    return sets;
}

ParameterSets ExtradataParameterSets(AvcSpan extradata) {
    if (extradata.empty()) return {};
    // An avcC record begins with its version, 1; Annex B with a zero byte.
    if (extradata[0] == 1) return ReadAvcConfig(extradata).sets;
    return InBandParameterSets(SplitAnnexB(extradata));
}

AvcConfig ReadAvcConfig(AvcSpan record) {
    RecordReader reader(record);
    if (reader.Byte() != 1) Damaged("the configuration record is not of version 1");
    AvcConfig config;
    config.profile = reader.Byte();
    config.compatibility = reader.Byte();
    config.level = reader.Byte();
    config.lengthSize = (reader.Byte() & 3) + 1;
    config.sets.sequence = reader.Units(reader.Byte() & 0x1fu);
    config.sets.picture = reader.Units(reader.Byte());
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
    WriteUnits(record, config.sets.sequence);
    record.push_back(count(config.sets.picture, 255, "picture"));
    WriteUnits(record, config.sets.picture);
    if (config.high) {
        const AvcHighProfileFields& high = *config.high;
        record.push_back(std::uint8_t(0xfc | (high.chromaFormat & 3)));
        record.push_back(std::uint8_t(0xf8 | (high.bitDepthLumaMinus8 & 7)));
        record.push_back(std::uint8_t(0xf8 | (high.bitDepthChromaMinus8 & 7)));
        record.push_back(count(high.sequenceParameterSetExtensions, 255, "extension"));
        WriteUnits(record, high.sequenceParameterSetExtensions);
    }
    return record;
}

void UsedParameterSetIds::Add(const ParameterSets& sets) {
    for (const AvcBytes& unit : sets.sequence) sps.set(std::size_t(SequenceParameterSetId(unit)));
    for (const AvcBytes& unit : sets.picture) pps.set(std::size_t(PictureParameterSetIdsOf(unit).pps));
}

std::optional<int> FreeSharedId(const UsedParameterSetIds& used) {
    for (int id = kMaxSpsId; id >= 0; --id)
        if (!used.sps[std::size_t(id)] && !used.pps[std::size_t(id)]) return id;
    return std::nullopt;
}

AvcBytes ToLengthPrefixed(AvcSpan annexB, int lengthSize) {
    CheckLengthSize(lengthSize);
    const int sizeBits = 8 * lengthSize;
    AvcBytes packet;
    packet.reserve(annexB.size());
    for (const NalUnit& unit : SplitAnnexB(annexB)) {
        if (unit.type == kNalSequenceParameterSet || unit.type == kNalPictureParameterSet) continue;
        const std::uint64_t size = unit.bytes.size();
        if (size >> sizeBits != 0)
            throw MediaError("An encoded picture's unit of " + std::to_string(size) + " bytes does not fit a size of " +
                             std::to_string(lengthSize) + (lengthSize == 1 ? " byte" : " bytes"));
        for (int shift = sizeBits - 8; shift >= 0; shift -= 8) packet.push_back(std::uint8_t(size >> shift));
        packet.insert(packet.end(), unit.bytes.begin(), unit.bytes.end());
    }
    return packet;
}

AvcBytes JoinedAvcConfig(const AvcConfig& source, const ParameterSets& edge) {
    UsedParameterSetIds taken;
    taken.Add(source.sets);
    if (const std::string ids = CollidingIds(edge, taken); !ids.empty())
        throw MediaError("The re-encoded pictures' parameter sets take ids the source uses:" + ids);
    AvcConfig joined = source;
    joined.sets.sequence.insert(joined.sets.sequence.end(), edge.sequence.begin(), edge.sequence.end());
    joined.sets.picture.insert(joined.sets.picture.end(), edge.picture.begin(), edge.picture.end());
    return WriteAvcConfig(joined);
}

} // namespace media::av
