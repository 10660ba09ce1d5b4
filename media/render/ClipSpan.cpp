/*
 * Retimes a span from a clip's start and clamps it to the clip: span 5 to 20, clip from 10 lasting
 * 8, gives 0 to 8.
 */
#include "ClipSpan.h"

#include <algorithm>

namespace media {

std::optional<Span> CutToClip(Span span, std::int64_t clipStart, std::int64_t clipLength) {
    const std::int64_t start = std::max<std::int64_t>(span.start - clipStart, 0);
    const std::int64_t end = std::min(span.end - clipStart, clipLength);
    if (start >= clipLength || end <= start) return std::nullopt;
    return Span{start, end};
}

} // namespace media
