// FFV1's pictures encoded side by side, on threads of their own: the packets
// must come out in picture order, each decoding on its own to its picture,
// and a failure on a worker must reach the caller.

#include "FrameParallelEncoder.h"
#include "MediaTypes.h"
#include "OutputEncoders.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using media::av::CodecContextPtr;
using media::av::FramePtr;
using media::av::PacketPtr;

constexpr int kWidth = 320, kHeight = 240;
constexpr AVPixelFormat kFormat = AV_PIX_FMT_YUV420P;
const AVRational kFrameTime{1, 25};

// Picture `k`, packed: noise in every third one, which takes the encoder
// far longer than the flat others, so that contexts finish out of turn;
// the number itself in the first bytes, so that no two are alike.
std::vector<std::uint8_t> Picture(int k) {
    std::vector<std::uint8_t> bytes(std::size_t(av_image_get_buffer_size(kFormat, kWidth, kHeight, 1)),
                                    std::uint8_t(16 + k));
    std::uint32_t seed = std::uint32_t(k) * 2654435761u + 1;
    if (k % 3 == 0)
        for (std::uint8_t& byte : bytes) byte = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    bytes[0] = std::uint8_t(k);
    bytes[1] = std::uint8_t(k >> 8);
    return bytes;
}

PacketPtr RawPacket(int k) {
    const std::vector<std::uint8_t> picture = Picture(k);
    PacketPtr packet = media::av::MakePacket();
    EXPECT_EQ(av_new_packet(packet.get(), int(picture.size())), 0);
    std::copy(picture.begin(), picture.end(), packet->data);
    packet->pts = packet->dts = k;
    packet->duration = 1;
    return packet;
}

// Picture `k` as a frame of its own memory.
FramePtr Frame(int k) {
    FramePtr frame = media::av::MakeFrame();
    frame->format = kFormat;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->pts = k;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const std::vector<std::uint8_t> picture = Picture(k);
    const std::uint8_t* planes[4] = {};
    int linesizes[4] = {};
    av_image_fill_arrays(const_cast<std::uint8_t**>(planes), linesizes, picture.data(), kFormat, kWidth, kHeight, 1);
    av_image_copy(frame->data, frame->linesize, planes, linesizes, kFormat, kWidth, kHeight);
    return frame;
}

std::vector<std::uint8_t> Packed(const AVFrame* frame) {
    std::vector<std::uint8_t> bytes(std::size_t(av_image_get_buffer_size(kFormat, kWidth, kHeight, 1)));
    av_image_copy_to_buffer(bytes.data(), int(bytes.size()), frame->data, frame->linesize, kFormat, kWidth, kHeight, 1);
    return bytes;
}

CodecContextPtr OpenFfv1() {
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    CodecContextPtr codec(avcodec_alloc_context3(ffv1));
    codec->width = kWidth;
    codec->height = kHeight;
    codec->pix_fmt = kFormat;
    codec->time_base = kFrameTime;
    codec->gop_size = 1;
    codec->thread_count = 1;
    EXPECT_EQ(avcodec_open2(codec.get(), ffv1, nullptr), 0);
    return codec;
}

TEST(Ffv1Encoder, packetsComeInPictureOrder_eachAKeyFrameThatDecodesAlone) {
    AVCodecParameters* raw = avcodec_parameters_alloc();
    raw->codec_type = AVMEDIA_TYPE_VIDEO;
    raw->width = kWidth;
    raw->height = kHeight;
    raw->format = kFormat;
    media::StreamEncoder encoder(media::Container::Matroska, raw, kFrameTime, 0, true, "cut.mkv");
    avcodec_parameters_free(&raw);

    constexpr int kPictures = 30;
    std::vector<PacketPtr> packets;
    const auto keep = [&](AVPacket* packet) { packets.push_back(PacketPtr(av_packet_clone(packet))); };
    for (int k = 0; k < kPictures; ++k) encoder.Send(RawPacket(k).get(), keep);
    encoder.Drain(keep);
    ASSERT_EQ(packets.size(), std::size_t(kPictures));

    // Backwards through one decoder: a picture that leant on the one before
    // it would not come out as it went in.
    AVCodecParameters* described = avcodec_parameters_alloc();
    encoder.DescribeOutput(described);
    const AVCodec* ffv1 = avcodec_find_decoder(AV_CODEC_ID_FFV1);
    CodecContextPtr decoder(avcodec_alloc_context3(ffv1));
    ASSERT_EQ(avcodec_parameters_to_context(decoder.get(), described), 0);
    avcodec_parameters_free(&described);
    ASSERT_EQ(avcodec_open2(decoder.get(), ffv1, nullptr), 0);
    FramePtr decoded = media::av::MakeFrame();
    for (int k = kPictures; k-- > 0;) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const AVPacket* packet = packets[std::size_t(k)].get();
        EXPECT_EQ(packet->pts, k);
        EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
        ASSERT_EQ(avcodec_send_packet(decoder.get(), packet), 0);
        ASSERT_EQ(avcodec_receive_frame(decoder.get(), decoded.get()), 0);
        EXPECT_TRUE(Packed(decoded.get()) == Picture(k));
        av_frame_unref(decoded.get());
    }
}

// A picture the encoder refuses (of no format) fails on its worker; the
// caller hears of it as any encoder failure, by the next call at the
// latest, with the packets before it in order, and the threads stop.
TEST(FrameParallelEncoder, aWorkersFailureReachesTheCaller_andItsThreadsStop) {
    std::vector<CodecContextPtr> contexts;
    for (int i = 0; i < 3; ++i) contexts.push_back(OpenFfv1());
    auto encoder = std::make_unique<media::FrameParallelEncoder>(std::move(contexts), "test-ffv1", "cut.mkv");
    std::vector<std::int64_t> emitted;
    const auto keep = [&](AVPacket* packet) { emitted.push_back(packet->pts); };
    constexpr int kRefused = 7;
    for (int k = 0; k < kRefused; ++k) encoder->Send(Frame(k), keep);
    FramePtr refused = media::av::MakeFrame();
    refused->pts = kRefused;
    encoder->Send(std::move(refused), keep);
    std::string message;
    try {
        // Pictures after it are still taken until the failure shows.
        for (int k = kRefused + 1; k < kRefused + 40; ++k) encoder->Send(Frame(k), keep);
        encoder->Drain(keep);
    } catch (const media::MediaError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "Cannot encode cut.mkv: Invalid argument");
    for (std::size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i], std::int64_t(i));
    EXPECT_LT(emitted.size(), std::size_t(kRefused) + 1);
    encoder.reset();  // must not hang with pictures in flight
}

} // namespace
