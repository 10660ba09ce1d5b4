#pragma once
// What is known about a video stream's key frames: where they lie around a
// span, and whether decoding can start at each without any earlier picture.
// Internal to the media layer.

#include "av_owners.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace media::av {

// What a key frame offers a decoder that starts there.
enum class KeyKind {
    None,      // no picture a decoder can start with
    Idr,       // H.264 IDR, HEVC IDR_W_RADL or IDR_N_LP: needs nothing earlier
    Cra,       // HEVC clean random access: its leading (RASL) pictures need the group before
    Bla,       // HEVC broken link: as CRA, its leading pictures are dropped
    Recovery,  // an H.264 I-picture flagged key that is no IDR (open GOP): as CRA
    Flagged,   // another codec's packet flagged key by the container, taken at its word
    Unjudged,  // H.264 or HEVC listed in the container's index, its packet not read yet
};

// Whether decoding from a key frame of `kind` gives every picture from
// there on.
bool StartsClean(KeyKind kind);

// Judges packets of one stream. H.264 and HEVC by the type of their first
// picture's NAL unit: open-GOP files flag I-pictures key whose leading
// pictures need the group before, so the container's flag does not say.
// Packets are Annex B or, where the extradata is avcC or hvcC, prefixed by
// their lengths. Other codecs by the container's flag.
class KeyJudge {
public:
    explicit KeyJudge(const AVCodecParameters& codec);

    // Whether packets are judged by their NAL units rather than their flag.
    bool ReadsNalUnits() const { return codec_ != AV_CODEC_ID_NONE; }
    KeyKind Judge(const AVPacket& packet) const;
    // The nal_unit_type of an HEVC packet's first slice, which also tells
    // its leading pictures apart; none for other codecs, and for a packet
    // with no slice that can be read.
    std::optional<int> HevcPictureTypeOf(const AVPacket& packet) const;

private:

    AVCodecID codec_ = AV_CODEC_ID_NONE;  // H.264 or HEVC; none for the others
    static constexpr int kUnreadableRecord = -1;
    int lengthSize_ = 0;  // bytes of each NAL unit's length; 0 for Annex B; kUnreadableRecord
};

// A key frame by its decoding time (its presentation time where the stream
// has none), in the stream's ticks.
struct Keyframe {
    std::int64_t time = 0;
    KeyKind kind = KeyKind::None;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// The key frames the container's index lists, where it reads its index
// from the file (AVI, MP4 and MOV, Matroska, ASF, NUT); elsewhere (program
// and transport streams enter every place they probed as a keyframe) those
// read so far. The kinds are judged as packets are read.
class KeyframeMap {
public:
    // `input` and `stream` must outlive the map.
    KeyframeMap(const AVFormatContext* input, AVStream* stream);

    // Whether every key frame of the stream is listed.
    bool Complete() const { return indexed_; }

    // The last listed key frame at or before `time`.
    std::optional<Keyframe> AtOrBefore(std::int64_t time) const;
    // The listed key frames around the span from `from` to `to`: the last
    // at or before `from`, those after it up to `to`, the first after `to`.
    std::vector<Keyframe> Around(std::int64_t from, std::int64_t to) const;
    // The first key frame the stream's index holds, whoever built it.
    std::optional<std::int64_t> FirstIndexed() const;

    // Reading starts afresh where a seek left the input.
    void Seeked();
    // Takes note of a packet read; false when reading has passed `target`
    // since the last seek without a keyframe at or before it, in a stream
    // that flags its keyframes (nothing at or before `target` can be
    // decoded from there).
    bool Read(const AVPacket& packet, std::int64_t target);

    // Ticks between the last keyframe read since the last seek and the last
    // packet read; 0 when no keyframe has been read yet.
    std::int64_t Run() const;
    // Whether the first packet read since the last seek is a keyframe, and
    // its time; none when no timed packet has been read since.
    bool FirstReadIsKey() const { return firstReadKey_; }
    std::optional<std::int64_t> FirstRead() const;

private:
    KeyKind KindAt(std::int64_t time) const;
    std::vector<std::int64_t> Listed() const;

    AVStream* stream_;
    KeyJudge judge_;
    bool indexed_;
    // The key frames read, by time and by presentation time: indexes list
    // them by either (MP4 by decoding time, Matroska by presentation time).
    std::map<std::int64_t, KeyKind> judged_;
    std::map<std::int64_t, KeyKind> judgedByPts_;
    // Since the last seek: times of the first and last packets and of the
    // earliest and last keyframes read. Whether the stream marks keyframes at all.
    std::int64_t firstRead_ = AV_NOPTS_VALUE;
    bool firstReadKey_ = false;
    std::int64_t lastRead_ = AV_NOPTS_VALUE;
    std::int64_t earliestKeyframe_ = AV_NOPTS_VALUE;
    std::int64_t lastKeyframe_ = AV_NOPTS_VALUE;
    bool keyframesFlagged_ = false;
};

} // namespace media::av
