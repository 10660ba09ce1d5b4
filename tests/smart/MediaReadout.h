#pragma once
// What the smart cut's tests read out of a file through the ffmpeg command
// line: every packet with its bytes and times, the H.264 parameter sets of
// the sample description and of the packets, and the decoded pictures in
// their own pixel format, unconverted and not turned upright.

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

// An H.264 sample description ('avcC'): its NAL length size and its
// parameter sets, each without its length.
struct AvcConfig {
    int lengthSize = 0;
    std::vector<std::string> sps, pps;
};
inline AvcConfig ReadAvcConfig(const std::string& avcC) {
    AvcConfig config;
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

inline int NalType(const std::string& unit) { return unit.empty() ? -1 : std::uint8_t(unit[0]) & 0x1f; }
constexpr int kIdrSlice = 5, kSps = 7, kPps = 8;

// The first unsigned Exp-Golomb value at `bit` of a unit (the parameter
// set's id, which no emulation-prevention byte can precede this early).
inline int ExpGolomb(const std::string& unit, std::size_t bit) {
    const auto at = [&](std::size_t b) { return b / 8 < unit.size() && (std::uint8_t(unit[b / 8]) >> (7 - b % 8) & 1); };
    int zeros = 0;
    while (!at(bit) && zeros < 32) ++zeros, ++bit;
    ++bit;
    int value = 1;
    for (int i = 0; i < zeros; ++i) value = value << 1 | int(at(bit++));
    return value - 1;
}
// After the header byte; an SPS first holds profile, constraints and level.
inline int SpsId(const std::string& sps) { return ExpGolomb(sps, 32); }
inline int PpsId(const std::string& pps) { return ExpGolomb(pps, 8); }

// Decoded pictures of a stream in a pixel format ffmpeg names, at its own
// size and orientation, each the bytes of its planes.
struct Pictures {
    std::string format;
    int width = 0, height = 0;
    std::vector<std::string> frames;
};
inline std::size_t PictureBytes(const std::string& format, int width, int height) {
    const std::size_t samples = std::size_t(width) * std::size_t(height);
    const std::size_t depth = format.find("p10") != std::string::npos ? 2 : 1;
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
    const bool wide = format.find("p10") != std::string::npos;
    const double peak = wide ? 1023 : 255;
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
