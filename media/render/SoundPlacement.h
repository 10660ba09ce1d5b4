#pragma once
// Where decoded sound goes in a cut: the start of a run of frames, from
// their times and sample counts. Internal to the media layer.

extern "C" {
#include <libavutil/rational.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Where a run of frames that follow each other without a gap starts, from
// their times. The decoded sample counts are exact; the times are not:
// Matroska, WebM, ASF and FLV count whole milliseconds, and phones write
// AAC times that wander around the 1024-sample grid. Each frame's time less
// the samples decoded before it in the run is one reading of where the run
// starts, good to half a tick of the container's clock. Where most readings
// agree, the run starts in the middle of the range they all allow, at the
// nearest sample from the file's time 0; where they do not (times that
// wander by more than a tick), at their median. The range depends on which
// frames a cut reads; once it is narrower than a sample, the sample inside
// it does not, and where the frames' times can never narrow it to a sample
// (48 kHz in whole milliseconds: 1024-sample frames fall on three places of
// a tick), a few frames give the final range. Either way the answer depends
// on the file alone, not on where a seek landed, so that every cut of a file
// agrees.
class RunStart {
public:
    // `origin`: the file's time 0 in ticks of `timeBase`; `firstSample`: the
    // output's sample 0 in samples at `rate` from there.
    RunStart(AVRational timeBase, int rate, std::int64_t origin, std::int64_t firstSample)
        : timeBase_(timeBase), rate_(rate), origin_(origin), firstSample_(firstSample) {}

    bool Empty() const { return frames_ == 0; }
    std::size_t Frames() const { return frames_; }

    // A frame at `time` after `before` samples of the run. The time of the
    // first frame a decoder gives, at the stream's start or after a seek, was
    // moved by the decoder past what it trims (the encoder's delay, which
    // Opus trims again after every seek, rounded to the clock) or past
    // packets that decode to nothing: it is a reading only when the run has
    // no other, so that every cut agrees whatever frame its decoding starts
    // with.
    void Add(std::int64_t time, std::int64_t before, bool decoderStart);

    // Whether more frames would leave the start where it is: the range the
    // readings agree on holds at most one sample, or is as narrow as the
    // readings can make it: frames a multiple of readingSpacing_ samples
    // apart fall on places of a tick at least gcd(readingSpacing_, tick)
    // apart, the narrowest range there is. Readings that do not agree narrow
    // nothing.
    bool Narrowed() const;

    // How many samples a frame at `time` after `before` samples of the run
    // lies off where the run's first frame and the count put it.
    std::int64_t Off(std::int64_t time, std::int64_t before) const;

    // The output sample index of the run's first sample.
    std::int64_t Settle() const;

private:
    // The range of starts covered by the most readings (nearest the median
    // among equals), whether that is most of them, and their median.
    struct Agreement {
        std::int64_t low = 0, high = 0, median = 0;
        bool byMost = false;
    };
    Agreement Agree() const;

    // In units of 1 / (2 * time base's den) samples, from the first frame's time.
    std::int64_t Reading(std::int64_t time, std::int64_t before) const;
    // Half a tick of the clock, and at least half a sample, in those units.
    std::int64_t HalfTick() const;

    AVRational timeBase_;
    int rate_;
    std::int64_t origin_, firstSample_;
    std::int64_t firstTime_ = 0;
    std::int64_t firstReadingBefore_ = 0;
    std::int64_t readingSpacing_ = 0;  // of the readings' frames, in samples
    std::size_t frames_ = 0;
    std::vector<std::int64_t> readings_, first_;
};

} // namespace media
