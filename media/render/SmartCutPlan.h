#pragma once
// Which of a source's H.264 or HEVC pictures a smart cut passes through as
// they are and which it decodes and encodes again at the edges, and the decoding
// times of the track the two make together. Plain numbers, so that both
// rules are checked on made-up orders. Internal to the render engine.

#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace media {

// Why no group passes where the output's frames do not match the source's
// one for one.
inline constexpr const char* kUnevenRate = "the video's frame rate varies";
// Why no group passes where none lies whole in the span.
inline constexpr const char* kNoWholeGroup = "no IDR picture inside the span";

// What a source picture is to where a passed part may start, by the type
// of its NAL units.
enum class PictureKind {
    Other,  // a trailing picture; any H.264 picture but an IDR
    Idr,    // a group may start here that needs nothing before it
    Cra,    // a group may start here once its RASL pictures are left out
    Radl,   // leads its random-access picture on display, needing nothing before it
    Rasl,   // leads its CRA on display, referring to the group before
};

// A source packet, in decoding order, in the stream's ticks.
struct PlannedPacket {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    PictureKind kind = PictureKind::Other;
};

// The output's frames k = 0 .. count-1 are the source's frames on display
// at targets[k]. Frames [0, headFrames) are encoded again from a decode,
// the packets [firstPassed, endPassed) pass as they are, as the frames
// [headFrames, tailFrom), and the frames [tailFrom, count) are encoded
// again from a decode: those the passed groups do not show, the leading
// pictures of the random-access picture after them among them.
struct SmartCutPlan {
    std::int64_t headFrames = 0;
    std::size_t firstPassed = 0;
    std::size_t endPassed = 0;
    std::int64_t tailFrom = 0;
    // The output frame of each packet of [firstPassed, endPassed), in
    // decoding order; none for one left out: the RASL pictures of a CRA
    // that opens the passed part refer to a group that does not pass, and
    // the head shows what they showed.
    std::vector<std::optional<std::int64_t>> passedFrames;
    // How many places a passed packet comes before its frame's place on
    // display, at most, in the output's order: the head's packets first.
    std::int64_t passedReorderDelay = 0;
    // Why no picture can pass; empty when some do.
    std::string fallbackReason;
    // Whether a group inside the cut was kept from passing by frames on
    // display for more or fewer than one target each (a varying rate).
    bool uneven = false;

    bool PassesAny() const { return endPassed > firstPassed; }
};

// `packets` run from a keyframe at or before targets[0] to at least the
// end of the group that holds the frame on display at the last target,
// and the leading pictures of the random-access picture after it;
// `throughEnd` when they run to the stream's end. A group runs from an IDR
// or a CRA to the next, in decoding order. It passes when every frame of
// it is on display in the cut for exactly one target, right after those
// of the group before, and the pictures it shows before its first one are
// its leading pictures: RADL, and for a CRA also RASL. Where the group
// before does not pass, a CRA's RASL pictures are left out (they cannot be
// decoded without it), as long as they show before all that it keeps. The
// groups that pass are the longest such run from the first one.
SmartCutPlan PlanSmartCut(const std::vector<PlannedPacket>& packets, const std::vector<std::int64_t>& targets,
                          bool throughEnd);

// Decoding times for a track whose packets come in decoding order with
// presentation times that lie at most `delay` places ahead of their rank:
// the sorted presentation times, `delay` places later. The first `delay`
// take the places before the first presentation time, `frameTicks` apart.
// One rule across the joins of passed and encoded parts, so that the
// times rise everywhere and never pass a packet's presentation time.
class DecodeTimes {
public:
    DecodeTimes(std::int64_t delay, std::int64_t firstPts, std::int64_t frameTicks)
        : delay_(delay), firstPts_(firstPts), frameTicks_(frameTicks) {}

    // The decoding time of the next packet, whose presentation time is
    // `pts`. Throws MediaError when the order is deeper than the delay.
    std::int64_t Next(std::int64_t pts);

private:
    std::int64_t delay_;
    std::int64_t firstPts_;
    std::int64_t frameTicks_;
    std::int64_t count_ = 0;
    std::optional<std::int64_t> last_;
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> waiting_;
};

} // namespace media
