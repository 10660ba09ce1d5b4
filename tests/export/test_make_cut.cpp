// The one cut both callers make: what is refused before anything is
// rendered, and what a finished cut reports.

#include "CutOutput.h"
#include "MakeCut.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path Source() { return cutcheck::MakeSource("make_cut_source.avi", "-c:v mpeg4 -g 12 -q:v 3 -c:a pcm_s16le"); }

// Counts what the cut tells its caller: Checked, and the bar's Show.
class CountingProgress : public cut::HiddenProgress {
public:
    void Checked() override { ++checked; }
    void Show() override {
        ++shown;
        HiddenProgress::Show();
    }
    int checked = 0, shown = 0;
};

std::size_t FilesIn(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

cut::FreeSpaceQuery FreeBytes(std::uintmax_t bytes) {
    return [bytes](const fs::path&) -> std::optional<std::uintmax_t> { return bytes; };
}

// A socket bound at `at`, left for the test to find.
bool BindSocket(const fs::path& at) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || at.string().size() >= sizeof address.sun_path) return false;
    at.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Each refusal comes before the cut is under way: nothing is checked off,
// no bar is shown, and the folder holds what it held.
TEST(MakeCut, refusesATargetItCannotWriteBeforeAnythingRuns) {
    const fs::path dir = fixtures::TempDir("make-cut-refused");
    const fs::path input = dir / "in.avi";
    fs::copy_file(Source(), input);
    fs::create_symlink("in.avi", dir / "again.avi");
    ASSERT_EQ(mkfifo((dir / "pipe.avi").c_str(), 0644), 0);
    const bool socketMade = BindSocket(dir / "socket.avi");
    std::ofstream(dir / "kept.avi") << "kept";
    constexpr const char* kWhy =
        ": the output file is finished by going back to its header, which needs a file on a disk.";
    struct Row {
        const char* what;
        fs::path out;
        std::string said;
        std::function<void(cut::CutRequest&)> change = {};
    };
    std::vector<Row> rows = {
        {"standard output", "-", std::string("Cannot write to standard output (-)") + kWhy},
        {"a FIFO", dir / "pipe.avi", "Cannot write " + (dir / "pipe.avi").string() + ": it is a pipe (FIFO)" + kWhy},
        {"a device", "/dev/null", std::string("Cannot write /dev/null: it is a character device") + kWhy},
        {"the input", input, "The cut cannot be saved over the input file " + input.string()},
        {"the input through a link", dir / "again.avi", "The cut cannot be saved over the input file " + input.string()},
        {"a file that is kept", dir / "kept.avi",
         "Not replacing " + (dir / "kept.avi").string() + ": it exists (--no-clobber).",
         [](cut::CutRequest& r) { r.settings.existing = media::ExistingTarget::Keep; }},
        {"an AVI without room", dir / "new.avi",
         "There is not enough free space for " + (dir / "new.avi").string() + ": the cut needs about ",
         [](cut::CutRequest& r) { r.freeSpace = FreeBytes(1000); }},
        {"an AVI named otherwise", dir / "new", "and " + dir.string() + " has 1.0 kB free",
         [](cut::CutRequest& r) { r.freeSpace = FreeBytes(1000); }},
    };
    if (socketMade)
        rows.push_back({"a socket", dir / "socket.avi",
                        "Cannot write " + (dir / "socket.avi").string() + ": it is a socket" + kWhy});
    const std::size_t before = FilesIn(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cut::CutRequest request{
            .input = input, .inputRole = "the input file", .start = 0, .stop = 2, .output = row.out};
        if (row.change) row.change(request);
        CountingProgress progress;
        try {
            cut::MakeCut(request, progress);
            ADD_FAILURE() << "the cut was made";
        } catch (const cut::CutError& error) {
            EXPECT_NE(std::string(error.what()).find(row.said), std::string::npos) << error.what();
        }
        EXPECT_EQ(progress.checked, 0);
        EXPECT_EQ(progress.shown, 0);
    }
    EXPECT_EQ(FilesIn(dir), before);
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.avi"));
}

// The free space is asked for the AVI alone, whose size is known, for the
// streams the caller has read where it gives them.
TEST(MakeCut, asksForRoomOnlyForAnAviOfTheCallersShape) {
    const fs::path dir = fixtures::TempDir("make-cut-room");
    std::vector<fs::path> asked;
    const auto query = [&](const fs::path& folder) -> std::optional<std::uintmax_t> {
        asked.push_back(folder);
        return 1000;
    };
    CountingProgress progress;
    cut::CutRequest request{.input = Source(), .start = 0, .stop = 2, .output = dir / "small.mkv",
                            .settings = {cut::OutputKind::Matroska}};
    request.freeSpace = query;
    EXPECT_NO_THROW(cut::MakeCut(request, progress));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(progress.checked, 1);

    // A shape of nothing needs no more than the AVI's headers.
    request.output = dir / "headers.avi";
    request.settings.kind = cut::OutputKind::Avi;
    request.shape = cut::CutShape{};
    request.freeSpace = FreeBytes(cut::AviSize({}, 2));
    EXPECT_NO_THROW(cut::MakeCut(request, progress));
    EXPECT_EQ(fixtures::Probe(request.output, "v:0", "stream=nb_read_frames", true), "50");

    // Marks far past the input's end need room for what the input holds.
    request.output = dir / "to-the-end.avi";
    request.start = 2;
    request.stop = 1e9;
    request.shape.reset();
    request.freeSpace = FreeBytes(cut::AviSize(cut::ReadCutShape(Source()), 2) + 1000);
    cut::CutReport report;
    ASSERT_NO_THROW(report = cut::MakeCut(request, progress));
    EXPECT_TRUE(report.shortened);
    EXPECT_EQ(fixtures::Probe(request.output, "v:0", "stream=nb_read_frames", true), "50");
    request.freeSpace = FreeBytes(cut::AviSize(cut::ReadCutShape(Source()), 2) / 2);
    EXPECT_THROW(cut::MakeCut(request, progress), cut::CutError);
}

// The report holds the written file's size and what the user is to be told
// beside it: a sound-only kind's pictures left out, a segment cut short.
TEST(MakeCut, reportsTheSavedSizeAndItsNotices) {
    const fs::path dir = fixtures::TempDir("make-cut-report");
    const struct {
        const char* name;
        double stop;
        bool picturesLeftOut, shortened;
    } rows[] = {
        {"whole.avi", 2, false, false},
        {"sound.wav", 2, true, false},
        {"short.avi", 6, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir / row.name;
        const cut::CutRequest request{
            .input = Source(), .start = 1, .stop = row.stop, .output = out, .settings = {cut::OutputKindForName(out)}};
        cut::HiddenProgress progress;
        const cut::CutReport report = cut::MakeCut(request, progress);
        EXPECT_EQ(report.size, fs::file_size(out));
        EXPECT_EQ(report.outcome.asked, row.stop - 1);
        ASSERT_EQ(report.picturesLeftOut.has_value(), row.picturesLeftOut);
        if (row.picturesLeftOut) {
            EXPECT_EQ(*report.picturesLeftOut, "sound.wav holds the segment's sound only: WAV has no pictures.");
        }
        ASSERT_EQ(report.shortened.has_value(), row.shortened);
        if (row.shortened) {
            EXPECT_EQ(*report.shortened, "The media file ends before the marked end: the cut holds 3 s, up to the "
                                         "file's real end, not 5 s.");
        }
    }
}

// The MP4 kind keeps the source's own pictures unless a full re-encode is
// asked for; no other kind ever does. Both groups carry the choice to the
// engine (the sound's own AAC packets pass too), and the render's word on it
// comes back only for a smart cut.
TEST(MakeCut, asksForASmartCutOnlyForAnMp4NotToBeReencoded) {
    const fs::path dir = fixtures::TempDir("make-cut-smart");
    const struct {
        const char* name;
        bool reencode;
        bool smart;
    } rows[] = {
        {"smart.mp4", false, true},   {"smart.m4v", false, true},   {"smart.MOV", false, true},
        {"whole.mp4", true, false},   {"lossless.mkv", false, false}, {"raw.avi", false, false},
        {"sound.m4a", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir / row.name;
        cut::OutputSettings settings{cut::OutputKindForName(out)};
        settings.reencode = row.reencode;
        EXPECT_EQ(settings.Smart(), row.smart);
        cut::CutTimeline timeline = cut::BuildCutTimeline(Source(), 1, 1.5);
        const auto video = timeline.video.groupInterface;
        const auto audio = timeline.audio.groupInterface;
        cut::HiddenProgress progress;
        const cut::CutOutcome outcome = cut::RenderCut(timeline, out, settings, progress);
        const auto expected = row.smart ? media::SmartRecompress::SourcesOwn : media::SmartRecompress::Off;
        EXPECT_EQ(video->GetSmartRecompressFormat(), expected);
        EXPECT_EQ(audio->GetSmartRecompressFormat(), expected);
        EXPECT_EQ(outcome.smart.has_value(), row.smart);
        EXPECT_TRUE(fs::is_regular_file(out));
    }
}

// What the user is told of a smart cut: the seconds re-encoded at the edges
// (tenths, rounded), or why it re-encoded everything; nothing where the
// render had nothing to say, nor for a cut that was not a smart one.
TEST(MakeCut, tellsHowASmartCutWent) {
    const struct {
        const char* what;
        std::optional<media::SmartRenderOutcome> smart;
        std::optional<std::string> said;
    } rows[] = {
        {"edges", media::SmartRenderOutcome{true, 1.2, ""}, "1.2 s re-encoded at the edges"},
        {"edges rounded", media::SmartRenderOutcome{true, 0.966, ""}, "1.0 s re-encoded at the edges"},
        {"long edges", media::SmartRenderOutcome{true, 12.04, ""}, "12.0 s re-encoded at the edges"},
        {"marks on groups", media::SmartRenderOutcome{true, 0, ""}, "nothing re-encoded"},
        {"fallback", media::SmartRenderOutcome{false, 30, "the video is interlaced"},
         "re-encoded: the video is interlaced"},
        {"no reason given", media::SmartRenderOutcome{}, std::nullopt},
        {"no smart cut", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cut::CutOutcome outcome{.asked = 30, .length = 30};
        outcome.smart = row.smart;
        EXPECT_EQ(cut::ReportCut("clip.mp4", cut::OutputKind::Mp4, outcome).smartCut, row.said);
    }
}

} // namespace
