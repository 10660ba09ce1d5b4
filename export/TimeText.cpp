/*
 * Turns a typed time into seconds. A plain number goes to from_chars in general format. A clock is
 * split on its first two colons: Whole reads the leading field and Sexagesimal each later one,
 * then the fields are combined and checked against media::kMaxSeconds. Each helper returns empty
 * instead of throwing, so one malformed field empties the whole result.
 */
#include "TimeText.h"

#include "MediaTypes.h"

#include <charconv>
#include <cmath>

namespace cut {

namespace {

std::optional<double> Number(std::string_view text, std::chars_format format) {
    double value = 0;
    const char* end = text.data() + text.size();
    // Text that from_chars leaves partly unread fails: "1.5x" stops at "x". Infinities and
    // negative values are refused after the parse.
    const auto [rest, error] = std::from_chars(text.data(), end, value, format);
    if (text.empty() || error != std::errc() || rest != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// Hours or minutes leading a clock: digits only.
std::optional<double> Whole(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return Number(text, std::chars_format::fixed);
}

// A field after a colon: two digits, below 60; the last may have a fraction.
std::optional<double> Sexagesimal(std::string_view text, bool fractionAllowed) {
    // Exactly two digits must lead, so "1:5" and "1:5a" are not times.
    const auto digits = text.substr(0, 2);
    if (digits.size() != 2 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(2);
    // Any rest must be a '.' with at least one digit after it, and only on the last field: "02.5"
    // passes, "02." fails.
    if (!rest.empty() && !(fractionAllowed && rest.size() > 1 && rest[0] == '.' &&
                           rest.find_first_not_of("0123456789", 1) == std::string_view::npos))
        return std::nullopt;
    const auto value = Number(text, std::chars_format::fixed);
    // The limit holds with the fraction counted: "59.9" passes, "60" fails.
    if (!value || *value >= 60) return std::nullopt;
    return value;
}

} // namespace

std::optional<double> ParseTime(std::string_view text) {
    std::optional<double> seconds;
    const auto first = text.find(':');
    if (first == std::string_view::npos) {
        // A leading sign or "inf"/"nan" are not times; from_chars takes neither sign nor space.
        if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
            return std::nullopt;
        seconds = Number(text, std::chars_format::general);
    } else {
        // A third colon stays inside the last field and fails there, as ':' is not a digit.
        const auto second = text.find(':', first + 1);
        const auto lead = Whole(text.substr(0, first));
        if (second == std::string_view::npos) {
            const auto ss = Sexagesimal(text.substr(first + 1), true);
            if (lead && ss) seconds = *lead * 60 + *ss;
        } else {
            const auto mm = Sexagesimal(text.substr(first + 1, second - first - 1), false);
            const auto ss = Sexagesimal(text.substr(second + 1), true);
            // "1:02:03.5" gives 1 × 3600 + 2 × 60 + 3.5 = 3723.5 seconds.
            if (lead && mm && ss) seconds = *lead * 3600 + *mm * 60 + *ss;
        }
    }
    if (!seconds || *seconds > media::kMaxSeconds) return std::nullopt;
    return seconds;
}

} // namespace cut
