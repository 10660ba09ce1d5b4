/*
 * Splits H.264 and HEVC packets into NAL units from either framing, and writes units back behind
 * sizes. It also removes and restores emulation prevention bytes, reads and writes payload bits
 * most significant first (exp-Golomb included), and reads and writes the 16-bit-sized parameter
 * sets of configuration records. BitReader and RecordReader keep a position into a std::span they
 * do not own, so the bytes must outlive them. Every read past the end throws MediaError.
 */
#include "NalUnits.h"

#include "MediaTypes.h"

#include <algorithm>
#include <array>
#include <bit>

namespace media::av {

namespace {

[[noreturn]] void DamagedPacket(const std::string& what) { throw MediaError("A video packet is damaged: " + what); }

} // namespace

void CheckLengthSize(int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) DamagedPacket("units sized in " + std::to_string(lengthSize) + " bytes");
}

// The returned spans point into `packet`, and zero-sized units are dropped. For example, with
// lengthSize 2 the bytes 00 03 aa bb cc give one 3-byte unit.
std::vector<NalSpan> LengthPrefixedUnits(NalSpan packet, int lengthSize) {
    CheckLengthSize(lengthSize);
    std::vector<NalSpan> units;
    const std::size_t sizeBytes = std::size_t(lengthSize);
    for (std::size_t position = 0; position < packet.size();) {
        // Comparing the bytes left, rather than position plus size, keeps the check from
        // overflowing, and position never passes packet.size().
        if (packet.size() - position < sizeBytes) DamagedPacket("it ends inside a unit's size");
        std::size_t size = 0;
        for (std::size_t i = 0; i < sizeBytes; ++i) size = size << 8 | packet[position + i];
        position += sizeBytes;
        if (packet.size() - position < size) DamagedPacket("a unit runs past its end");
        if (size > 0) units.push_back(packet.subspan(position, size));
        position += size;
    }
    return units;
}

std::vector<NalSpan> AnnexBUnits(NalSpan packet) {
    static constexpr std::array<std::uint8_t, 3> kStartCode{0, 0, 1};
    const auto next = [&](NalSpan::iterator from) {
        return std::search(from, packet.end(), kStartCode.begin(), kStartCode.end());
    };
    auto start = next(packet.begin());
    // Zero bytes may come before the first start code, so a leading 00 00 00 01 is accepted.
    if (start == packet.end() || std::any_of(packet.begin(), start, [](std::uint8_t b) { return b != 0; }))
        DamagedPacket("it does not begin with a start code");
    std::vector<NalSpan> units;
    // Each unit runs up to the next start code, or to the packet's end for the last one.
    while (start != packet.end()) {
        const auto begin = start + kStartCode.size();
        start = next(begin);
        // A unit never ends in a zero byte (its last holds the stop bit, and
        // cabac_zero_words are followed by a 03), so trailing zeros are the
        // stream's: the first of a four-byte start code, or padding.
        auto end = start;
        while (end != begin && *(end - 1) == 0) --end;
        // Two start codes with nothing but zeros between them yield no unit.
        if (end != begin) units.emplace_back(begin, end);
    }
    return units;
}

void AppendLengthPrefixed(NalBytes& packet, NalSpan unit, int lengthSize) {
    CheckLengthSize(lengthSize);
    const int sizeBits = 8 * lengthSize;
    const std::uint64_t size = unit.size();
    // sizeBits is at most 32, so the 64-bit shift is defined. With lengthSize 2, a 65536-byte unit
    // gives 65536 >> 16 = 1 and throws.
    if (size >> sizeBits != 0)
        throw MediaError("An encoded picture's unit of " + std::to_string(size) + " bytes does not fit a size of " +
                         std::to_string(lengthSize) + (lengthSize == 1 ? " byte" : " bytes"));
    for (int shift = sizeBits - 8; shift >= 0; shift -= 8) packet.push_back(std::uint8_t(size >> shift));
    packet.insert(packet.end(), unit.begin(), unit.end());
}

NalBytes RawPayload(NalSpan unit) {
    NalBytes raw;
    raw.reserve(unit.size());
    int zeros = 0;
    for (std::uint8_t byte : unit) {
        // A 03 after two zeros is dropped and the zero count restarts, so 00 00 03 00 00 03
        // becomes 00 00 00 00.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        raw.push_back(byte);
    }
    return raw;
}

NalBytes EscapedPayload(NalSpan raw) {
    NalBytes unit;
    unit.reserve(raw.size() + raw.size() / 64 + 1);
    int zeros = 0;
    for (std::uint8_t byte : raw) {
        // Any byte from 00 to 03 after two zeros gets a 03 first, so raw 00 00 01 becomes 00 00 03
        // 01. RawPayload undoes this.
        if (zeros >= 2 && byte <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        unit.push_back(byte);
    }
    if (!unit.empty() && unit.back() == 0) unit.push_back(3);
    return unit;
}

unsigned BitReader::Bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
        if (position_ >= Size()) Damaged("a unit ends inside its fields");
        // Bit `position_` lies in byte position_ / 8, counted from that byte's most significant
        // bit.
        value = value << 1 | (unsigned(bytes_[position_ / 8]) >> (7 - position_ % 8) & 1u);
        ++position_;
    }
    return value;
}

void BitReader::Skip(std::size_t count) {
    // Bits and Skip keep position_ at or below Size(), so the subtraction cannot wrap.
    if (Size() - position_ < count) Damaged("a unit ends inside its fields");
    position_ += count;
}

unsigned BitReader::ExpGolomb() {
    int leadingZeros = 0;
    while (Bits(1) == 0)
        if (++leadingZeros > 31) Damaged("an exp-Golomb code is too long");
    // For bits 00111, leadingZeros is 2 and Bits(2) reads 3, so the value is (1 << 2) - 1 + 3 = 6.
    // The cap of 31 keeps the shift inside unsigned.
    return (1u << leadingZeros) - 1 + Bits(leadingZeros);
}

std::size_t BitReader::StopBit() const {
    for (std::size_t byte = bytes_.size(); byte-- > 0;)
        if (bytes_[byte] != 0) return byte * 8 + 7 - std::size_t(std::countr_zero(bytes_[byte]));
    Damaged("a unit has no stop bit");
}

void BitReader::Damaged(const std::string& what) const { throw MediaError("The " + codec_ + " data is damaged: " + what); }

void BitWriter::Bit(unsigned bit) {
    // Each new byte starts as zero, so only one bits need ORing in.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() = std::uint8_t(bytes_.back() | 0x80u >> (bits_ % 8));
    ++bits_;
}

void BitWriter::Bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(value >> i & 1u);
}

void BitWriter::ExpGolomb(unsigned value) {
    // For value 6 the width is 5, so this writes two zeros and then 7 in three bits: 00111.
    const int length = ExpGolombWidth(value) / 2;
    Bits(0, length);
    Bits(value + 1, length + 1);
}

void BitWriter::Copy(NalSpan bytes, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) Bit(unsigned(bytes[at / 8]) >> (7 - at % 8) & 1u);
}

NalBytes BitWriter::Finished() {
    // bits_ keeps counting through the padding, so later writes start on the next byte.
    Bit(1);
    while (bits_ % 8 != 0) Bit(0);
    return bytes_;
}

int ExpGolombWidth(unsigned value) {
    int length = 0;
    while ((std::uint64_t(value) + 1) >> (length + 1) != 0) ++length;
    return 2 * length + 1;
}

void RecordReader::Need(std::size_t count) const {
    if (Left() < count) throw MediaError("The " + codec_ + " configuration record is damaged: it ends early");
}

std::uint8_t RecordReader::Byte() {
    Need(1);
    return bytes_[position_++];
}

std::uint64_t RecordReader::Number(int count) {
    std::uint64_t value = 0;
    // The bytes are read big-endian, and up to 8 fit the result.
    for (int i = 0; i < count; ++i) value = value << 8 | Byte();
    return value;
}

NalBytes RecordReader::Unit() {
    const std::size_t size = std::size_t(Number(2));
    Need(size);
    if (size == 0)
        throw MediaError("The " + codec_ + " configuration record is damaged: it holds an empty parameter set");
    // The unit is copied out, so it outlives the record's bytes.
    const auto begin = bytes_.begin() + std::ptrdiff_t(position_);
    position_ += size;
    return NalBytes(begin, begin + std::ptrdiff_t(size));
}

std::vector<NalBytes> RecordReader::Units(std::size_t count) {
    std::vector<NalBytes> units;
    for (std::size_t i = 0; i < count; ++i) units.push_back(Unit());
    return units;
}

void WriteRecordUnits(NalBytes& record, const std::vector<NalBytes>& units, const std::string& codec) {
    for (const NalBytes& unit : units) {
        // 0xffff is the most that the 16-bit size field written below can hold.
        if (unit.size() > 0xffff)
            throw MediaError("A " + codec + " parameter set of " + std::to_string(unit.size()) +
                             " bytes does not fit the configuration record");
        record.push_back(std::uint8_t(unit.size() >> 8));
        record.push_back(std::uint8_t(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
    }
}

} // namespace media::av
