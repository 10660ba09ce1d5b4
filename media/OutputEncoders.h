#pragma once
// The encoders of the compressed output kinds, and the raw form each one
// takes its pictures and sound in: FFV1 and FLAC or PCM for Matroska
// (lossless, in the source's own formats), H.264 and AAC for MP4. The chains deliver raw
// packets in that form; the output file encodes them on its writer's
// thread. Internal to the media layer.

#include "FilterGraphInterfaces.h"
#include "SourceChain.h"
#include "av_owners.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace media {

// The pixel format `container` takes a stream's pictures in, once turned by
// `quarterTurns`, from a source decoding to `source`: BGR24 for the AVI,
// yuv420p for MP4; for Matroska the source's own where FFV1 stores it and
// quarter turns keep it whole (paletted pictures as 32-bit RGB with alpha),
// else the closest FFV1 stores without loss.
AVPixelFormat PictureFormatFor(Container container, AVPixelFormat source, int quarterTurns);
// The colour range pictures of `source` have once relabelled as
// PictureFormatFor's format: the full range for the JPEG formats.
AVColorRange PictureRangeFor(AVPixelFormat source, AVColorRange range);

// The interleaved sample format `container` takes sound in, from a source
// decoding to `source`: 16-bit for the AVI; for Matroska the decoder's own
// (16-bit when it gives no more, 32-bit integer, float or double); for FLAC
// 16-bit when the source has no more, else 32-bit holding 24 (FLAC's most);
// float for MP4 and M4A; for WAV the source's own, packed (a double for
// 64-bit integers, which WAV lacks).
AVSampleFormat SoundFormatFor(Container container, AVSampleFormat source);
// The sample rate `container` takes sound of `source` Hz in: for MP4 and
// M4A the nearest AAC takes, else the source's.
int SoundRateFor(Container container, int source);

// FFV1's slices for ordinary pictures with `cores` cores: the smallest count
// version 3 takes, or enough for many cores.
int PreferredFfv1Slices(unsigned cores);
// The slice count FFV1 version 3 accepts for pictures of `width` x `height`
// in `format`, the nearest it allows to PreferredFfv1Slices(cores).
int Ffv1SlicesFor(int width, int height, AVPixelFormat format, unsigned cores);

// Whether `container` takes the sound of `source` (a source stream's
// parameters) as the source's own packets: AAC into M4A, MP3 into MP3.
bool CopiesSound(Container container, const AVCodecParameters* source);

// Throws MediaError, saying why and what to write instead, when `container`
// cannot hold the sound of `source`, from `file`, as it promises: MP3 takes
// only MP3, FLAC only integers of up to 24 bits on up to 8 channels.
void CheckSoundFits(Container container, const AVCodecParameters* source, const std::filesystem::path& file);

// The encoder a stream described by `raw` goes through in `container`; null
// when it is written as it comes: the AVI's raw streams, WAV's PCM other
// than 24-bit, and any stream already compressed (the source's own packets,
// copied).
const char* EncoderName(Container container, const AVCodecParameters* raw);

// One stream's encoder: raw packets in, compressed packets out, in the
// encoder's time base.
class StreamEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // The encoder for the raw stream `raw`, whose packet times count in
    // `timeBase`, in `container` (EncoderName must name one); `crf` is the
    // H.264 quality. `globalHeader` when the muxer keeps the codec's header
    // apart. `frameRate`, for pictures, is the source's nominal rate where
    // the packet times are not on a frame grid. Throws MediaError naming
    // `file`.
    StreamEncoder(Container container, const AVCodecParameters* raw, AVRational timeBase, int crf,
                  bool globalHeader, const std::filesystem::path& file, AVRational frameRate = {0, 1});
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    void DescribeOutput(AVCodecParameters* parameters) const;
    AVRational TimeBase() const;

    // Encodes one raw packet; every packet the encoder gives back goes to
    // `emit`.
    void Send(const AVPacket* raw, const Emit& emit);
    // Encodes what is left and drains the encoder.
    void Drain(const Emit& emit);

private:
    void SendFrame(const AVFrame* frame, const Emit& emit);
    void SendSound(bool last, const Emit& emit);

    av::CodecContextPtr codec_;
    std::filesystem::path file_;
    // Sound waits here for whole encoder frames.
    struct SoundFifo;
    std::unique_ptr<SoundFifo> fifo_;
};

} // namespace media
