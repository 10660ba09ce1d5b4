#pragma once
// The one cut the window and velmora-cut both make: the checks of the
// output before anything is rendered, the segment's timeline, its render,
// and what the finished file came to.

#include "CutChecks.h"
#include "CutRender.h"
#include "OutputKind.h"
#include "OutputSize.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace cut {

struct CutRequest {
    std::filesystem::path input;
    // The input as its caller's user knows it, in the refusal of an output
    // that is the input itself.
    std::string inputRole = "the open media file";
    // Seconds from the input's first frame.
    media::REFTIME start = 0;
    media::REFTIME stop = 0;
    std::filesystem::path output;
    OutputSettings settings = {};
    // The input's streams as the caller has already read them, for an AVI's
    // size; read from the input when not given.
    std::optional<CutShape> shape = std::nullopt;
    // Asked for the room an AVI needs; tests answer in its place.
    FreeSpaceQuery freeSpace = FreeSpaceIn;
};

// What a complete cut came to.
struct CutReport {
    CutOutcome outcome;
    // Bytes of the written file; 0 when it cannot be told.
    std::uintmax_t size = 0;
    // What the user is told beside "saved", each only where it applies: the
    // pictures a sound-only kind left out, and a segment that the input's
    // end cut short.
    std::optional<std::string> picturesLeftOut = std::nullopt;
    std::optional<std::string> shortened = std::nullopt;
    // The tracks written, where there is more than one sound track or any
    // subtitle ("2 sound tracks, 1 subtitle track"), and the subtitle
    // tracks the kind could not hold ("2 subtitle tracks not kept: AVI
    // holds none").
    std::optional<std::string> tracks = std::nullopt;
    std::optional<std::string> subtitlesLeftOut = std::nullopt;
    // How a smart cut went: "1.2 s re-encoded at the edges", or why every
    // picture was re-encoded after all ("re-encoded: the video is
    // interlaced"); empty where it was no smart cut, or its render said
    // nothing of it.
    std::optional<std::string> smartCut = std::nullopt;
};

// "1 sound track", "2 subtitle tracks".
std::string TrackCount(int count, const char* what);

// Throws CutError before anything is rendered when the output is the input
// itself (also through a link), cannot be seeked (standard output, a pipe,
// a socket, a device), already stands when settings.existing is Keep, or is
// an AVI its file system has no room for. Then tells progress.Checked(),
// builds the timeline and renders it as RenderCut does, throwing as that
// does (CutStopped, CutError).
CutReport MakeCut(const CutRequest& request, CutProgress& progress);

// The words of CutReport::smartCut for a smart render that came to `outcome`.
std::optional<std::string> SmartCutText(const media::SmartRenderOutcome& outcome);

// The report of a complete cut of `kind` into `out` whose render came to
// `outcome`.
CutReport ReportCut(const std::filesystem::path& out, OutputKind kind, const CutOutcome& outcome);

} // namespace cut
