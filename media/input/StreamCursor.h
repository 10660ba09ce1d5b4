#pragma once
// Finding the frames of one stream of an open file by time: the one place
// that decides where decoding starts, decodes and times frames, for the
// previews and the cuts alike, on the packets of a PacketReader. Internal
// to the media layer.

#include "KeyframeMap.h"
#include "MediaTypes.h"
#include "PacketReader.h"
#include "StreamClock.h"
#include "av_decoder.h"
#include "av_owners.h"

#include <functional>
#include <map>
#include <vector>

namespace media::av {

// Reading and decoding errors are thrown as MediaError naming the file,
// also when the interrupter of the input gives up.
class StreamCursor {
public:
    // What to do with a packet about to be decoded.
    enum class Use { Decode, ReferencesOnly };
    using PacketHook = std::function<Use(const AVPacket&)>;

    // `input` must outlive the cursor; the cursor reads only its stream
    // from now on. `atStart`: nothing has been read from `input` since it
    // was opened. Throws MediaError when the stream has no usable decoder.
    StreamCursor(AVFormatContext* input, int stream, const std::filesystem::path& file, bool atStart,
                 DecoderThreads threads = DecoderThreads::PerCore);

    const AVStream* Stream() const { return reader_.Stream(); }
    const StreamClock& Clock() const { return clock_; }
    const std::filesystem::path& File() const { return reader_.File(); }
    // The stream's key frames, as far as known, and those read since the
    // last seek.
    const KeyframeMap& Keyframes() const { return keyframes_; }
    // The stream's packets as they are, for a copy that decodes none.
    PacketReader& Reader() { return reader_; }

    // Leaves in `frame` the first intact frame decoded from a keyframe at
    // or before `target`, with its time. Demuxers that seek by estimate
    // (program and transport streams) and decoders that drop the leading
    // frames of an open GOP can land after `target`; then it starts further
    // back, twice as far each time, finally from the file's first byte. A
    // frame starting after `target` is accepted only when `target` precedes
    // the stream's first frame. False when the stream has no frame; throws
    // MediaError when reading cannot resume at or before `target`.
    bool Position(std::int64_t target, AVFrame* frame, std::int64_t& time, const PacketHook& hook = {});

    // The next decoded frame and its time; false at the end of the stream.
    bool Next(AVFrame* frame, std::int64_t& time, const PacketHook& hook = {});

    // Decoding from the next seek on uses `threads`; the decoder of the other
    // kind is kept for when it is asked for again.
    void UseThreads(DecoderThreads threads) { threads_ = threads; }

private:
    bool FromStart(std::int64_t target, AVFrame* frame, std::int64_t& time, const PacketHook& hook);
    bool ReadFromStart() const;
    bool Seek(std::int64_t at);
    bool SeekBefore(std::int64_t at);
    void Restart();
    bool Feed(const PacketHook& hook, std::int64_t giveUpAfter);
    void TakeFirstPalette();
    bool KeepPalette(std::int64_t at);
    void GivePalette(std::int64_t at);
    void Drain();
    bool Receive(AVFrame* frame, std::int64_t& time, const PacketHook& hook, std::int64_t target, bool intactOnly);
    std::int64_t Time(const AVFrame* frame);

    PacketReader reader_;
    KeyframeMap keyframes_;
    CodecContextPtr decoder_;
    CodecContextPtr otherDecoder_;  // of the other kind of threads, once used
    DecoderThreads threads_;        // asked for from the next seek on
    DecoderThreads decoding_;       // those of decoder_
    PacketPtr packet_;
    StreamClock clock_;
    std::int64_t start_ = 0;  // the stream's first time
    bool atStart_;
    bool ended_ = false;
    // Frames without a time follow the one before, and come after the
    // pictures left undecoded.
    std::int64_t guess_ = AV_NOPTS_VALUE;
    std::int64_t skippedUntil_ = AV_NOPTS_VALUE;
    // The palettes the stream's packets brought, by the time of the packet
    // that brought each: the demuxer hands one over only where it comes into
    // force, and a decoder that starts later (after a seek, or the other
    // kind of threads) shows black pictures without it. Whether the first
    // packet sent since the last restart has had one.
    std::map<std::int64_t, std::vector<std::uint8_t>> palettes_;
    bool paletteGiven_ = false;
};

} // namespace media::av
