// The cut against the ffmpeg command line writing the same uncompressed AVI
// from the same segment, on the same disk, in the same run; the lossless
// Matroska and the MP4 for sharing against the command line encoding the
// same way, with their sizes against the AVI's; and the peak memory of a
// long cut against a short one. A smart cut into MP4 of 1080p30 H.264, from
// inside a group to inside a group, runs against the command line
// re-encoding the span and against its own floor (a copy of the span, and
// the two partial groups re-encoded, each run alone), for 30 s and for ten
// minutes, whose peak memory must match the short one's; and so for 30 s
// of HEVC in open groups, against libx265.
//
// An AVI cut also runs against its two floors, in the same run: the command
// line decoding and converting the segment into nothing, and dd writing as
// many bytes to the same disk and flushing them. A cut that survives a
// power cut can go under neither; it can at best overlap them, and is held
// against the slower.
//
//   bench_cut [work directory [summary file [runs [row]]]]   (default: ./bench-cut-media, 5 runs)
//
// With a row, only the cut rows whose names hold it run ("MKV", "1080p"),
// and the memory rows do not.
//
// Runs alternate between the two programs, with a sync before each so that
// no run pays for another's write-back. Every row prints the spread of the
// per-pair ratios (min / median / max) of wall time, and the medians of user
// and system CPU time, since a median alone hides how bimodal writing
// gigabytes through the page cache is.

#include "BenchRuns.h"
#include "BenchSummary.h"
#include "CommitHook.h"
#include "MediaDet.h"
#include "FilterGraphInterfaces.h"
#include "MediaRuntime.h"
#include "CutRender.h"
#include "CutTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Exec;
using bench::Measure;
using bench::Median;
using bench::Run;
using bench::Source;

constexpr double kSourceLength = 32;

std::string Inputs(const std::string& size, const std::string& layout) {
    const std::string length = std::to_string(kSourceLength);
    return "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + length +
           " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + length + " -af aformat=channel_layouts=" +
           layout;
}

// Seconds our last cut took from the start of its commit (flushing the file
// to the disk, putting it in place, flushing the folder) to its end; in
// memory shared with the parent, since the cut runs in a child.
double* const commitSeconds = static_cast<double*>(
    mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

// The kind by `out`'s name; an MP4 re-encoded unless `smart`.
bool OurCut(const fs::path& source, double start, double length, const fs::path& out, bool smart = false) {
    try {
        cut::HiddenProgress progress;
        cut::CutTimeline timeline = cut::BuildCutTimeline(source, start, start + length);
        std::chrono::steady_clock::time_point committing;
        media::CommitHook() = [&] { committing = std::chrono::steady_clock::now(); };
        cut::OutputSettings settings{cut::OutputKindForName(out)};
        settings.reencode = !smart;
        cut::RenderCut(timeline, out, settings, progress);
        *commitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - committing).count();
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
}

// The ffmpeg command line cutting the same segment into `out`, encoding as
// our cut does for `out`'s kind.
bool TheirCut(const fs::path& source, double start, double length, const fs::path& out) {
    std::vector<std::string> command = {"ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                                        "-ss", std::to_string(start), "-i", source.string(), "-t",
                                        std::to_string(length)};
    const std::string kind = out.extension().string();
    if (kind == ".mkv")
        command.insert(command.end(), {"-c:v", "ffv1", "-level", "3", "-slices", std::to_string(media::Ffv1Slices()),
                                       "-c:a", "flac"});
    else if (kind == ".mp4")
        command.insert(command.end(), {"-c:v", "libx264", "-preset", media::X264Preset(), "-crf", "18", "-pix_fmt",
                                       "yuv420p", "-c:a", "aac"});
    else
        command.insert(command.end(), {"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"});
    command.push_back(out.string());
    return Exec(command);
}

// A smart cut's floor, each part a run of its own: the command line copying
// the span's packets, and re-encoding each partial group at its edges alone
// (from the start to the first group inside the span, from the last group's
// start to the end) as the re-encoding kind does.
bool CopyFloor(const fs::path& source, double start, double length, const fs::path& out) {
    return Exec({"ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(start), "-i",
                 source.string(), "-t", std::to_string(length), "-c", "copy", out.string()});
}
// The command line re-encoding a span to `encoder` at CRF 18, with its
// sound as AAC or without it: a smart cut's full re-encode, or one of its
// edges alone. At the preset our edges use (the re-encoding kind's), or
// with none, at the encoder's own.
bool SpanReencode(const fs::path& source, double start, double length, const fs::path& out, const std::string& encoder,
                  bool sound, bool edgesPreset = true) {
    std::vector<std::string> command = {"ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss",
                                        std::to_string(start), "-i", source.string(), "-t", std::to_string(length),
                                        "-c:v", encoder, "-crf", "18", "-pix_fmt", "yuv420p"};
    if (edgesPreset) command.insert(command.end(), {"-preset", media::X264Preset()});
    if (encoder == "libx265") command.insert(command.end(), {"-x265-params", "log-level=error"});
    if (sound)
        command.insert(command.end(), {"-c:a", "aac"});
    else
        command.push_back("-an");
    command.push_back(out.string());
    return Exec(command);
}

// The first of a cut's floors: the ffmpeg command line decoding the same
// segment and converting it to the AVI's pixel and sample formats, into
// nothing, with as many decoder threads as ours.
bool DecodeFloor(const fs::path& source, double start, double length) {
    const unsigned threads = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
    return Exec({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", std::to_string(threads),
                 "-ss", std::to_string(start), "-i", source.string(), "-t", std::to_string(length), "-pix_fmt",
                 "bgr24", "-c:a", "pcm_s16le", "-f", "null", "-"});
}

// The second: dd writing as many bytes as our cut wrote, past the page
// cache, and flushing them to the disk as our commit does.
bool DiskFloor(std::uintmax_t bytes, const fs::path& out) {
    constexpr std::uintmax_t kBlock = 4 << 20;
    const bool ok = Exec({"dd", "if=/dev/zero", "of=" + out.string(), "bs=" + std::to_string(kBlock),
                          "count=" + std::to_string((bytes + kBlock - 1) / kBlock), "oflag=direct", "conv=fdatasync",
                          "status=none"});
    fs::remove(out);
    return ok;
}

// "min / median / max" of per-pair ratios.
std::string Spread(const std::vector<double>& ratios) {
    char text[64];
    std::snprintf(text, sizeof text, "%6.2fx %6.2fx %6.2fx", *std::min_element(ratios.begin(), ratios.end()),
                  Median(ratios), *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

// A third process keeping one core busy while it lives.
class Load {
public:
    Load() : pid_(fork()) {
        if (pid_ == 0)
            for (;;) asm volatile("");
    }
    ~Load() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    pid_t pid_;
};

// 1080p at 30 frames a second in groups of 2 s with B-frames, and AAC, as
// phones record: H.264, or HEVC in x265's open groups (random access at
// CRA pictures); made as quickly as the encoder can, B-frames kept.
fs::path PhoneLikeSource(const fs::path& dir, int seconds, bool hevc) {
    const std::string length = std::to_string(seconds);
    const std::string video = hevc ? "-c:v libx265 -preset ultrafast -x265-params bframes=2:log-level=error -tag:v hvc1"
                                   : "-c:v libx264 -preset ultrafast -x264-params bframes=2:b-adapt=0";
    return Source(dir, std::string(hevc ? "hevc" : "h264") + "-1080p30-" + length + "s.mp4",
                  "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + length +
                      " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + length +
                      " -af aformat=channel_layouts=stereo",
                  video + " -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k");
}

// The smart cut into MP4 from inside a group to inside a group: against the
// command line re-encoding the span, and against its floor (a copy of the
// span and the two partial groups re-encoded, each run alone); and its peak
// memory at 10 minutes against 30 s.
void SmartCutRows(int argc, char** argv, const fs::path& dir, int runs, const std::string& only) {
    constexpr double kGroup = 2;
    constexpr double kIntoGroup = 1.5;  // the start and the end lie this far into their groups
    const struct {
        const char* name;
        int sourceSeconds;
        double length;
        int runs;
        bool againstReencode;
        bool hevc;
        const char* reencodeTarget;
    } rows[] = {
        {"1080p30 h264+aac 30 s smart MP4", 34, 30, runs, true, false, "<= 0.20"},
        // Once, without a full re-encode of ten minutes of 1080p beside it,
        // whose ratio would say nothing the 30 s row does not.
        {"1080p30 h264+aac 10 min smart MP4", 604, 600, 1, false, false, ""},
        // Against HEVC as the command line writes it when asked for it,
        // libx265 at its own preset.
        {"1080p30 hevc+aac 30 s smart MP4", 34, 30, runs, true, true, "<= 0.10"},
    };
    long peak[2] = {};
    int at = 0;
    for (const auto& row : rows) {
        if (std::string(row.name).find(only) == std::string::npos) continue;
        const fs::path source = PhoneLikeSource(dir, row.sourceSeconds, row.hevc);
        const std::string encoder = row.hevc ? "libx265" : "libx264";
        const fs::path out = dir / "smart.mp4", part = dir / "part.mp4";
        const double start = kIntoGroup;
        const double lastGroup = std::floor((start + row.length) / kGroup) * kGroup;
        const double head = std::ceil(start / kGroup) * kGroup - start, tail = start + row.length - lastGroup;
        std::vector<double> ours, theirs, floors, overTheirs, overFloor, edgesWall, copyWall;
        long ourPeak = 0;
        bool ok = true;
        for (int run = 0; run < row.runs; ++run) {
            fs::remove(out);
            const Run cut = Measure([&] { return OurCut(source, start, row.length, out, true); });
            fs::remove(out);
            ourPeak = std::max(ourPeak, cut.peakKiB);
            const Run copy = Measure([&] { return CopyFloor(source, start, row.length, part); });
            const Run first = Measure([&] { return SpanReencode(source, start, head, part, encoder, false); });
            const Run last = Measure([&] { return SpanReencode(source, lastGroup, tail, part, encoder, false); });
            fs::remove(part);
            ok = ok && cut.ok && copy.ok && first.ok && last.ok;
            ours.push_back(cut.seconds);
            copyWall.push_back(copy.seconds);
            edgesWall.push_back(first.seconds + last.seconds);
            floors.push_back(copy.seconds + first.seconds + last.seconds);
            overFloor.push_back(cut.seconds / floors.back());
            if (!row.againstReencode) continue;
            const Run full =
                Measure([&] { return SpanReencode(source, start, row.length, out, encoder, true, !row.hevc); });
            fs::remove(out);
            ok = ok && full.ok;
            theirs.push_back(full.seconds);
            overTheirs.push_back(cut.seconds / full.seconds);
        }
        std::printf("%-30s %8.2f s; floor %.2f s (copy %.2f s, edges %.2f s): ours / floor %s%s\n", row.name,
                    Median(ours), Median(floors), Median(copyWall), Median(edgesWall), Spread(overFloor).c_str(),
                    ok ? "" : "  (FAILED)");
        SummaryRow(argc, argv, "cut " + std::string(row.name), "median wall, ours / copy+edges floor",
                   Median(overFloor), "<= 1.20");
        if (row.againstReencode) {
            std::printf("%-30s   ffmpeg re-encoding the span %.2f s%s: ours / it %s\n", "", Median(theirs),
                        row.hevc ? " (libx265's own preset)" : "", Spread(overTheirs).c_str());
            SummaryRow(argc, argv, "cut " + std::string(row.name), "median wall, ours / ffmpeg re-encode",
                       Median(overTheirs), row.reencodeTarget);
        }
        if (!row.hevc) peak[at++] = ourPeak;
        std::fflush(stdout);
    }
    if (at == 2 && peak[0] > 0) {
        const double ratio = double(peak[1]) / double(peak[0]);
        std::printf("peak memory of the smart cut: 10 min %.1f MiB, 30 s %.1f MiB: %.2fx (target <= 1.20x)\n",
                    double(peak[1]) / 1024.0, double(peak[0]) / 1024.0, ratio);
        SummaryRow(argc, argv, "smart cut memory", "peak, 10 min / 30 s cut", ratio, "<= 1.20");
    }
}

} // namespace

int main(int argc, char** argv) {
    media::MediaInitialize();
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : "bench-cut-media");
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    fs::create_directories(dir);

    const std::string h264 = "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k";
    const fs::path h264hd = Source(dir, "h264-720p.mp4", Inputs("1280x720", "stereo"), h264);
    const fs::path h264fhd = Source(dir, "h264-1080p.mp4", Inputs("1920x1080", "stereo"), h264);
    const fs::path mpeg2 = Source(dir, "mpeg2-720p.mpg", Inputs("1280x720", "stereo"),
                                  "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a mp2 -b:a 192k -f mpeg");
    const fs::path surround = Source(dir, "h264-720p-aac5.1.mp4", Inputs("1280x720", "5.1"),
                                     "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 384k");

    struct Row {
        std::string name;
        fs::path source;
        bool recut = false;   // the target exists already, from the run before
        bool loaded = false;  // a third process keeps one core busy
        std::string kind = ".avi";
        // An AVI is held against its floors, not the command line, which
        // leaves its bytes in the page cache where ours are on the disk.
        std::string target = "-";
        // Against the slower of decoding and converting alone, or writing
        // the bytes durably.
        std::string floorTarget = "<= 1.00";
    };
    const std::vector<Row> rows = {
        {"720p h264+aac", h264hd},
        {"1080p h264+aac", h264fhd},
        {"720p mpeg2+mp2", mpeg2},
        {"720p h264+aac 5.1", surround},
        {"720p h264+aac, re-cut", h264hd, true},
        {"720p h264+aac, one core busy", h264hd, false, true},
        // Bound by the same FFV1 encoder as the command line.
        {"720p h264+aac to MKV", h264hd, false, false, ".mkv", "<= 1.00"},
        {"720p h264+aac to MP4", h264hd, false, false, ".mp4", "<= 1.00"},
    };
    constexpr double kStart = 20;
    constexpr double kLength = 10;

    std::printf("%d alternating runs each of a %.0f s cut at %.0f s; ratios ours / ffmpeg\n", runs, kLength, kStart);
    std::printf("%-30s %8s %8s | %7s %7s %7s | %8s %8s | %8s %8s\n", "source", "ours s", "ffmpeg s", "min", "median",
                "max", "user ours", "ffmpeg", "sys ours", "ffmpeg");
    std::map<std::string, std::uintmax_t> sizes;  // of the 720p cut, by kind
    const std::string only = argc > 4 ? argv[4] : "";
    for (const Row& row : rows) {
        if (row.name.find(only) == std::string::npos) continue;
        const fs::path out = dir / ("out" + row.kind);
        // The floors are the AVI's: the compressed kinds are bound by their
        // encoders, which the command line runs as we do.
        const bool floors = row.kind == ".avi";
        std::vector<double> ratios, ourWall, theirWall, ourUser, theirUser, ourSystem, theirSystem, commits;
        std::vector<double> overDecode, overDisk, overBoth, decodeWall, diskWall;
        std::uintmax_t written = 0;  // by our last cut
        bool ok = true;
        for (int run = 0; run < runs; ++run) {
            fs::remove(out);
            if (row.recut && !TheirCut(row.source, kStart, kLength, out)) ok = false;
            const auto loaded = [&](auto work) {
                std::unique_ptr<Load> load = row.loaded ? std::make_unique<Load>() : nullptr;
                return Measure(work);
            };
            const Run ours = loaded([&] { return OurCut(row.source, kStart, kLength, out); });
            std::error_code error;
            written = fs::file_size(out, error);
            if (!row.recut) fs::remove(out);
            const Run theirs = loaded([&] { return TheirCut(row.source, kStart, kLength, out); });
            ok = ok && ours.ok && theirs.ok;
            ratios.push_back(ours.seconds / theirs.seconds);
            commits.push_back(*commitSeconds);
            ourWall.push_back(ours.seconds);
            theirWall.push_back(theirs.seconds);
            ourUser.push_back(ours.user);
            theirUser.push_back(theirs.user);
            ourSystem.push_back(ours.system);
            theirSystem.push_back(theirs.system);
            if (!floors) continue;
            fs::remove(out);
            const Run decode = loaded([&] { return DecodeFloor(row.source, kStart, kLength); });
            const Run disk = loaded([&] { return DiskFloor(written, out); });
            ok = ok && decode.ok && disk.ok;
            decodeWall.push_back(decode.seconds);
            diskWall.push_back(disk.seconds);
            overDecode.push_back(ours.seconds / decode.seconds);
            overDisk.push_back(ours.seconds / disk.seconds);
            overBoth.push_back(ours.seconds / std::max(decode.seconds, disk.seconds));
        }
        if (row.source == h264hd && !row.recut && !row.loaded) sizes[row.kind] = written;
        fs::remove(out);
        const double ratio = Median(ratios);
        std::printf("%-30s %8.2f %8.2f | %s | %8.2f %8.2f | %8.2f %8.2f%s\n", row.name.c_str(), Median(ourWall),
                    Median(theirWall), Spread(ratios).c_str(), Median(ourUser), Median(theirUser), Median(ourSystem),
                    Median(theirSystem), ok ? "" : "  (FAILED)");
        SummaryRow(argc, argv, "cut " + row.name, "median wall, ours / ffmpeg", ratio, row.target);
        SummaryRow(argc, argv, "cut " + row.name, "median user+sys CPU, ours / ffmpeg",
                   (Median(ourUser) + Median(ourSystem)) / (Median(theirUser) + Median(theirSystem)), "-");
        // What making the cut survive a power cut costs: ffmpeg flushes
        // nothing, so this share is ours alone.
        std::printf("%-30s   flush and put in place: median %.3f s, %.1f%% of our cut\n", "", Median(commits),
                    100 * Median(commits) / Median(ourWall));
        SummaryRow(argc, argv, "cut " + row.name, "median flush + put in place / ffmpeg", Median(commits) /
                   Median(theirWall), "-");
        if (floors) {
            std::printf("%-30s   decode floor %.2f s: ours / it %s\n", "", Median(decodeWall), Spread(overDecode).c_str());
            std::printf("%-30s   disk floor   %.2f s: ours / it %s\n", "", Median(diskWall), Spread(overDisk).c_str());
            std::printf("%-30s   ours / the slower floor      %s\n", "", Spread(overBoth).c_str());
            SummaryRow(argc, argv, "cut " + row.name, "median wall, ours / decode floor", Median(overDecode), "-");
            SummaryRow(argc, argv, "cut " + row.name, "median wall, ours / disk floor", Median(overDisk), "-");
            SummaryRow(argc, argv, "cut " + row.name, "median wall, ours / slower floor", Median(overBoth),
                       row.floorTarget);
        }
        std::fflush(stdout);
    }

    // What the compressed kinds save.
    for (const std::string kind : {".mkv", ".mp4"}) {
        if (!sizes.count(kind) || !sizes.count(".avi")) continue;
        const double ratio = sizes[".avi"] ? double(sizes[kind]) / double(sizes[".avi"]) : 0;
        std::printf("size of the 720p cut, %s / AVI: %.4f (%.1f MiB against %.1f MiB)\n", kind.c_str() + 1, ratio,
                    double(sizes[kind]) / 1048576.0, double(sizes[".avi"]) / 1048576.0);
        SummaryRow(argc, argv, "size 720p " + kind.substr(1), "bytes, kind / AVI", ratio, "-");
    }

    SmartCutRows(argc, argv, dir, runs, only);

    if (!only.empty()) return 0;
    const fs::path out = dir / "out.avi";
    // Peak memory must not grow with the cut's length: a long cut against a
    // short one, each in a fresh process, also with a detector beside it whose
    // previews of every second are held in memory, as in the window.
    std::printf("\npeak memory of a cut from 0 s of %s\n", h264hd.filename().c_str());
    for (bool previews : {false, true}) {
        long peak[2] = {};
        int at = 0;
        for (double length : {5.0, 30.0}) {
            const Run run = Measure([&] {
                std::shared_ptr<media::IMediaDet> detector;
                if (previews) {
                    detector = media::CreateMediaDet();
                    detector->put_Filename(h264hd);
                    for (int second = 0; second < kSourceLength; ++second)
                        detector->WriteBitmapBits(second, 360, 270, dir / "preview.bmp");
                }
                return OurCut(h264hd, 0, length, out);
            });
            fs::remove(out);
            peak[at++] = run.peakKiB;
            std::printf("  %-28s %2.0f s cut: %7.1f MiB%s\n", previews ? "with the previews held" : "alone", length,
                        static_cast<double>(run.peakKiB) / 1024.0, run.ok ? "" : "  (FAILED)");
        }
        const double ratio = double(peak[1]) / double(peak[0]);
        std::printf("  %-28s 30 s / 5 s: %.2fx (target <= 1.20x)\n", "", ratio);
        SummaryRow(argc, argv, previews ? "cut memory, previews held" : "cut memory", "peak, 30 s / 5 s cut", ratio,
                   "<= 1.20");
    }
    return 0;
}
