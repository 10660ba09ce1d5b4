#pragma once
// The kinds of output file and what goes with each: the raw form its
// pictures and sound are rendered in, how the compressed kinds encode, and
// the platform's subtype id that names the kind on a timeline group and to
// the graph builder. The size estimate reckons with the same figures.

#include "MediaTypes.h"

#include <cstdint>
#include <optional>

namespace media {

// Uncompressed AVI (the default), lossless Matroska (FFV1 and FLAC), MP4 for
// sharing (H.264 and AAC), and the sound-only WAV (PCM), FLAC, M4A (AAC) and
// MP3.
enum class Container { Avi, Matroska, Mp4, Wav, Flac, M4a, Mp3 };

// The subtype id that names `container`, and the kind a subtype id names
// (none for an id of no kind).
const GUID& SubtypeOf(Container container);
std::optional<Container> ContainerOf(const GUID& subtype);

// Whether the kind holds sound alone: the pictures of a source with video
// are left out.
bool SoundOnly(Container container);

// The raw form a kind takes its pictures in before any encoder: bottom-up
// 24-bit RGB for the AVI, the source's own pixel format where FFV1 stores it
// for Matroska (lossless), 4:2:0 YUV at an even size for MP4; none for the
// sound-only kinds.
enum class PictureForm { None, Rgb24, Lossless, Yuv420 };
PictureForm PicturesOf(Container container);

// The raw form a kind takes its sound in: 16-bit PCM for the AVI; the
// decoder's own samples for Matroska and FLAC, packed as WAV stores them for
// WAV; float at a rate AAC takes for MP4 and M4A, whose AAC sources and
// MP3's are copied as their own packets.
enum class SoundForm { Pcm16, Decoded, DecodedPacked, AacFloat, Copied };
SoundForm SoundOf(Container container);

// The AVI's sample sizes: 24-bit RGB pictures, 16-bit PCM sound.
inline constexpr int kAviBytesPerPixel = 3;
inline constexpr int kAviBytesPerSample = 2;

// H.264's constant rate factor: MP4's unless told otherwise, and the most
// it takes (0 is lossless).
inline constexpr int kDefaultCrf = 18;
inline constexpr int kMaxCrf = 51;

// AAC's bit rate for stereo; other channel counts get as much per channel.
inline constexpr std::int64_t kAacStereoBitRate = 192000;

// FLAC's most channels and bits a sample.
inline constexpr int kFlacChannels = 8;
inline constexpr int kFlacBits = 24;

// How the compressed kinds encode, for a caller that compares them with
// another encoding: MP4's x264 preset, and the FFV1 slices Matroska's
// pictures of ordinary sizes are cut into (enough for every core).
const char* X264Preset();
int Ffv1Slices();
// FFV1's slices for ordinary pictures with `cores` cores: the smallest count
// version 3 takes, or enough for many cores.
int PreferredFfv1Slices(unsigned cores);

} // namespace media
