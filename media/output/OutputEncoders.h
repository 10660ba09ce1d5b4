#pragma once
// The encoders of the compressed output kinds, and the raw form each one
// takes its pictures and sound in: FFV1 and FLAC or PCM for Matroska
// (lossless, in the source's own formats), H.264 and AAC for MP4. The chains deliver raw
// packets in that form; the output file encodes them on its writer's
// thread, each as its stream's description says. Internal to the media
// layer.

#include "OutputKinds.h"
#include "StreamDescription.h"
#include "av_owners.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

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

// The slice count FFV1 version 3 accepts for pictures of `width` x `height`
// in `format`, the nearest it allows to PreferredFfv1Slices(cores).
int Ffv1SlicesFor(int width, int height, AVPixelFormat format, unsigned cores);

// Whether `container` takes the sound of `source` (a source stream's
// parameters) as the source's own packets: AAC into M4A, MP3 into MP3, and
// AAC into an MP4 that `passesPictures` of the source as they are.
bool CopiesSound(Container container, const AVCodecParameters* source, bool passesPictures);

// Throws MediaError, saying why and what to write instead, when `container`
// cannot hold the sound of `source`, from `file`, as it promises: MP3 takes
// only MP3, FLAC only integers of up to 24 bits on up to 8 channels.
void CheckSoundFits(Container container, const AVCodecParameters* source, const std::filesystem::path& file);

// How a stream described by `raw` is encoded in `container`, `crf` being
// the H.264 quality; empty when it is written as it comes: the AVI's raw
// streams, WAV's PCM other than 24-bit, and any stream already compressed
// (the source's own packets, copied).
std::optional<EncoderSettings> EncoderFor(Container container, const AVCodecParameters* raw, int crf);

// Sends `frame` to `encoder` (none: the end, to drain it) and hands every
// packet it gives back to `emit`. Throws MediaError naming `file`.
void SendToEncoder(AVCodecContext* encoder, const AVFrame* frame, const std::filesystem::path& file,
                   const std::function<void(AVPacket* packet)>& emit);

// One stream's encoder: raw packets in, compressed packets out, in the
// encoder's time base.
class StreamEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // The encoder `stream` describes (it must have one). `globalHeader` when
    // the muxer keeps the codec's header apart. Pictures whose times are not
    // on a frame grid are said to come at the stream's frame rate. Throws
    // MediaError naming `file`.
    StreamEncoder(const StreamDescription& stream, bool globalHeader, const std::filesystem::path& file);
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
