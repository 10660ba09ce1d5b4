/*
 * Finds the output sample where a run of decoded sound frames starts, from each frame's container
 * time and the samples decoded before it. Add turns each frame into a reading, in units of
 * 1/(2·den) of a sample from the first frame's time, and keeps decoder-start frames apart. Agree
 * finds the range most readings share, Narrowed tells when more frames cannot shrink it, and
 * Settle rounds its middle, or the median, to a sample. Add must come first, since Agree takes the
 * median of a nonempty list.
 */
#include "SoundPlacement.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace media {

void RunStart::Add(std::int64_t time, std::int64_t before, bool decoderStart) {
    if (frames_++ == 0) firstTime_ = time;
    if (!decoderStart) {
        if (readings_.empty()) firstReadingBefore_ = before;
        // The gcd of 0 and a difference is that difference, so after the first reading the spacing
        // is the gcd of every offset from it.
        readingSpacing_ = std::gcd(readingSpacing_, before - firstReadingBefore_);
    }
    (decoderStart ? first_ : readings_).push_back(Reading(time, before));
}

bool RunStart::Narrowed() const {
    const Agreement agreed = Agree();
    if (!agreed.byMost) return true;
    // At 48 kHz in milliseconds with 1024-sample spacing, gcd(1024000, 48000) = 16000, so finest
    // is 32000 units, which is 16 samples or a third of a tick.
    const std::int64_t finest = 2 * std::gcd(readingSpacing_ * timeBase_.den, std::int64_t{timeBase_.num} * rate_);
    return agreed.high - agreed.low <= std::max(finest, 2 * std::int64_t{timeBase_.den});
}

std::int64_t RunStart::Off(std::int64_t time, std::int64_t before) const {
    return std::llabs(Reading(time, before)) / (2 * std::int64_t{timeBase_.den});
}

std::int64_t RunStart::Settle() const {
    const Agreement agreed = Agree();
    const std::int64_t at = agreed.byMost ? agreed.low + (agreed.high - agreed.low) / 2 : agreed.median;
    // (first time - origin) * rate * time base - firstSample + at, at the nearest sample.
    using Wide = __int128;
    const Wide den = timeBase_.den;
    // Adding den, half a sample, before flooring rounds to the nearest sample; the 128-bit
    // products keep large times from overflowing.
    const Wide units = 2 * (Wide{firstTime_ - origin_} * timeBase_.num * rate_ - Wide{firstSample_} * den) + at + den;
    Wide sample = units / (2 * den);
    // Integer division truncates toward zero, so a negative remainder steps the quotient down to a
    // floor.
    if (units % (2 * den) < 0) --sample;
    return static_cast<std::int64_t>(sample);
}

RunStart::Agreement RunStart::Agree() const {
    std::vector<std::int64_t> sorted = readings_.empty() ? first_ : readings_;
    std::sort(sorted.begin(), sorted.end());
    Agreement agreed;
    agreed.median = sorted[(sorted.size() - 1) / 2];
    const std::int64_t half = HalfTick();
    const auto distance = [&](std::int64_t a, std::int64_t b) { return std::llabs(a + b - 2 * agreed.median); };
    // A range from one reading's lowest start on is covered by the
    // readings from a tick below that reading up to it.
    std::ptrdiff_t most = 0;
    for (auto reading = sorted.begin(); reading != sorted.end(); ++reading) {
        const auto lowest = std::lower_bound(sorted.begin(), reading, *reading - 2 * half);
        const std::ptrdiff_t covered = std::upper_bound(reading, sorted.end(), *reading) - lowest;
        // Both bounds lie within half a tick of every covered reading, so the range is where their
        // intervals intersect.
        const std::int64_t from = *reading - half, to = *lowest + half;
        if (covered > most || (covered == most && distance(from, to) < distance(agreed.low, agreed.high)))
            most = covered, agreed.low = from, agreed.high = to;
    }
    agreed.byMost = 2 * most > std::ssize(sorted);
    return agreed;
}

std::int64_t RunStart::Reading(std::int64_t time, std::int64_t before) const {
    return 2 * ((time - firstTime_) * timeBase_.num * rate_ - before * timeBase_.den);
}

std::int64_t RunStart::HalfTick() const {
    return std::max<std::int64_t>(std::int64_t{timeBase_.num} * rate_, timeBase_.den);
}

} // namespace media
