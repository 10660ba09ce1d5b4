#include "SmartCutPlan.h"

#include "MediaTypes.h"

#include <algorithm>

namespace media {

namespace {

constexpr const char* kNoIdr = "no IDR picture inside the span";

} // namespace

SmartCutPlan PlanSmartCut(const std::vector<PlannedPacket>& packets, const std::vector<std::int64_t>& targets,
                          bool throughEnd) {
    SmartCutPlan plan;
    const auto count = static_cast<std::int64_t>(targets.size());
    plan.headFrames = plan.tailFrom = count;
    plan.fallbackReason = kNoIdr;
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
        const std::size_t rank = after == sorted.begin() ? 0 : std::size_t(after - sorted.begin()) - 1;
        shown.push_back(sorted[rank]);
        ++times[rank];
    }
    std::vector<std::size_t> idrs;
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (packets[i].idr) idrs.push_back(i);
    std::size_t first = 0, end = 0;
    std::int64_t lastPassed = 0;  // the latest frame passed
    for (std::size_t j = 0; j < idrs.size(); ++j) {
        const std::size_t from = idrs[j];
        const std::size_t to = j + 1 < idrs.size() ? idrs[j + 1] : packets.size();
        if (j + 1 == idrs.size() && !throughEnd) break;  // where the group ends is not known
        const std::int64_t idrPts = packets[from].pts;
        std::int64_t minPts = idrPts, maxPts = idrPts;
        for (std::size_t i = from; i < to; ++i) {
            minPts = std::min(minPts, packets[i].pts);
            maxPts = std::max(maxPts, packets[i].pts);
        }
        if (idrPts < shown.front()) continue;  // before the cut
        if (maxPts > shown.back()) break;      // holds the end: the tail's
        const std::size_t low = rankOf(minPts), high = rankOf(maxPts);
        bool whole = minPts == idrPts && high - low + 1 == to - from;
        for (std::size_t rank = low; whole && rank <= high; ++rank) whole = times[rank] == 1;
        if (!whole) {
            plan.uneven = true;
            if (end > first) break;
            plan.fallbackReason = kUnevenRate;
            continue;
        }
        if (end == first) first = from;
        end = to;
        lastPassed = maxPts;
    }
    if (end == first) return plan;
    plan.fallbackReason.clear();
    plan.firstPassed = first;
    plan.endPassed = end;
    const std::int64_t firstPassed = packets[first].pts;
    plan.headFrames = std::lower_bound(shown.begin(), shown.end(), firstPassed) - shown.begin();
    plan.tailFrom = std::upper_bound(shown.begin(), shown.end(), lastPassed) - shown.begin();
    const std::size_t firstRank = rankOf(firstPassed);
    for (std::size_t i = first; i < end; ++i) {
        const std::int64_t frame = plan.headFrames + std::int64_t(rankOf(packets[i].pts) - firstRank);
        plan.passedFrames.push_back(frame);
        const std::int64_t place = plan.headFrames + std::int64_t(i - first);
        plan.passedReorderDelay = std::max(plan.passedReorderDelay, place - frame);
    }
    return plan;
}

std::int64_t DecodeTimes::Next(std::int64_t pts) {
    waiting_.push(pts);
    std::int64_t dts = 0;
    if (count_ < delay_) {
        dts = firstPts_ - (delay_ - count_) * frameTicks_;
    } else {
        dts = waiting_.top();
        waiting_.pop();
    }
    ++count_;
    if ((last_ && dts <= *last_) || dts > pts)
        throw MediaError("The pictures come in an order deeper than " + std::to_string(delay_) +
                         " places: their decoding times cannot rise");
    last_ = dts;
    return dts;
}

} // namespace media
