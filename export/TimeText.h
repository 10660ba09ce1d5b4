#pragma once
// Times typed by a person: on the command line and in the window's
// go-to-time box alike.

#include <optional>
#include <string_view>

namespace cut {

// Seconds from `text`: a number of seconds ("90", "1.5", "1e2"), "m:ss" or
// "h:mm:ss", the seconds in either clock form with an optional fraction
// ("1:02:03.5"), minutes and seconds of a clock two digits below 60. Empty
// for anything else, a negative time or one past media::kMaxSeconds.
std::optional<double> ParseTime(std::string_view text);

} // namespace cut
