/*
 * Allocates a frame, packet or codec parameters owned by its FFmpeg deleter, and throws MediaError
 * "Out of memory" instead of returning null when allocation fails.
 */
#include "av_owners.h"

#include "MediaTypes.h"

namespace media::av {

FramePtr MakeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError("Out of memory");
    return frame;
}

PacketPtr MakePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw MediaError("Out of memory");
    return packet;
}

CodecParametersPtr MakeCodecParameters() {
    CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters) throw MediaError("Out of memory");
    return parameters;
}

} // namespace media::av
