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
// Subtitles, as text cues or as pictures.
inline constexpr GUID MEDIATYPE_Subtitle{0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
// The kinds of output file: uncompressed AVI (the default), lossless
// Matroska (FFV1 and FLAC), MP4 for sharing (H.264 and AAC), and the
// sound-only WAV (PCM), FLAC, M4A (AAC) and MP3.
inline constexpr GUID MEDIASUBTYPE_Avi{0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Matroska{0x1AC0BEBD, 0x4D2B, 0x45AD, {0xBC, 0xEB, 0xF2, 0xC4, 0x1C, 0x5E, 0x37, 0x88}};
inline constexpr GUID MEDIASUBTYPE_Mp4{0x08E22ADA, 0xB715, 0x45ED, {0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4}};
inline constexpr GUID MEDIASUBTYPE_WAVE{0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Flac{0x3A2C1F55, 0x7B0E, 0x4C1D, {0x8E, 0x0F, 0x21, 0x6D, 0x5B, 0x93, 0x4A, 0x17}};
inline constexpr GUID MEDIASUBTYPE_M4a{0x5F4C9E02, 0x1D6B, 0x4B8A, {0xA3, 0x57, 0x0C, 0xE2, 0x48, 0x91, 0x6F, 0x3D}};
inline constexpr GUID MEDIASUBTYPE_Mp3{0x9C0B7A61, 0x3E25, 0x4F70, {0xB1, 0x8D, 0x52, 0x07, 0xC6, 0xA4, 0x19, 0xE8}};

// A group's media type: the major type selects the source's stream; the
// subtype, where set, names the kind of output file the group is rendered
// for (OutputKinds.h), the AVI when left GUID_NULL. The format is taken
// from the source.
struct AM_MEDIA_TYPE {
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
};

// The part of a preview that holds the frame, in its displayed shape; the
// rest of the preview is black bars.
struct PictureArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The format of the stream a group renders, learnt from a source clip: the
// picture's size and frame rate, the sound's sample rate and channel count,
// a subtitle's codec.
// The raw form the output takes is the output kind's (24-bit RGB and 16-bit
// PCM for the AVI, the source's own for Matroska, WAV and FLAC, yuv420p and
// float for MP4 and M4A), chosen when the render is built. Zero fields mean
// "not known yet": the render engine then learns them from the group's own
// clip. The sound's decoded samples, which the lossless kinds keep as they
// are, are described as well.
struct RecompFormat {
    int width = 0;
    int height = 0;
    int frameRateNum = 0;
    int frameRateDen = 0;
    int sampleRate = 0;
    int channels = 0;
    // The sound as the source holds it: the bits of a decoded sample that
    // the decoder fills (24 of 32 for 24-bit sound; 8, 16, 24, 32 or 64 as
    // WAV stores it), whether it decodes as floating point, the coded bits a
    // second (0 when the file does not say). The codec's name ("aac",
    // "mp3", which M4A and MP3 copy; "h264" and "hevc", whose pictures a
    // smart cut keeps) for either stream.
    int sampleBits = 0;
    bool floatSamples = false;
    std::int64_t codedBitRate = 0;
    std::string codec = {};
    // Subtitles drawn as pictures (PGS, DVD), not text cues.
    bool bitmapSubtitles = false;

    // Whether the source has the stream the format was read from.
    bool Found() const { return width > 0 || sampleRate > 0 || !codec.empty(); }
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
