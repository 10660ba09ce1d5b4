#include "MakeCut.h"

#include "CutTimeline.h"

#include <system_error>

namespace cut {

CutReport MakeCut(const CutRequest& request, CutProgress& progress) {
    const std::filesystem::path& out = request.output;
    CheckSeekableTarget(out);
    CheckOutputFile(out, request.input, request.inputRole);
    if (request.settings.existing == media::ExistingTarget::Keep) CheckNothingAt(out);
    // The compressed kinds' sizes are only guessed; an AVI's is known.
    if (request.settings.kind == OutputKind::Avi) {
        const CutShape shape = request.shape ? *request.shape : ReadCutShape(request.input);
        CheckFreeSpace(out, AviSize(shape, request.stop - request.start), request.freeSpace);
    }
    progress.Checked();
    CutTimeline timeline = BuildCutTimeline(request.input, request.start, request.stop);
    return ReportCut(out, request.settings.kind, RenderCut(timeline, out, request.settings, progress));
}

CutReport ReportCut(const std::filesystem::path& out, OutputKind kind, const CutOutcome& outcome) {
    CutReport report{outcome};
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(out, unknown);
    if (!unknown) report.size = size;
    if (outcome.picturesLeftOut)
        report.picturesLeftOut = out.filename().string() + " holds the segment's sound only: " +
                                 std::string(OutputKindLabel(kind)) + " has no pictures.";
    if (outcome.Shortened())
        report.shortened = "The media file ends before the marked end: the cut holds " +
                           media::SecondsText(outcome.length) + " s, up to the file's real end, not " +
                           media::SecondsText(outcome.asked) + " s.";
    return report;
}

} // namespace cut
