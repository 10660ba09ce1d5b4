#pragma once
// How large a cut's file will be: near exact for the uncompressed AVI,
// roughly for the compressed kinds, and what a size reads like to a person.

#include "OutputKind.h"
#include "Timeline.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace cut {

// The uncompressed streams a cut of a file renders: the picture size as
// displayed and the frame rate of its video, the rate and channel count of
// its sound. A stream the file lacks has all its fields zero.
struct CutShape {
    media::RecompFormat video;
    media::RecompFormat audio;

    bool HasVideo() const { return video.width > 0 && video.height > 0 && video.frameRateNum > 0 && video.frameRateDen > 0; }
    bool HasAudio() const { return audio.sampleRate > 0 && audio.channels > 0; }
};

// The shape of a cut of `mediaFile`, read from the file as the cut reads
// it. Throws CutError when the file cannot be read.
CutShape ReadCutShape(const std::filesystem::path& mediaFile);

// Bytes of the AVI file a cut of `seconds` makes: round(seconds x fps)
// frames of 24-bit RGB, round(seconds x rate) samples of 16-bit PCM, each
// chunk with its header and index entry, and the file's headers.
std::uintmax_t AviSize(const CutShape& shape, double seconds);

// Bytes of a cut of `seconds` written as `kind`: AviSize for the AVI, a
// rough figure for the compressed kinds.
std::uintmax_t EstimatedSize(OutputKind kind, const CutShape& shape, double seconds);

// "1.2 GB": a size in decimal units, one decimal from a kilobyte on;
// "512 bytes" below.
std::string SizeText(std::uintmax_t bytes);

} // namespace cut
