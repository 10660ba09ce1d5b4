/*
 * KeyJudge learns from the extradata how NAL units are framed and judges each key packet by its
 * first slice. KeyframeMap lists key frames from the demuxer's index where the container reads one
 * from the file, else those Read has seen, and looks up each one's kind in the maps Read fills.
 * Read also keeps per-seek state, cleared by Seeked, from which it tells the caller when a seek
 * landed too late.
 */
#include "KeyframeMap.h"

#include "AvcParameterSets.h"
#include "HevcParameterSets.h"
#include "MediaTypes.h"

#include <algorithm>
#include <string_view>

namespace media::av {

namespace {

// Containers whose index lists their keyframes, read from the file itself.
bool HasKeyframeIndex(const AVInputFormat* format) {
    // A demuxer's name may list several, as "mov,mp4,m4a,3gp,3g2,mj2"; only the part before the
    // first comma is compared.
    const std::string_view names = format->name;
    for (std::string_view indexed : {"avi", "mov", "matroska", "asf", "nut"})
        if (names.substr(0, names.find(',')) == indexed) return true;
    return false;
}

} // namespace

bool StartsClean(KeyKind kind) { return kind == KeyKind::Idr || kind == KeyKind::Flagged; }

// Extradata that is no record (it begins with a start code, or is absent)
// is Annex B, as the packets then are. A record that cannot be read leaves
// no packet judged a start: decoders cannot read it either.
KeyJudge::KeyJudge(const AVCodecParameters& codec) {
    // Other codecs keep codec_ at none, so they are judged by the container's flag alone.
    if (codec.codec_id != AV_CODEC_ID_H264 && codec.codec_id != AV_CODEC_ID_HEVC) return;
    codec_ = codec.codec_id;
    // A first byte of 1 is an avcC or hvcC record's version; otherwise lengthSize_ stays 0 and
    // packets are split at start codes.
    if (!codec.extradata || codec.extradata_size <= 0 || codec.extradata[0] != 1) return;
    const NalSpan record(codec.extradata, std::size_t(codec.extradata_size));
    try {
        lengthSize_ = codec_ == AV_CODEC_ID_H264 ? ReadAvcConfig(record).lengthSize : ReadHevcConfig(record).lengthSize;
    } catch (const MediaError&) {
        lengthSize_ = kUnreadableRecord;
    }
}

// The kind the picture's first slice says; the units before it (parameter
// sets, SEI, delimiters) say nothing. A damaged packet is no place to start.
KeyKind KeyJudge::Judge(const AVPacket& packet) const {
    const bool flagged = packet.flags & AV_PKT_FLAG_KEY;
    if (!ReadsNalUnits()) return flagged ? KeyKind::Flagged : KeyKind::None;
    // HEVC goes by its first slice's type alone, flagged or not; any type but IDR, CRA or BLA
    // gives None.
    if (codec_ == AV_CODEC_ID_HEVC) {
        const std::optional<int> type = HevcPictureTypeOf(packet);
        if (!type) return KeyKind::None;
        if (IsHevcIdr(*type)) return KeyKind::Idr;
        if (*type == kHevcCra) return KeyKind::Cra;
        if (IsHevcBla(*type)) return KeyKind::Bla;
        return KeyKind::None;
    }
    if (lengthSize_ == kUnreadableRecord) return KeyKind::None;
    // A packet without data is read as empty rather than as size bytes from null.
    const NalSpan bytes(packet.data, packet.data ? std::size_t(packet.size) : 0);
    try {
        // Stops at the first slice: an IDR slice gives Idr, another slice Recovery only where the
        // container flagged it; a split that throws gives None.
        for (const NalUnit& unit : lengthSize_ ? SplitLengthPrefixed(bytes, lengthSize_) : SplitAnnexB(bytes)) {
            if (unit.type == kNalIdrSlice) return KeyKind::Idr;
            if (unit.type >= kNalSlice && unit.type < kNalIdrSlice) return flagged ? KeyKind::Recovery : KeyKind::None;
        }
    } catch (const MediaError&) {
    }
    return KeyKind::None;
}

std::optional<int> KeyJudge::HevcPictureTypeOf(const AVPacket& packet) const {
    if (codec_ != AV_CODEC_ID_HEVC || lengthSize_ == kUnreadableRecord) return std::nullopt;
    const NalSpan bytes(packet.data, packet.data ? std::size_t(packet.size) : 0);
    try {
        return HevcPictureType(lengthSize_ ? SplitHevcLengthPrefixed(bytes, lengthSize_) : SplitHevcAnnexB(bytes));
    } catch (const MediaError&) {
        return std::nullopt;
    }
}

KeyframeMap::KeyframeMap(const AVFormatContext* input, AVStream* stream)
    : stream_(stream), judge_(*stream->codecpar), indexed_(HasKeyframeIndex(input->iformat)) {}

// The index grows while the demuxer reads, so it is asked each time.
std::vector<std::int64_t> KeyframeMap::Listed() const {
    std::vector<std::int64_t> times;
    // Without a file index, the times read so far, already in order as the map's keys.
    if (!indexed_) {
        for (const auto& [time, kind] : judged_) times.push_back(time);
        return times;
    }
    const int entries = avformat_index_get_entries_count(stream_);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream_, i);
        if (entry->flags & AVINDEX_KEYFRAME) times.push_back(entry->timestamp);
    }
    return times;
}

KeyKind KeyframeMap::KindAt(std::int64_t time) const {
    // Decoding time first, then presentation time, as the index may list either.
    for (const auto* judged : {&judged_, &judgedByPts_}) {
        const auto found = judged->find(time);
        if (found != judged->end()) return found->second;
    }
    // Not read yet: H.264 and HEVC await their judgement, other codecs are taken as key on the
    // index's word.
    return judge_.ReadsNalUnits() ? KeyKind::Unjudged : KeyKind::Flagged;
}

std::optional<Keyframe> KeyframeMap::AtOrBefore(std::int64_t time) const {
    if (indexed_) {
        // Without AVSEEK_FLAG_ANY only key frame entries are searched.
        const int before = av_index_search_timestamp(stream_, time, AVSEEK_FLAG_BACKWARD);
        if (before < 0) return std::nullopt;
        const std::int64_t at = avformat_index_get_entry(stream_, before)->timestamp;
        return Keyframe{at, KindAt(at)};
    }
    auto after = judged_.upper_bound(time);
    if (after == judged_.begin()) return std::nullopt;
    --after;
    return Keyframe{after->first, after->second};
}

std::vector<Keyframe> KeyframeMap::Around(std::int64_t from, std::int64_t to) const {
    // E.g. key frames 0, 100, 200, 300, from 150, to 250: first steps back from 200 to 100, last
    // passes 300, giving 100, 200, 300.
    std::vector<std::int64_t> times = Listed();
    std::sort(times.begin(), times.end());
    auto first = std::upper_bound(times.begin(), times.end(), from);
    if (first != times.begin()) --first;
    auto last = std::upper_bound(first, times.end(), to);
    if (last != times.end()) ++last;
    std::vector<Keyframe> around;
    for (auto time = first; time != last; ++time) around.push_back({*time, KindAt(*time)});
    return around;
}

std::optional<std::int64_t> KeyframeMap::FirstIndexed() const {
    const int entries = avformat_index_get_entries_count(stream_);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream_, i);
        if (entry->flags & AVINDEX_KEYFRAME) return entry->timestamp;
    }
    return std::nullopt;
}

void KeyframeMap::Seeked() {
    // The judged maps and keyframesFlagged_ are kept across seeks.
    firstRead_ = AV_NOPTS_VALUE;
    firstReadKey_ = false;
    lastRead_ = AV_NOPTS_VALUE;
    earliestKeyframe_ = AV_NOPTS_VALUE;
    lastKeyframe_ = AV_NOPTS_VALUE;
}

// Streams that have not shown a keyframe flag yet may not set them at all,
// and are never given up on.
bool KeyframeMap::Read(const AVPacket& packet, std::int64_t target) {
    const std::int64_t read = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    // A packet with no time changes nothing and never stops reading.
    if (read == AV_NOPTS_VALUE) return true;
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    if (lastRead_ == AV_NOPTS_VALUE) {
        firstRead_ = read;
        firstReadKey_ = key;
    }
    lastRead_ = read;
    if (key) {
        lastKeyframe_ = read;
        earliestKeyframe_ = earliestKeyframe_ == AV_NOPTS_VALUE ? read : std::min(earliestKeyframe_, read);
        const KeyKind kind = judge_.Judge(packet);
        judged_[read] = kind;
        if (packet.pts != AV_NOPTS_VALUE) judgedByPts_[packet.pts] = kind;
    }
    const bool keyframeBefore = earliestKeyframe_ != AV_NOPTS_VALUE && earliestKeyframe_ <= target;
    // keyframesFlagged_ is read before this packet counts, so the first keyed packet ever seen
    // cannot give up. E.g. target 1000: a seek landing on a key at 1200 gives false; one landing
    // on 900, then reading 1100, goes on.
    const bool givenUp = keyframesFlagged_ && read > target && !keyframeBefore;
    keyframesFlagged_ = keyframesFlagged_ || key;
    return !givenUp;
}

std::int64_t KeyframeMap::Run() const {
    // E.g. last key frame at 900, last packet at 1100: 200.
    return lastKeyframe_ != AV_NOPTS_VALUE ? lastRead_ - lastKeyframe_ : 0;
}

std::optional<std::int64_t> KeyframeMap::FirstRead() const {
    if (firstRead_ == AV_NOPTS_VALUE) return std::nullopt;
    return firstRead_;
}

} // namespace media::av
