#pragma once
// What of a stretch of a source's time a clip keeps: a subtitle cue, a
// chapter. Internal to the render engine.

#include <cstdint>
#include <optional>

namespace media {

// From `start` to `end`, in ticks of some clock.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// `span` as the clip from `clipStart`, `clipLength` long (ticks of the same
// clock), keeps it, timed from the clip's start: what began before the
// start begins at 0, what goes on past the end ends there; empty when none
// of it lies inside.
std::optional<Span> CutToClip(Span span, std::int64_t clipStart, std::int64_t clipLength);

} // namespace media
