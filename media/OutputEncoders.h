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
// (16-bit when it gives no more, 32-bit integer, float or double); float for
// MP4.
AVSampleFormat SoundFormatFor(Container container, AVSampleFormat source);
// The sample rate `container` takes sound of `source` Hz in: for MP4 the
// nearest AAC takes, else the source's.
int SoundRateFor(Container container, int source);

// FFV1's slices for ordinary pictures with `cores` cores: the smallest count
// version 3 takes, or enough for many cores.
int PreferredFfv1Slices(unsigned cores);
// The slice count FFV1 version 3 accepts for pictures of `width` x `height`
// in `format`, the nearest it allows to PreferredFfv1Slices(cores).
int Ffv1SlicesFor(int width, int height, AVPixelFormat format, unsigned cores);

// One stream's encoder: raw packets in, compressed packets out, in the
// encoder's time base.
class StreamEncoder {
public:
    using Emit = std::function<void(AVPacket* packet)>;

    // The encoder for the raw stream `raw`, whose packet times count in
    // `timeBase`, in `container` (which must not be the AVI); `crf` is the
    // H.264 quality. `globalHeader` when the muxer keeps the codec's header
    // apart. Throws MediaError naming `file`.
    StreamEncoder(Container container, const AVCodecParameters* raw, AVRational timeBase, int crf,
                  bool globalHeader, const std::filesystem::path& file);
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
