/*
 * Produces and checks the coded video for the bitstream tests. ReadTrack pulls every packet of a
 * file's best video stream, Encode feeds synthetic frames to a libavcodec encoder chosen by name,
 * and DecodedFrames turns a packet list back into one MD5 per output frame. ReadTrack and Encode
 * fill a Track the same way, appending one byte vector, key flag and pts per packet, so index i of
 * each vector describes the same packet. Encode and DecodedFrames set FFmpeg's process-wide log
 * level, and DecodedFrames installs its error-counting log callback only for its own run.
 */
#include "CodedTracks.h"

#include "av_owners.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace coded {

using namespace media::av;

Track ReadTrack(const std::filesystem::path& file) {
    AVFormatContext* opened = nullptr;
    // When avformat_open_input fails it leaves no context behind, so InputFormatPtr takes
    // ownership only after a successful open.
    if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open");
    const InputFormatPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("cannot probe");
    // av_find_best_stream returns a stream index, or a negative error code when the file has no
    // video stream.
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) throw std::runtime_error("no video");
    const AVCodecParameters* parameters = input->streams[video]->codecpar;
    Track track;
    // A stream without extradata has a size of 0, which leaves the vector empty.
    track.extradata.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    track.format = AVPixelFormat(parameters->format);
    const PacketPtr packet = MakePacket();
    // One packet is reused for every read and unreferenced after each one, including packets of
    // other streams; only video packets are copied, in the order the demuxer returns them.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            track.packets.emplace_back(packet->data, packet->data + packet->size);
            track.key.push_back(packet->flags & AV_PKT_FLAG_KEY);
            track.pts.push_back(packet->pts);
        }
        av_packet_unref(packet.get());
    }
    return track;
}

Track Encode(const char* encoder, AVPixelFormat format, int frames, bool globalHeader,
             const std::vector<std::pair<std::string, std::string>>& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) throw std::runtime_error(std::string("no ") + encoder);
    av_log_set_level(AV_LOG_ERROR);  // the encoders report their settings and statistics at every run
    const CodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = kWidth;
    context->height = kHeight;
    context->pix_fmt = format;
    // A 1/25 time base with pts equal to the frame index gives 25 frames a second; gop_size 3
    // requests a key frame at least every third frame.
    context->time_base = {1, 25};
    context->gop_size = 3;
    // With this flag the encoder writes its parameter sets into context->extradata during
    // avcodec_open2.
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    for (const auto& [key, value] : options) av_opt_set(context->priv_data, key.c_str(), value.c_str(), 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) throw std::runtime_error(std::string("cannot open ") + encoder);
    Track track;
    // The extradata is copied only after avcodec_open2, because that is where the encoder writes
    // it.
    track.extradata.assign(context->extradata, context->extradata + context->extradata_size);
    track.format = format;
    const FramePtr frame = MakeFrame();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no frame");
    const PacketPtr packet = MakePacket();
    // Drains every packet the encoder has ready, until it needs more input or has finished,
    // copying each one before the shared packet is unreferenced.
    const auto receive = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            track.packets.emplace_back(packet->data, packet->data + packet->size);
            track.key.push_back(packet->flags & AV_PKT_FLAG_KEY);
            track.pts.push_back(packet->pts);
            av_packet_unref(packet.get());
        }
    };
    // Formats deeper than 8 bits store each sample in 16 bits, so they get 16-bit fills with the
    // level moved two bits up.
    const bool wide = av_pix_fmt_desc_get(format)->comp[0].depth > 8;
    for (int n = 0; n < frames; ++n) {
        // The encoder may still reference the buffer from the previous frame, so it is made
        // writable before being overwritten.
        if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("no frame");
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < (plane ? kHeight / 2 : kHeight); ++y) {
                std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                const int width = plane ? kWidth / 2 : kWidth;
                // Each row is one flat level that rises by 1 per row, 40 per plane and 20 per
                // frame: frame 2, plane 1, row 3 gets 16 + 40 + 40 + 3 = 99. With six frames the
                // largest is frame 5, plane 2, row 23, at 219.
                const int value = 16 + 20 * n + 40 * plane + y;
                if (wide)
                    std::fill_n(reinterpret_cast<std::uint16_t*>(row), width, std::uint16_t(4 * value));
                else
                    std::fill_n(row, width, std::uint8_t(value));
            }
        frame->pts = n;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) throw std::runtime_error("cannot encode");
        receive();
    }
    // A null frame starts draining, and the last receive collects the packets the encoder still
    // held back.
    avcodec_send_frame(context.get(), nullptr);
    receive();
    return track;
}

namespace {

std::atomic<int> decoderErrors{0};

// Counts what the decoder reports as an error, and prints it as FFmpeg
// would.
void CountingLog(void* object, int level, const char* format, va_list arguments) {
    // Lower levels are more severe, so errors and anything worse are counted, and every message is
    // still passed on to the default callback.
    if (level <= AV_LOG_ERROR) ++decoderErrors;
    av_log_default_callback(object, level, format, arguments);
}

// Packs the planes into one buffer with alignment 1, so line padding never enters the digest, and
// writes the 16-byte digest as 32 lowercase hex digits.
std::string Md5(const AVFrame& frame) {
    const AVPixelFormat format = AVPixelFormat(frame.format);
    const int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
    Bytes pixels(std::size_t(std::max(size, 0)));
    av_image_copy_to_buffer(pixels.data(), size, frame.data, frame.linesize, format, frame.width, frame.height, 1);
    std::uint8_t digest[16];
    av_md5_sum(digest, pixels.data(), pixels.size());
    std::string hex;
    char digit[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(digit, sizeof digit, "%02x", byte);
        hex += digit;
    }
    return hex;
}

} // namespace

std::vector<std::string> DecodedFrames(AVCodecID codec, const Bytes& extradata, const std::vector<Bytes>& packets) {
    const CodecContextPtr decoder(avcodec_alloc_context3(avcodec_find_decoder(codec)));
    if (!extradata.empty()) {
        // The extradata is allocated with av_mallocz, as a codec context requires, with zeroed
        // padding beyond its size.
        decoder->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), decoder->extradata);
        decoder->extradata_size = int(extradata.size());
    }
    // AV_EF_EXPLODE makes the decoder fail on damaged data instead of concealing it, and the CRC
    // and bitstream checks widen what counts as damage.
    decoder->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    av_log_set_level(AV_LOG_ERROR);
    // The counter is reset and the callback installed before the decoder opens, so errors raised
    // while it parses the extradata are counted too.
    decoderErrors = 0;
    av_log_set_callback(CountingLog);
    std::vector<std::string> frames;
    // ADD_FAILURE does not stop the test, so the packets are still sent and the caller still gets
    // whatever frames come out.
    if (avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0) ADD_FAILURE() << "the decoder refuses the record";
    const PacketPtr packet = MakePacket();
    const FramePtr frame = MakeFrame();
    const auto send = [&](const AVPacket* sent, std::size_t index) {
        if (avcodec_send_packet(decoder.get(), sent) < 0) ADD_FAILURE() << "packet " << index << " is refused";
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->decode_error_flags, 0) << "after packet " << index;
            frames.push_back(Md5(*frame));
        }
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Each packet is copied with zeroed padding, which decoders may read past the end. The
        // size excludes the padding, and the packet borrows the copy's storage only until send
        // returns.
        Bytes bytes = packets[i];
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = bytes.data();
        packet->size = int(packets[i].size());
        send(packet.get(), i);
    }
    // A null packet flushes the frames held back for reordering; it is labelled with the index
    // after the last packet.
    send(nullptr, packets.size());
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(decoderErrors.load(), 0) << "the decoder reported errors";
    return frames;
}

} // namespace coded
