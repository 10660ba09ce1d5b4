#pragma once
// Rendering a cut timeline into an output file (AVI, Matroska, MP4 or a
// sound-only kind: WAV, FLAC, M4A, MP3) while
// the caller's window stays responsive and shows a cycling progress bar.

#include "CutTimeline.h"
#include "FilterGraphInterfaces.h"
#include "OutputKind.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace cut {

// How long the finished cut is, against how long its marks asked for: a
// segment reaching past the media file's end is cut up to that end.
struct CutOutcome {
    media::REFTIME asked = 0;
    media::REFTIME length = 0;
    // The source has pictures, and the kind holds sound only: the file has
    // the segment's sound alone.
    bool picturesLeftOut = false;
    // The sound and subtitle tracks written, and the subtitle tracks the
    // kind could not hold, with why ("AVI holds none").
    int soundTracks = 0;
    int subtitleTracks = 0;
    int subtitlesLeftOut = 0;
    std::string subtitlesLeftOutWhy = {};
    // How a smart cut went with the pictures; empty where every picture was
    // re-encoded because the settings asked for that.
    std::optional<media::SmartRenderOutcome> smart = std::nullopt;
    bool Shortened() const { return length < asked; }
};

// The progress bar the cut drives, and the window's event pump.
class CutProgress {
public:
    virtual ~CutProgress() = default;
    // The output has passed MakeCut's checks: from here the cut is under
    // way, and a refusal never reaches this.
    virtual void Checked() {}
    virtual void Show() = 0;  // Position := 0, then visible
    virtual void StepIt() = 0;
    virtual void ProcessMessages() = 0;
    virtual int Position() const = 0;
    virtual int Max() const = 0;
    virtual void SetPosition(int position) = 0;
    virtual void Hide() = 0;
    // How much of the output is written, from 0 to 1, after every wait. The
    // window's bar cycles without measuring and has no use for it.
    virtual void Written(double /*fraction*/) {}
    // Asked after each wait: true stops a render that has not finished.
    virtual bool StopRequested() const { return false; }
    // Once the render runs: `finished` tells, whenever asked until RenderCut
    // returns, the outcome of a render that is complete (its file in place)
    // and nothing before. It is for a caller whose events run another cut
    // inside this one's wait, where this one's own loop cannot see its end.
    virtual void Running(std::function<std::optional<CutOutcome>()> /*finished*/) {}
};

// The bar of a caller without a window: nobody sees it, no events wait.
class HiddenProgress : public CutProgress {
public:
    void Show() override { position_ = 0; }
    void StepIt() override { position_ += 10; }
    void ProcessMessages() override {}
    int Position() const override { return position_; }
    int Max() const override { return 1000; }
    void SetPosition(int position) override { position_ = position; }
    void Hide() override {}

private:
    int position_ = 0;
};

// What the output file is: its kind; for MP4, whether every picture is
// re-encoded at the H.264 quality `crf` (media::kDefaultCrf unless set, at
// most media::kMaxCrf) or the cut is a smart one, passing the source's own
// pictures through and re-encoding only the edges, at a quality matched to
// the source (`crf` then holds only where it falls back to re-encoding
// every picture); whether it may replace a file that stands at its name,
// or must fail rather than replace one that appears there during the cut;
// and which of the source's tracks go in: every one unless told (MakeCut's
// timeline; the sound-only kinds take the main sound track alone).
struct OutputSettings {
    OutputKind kind = OutputKind::Avi;
    int crf = media::kDefaultCrf;
    media::ExistingTarget existing = media::ExistingTarget::Replace;
    CutTracks tracks = {};
    bool reencode = false;

    // An MP4 that may keep the source's own pictures.
    bool Smart() const { return kind == OutputKind::Mp4 && !reencode; }
};

// Renders `cut` into `out` as `settings` say and releases every reference
// of `cut`. The bar is
// shown at 0, stepped after each wait of at most 100 ms and wrapped at its
// maximum, and hidden once the render ends. `out` is replaced only by a
// complete file.
//
// What it reports is the state the render ended in, whoever asked what:
// - returns: the render is complete and `out` holds the cut, also when
//   `progress` asked to stop while the finished file was being put in place
//   (the stop then waits for that);
// - throws CutStopped: `progress` asked to stop before that, `out` is as it
//   was;
// - throws CutError saying why and naming the file: the cut failed, `out` is
//   as it was; before anything is rendered when `out` cannot take the file
//   (a folder, a FIFO or device), the segment lies past the file's end, or
//   the kind cannot hold the source's sound as it promises (a source
//   without sound into a sound-only kind, floating-point sound into FLAC,
//   sound other than MP3 into MP3).
// The bar is hidden on every path.
CutOutcome RenderCut(CutTimeline& cut, const std::filesystem::path& out, const OutputSettings& settings,
                     CutProgress& progress);
// As above, the kind chosen by `out`'s name (OutputKindForName).
CutOutcome RenderCut(CutTimeline& cut, const std::filesystem::path& out, CutProgress& progress);

} // namespace cut
