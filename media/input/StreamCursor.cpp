#include "StreamCursor.h"

#include "av_errors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace media::av {

namespace {

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

} // namespace

StreamCursor::StreamCursor(AVFormatContext* input, int stream, const std::filesystem::path& file, bool atStart,
                           DecoderThreads threads)
    : reader_(input, stream, file),
      keyframes_(input, reader_.Stream()),
      decoder_(OpenDecoder(reader_.Stream(), file, threads)),
      threads_(threads),
      decoding_(threads),
      packet_(MakePacket()),
      clock_(input, reader_.Stream()),
      atStart_(atStart) {
    const AVStream* own = reader_.Stream();
    start_ = own->start_time != AV_NOPTS_VALUE ? own->start_time : clock_.Origin();
}

bool StreamCursor::Position(std::int64_t target, AVFrame* frame, std::int64_t& time, const PacketHook& hook) {
    for (std::int64_t back = 0;; back = std::max(clock_.OneSecond(), 2 * back)) {
        if (target - back <= start_) return FromStart(target, frame, time, hook);
        if (!Seek(target - back)) continue;
        if (Receive(frame, time, hook, target, true) && time <= target) return true;
        av_frame_unref(frame);
    }
}

// Back to the stream's first frame. Seeking by time lands there in files
// with an index; it goes by decoding times, though, and where the first
// keyframe's lies after the stream's start (B-frames in MPEG-TS) it lands
// on the second keyframe. Reading is at the start when the first packet
// read is: the first frame can come later (Vorbis' first packet decodes to
// nothing; B-frames delay AVI's pictures, whose times are guessed from
// decoding order). Otherwise it reads from the file's first byte, which
// demuxers that keep state between their packets (ASF) cannot resume from.
// AVI counts its packets to time them and resets the count only in its own
// seek by time: after a seek by bytes its times go on from wherever reading
// stopped, so it must never need one. Matroska resumes at a later cluster:
// a cut would then hold the wrong pictures or silence, so reading that
// resumes past `target` fails.
bool StreamCursor::FromStart(std::int64_t target, AVFrame* frame, std::int64_t& time, const PacketHook& hook) {
    if (atStart_) {
        Restart();
        return Receive(frame, time, hook, kNoLimit, true);
    }
    const bool byTime = SeekBefore(start_);
    if (byTime) {
        Restart();
        if (Receive(frame, time, hook, kNoLimit, true) && (time <= start_ || ReadFromStart())) return true;
        av_frame_unref(frame);
    }
    reader_.SeekToFirstByte(start_);
    Restart();
    if (!Receive(frame, time, hook, kNoLimit, true)) return false;
    if (time <= target || ReadFromStart()) return true;
    av_frame_unref(frame);
    const std::optional<std::int64_t> firstRead = keyframes_.FirstRead();
    const std::int64_t resumed = firstRead ? std::min(*firstRead, time) : time;
    const auto seconds = [this](std::int64_t ticks) {
        return SecondsText(av_q2d(clock_.TimeBase()) * double(ticks - clock_.Origin()));
    };
    throw MediaError("Cannot read the " + std::string(av_get_media_type_string(Stream()->codecpar->codec_type)) +
                     " of " + File().string() + " from before " + seconds(target) + " s: reading resumes at " +
                     seconds(resumed) + " s");
}

// Whether reading since the last seek began at the stream's start: its
// first packet lies there. For pictures that packet must be a keyframe
// (demuxers that seek by searching timestamps land inside the first group
// of pictures, and decoding then begins at the second keyframe), and the
// first keyframe the stream's index knows will do: a stream copied from
// inside a group of pictures starts with pictures nothing can decode.
bool StreamCursor::ReadFromStart() const {
    const std::optional<std::int64_t> firstRead = keyframes_.FirstRead();
    if (!firstRead) return false;
    if (Stream()->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return *firstRead <= start_;
    if (!keyframes_.FirstReadIsKey()) return false;
    if (*firstRead <= start_) return true;
    const std::optional<std::int64_t> firstIndexed = keyframes_.FirstIndexed();
    return firstIndexed && *firstRead <= *firstIndexed;
}

bool StreamCursor::Next(AVFrame* frame, std::int64_t& time, const PacketHook& hook) {
    return Receive(frame, time, hook, kNoLimit, false);
}

// False when a seek inside the stream is not possible.
bool StreamCursor::Seek(std::int64_t at) {
    if (!SeekBefore(at)) return false;
    Restart();
    return true;
}

// To the last keyframe at or before `at`.
bool StreamCursor::SeekBefore(std::int64_t at) {
    if (atStart_) TakeFirstPalette();
    return reader_.SeekBefore(at);
}

// Decoding starts afresh where the input now stands.
void StreamCursor::Restart() {
    if (threads_ != decoding_) {
        if (!otherDecoder_) otherDecoder_ = OpenDecoder(reader_.Stream(), File(), threads_);
        std::swap(decoder_, otherDecoder_);
        decoding_ = threads_;
    }
    avcodec_flush_buffers(decoder_.get());
    atStart_ = false;
    paletteGiven_ = false;
    ended_ = false;
    guess_ = AV_NOPTS_VALUE;
    skippedUntil_ = AV_NOPTS_VALUE;
    keyframes_.Seeked();
}

// After a seek, the first intact frame; it gives up as soon as the packets
// pass `target` without a keyframe (KeyframeMap::Read): reading on to the
// next keyframe (a whole GOP, for demuxers that seek by time alone) would
// only be wasted. Damaged pictures are dropped and decoding goes on, as players do.
bool StreamCursor::Receive(AVFrame* frame, std::int64_t& time, const PacketHook& hook, std::int64_t target,
                           bool intactOnly) {
    for (;;) {
        const int received = avcodec_receive_frame(decoder_.get(), frame);
        if (received == 0) {
            time = Time(frame);
            if (!intactOnly || !(frame->flags & AV_FRAME_FLAG_CORRUPT)) return true;
            av_frame_unref(frame);
            continue;
        }
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) Check(received, "Cannot decode", File());
        if (received == AVERROR(EAGAIN) && !Feed(hook, target)) return false;
    }
}

// Sends the stream's next packet to the decoder, or the end of the stream.
// False when the packets pass `giveUpAfter` without a keyframe at or
// before it.
bool StreamCursor::Feed(const PacketHook& hook, std::int64_t giveUpAfter) {
    if (ended_) {
        Drain();
        return true;
    }
    if (!reader_.Read(packet_.get())) {
        ended_ = true;
        Drain();
        return true;
    }
    const AVPacket& packet = *packet_;
    const std::int64_t read = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (!KeepPalette(read) && !paletteGiven_) GivePalette(read);
    paletteGiven_ = true;
    if (!keyframes_.Read(packet, giveUpAfter)) return false;
    const bool referencesOnly = hook && hook(packet) == Use::ReferencesOnly;
    decoder_->skip_frame = referencesOnly ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (referencesOnly && packet.pts != AV_NOPTS_VALUE)
        skippedUntil_ = std::max(skippedUntil_, packet.pts + packet.duration);
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    if (sent != AVERROR_INVALIDDATA) Check(sent, "Cannot decode", File());
    return true;
}

// The palette of a paletted stream comes once, from the file's header, with
// the first packet read after opening it, which a seek would pass by.
void StreamCursor::TakeFirstPalette() {
    if (Stream()->codecpar->format != AV_PIX_FMT_PAL8 || !reader_.Read(packet_.get())) return;
    atStart_ = false;
    KeepPalette(packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts);
    av_packet_unref(packet_.get());
}

// Whether the packet just read brings a palette of its own, kept as the one
// in force from its time `at` on.
bool StreamCursor::KeepPalette(std::int64_t at) {
    std::size_t size = 0;
    const std::uint8_t* palette = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_PALETTE, &size);
    if (!palette || size != AVPALETTE_SIZE) return false;
    palettes_[at != AV_NOPTS_VALUE ? at : start_].assign(palette, palette + size);
    return true;
}

// Gives the packet just read the palette in force at its time `at` (the
// earliest known when it comes before them all, the latest when it has no
// time), for a decoder that starts after the packet that brought it.
void StreamCursor::GivePalette(std::int64_t at) {
    if (palettes_.empty()) return;
    auto inForce = at != AV_NOPTS_VALUE ? palettes_.upper_bound(at) : palettes_.end();
    if (inForce != palettes_.begin()) --inForce;
    std::uint8_t* palette = av_packet_new_side_data(packet_.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!palette) throw MediaError("Out of memory");
    std::memcpy(palette, inForce->second.data(), AVPALETTE_SIZE);
}

// Sends the end of the stream. A damaged last packet (the end of a file cut
// off short) is reported only now by decoders that work on threads of their
// own; what was decoded before it stands.
void StreamCursor::Drain() {
    const int sent = avcodec_send_packet(decoder_.get(), nullptr);
    if (sent != AVERROR_INVALIDDATA) Check(sent, "Cannot decode", File());
}

// The decoder's best guess (AVI carries no presentation times: they are
// guessed from decoding times), else the end of the frame before, else the
// stream's start.
std::int64_t StreamCursor::Time(const AVFrame* frame) {
    std::int64_t time = frame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) {
        time = guess_ != AV_NOPTS_VALUE ? guess_ : start_;
        if (skippedUntil_ != AV_NOPTS_VALUE) time = std::max(time, skippedUntil_);
    }
    std::int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : clock_.OneFrame();
    if (frame->nb_samples > 0 && frame->sample_rate > 0)
        duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, Stream()->time_base);
    guess_ = time + std::max<std::int64_t>(duration, 1);
    return time;
}

} // namespace media::av
