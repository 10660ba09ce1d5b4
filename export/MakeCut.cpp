/*
 * Runs a whole cut: the output checks, plus the free-space check for AVI, then progress.Checked.
 * It then builds the timeline with the tracks the kind can hold, renders it, and turns the outcome
 * into a report. ReportCut writes each user-facing sentence only where it applies and reads the
 * written file's size. InputEnd and CheckRoomForAvi let an AVI whose marks run past the input's
 * end pass when the part the input really holds fits.
 */
#include "MakeCut.h"

#include "CutMedia.h"
#include "CutTimeline.h"
#include "MediaDet.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace cut {

namespace {

// Where the input's data end: at its longest stream's end.
media::REFTIME InputEnd(const std::filesystem::path& input) {
    // The longest of all streams, or 0 when the detector reports none.
    return AsCutError([&] {
        const auto detector = Need(media::CreateMediaDet(), "the media detector");
        detector->put_Filename(input);
        media::REFTIME end = 0;
        for (long i = 0; i < detector->get_OutputStreams(); ++i) {
            detector->put_CurrentStream(i);
            end = std::max(end, detector->get_StreamLength());
        }
        return end;
    });
}

// The compressed kinds' sizes are only guessed; an AVI's is known. Marks
// past the input's end are cut up to that end, so a span too large for the
// room is measured again against what the input holds.
void CheckRoomForAvi(const CutRequest& request) {
    // The input is read only when the caller gave no shape; without allSound, only the main sound
    // track is sized.
    CutShape shape = request.shape ? *request.shape : ReadCutShape(request.input);
    if (!request.settings.tracks.allSound) shape.moreSound.clear();
    const media::REFTIME marked = request.stop - request.start;
    // The full marked span is tried first. Example: marks 0 to 600 on a 400 s input give held 400,
    // so the check repeats for 400 s. When held is not smaller, the first error is rethrown, and a
    // start past the end is sized as 0.
    try {
        CheckFreeSpace(request.output, AviSize(shape, marked), request.freeSpace);
    } catch (const CutError&) {
        const media::REFTIME held = std::min(request.stop, InputEnd(request.input)) - request.start;
        if (!(held < marked)) throw;
        CheckFreeSpace(request.output, AviSize(shape, std::max(held, 0.0)), request.freeSpace);
    }
}

} // namespace

CutReport MakeCut(const CutRequest& request, CutProgress& progress) {
    const std::filesystem::path& out = request.output;
    // Every refusal throws here, before progress.Checked and before any timeline exists.
    CheckSeekableTarget(out);
    CheckOutputFile(out, request.input, request.inputRole);
    if (request.settings.existing == media::ExistingTarget::Keep) CheckNothingAt(out);
    if (request.settings.kind == OutputKind::Avi) CheckRoomForAvi(request);
    progress.Checked();
    // The sound-only kinds take the main sound track alone.
    const CutTracks tracks = SoundOnly(request.settings.kind) ? CutTracks{false, false} : request.settings.tracks;
    CutTimeline timeline = BuildCutTimeline(request.input, request.start, request.stop, tracks);
    // RenderCut releases the timeline on every path, and the report is built only for a complete
    // render.
    return ReportCut(out, request.settings.kind, RenderCut(timeline, out, request.settings, progress));
}

// The plural applies to every count but 1, so 0 gives "0 sound tracks".
std::string TrackCount(int count, const char* what) {
    return std::to_string(count) + " " + what + " track" + (count == 1 ? "" : "s");
}

CutReport ReportCut(const std::filesystem::path& out, OutputKind kind, const CutOutcome& outcome) {
    CutReport report{outcome};
    std::error_code unknown;
    // A size that cannot be read leaves report.size at 0 instead of throwing.
    const std::uintmax_t size = std::filesystem::file_size(out, unknown);
    if (!unknown) report.size = size;
    if (outcome.picturesLeftOut)
        report.picturesLeftOut = out.filename().string() + " holds the segment's sound only: " +
                                 std::string(OutputKindLabel(kind)) + " has no pictures.";
    // One sound track and no subtitles give no line; 2 sound and 1 subtitle give "2 sound tracks,
    // 1 subtitle track".
    if (outcome.soundTracks > 1 || outcome.subtitleTracks > 0)
        report.tracks = TrackCount(outcome.soundTracks, "sound") +
                        (outcome.subtitleTracks > 0 ? ", " + TrackCount(outcome.subtitleTracks, "subtitle") : "");
    if (outcome.subtitlesLeftOut > 0)
        report.subtitlesLeftOut =
            TrackCount(outcome.subtitlesLeftOut, "subtitle") + " not kept: " + outcome.subtitlesLeftOutWhy;
    if (outcome.Shortened())
        report.shortened = "The media file ends before the marked end: the cut holds " +
                           media::SecondsText(outcome.length) + " s, up to the file's real end, not " +
                           media::SecondsText(outcome.asked) + " s.";
    if (outcome.smart) report.smartCut = SmartCutText(*outcome.smart);
    return report;
}

std::optional<std::string> SmartCutText(const media::SmartRenderOutcome& outcome) {
    // A fallback without a reason gives no text.
    if (!outcome.passedThrough)
        return outcome.fallbackReason.empty() ? std::nullopt : std::optional("re-encoded: " + outcome.fallbackReason);
    // Tenths, spelled out by hand: printf's decimal point follows the locale.
    const long long tenths = std::llround(std::max(outcome.recompressed, 0.0) * 10);
    if (tenths == 0) return "nothing re-encoded";
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s re-encoded at the edges";
}

} // namespace cut
