#pragma once
// What H.264 and HEVC share below their syntax: NAL units framed in a packet
// (behind sizes, as MP4 and Matroska hold them, or behind start codes, as
// an encoder and a transport stream give them), the emulation prevention
// that keeps a start code out of a unit, the bits of a payload read and
// written, and the sized units of a configuration record. Internal to the
// media layer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace media::av {

using NalBytes = std::vector<std::uint8_t>;
using NalSpan = std::span<const std::uint8_t>;

// The units of a packet, each behind its size in `lengthSize` (1 to 4)
// big-endian bytes, in the packet's memory. Throws MediaError when a size
// runs past the packet.
std::vector<NalSpan> LengthPrefixedUnits(NalSpan packet, int lengthSize);
// The units of a packet in Annex B form: each behind a start code 00 00 01
// or 00 00 00 01. Zero bytes before a start code belong to the stream, not
// to the unit before it. Throws MediaError when anything but zero bytes
// comes before the first start code.
std::vector<NalSpan> AnnexBUnits(NalSpan packet);
// Throws MediaError unless 1 <= lengthSize <= 4.
void CheckLengthSize(int lengthSize);
// `unit` behind its size in `lengthSize` bytes, added to `packet`. Throws
// MediaError when the unit is too long for the size.
void AppendLengthPrefixed(NalBytes& packet, NalSpan unit, int lengthSize);

// A unit's payload with its emulation prevention bytes removed: an encoder
// puts a 03 after every two zero bytes that a byte up to 03 follows, so
// that no start code can appear inside a unit.
NalBytes RawPayload(NalSpan unit);
// The other way: the 03s put back wherever two zero bytes meet a byte up to
// 03, and after a last zero byte (a unit never ends in one).
NalBytes EscapedPayload(NalSpan raw);

// Reads the fields of a raw payload, most significant bit first. Throws
// MediaError, naming `codec`, when the payload ends inside a field.
class BitReader {
public:
    BitReader(NalSpan bytes, std::string codec) : bytes_(bytes), codec_(std::move(codec)) {}

    unsigned Bits(int count);
    void Skip(std::size_t count);
    // An unsigned exp-Golomb code, ue(v).
    unsigned ExpGolomb();
    std::size_t Position() const { return position_; }
    std::size_t Size() const { return bytes_.size() * 8; }
    // Position of the stop bit that ends the payload's data (the last one
    // bit); throws when there is none.
    std::size_t StopBit() const;
    [[noreturn]] void Damaged(const std::string& what) const;

private:
    NalSpan bytes_;
    std::string codec_;
    std::size_t position_ = 0;
};

// Writes fields most significant bit first.
class BitWriter {
public:
    // The low `count` bits of `value`, up to 32.
    void Bits(unsigned value, int count);
    void ExpGolomb(unsigned value);
    // The bits of `bytes` from bit `from` up to bit `to`.
    void Copy(NalSpan bytes, std::size_t from, std::size_t to);
    std::size_t Position() const { return bits_; }
    // The bytes written; the last one filled with zeros.
    NalBytes Bytes() const { return bytes_; }
    // The stop bit and the zeros up to the next byte, as a parameter set
    // ends.
    NalBytes Finished();

private:
    void Bit(unsigned bit);
    NalBytes bytes_;
    std::size_t bits_ = 0;
};

// The number of bits ue(v) takes for `value`.
int ExpGolombWidth(unsigned value);

// Reads a configuration record (avcC, hvcC) front to back; every read checks
// that the bytes are there, and an error names `codec`.
class RecordReader {
public:
    RecordReader(NalSpan bytes, std::string codec) : bytes_(bytes), codec_(std::move(codec)) {}

    std::size_t Left() const { return bytes_.size() - position_; }
    std::uint8_t Byte();
    // `count` bytes as one big-endian number.
    std::uint64_t Number(int count);
    // A unit behind its 16-bit size.
    NalBytes Unit();
    std::vector<NalBytes> Units(std::size_t count);

private:
    void Need(std::size_t count) const;

    NalSpan bytes_;
    std::string codec_;
    std::size_t position_ = 0;
};

// Units each behind its 16-bit size, as records hold them. Throws MediaError,
// naming `codec`, for a unit longer than that.
void WriteRecordUnits(NalBytes& record, const std::vector<NalBytes>& units, const std::string& codec);

} // namespace media::av
