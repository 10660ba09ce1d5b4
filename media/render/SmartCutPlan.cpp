/*
 * Plans which source pictures a smart cut passes unchanged, and hands out decoding times for the
 * joined track. PlanSmartCut ranks the distinct presentation times and finds the frame on display
 * at each target. It then walks the groups opened by IDR or CRA pictures, keeps the first unbroken
 * run whose frames each show for exactly one target, and maps each kept packet to its output
 * frame. DecodeTimes turns presentation times, fed in decoding order, into rising decoding times
 * through a min-heap held back by its delay.
 */
#include "SmartCutPlan.h"

#include "MediaTypes.h"

#include <algorithm>

namespace media {

SmartCutPlan PlanSmartCut(const std::vector<PlannedPacket>& packets, const std::vector<std::int64_t>& targets,
                          bool throughEnd) {
    SmartCutPlan plan;
    const auto count = static_cast<std::int64_t>(targets.size());
    // With no run found, headFrames == tailFrom == count sends every frame to the head.
    plan.headFrames = plan.tailFrom = count;
    plan.fallbackReason = kNoWholeGroup;
    if (count == 0 || packets.empty()) return plan;
    std::vector<std::int64_t> sorted;
    for (const PlannedPacket& packet : packets) sorted.push_back(packet.pts);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        plan.fallbackReason = "two of the source's pictures share one time";
        return plan;
    }
    const auto rankOf = [&](std::int64_t pts) {
        return std::size_t(std::lower_bound(sorted.begin(), sorted.end(), pts) - sorted.begin());
    };
    // The frame on display at each target (the last that has started by
    // then), and how many targets each frame is on display for.
    std::vector<std::int64_t> shown;
    std::vector<int> times(sorted.size(), 0);
    for (const std::int64_t target : targets) {
        const auto after = std::upper_bound(sorted.begin(), sorted.end(), target);
        // A target before the first picture takes the first picture. For example, with times
        // {0,10,20} and target 15, upper_bound finds 20, giving rank 1 and frame 10.
        const std::size_t rank = after == sorted.begin() ? 0 : std::size_t(after - sorted.begin()) - 1;
        shown.push_back(sorted[rank]);
        ++times[rank];
    }
    const auto opensGroup = [](PictureKind kind) { return kind == PictureKind::Idr || kind == PictureKind::Cra; };
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (opensGroup(packets[i].kind)) starts.push_back(i);
    std::size_t first = 0, end = 0;
    std::size_t firstGroupEnd = 0;  // where the run's first group ends, its RASL pictures left out
    std::int64_t firstShown = 0;    // the earliest frame passed
    std::int64_t lastPassed = 0;    // the latest frame passed
    std::size_t lastRank = 0;       // and its rank
    for (std::size_t j = 0; j < starts.size(); ++j) {
        const std::size_t from = starts[j];
        const std::size_t to = j + 1 < starts.size() ? starts[j + 1] : packets.size();
        // The last group is measured only when the packets run to the stream's end.
        if (j + 1 == starts.size() && !throughEnd) break;  // where the group ends is not known
        const bool opensRun = end == first;
        const bool cra = packets[from].kind == PictureKind::Cra;
        const std::int64_t startPts = packets[from].pts;
        std::int64_t minPts = startPts, maxPts = startPts;
        std::size_t kept = 0;
        bool leadingOnly = true;  // what shows before the start are its leading pictures
        for (std::size_t i = from; i < to; ++i) {
            const PictureKind kind = packets[i].kind;
            const bool rasl = kind == PictureKind::Rasl;
            if (packets[i].pts < startPts && kind != PictureKind::Radl && !(cra && rasl)) leadingOnly = false;
            // The first group of a run leaves its CRA's RASL pictures out of the count and the
            // span.
            if (opensRun && cra && rasl) continue;
            ++kept;
            minPts = std::min(minPts, packets[i].pts);
            maxPts = std::max(maxPts, packets[i].pts);
        }
        if (minPts < shown.front()) continue;  // before the cut
        if (maxPts > shown.back()) break;      // holds the end: the tail's
        const std::size_t low = rankOf(minPts), high = rankOf(maxPts);
        // The kept pictures must fill the ranks low..high with no gap, and a continuing group must
        // start right after the last passed rank. For example, 4 kept pictures with ranks 7..10
        // fit, but ranks 7..11 do not.
        const bool fits = leadingOnly && high - low + 1 == kept && (opensRun || low == lastRank + 1);
        bool once = true;
        for (std::size_t rank = low; once && rank <= high; ++rank) once = times[rank] == 1;
        if (!once) plan.uneven = true;
        if (!fits || !once) {
            // An unfit group ends a run that has begun; before any run begins, it is skipped.
            if (end > first) break;
            if (!once) plan.fallbackReason = kUnevenRate;
            continue;
        }
        if (opensRun) {
            first = from;
            firstGroupEnd = to;
            firstShown = minPts;
        }
        end = to;
        lastPassed = maxPts;
        lastRank = high;
    }
    if (end == first) return plan;
    plan.fallbackReason.clear();
    plan.firstPassed = first;
    plan.endPassed = end;
    // Output frames showing something earlier than the run's first frame form the head; the tail
    // starts at the first output frame showing something later than the run's last.
    plan.headFrames = std::lower_bound(shown.begin(), shown.end(), firstShown) - shown.begin();
    plan.tailFrom = std::upper_bound(shown.begin(), shown.end(), lastPassed) - shown.begin();
    const std::size_t firstRank = rankOf(firstShown);
    // No later group refers to the RASL pictures left out: a trailing
    // picture's reference set holds nothing shown before its CRA.
    const bool leavesRaslOut = packets[first].kind == PictureKind::Cra;
    std::int64_t place = plan.headFrames;
    for (std::size_t i = first; i < end; ++i) {
        if (leavesRaslOut && i < firstGroupEnd && packets[i].kind == PictureKind::Rasl) {
            plan.passedFrames.push_back(std::nullopt);
            continue;
        }
        // The output frame is the head's length plus the rank offset: headFrames 3, firstRank 10
        // and rank 12 give frame 5. Place counts the output's decoding order, so place minus frame
        // is how far a packet leads its frame.
        const std::int64_t frame = plan.headFrames + std::int64_t(rankOf(packets[i].pts) - firstRank);
        plan.passedFrames.push_back(frame);
        plan.passedReorderDelay = std::max(plan.passedReorderDelay, place++ - frame);
    }
    return plan;
}

std::int64_t DecodeTimes::Next(std::int64_t pts) {
    waiting_.push(pts);
    std::int64_t dts = 0;
    // With delay 2, firstPts 100 and frameTicks 10, the first two packets get 80 and 90.
    if (count_ < delay_) {
        dts = firstPts_ - (delay_ - count_) * frameTicks_;
    } else {
        // After that comes the smallest waiting presentation time, which gives the sorted times
        // shifted by delay places.
        dts = waiting_.top();
        waiting_.pop();
    }
    ++count_;
    // Times must rise strictly and stay at or below pts; a reordering deeper than the delay breaks
    // one of these rules.
    if ((last_ && dts <= *last_) || dts > pts)
        throw MediaError("The pictures come in an order deeper than " + std::to_string(delay_) +
                         " places: their decoding times cannot rise");
    last_ = dts;
    return dts;
}

} // namespace media
