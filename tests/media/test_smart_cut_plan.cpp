#include "MediaTypes.h"
#include "SmartCutPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace media;

// A stream of `frames` frames one tick apart in groups of `group`, each
// coded as H.264 encoders do with `bFrames` B-frames between references:
// the reference first, then the B-frames it closes. Groups starting at a
// frame in `notIdr` open with an I-picture that is no IDR (an open group).
std::vector<PlannedPacket> Coded(int frames, int group, int bFrames, const std::set<int>& notIdr = {}) {
    std::vector<PlannedPacket> packets;
    for (int start = 0; start < frames; start += group) {
        const int end = std::min(frames, start + group);
        packets.push_back({start, 0, notIdr.contains(start) ? PictureKind::Other : PictureKind::Idr});
        for (int from = start + 1; from < end; from += bFrames + 1) {
            const int reference = std::min(end - 1, from + bFrames);
            packets.push_back({reference, 0});
            for (int b = from; b < reference; ++b) packets.push_back({b, 0});
        }
    }
    for (std::size_t i = 0; i < packets.size(); ++i) packets[i].dts = std::int64_t(i) - bFrames;
    return packets;
}

std::vector<std::int64_t> Targets(std::int64_t start, std::int64_t count, std::int64_t step = 1) {
    std::vector<std::int64_t> targets;
    for (std::int64_t k = 0; k < count; ++k) targets.push_back(start + k * step);
    return targets;
}

// Five groups of ten frames: an IDR at 0, then a CRA at 10, 20, 30 and
// 40, each led on display by the two frames before it, which are coded
// after it; `leading` gives their kinds, the earlier one's first ('S':
// RASL, 'D': RADL). No B-frames besides: group 0 shows 0-7, group 1 8-17,
// ..., group 4 38-49.
std::vector<PlannedPacket> OpenCoded(const char* leading) {
    constexpr int kFrames = 50, kGroup = 10;
    std::vector<PlannedPacket> packets;
    for (int start = 0; start < kFrames; start += kGroup) {
        packets.push_back({start, 0, start == 0 ? PictureKind::Idr : PictureKind::Cra});
        if (start > 0)
            for (int lead = 0; lead < 2; ++lead)
                packets.push_back({start - 2 + lead, 0, leading[lead] == 'S' ? PictureKind::Rasl : PictureKind::Radl});
        const int last = start + kGroup < kFrames ? start + kGroup - 3 : kFrames - 1;
        for (int frame = start + 1; frame <= last; ++frame) packets.push_back({frame, 0});
    }
    for (std::size_t i = 0; i < packets.size(); ++i) packets[i].dts = std::int64_t(i) - 2;
    return packets;
}

struct PlanCase {
    const char* name;
    std::int64_t start, count;
    std::set<int> notIdr;
    bool throughEnd;
    // Expected: the head's frames, the first passed frame (-1: none
    // passes), the passed packets, where the tail starts.
    std::int64_t head, firstPassed, passed, tailFrom;
    // Of the passed packets, those left out: the RASL pictures of the CRA
    // that opens the part.
    std::vector<std::int64_t> leftOut = {};
    // The leading pictures' kinds of OpenCoded; none for Coded's closed
    // groups.
    const char* leading = nullptr;
};

const PlanCase kPlanCases[] = {
    // Five groups of ten frames (0-9, 10-19, ...), one B-frame between references.
    {"start_on_an_idr", 10, 15, {}, false, 0, 10, 10, 10},
    {"start_and_end_inside_groups", 13, 20, {}, false, 7, 20, 10, 17},
    {"end_on_a_groups_last_frame", 13, 17, {}, false, 7, 20, 10, 17},
    {"up_to_the_files_end", 13, 37, {}, true, 7, 20, 30, 37},
    {"open_group_key_picture_is_no_idr", 13, 30, {20}, false, 17, 30, 10, 27},
    {"inside_one_group", 12, 5, {}, false, 5, -1, 0, 5},
    {"one_frame", 20, 1, {}, false, 1, -1, 0, 1},
    // OpenCoded. The CRA at 10 opens the passed part without its RASL
    // pictures 8 and 9, which the head shows; the group of the CRA at 20
    // passes whole, its RASL pictures 18 and 19 referring to the passed
    // group before.
    {"cra_with_rasl_start_inside_a_group", 5, 30, {}, false, 5, 10, 20, 23, {8, 9}, "SS"},
    {"start_on_a_cra", 10, 30, {}, false, 0, 10, 30, 28, {8, 9}, "SS"},
    {"start_on_a_rasl_picture_end_on_the_next_ones", 9, 20, {}, false, 1, 10, 20, 19, {8, 9}, "SS"},
    // The RADL picture 9 needs nothing before the CRA: it passes, the
    // head ends with the RASL picture 8.
    {"cra_with_radl_kept", 5, 30, {}, false, 4, 9, 20, 23, {8}, "SD"},
    // Left out, the RASL picture 9 would leave a hole after the RADL 8.
    {"rasl_shown_after_a_radl", 5, 30, {}, false, 30, -1, 0, 30, {}, "DS"},
    // Every group after the IDR's passes whole, its leading pictures with it.
    {"cra_groups_after_a_passed_idr", 0, 38, {}, false, 0, 0, 38, 38, {}, "DS"},
};

class SmartCutPlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(SmartCutPlanTable, passes_whole_groups_and_encodes_the_partial_ones) {
    const PlanCase& c = GetParam();
    const std::vector<PlannedPacket> packets = c.leading ? OpenCoded(c.leading) : Coded(50, 10, 1, c.notIdr);
    const SmartCutPlan plan = PlanSmartCut(packets, Targets(c.start, c.count), c.throughEnd);
    EXPECT_EQ(plan.headFrames, c.head);
    EXPECT_EQ(plan.tailFrom, c.tailFrom);
    EXPECT_FALSE(plan.uneven);
    if (c.firstPassed < 0) {
        EXPECT_FALSE(plan.PassesAny());
        EXPECT_EQ(plan.fallbackReason, "no IDR picture inside the span");
        return;
    }
    ASSERT_TRUE(plan.PassesAny());
    EXPECT_TRUE(plan.fallbackReason.empty());
    const PictureKind opening = packets[plan.firstPassed].kind;
    EXPECT_TRUE(opening == PictureKind::Idr || opening == PictureKind::Cra);
    ASSERT_EQ(std::int64_t(plan.endPassed - plan.firstPassed), c.passed);
    // Each passed packet's frame is its own frame's place in the output,
    // and they fill the output between head and tail.
    std::vector<std::int64_t> leftOut, frames;
    for (std::size_t i = plan.firstPassed; i < plan.endPassed; ++i) {
        const std::optional<std::int64_t> frame = plan.passedFrames[i - plan.firstPassed];
        if (!frame) {
            leftOut.push_back(packets[i].pts);
            continue;
        }
        EXPECT_EQ(*frame, packets[i].pts - c.start) << "packet " << i;
        frames.push_back(*frame);
    }
    EXPECT_EQ(leftOut, c.leftOut);
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames.front() + c.start, c.firstPassed);
    for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k], c.head + std::int64_t(k));
    EXPECT_EQ(frames.back(), c.tailFrom - 1);
    EXPECT_EQ(plan.passedReorderDelay, 1);
}

INSTANTIATE_TEST_SUITE_P(Spans, SmartCutPlanTable, testing::ValuesIn(kPlanCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(SmartCutPlan, passes_nothing_where_the_output_grid_repeats_or_skips_source_frames) {
    // Output at half the source's rate: every other source frame is skipped.
    const SmartCutPlan plan = PlanSmartCut(Coded(50, 10, 1), Targets(3, 20, 2), false);
    EXPECT_FALSE(plan.PassesAny());
    EXPECT_TRUE(plan.uneven);
    EXPECT_EQ(plan.fallbackReason, "the video's frame rate varies");
}

TEST(SmartCutPlan, a_groups_pictures_shown_before_its_idr_keep_it_from_passing) {
    std::vector<PlannedPacket> packets = Coded(50, 10, 1);
    // Frame 19 moves into the group at 20, after its IDR in decoding order.
    packets.erase(std::find_if(packets.begin(), packets.end(), [](const auto& p) { return p.pts == 19; }));
    const auto idr = std::find_if(packets.begin(), packets.end(), [](const auto& p) { return p.pts == 20; });
    packets.insert(idr + 1, PlannedPacket{19, 0});
    const SmartCutPlan plan = PlanSmartCut(packets, Targets(13, 30), false);
    ASSERT_TRUE(plan.PassesAny());
    EXPECT_EQ(packets[plan.firstPassed].pts, 30);
}

// Presentation times in decoding order, for the track of an encoded head,
// passed groups and an encoded tail.
struct OrderCase {
    const char* name;
    std::int64_t delay, frameTicks;
    std::vector<std::int64_t> pts;
};

const OrderCase kOrders[] = {
    {"no_reordering", 0, 1, {0, 1, 2, 3, 4, 5}},
    {"depth_one_both_parts", 1, 1, {0, 2, 1, 4, 3, 5, 7, 6, 8}},
    {"depth_two_pyramid", 2, 1, {0, 4, 2, 1, 3, 5, 9, 7, 6, 8}},
    {"depth_three", 3, 1, {0, 8, 4, 2, 1, 3, 6, 5, 7}},
    {"head_depth_zero_passed_depth_two", 2, 1, {0, 1, 2, 3, 7, 5, 4, 6, 8, 9}},
    {"head_depth_two_tail_depth_one", 2, 1, {0, 4, 2, 1, 3, 5, 7, 6, 8}},
    {"constant_rate_in_fine_ticks", 2, 512, {0, 2048, 1024, 512, 1536, 2560, 3584, 3072}},
    {"variable_rate", 1, 40, {0, 70, 30, 100, 90, 160, 120}},
};

class DecodeTimesTable : public testing::TestWithParam<OrderCase> {};

TEST_P(DecodeTimesTable, rise_across_the_joins_and_never_pass_a_presentation_time) {
    const OrderCase& c = GetParam();
    DecodeTimes times(c.delay, 0, c.frameTicks);
    std::vector<std::int64_t> dts;
    for (const std::int64_t pts : c.pts) {
        dts.push_back(times.Next(pts));
        EXPECT_LE(dts.back(), pts) << "packet " << dts.size() - 1;
    }
    for (std::size_t i = 1; i < dts.size(); ++i) EXPECT_GT(dts[i], dts[i - 1]) << "packet " << i;
    EXPECT_EQ(dts.front(), -c.delay * c.frameTicks);
    const bool constantRate = std::all_of(c.pts.begin(), c.pts.end(), [&](auto t) { return t % c.frameTicks == 0; }) &&
                              *std::max_element(c.pts.begin(), c.pts.end()) ==
                                  std::int64_t(c.pts.size() - 1) * c.frameTicks;
    if (constantRate) {
        for (std::size_t i = 1; i < dts.size(); ++i) EXPECT_EQ(dts[i] - dts[i - 1], c.frameTicks) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, DecodeTimesTable, testing::ValuesIn(kOrders),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(DecodeTimes, an_order_deeper_than_the_delay_is_refused) {
    DecodeTimes times(1, 0, 1);
    EXPECT_NO_THROW(times.Next(0));
    EXPECT_NO_THROW(times.Next(3));
    EXPECT_NO_THROW(times.Next(2));
    EXPECT_THROW(times.Next(1), MediaError);
}

} // namespace
