#pragma once
// What kind of file a cut writes: chosen by the target's name, as people
// name their files, or named outright.

#include "OutputKinds.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace cut {

// The media layer's kinds of output file, by the name the cut gives them:
// Avi (uncompressed pictures and sound, for editors), Matroska (lossless,
// the source's own pixel and sample formats), Mp4 (H.264 and AAC, for
// sharing), and the sound-only Wav (PCM in the decoder's own sample
// format), Flac (lossless, 16 or 24 bit), M4a (AAC, the source's own
// packets where it is AAC) and Mp3 (the source's own MP3 frames).
using OutputKind = media::Container;

// The kind a target's name asks for, by its extension in any case: ".mkv"
// Matroska; ".mp4", ".m4v", ".mov" MP4; ".wav", ".flac", ".m4a", ".mp3"
// the sound-only kinds; any other name, or none, AVI.
OutputKind OutputKindForName(const std::filesystem::path& file);

// The kind called `name` ("avi", "mkv", "mp4", "wav", "flac", "m4a",
// "mp3"); empty for any other word.
std::optional<OutputKind> OutputKindNamed(std::string_view name);

// The kind's short name for people: "AVI", "MKV", "MP4", "WAV", ...
std::string_view OutputKindLabel(OutputKind kind);

// Whether the kind holds sound alone (media::SoundOnly): a cut of a source
// with video writes only its sound.
using media::SoundOnly;

} // namespace cut
