#pragma once
// What the smart cut's tests read out of a file through the ffmpeg command
// line: every packet with its bytes and times, the H.264 or HEVC parameter
// sets of the sample description and of the packets, the HDR10 metadata of
// the decoded frames, and the decoded pictures in their own pixel format,
// unconverted and not turned upright.

#include "Fixtures.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace readout {

// One packet in file order (decoding order); times in the stream's ticks.
struct Packet {
    long long pts = 0, dts = 0, duration = 0;
    std::string bytes;
    bool discarded = false;  // hidden by the file's own edit list
};

inline std::string HexBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// ffprobe's dump ("00000000: 0164 001e ffe1 ...  .d..") of a value's bytes.
inline bool DumpLine(const std::string& line, std::string& bytes) {
    if (line.size() < 10 || line[8] != ':') return false;
    std::string hex;
    for (char c : line.substr(10, 40)) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        hex += c;
    }
    bytes += HexBytes(hex);
    return true;
}

inline long long Ticks(const std::string& value) { return value.empty() || value == "N/A" ? 0 : std::stoll(value); }

inline std::vector<Packet> Packets(const std::filesystem::path& file, const std::string& selector) {
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams " + selector +
                      " -show_entries packet=pts,dts,duration,flags,data -show_data -of default=noprint_wrappers=1 " +
                      fixtures::Quote(file.string()),
                  &text);
    std::vector<Packet> packets;
    std::istringstream lines(text);
    bool inData = false;
    for (std::string line; std::getline(lines, line);) {
        if (inData && DumpLine(line, packets.back().bytes)) continue;
        inData = false;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // pts comes first in every packet's entries.
        if (key == "pts") packets.emplace_back().pts = Ticks(value);
        if (packets.empty()) continue;
        if (key == "dts") packets.back().dts = Ticks(value);
        if (key == "duration") packets.back().duration = Ticks(value);
        if (key == "flags") packets.back().discarded = value.find('D') != std::string::npos;
        if (key == "data") inData = true;
    }
    return packets;
}

inline std::string Extradata(const std::filesystem::path& file) {
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams v:0 -show_entries stream=extradata -show_data "
                  "-of default=noprint_wrappers=1 " + fixtures::Quote(file.string()),
                  &text);
    std::string bytes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) DumpLine(line, bytes);
    return bytes;
}

enum class Codec { H264, Hevc };

// A sample description ('avcC' or 'hvcC'): its NAL length size and its
// parameter sets, each without its length; H.264 has no video sets.
struct SampleConfig {
    int lengthSize = 0;
    std::vector<std::string> vps, sps, pps;
};
inline SampleConfig ReadAvcConfig(const std::string& avcC) {
    SampleConfig config;
    if (avcC.size() < 7 || avcC[0] != 1) return config;
    config.lengthSize = (std::uint8_t(avcC[4]) & 3) + 1;
    std::size_t at = 5;
    const auto sets = [&](int count, std::vector<std::string>& into) {
        for (int i = 0; i < count && at + 2 <= avcC.size(); ++i) {
            const std::size_t size = std::size_t(std::uint8_t(avcC[at])) << 8 | std::uint8_t(avcC[at + 1]);
            into.push_back(avcC.substr(at + 2, size));
            at += 2 + size;
        }
    };
    sets(std::uint8_t(avcC[at++]) & 0x1f, config.sps);
    if (at < avcC.size()) sets(std::uint8_t(avcC[at++]), config.pps);
    return config;
}
// The hvcC record: 22 bytes of fields, the length size in the low bits of
// the last, then arrays of units of one type each.
inline SampleConfig ReadHvcConfig(const std::string& hvcC) {
    SampleConfig config;
    if (hvcC.size() < 23 || hvcC[0] != 1) return config;
    config.lengthSize = (std::uint8_t(hvcC[21]) & 3) + 1;
    const auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(hvcC[at])) << 8 | std::uint8_t(hvcC[at + 1]); };
    std::size_t at = 23;
    for (int array = 0, arrays = std::uint8_t(hvcC[22]); array < arrays && at + 3 <= hvcC.size(); ++array) {
        const int type = std::uint8_t(hvcC[at]) & 0x3f;
        const std::size_t count = u16(at + 1);
        at += 3;
        for (std::size_t i = 0; i < count && at + 2 <= hvcC.size(); ++i) {
            const std::size_t size = u16(at);
            const std::string unit = hvcC.substr(at + 2, size);
            if (type == 32) config.vps.push_back(unit);
            if (type == 33) config.sps.push_back(unit);
            if (type == 34) config.pps.push_back(unit);
            at += 2 + size;
        }
    }
    return config;
}
inline SampleConfig ReadConfig(const std::string& record, Codec codec) {
    return codec == Codec::Hevc ? ReadHvcConfig(record) : ReadAvcConfig(record);
}

// The NAL units of a packet in `lengthSize` form; a packet in start-code
// form (Annex B) is split at its start codes.
inline std::vector<std::string> NalUnits(const std::string& packet, int lengthSize) {
    std::vector<std::string> units;
    if (packet.rfind(std::string("\0\0\1", 3), 0) == 0 || packet.rfind(std::string("\0\0\0\1", 4), 0) == 0) {
        const std::string code("\0\0\1", 3);
        for (std::size_t at = packet.find(code); at != std::string::npos;) {
            const std::size_t next = packet.find(code, at + 3);
            std::string unit = packet.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
            while (!unit.empty() && unit.back() == 0) unit.pop_back();
            units.push_back(unit);
            at = next;
        }
        return units;
    }
    for (std::size_t at = 0; lengthSize > 0 && at + std::size_t(lengthSize) <= packet.size();) {
        std::size_t size = 0;
        for (int i = 0; i < lengthSize; ++i) size = size << 8 | std::uint8_t(packet[at + std::size_t(i)]);
        at += std::size_t(lengthSize);
        units.push_back(packet.substr(at, size));
        at += size;
    }
    return units;
}

// H.264 keeps the type in one header byte, HEVC in the first of two.
inline int NalType(const std::string& unit, Codec codec) {
    if (unit.empty()) return -1;
    return codec == Codec::Hevc ? std::uint8_t(unit[0]) >> 1 & 0x3f : std::uint8_t(unit[0]) & 0x1f;
}
constexpr int kIdrSlice = 5;
constexpr int kHevcRaslN = 8, kHevcRaslR = 9, kHevcBlaWithLeading = 16, kHevcBlaWithRadl = 17, kHevcCra = 21;
constexpr int kHevcPrefixSei = 39;

// Where decoding may start: an IDR picture; for HEVC also a CRA or a
// broken link (BLA), whose RASL pictures are then skipped.
inline bool StartsAGroup(int type, Codec codec) {
    return codec == Codec::Hevc ? type >= kHevcBlaWithLeading && type <= kHevcCra : type == kIdrSlice;
}
inline bool IsRasl(int type, Codec codec) {
    return codec == Codec::Hevc && (type == kHevcRaslN || type == kHevcRaslR);
}

// The kinds of parameter set: video (HEVC only), sequence, picture.
enum class SetKind { Video, Sequence, Picture };
inline int SetType(SetKind kind, Codec codec) {
    if (codec == Codec::Hevc) return kind == SetKind::Video ? 32 : kind == SetKind::Sequence ? 33 : 34;
    return kind == SetKind::Video ? -1 : kind == SetKind::Sequence ? 7 : 8;
}
inline const std::vector<std::string>& Sets(const SampleConfig& config, SetKind kind) {
    return kind == SetKind::Video ? config.vps : kind == SetKind::Sequence ? config.sps : config.pps;
}
inline const char* SetName(SetKind kind) { return kind == SetKind::Video ? "VPS" : kind == SetKind::Sequence ? "SPS" : "PPS"; }

// The unit's payload without its emulation-prevention bytes.
inline std::string Unescaped(const std::string& unit) {
    std::string plain;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (unit[i] == 3 && plain.size() >= 2 && plain[plain.size() - 1] == 0 && plain[plain.size() - 2] == 0)
            continue;
        plain += unit[i];
    }
    return plain;
}

struct BitReader {
    const std::string& bytes;
    std::size_t bit = 0;
    int Bit() {
        const int value = bit / 8 < bytes.size() && (std::uint8_t(bytes[bit / 8]) >> (7 - bit % 8) & 1);
        ++bit;
        return value;
    }
    int Bits(int count) {
        int value = 0;
        while (count-- > 0) value = value << 1 | Bit();
        return value;
    }
    int ExpGolomb() {
        int zeros = 0;
        while (!Bit() && zeros < 32) ++zeros;
        return ((1 << zeros) | Bits(zeros)) - 1;
    }
};

// A parameter set's own id. HEVC's sequence set holds it after its
// profile, tier and level, whose size grows with its sub-layers.
inline int SetId(const std::string& unit, SetKind kind, Codec codec) {
    const std::string plain = Unescaped(unit);
    if (codec == Codec::H264) return BitReader{plain, kind == SetKind::Sequence ? 32u : 8u}.ExpGolomb();
    BitReader read{plain, 16};
    if (kind == SetKind::Video) return read.Bits(4);
    if (kind == SetKind::Picture) return read.ExpGolomb();
    read.Bits(4);
    const int subLayers = read.Bits(3);
    read.Bits(1);
    read.bit += 96;  // the general profile, tier and level
    std::vector<int> present;
    for (int i = 0; i < subLayers; ++i) present.push_back(read.Bits(2));
    if (subLayers > 0) read.bit += 2 * std::size_t(8 - subLayers);
    for (int flags : present) read.bit += (flags & 2 ? 88u : 0u) + (flags & 1 ? 8u : 0u);
    return read.ExpGolomb();
}

// The payload types of an HEVC SEI unit's messages (137: mastering
// display, 144: content light level).
inline std::set<int> SeiPayloadTypes(const std::string& unit) {
    const std::string plain = Unescaped(unit);
    std::set<int> types;
    std::size_t at = 2;
    const auto number = [&] {
        int value = 0;
        while (at < plain.size() && std::uint8_t(plain[at]) == 0xff) value += 255, ++at;
        return at < plain.size() ? value + std::uint8_t(plain[at++]) : -1;
    };
    // The last byte is the trailing bits' stop bit.
    while (at + 1 < plain.size()) {
        const int type = number(), size = number();
        if (type < 0 || size < 0) break;
        types.insert(type);
        at += std::size_t(size);
    }
    return types;
}

// Each decoded frame's HDR10 side data as ffprobe prints it (mastering
// display, then content light), in presentation order; empty for a frame
// without.
inline std::vector<std::string> HdrSideData(const std::filesystem::path& file) {
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=side_data -of default " +
                      fixtures::Quote(file.string()),
                  &text);
    std::vector<std::string> frames;
    std::istringstream lines(text);
    bool keep = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[FRAME]") frames.emplace_back();
        if (line.rfind("side_data_type=", 0) == 0)
            keep = line.find("Mastering display") != std::string::npos || line.find("Content light") != std::string::npos;
        if (line == "[/SIDE_DATA]") keep = false;
        if (keep && !frames.empty()) frames.back() += line + "\n";
    }
    return frames;
}

// Decoded pictures of a stream in a pixel format ffmpeg names, at its own
// size and orientation, each the bytes of its planes.
struct Pictures {
    std::string format;
    int width = 0, height = 0;
    std::vector<std::string> frames;
};
inline int SampleBits(const std::string& format) {
    if (format.find("p10") != std::string::npos) return 10;
    return format.find("p12") != std::string::npos ? 12 : 8;
}
inline std::size_t PictureBytes(const std::string& format, int width, int height) {
    const std::size_t samples = std::size_t(width) * std::size_t(height);
    const std::size_t depth = SampleBits(format) > 8 ? 2 : 1;
    const bool chroma422 = format.find("422") != std::string::npos;
    return depth * (chroma422 ? 2 * samples : samples * 3 / 2);
}
inline std::vector<std::string> SplitPictures(const std::string& bytes, std::size_t size) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; size && at + size <= bytes.size(); at += size) frames.push_back(bytes.substr(at, size));
    return frames;
}
inline Pictures Decode(const std::filesystem::path& file, const std::string& format) {
    Pictures pictures;
    pictures.format = format;
    const std::string size = fixtures::Probe(file, "v:0", "stream=width,height");
    std::istringstream(size) >> pictures.width >> pictures.height;
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -noautorotate -i " + fixtures::Quote(file.string()) +
                      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + format + " -",
                  &bytes);
    pictures.frames = SplitPictures(bytes, PictureBytes(format, pictures.width, pictures.height));
    return pictures;
}

// PSNR over every sample of every plane.
inline double Psnr(const std::string& a, const std::string& b, const std::string& format) {
    if (a.size() != b.size() || a.empty()) return 0;
    const bool wide = SampleBits(format) > 8;
    const double peak = (1 << SampleBits(format)) - 1;
    double squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); i += wide ? 2 : 1, ++count) {
        const int x = wide ? std::uint8_t(a[i]) | std::uint8_t(a[i + 1]) << 8 : std::uint8_t(a[i]);
        const int y = wide ? std::uint8_t(b[i]) | std::uint8_t(b[i + 1]) << 8 : std::uint8_t(b[i]);
        squares += double(x - y) * double(x - y);
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(peak * peak * double(count) / squares);
}

} // namespace readout
