#pragma once
// How large a cut's file will be: near exact for the uncompressed AVI,
// roughly for the compressed kinds, and what a size reads like to a person.

#include "FilterGraphInterfaces.h"
#include "OutputKind.h"
#include "Timeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cut {

// The uncompressed streams a cut of a file renders: the picture size as
// displayed and the frame rate of its video, the rate and channel count of
// its main sound track and of every further one. A stream the file lacks
// has all its fields zero.
struct CutShape {
    media::RecompFormat video;
    media::RecompFormat audio;
    std::vector<media::RecompFormat> moreSound = {};

    bool HasVideo() const { return video.width > 0 && video.height > 0 && video.frameRateNum > 0 && video.frameRateDen > 0; }
    bool HasAudio() const { return audio.sampleRate > 0 && audio.channels > 0; }
};

// The shape of a cut of `mediaFile`, read from the file as the cut reads
// it. Throws CutError when the file cannot be read.
CutShape ReadCutShape(const std::filesystem::path& mediaFile);

// Bytes of the AVI file a cut of `seconds` makes: round(seconds x fps)
// frames of 24-bit RGB, round(seconds x rate) samples of 16-bit PCM for
// each sound track, each chunk with its header and index entry, and the
// file's headers.
std::uintmax_t AviSize(const CutShape& shape, double seconds);

// What a span's pictures and sound cost, measured by rendering a few
// pictures of it (in the middle of each of its halves) as Matroska.
struct SpanSample {
    double losslessBytesPerSecond = 0;
};

// Renders the sample of `start` to `stop` of `mediaFile`, whose shape is
// `shape`, into a temporary file it removes. It decodes and encodes: call
// it off the UI thread (SpanSampler does). Throws CutError as RenderCut,
// CutStopped once `stopRequested` says so.
SpanSample MeasureSpan(const std::filesystem::path& mediaFile, double start, double stop, const CutShape& shape,
                       const std::function<bool()>& stopRequested = {});

// Bytes of a cut of `seconds` written as `kind`: AviSize for the AVI; WAV's
// PCM; Matroska from `sample` where one was measured; MP4 from the picture
// size and `crf`; M4A and MP3 copies from the source's own rate; FLAC and
// encoded AAC from the kind's usual share of the PCM or its rate. The AVI,
// Matroska and MP4 hold every sound track, the sound-only kinds the main one.
std::uintmax_t EstimatedSize(OutputKind kind, const CutShape& shape, double seconds,
                             const SpanSample* sample = nullptr, int crf = media::kDefaultCrf);

// Bytes of a smart cut of `seconds` into MP4, whose source holds
// `sourceVideoBytes` of video in the span (media::SourceVideoBytes): those
// bytes, as its pictures are passed through, and the sound's, the source's
// own AAC as copied, other sound as encoded. Where the source's pictures
// cannot be passed through (not H.264) or their bytes are not known, the
// MP4's EstimatedSize, as the cut re-encodes them.
std::uintmax_t SmartCutSize(const CutShape& shape, double seconds, std::optional<std::uint64_t> sourceVideoBytes);
// "about" where SmartCutSize counted the source's own bytes, else as the
// MP4's EstimatedSize is worded.
std::string_view SmartCutSizeWording(const CutShape& shape, std::optional<std::uint64_t> sourceVideoBytes);

// How to word EstimatedSize for a person: "about" where it held within
// 30 % of the written size on every source we measured (the AVI, WAV,
// the copies and AAC by its rate, Matroska once its span was sampled),
// "roughly" where the pictures or the sound's nature move it further
// (MP4's pictures, FLAC, Matroska unsampled).
std::string_view SizeWording(OutputKind kind, const CutShape& shape, const SpanSample* sample = nullptr);

// "1.2 GB": a size in decimal units, one decimal from a kilobyte on;
// "512 bytes" below.
std::string SizeText(std::uintmax_t bytes);

} // namespace cut
