/*
 * Checks cut::ParseTime against a table of typed times, each row run as its own parameterised
 * test. Plain non-negative decimal seconds and minute:second or hour:minute:second clock forms are
 * accepted and turned into seconds. Signs, spaces, infinities, values above one billion, sixty in
 * a clock field, single-digit or empty fields and extra fields are refused.
 */
#include "TimeText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TimeCase {
    const char* text;
    // Empty means the text must be refused.
    std::optional<double> seconds;
};

class TypedTime : public testing::TestWithParam<TimeCase> {};

TEST_P(TypedTime, ReadsSecondsAndClockFormsAndNothingElse) {
    const auto& c = GetParam();
    const auto parsed = cut::ParseTime(c.text);
    // Whether a value was returned is compared first, so a wrong accept or refusal is reported
    // without dereferencing an empty result.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
        EXPECT_DOUBLE_EQ(*parsed, *c.seconds) << c.text;
    }
}

// For example, "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5. "120:00.25" shows that a leading
// minute field may exceed 59.
INSTANTIATE_TEST_SUITE_P(Forms, TypedTime,
                         testing::Values(TimeCase{"0", 0.0}, TimeCase{"90", 90.0}, TimeCase{"1.5", 1.5},
                                         TimeCase{".5", 0.5}, TimeCase{"1e0", 1.0}, TimeCase{"0:01", 1.0},
                                         TimeCase{"7:23", 443.0}, TimeCase{"120:00.25", 7200.25},
                                         TimeCase{"1:02:03.5", 3723.5}, TimeCase{"0:00:00", 0.0},
                                         TimeCase{"1000000000", 1e9}, TimeCase{"", std::nullopt},
                                         TimeCase{"-1", std::nullopt}, TimeCase{"+1", std::nullopt},
                                         TimeCase{" 1", std::nullopt}, TimeCase{"1 ", std::nullopt},
                                         TimeCase{"inf", std::nullopt}, TimeCase{"nan", std::nullopt},
                                         TimeCase{"1000000001", std::nullopt}, TimeCase{"1:60", std::nullopt},
                                         TimeCase{"1:5", std::nullopt}, TimeCase{"1:60:00", std::nullopt},
                                         TimeCase{"1:02:3", std::nullopt}, TimeCase{"1:02.5:03", std::nullopt},
                                         TimeCase{"1:02:03.", std::nullopt}, TimeCase{":30", std::nullopt},
                                         TimeCase{"1::30", std::nullopt}, TimeCase{"1:02:03:04", std::nullopt},
                                         TimeCase{"a:30", std::nullopt}, TimeCase{"1:3e1", std::nullopt}));

} // namespace
