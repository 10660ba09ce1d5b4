// What of a cue or a chapter a clip keeps: the clip from 100 for 50 ticks.

#include "ClipSpan.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    media::Span span;
    // Empty where nothing of the span shows during the clip; otherwise the part that shows, with
    // its times counted from the clip's start.
    std::optional<media::Span> kept;
};

// The clip runs from 100 to 150, so a span of 90 to 110 is cut to 100 to 110 and moved back by 100
// to 0 to 10; a span that only touches an edge, or has no length, keeps nothing.
const Case kCases[] = {
    {"ended before the start", {10, 90}, std::nullopt},
    {"ending at the start", {80, 100}, std::nullopt},
    {"across the start begins at 0", {90, 110}, media::Span{0, 10}},
    {"inside keeps its times from the start", {110, 120}, media::Span{10, 20}},
    {"across the end ends there", {140, 170}, media::Span{40, 50}},
    {"over the whole clip", {0, 1000}, media::Span{0, 50}},
    {"starting at the end", {150, 160}, std::nullopt},
    {"past the end", {160, 170}, std::nullopt},
    {"of no length", {120, 120}, std::nullopt},
};

TEST(CutToClip, KeepsWhatShowsDuringTheClipFromItsStart) {
    for (const Case& c : kCases) {
        const std::optional<media::Span> kept = media::CutToClip(c.span, 100, 50);
        // Checked before the fields, so a row without a result stops the test instead of reading
        // an empty optional.
        ASSERT_EQ(kept.has_value(), c.kept.has_value()) << c.what;
        if (!kept) continue;
        EXPECT_EQ(kept->start, c.kept->start) << c.what;
        EXPECT_EQ(kept->end, c.kept->end) << c.what;
    }
}

} // namespace
