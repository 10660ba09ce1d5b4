#pragma once
// Identifiers and plain types shared by every object of the media layer.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace media {

// Seconds, as every time handed to the media layer.
using REFTIME = double;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID MEDIATYPE_Video{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The kinds of output file: uncompressed AVI (the default), lossless
// Matroska (FFV1 and FLAC), MP4 for sharing (H.264 and AAC).
inline constexpr GUID MEDIASUBTYPE_Avi{0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Matroska{0x1AC0BEBD, 0x4D2B, 0x45AD, {0xBC, 0xEB, 0xF2, 0xC4, 0x1C, 0x5E, 0x37, 0x88}};
inline constexpr GUID MEDIASUBTYPE_Mp4{0x08E22ADA, 0xB715, 0x45ED, {0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4}};

// A group's media type: only the major type selects anything here, the
// format is taken from the source.
struct AM_MEDIA_TYPE {
    GUID majortype = GUID_NULL;
};

// The largest time, in seconds, the media layer takes: beyond it the
// conversions to microseconds and to stream ticks could overflow.
inline constexpr REFTIME kMaxSeconds = 1e9;

// Seconds for messages: "12", "3.48".
inline std::string SecondsText(REFTIME seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string result = text;
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

// Every failure of the media layer: what was being done, on which file, and
// FFmpeg's own reason.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace media
