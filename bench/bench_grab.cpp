// Frame grab speed on 720p H.264 with 250-frame GOPs (ten seconds each):
//
// - cold grabs at 0.2, 0.5 and 0.8 of a GOP (a fresh detector opening the
//   file and grabbing once), against their floor: opening the same file with
//   FFmpeg's libraries, seeking to the keyframe and decoding only what an
//   exact grab needs (the reference pictures up to the target, and the
//   target), with no scaling and no bitmap;
// - the window's pattern of marks, each press grabbing both: F6 at second n,
//   F5 at n-1, F6 at n+1, F5 at n-2, against one whole `ffmpeg -ss T -i FILE
//   -frames:v 1 -s 360x270 out.bmp`. The presses come a quarter of a second
//   apart, as a person's do, untimed. The first press's runs should lie
//   within twice each other;
// - the picture under the slider: a quick look at a second the marks hold,
//   against 60 ms, and at a new one, against the same ffmpeg grab.
//
//   bench_grab [work directory [summary file [runs]]]   (default: $TMPDIR/velmora-bench-grab, 5 runs)

#include "BenchSummary.h"
#include "MediaDet.h"
#include "MediaRuntime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 360;
constexpr int kHeight = 270;
constexpr double kGopSeconds = 10;  // 250 frames at 25 per second
constexpr double kGopStart = 10;    // the second GOP: a seek, not the file's first bytes

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double TimeMs(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Fail(const std::string& what) {
    std::cerr << what << "\n";
    std::exit(1);
}

int Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path Generate(const fs::path& dir) {
    const fs::path file = dir / "h264-720p-gop250.mp4";
    if (fs::exists(file)) return file;
    const fs::path partial = dir / "partial-h264-720p-gop250.mp4";
    std::cerr << "generating " << file << "\n";
    const std::string command =
        "ffmpeg -y -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 "
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0 '" +
        partial.string() + "'";
    if (std::system(command.c_str()) != 0) Fail("failed: " + command);
    fs::rename(partial, file);
    return file;
}

void OurGrab(media::IMediaDet& detector, double at, const fs::path& out) {
    if (!detector.WriteBitmapBits(at, kWidth, kHeight, out)) Fail("no frame at " + std::to_string(at));
}

void TheirGrab(const fs::path& file, double at, const fs::path& out) {
    if (Spawn({"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-ss", std::to_string(at), "-i", file.string(),
               "-frames:v", "1", "-s", "360x270", out.string()}) != 0)
        Fail("ffmpeg failed at " + std::to_string(at));
}

// The least an exact grab at `at` must do: open, seek to the keyframe before
// it, decode the pictures others refer to and then the one on display at
// `at`. One decoder thread, as frame threads only add latency to one
// picture.
void Floor(const fs::path& file, double at) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) Fail("cannot open " + file.string());
    avformat_find_stream_info(input, nullptr);
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    const std::int64_t target =
        av_rescale_q(static_cast<std::int64_t>(at * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base) +
        (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
    av_seek_frame(input, index, target, AVSEEK_FLAG_BACKWARD);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool found = false;
    while (!found && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) {
            decoder->skip_frame =
                packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration <= target ? AVDISCARD_NONREF
                                                                                          : AVDISCARD_DEFAULT;
            avcodec_send_packet(decoder, packet);
            while (!found && avcodec_receive_frame(decoder, frame) >= 0)
                found = frame->best_effort_timestamp >= target;
        }
        av_packet_unref(packet);
    }
    if (!found) Fail("the floor found no frame at " + std::to_string(at));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
}

} // namespace

int main(int argc, char** argv) {
    media::MediaInitialize();
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "velmora-bench-grab";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    fs::create_directories(dir);
    const fs::path file = Generate(dir);
    const fs::path ours = dir / "ours.bmp";
    const fs::path theirs = dir / "theirs.bmp";

    std::printf("cold grabs in a 250-frame GOP of %s, medians of %d interleaved runs\n", file.filename().c_str(), runs);
    std::printf("%-12s %10s %10s %8s %17s %10s\n", "GOP place", "ours ms", "floor ms", "ratio", "per run min-max",
                "ffmpeg ms");
    for (double place : {0.2, 0.5, 0.8}) {
        // A whole second, as the slider gives.
        const double at = kGopStart + place * kGopSeconds;
        std::vector<double> grabs, floors, commands;
        for (int run = 0; run < runs; ++run) {
            grabs.push_back(TimeMs([&] {
                auto detector = media::CreateMediaDet();
                detector->put_Filename(file);
                OurGrab(*detector, at, ours);
            }));
            floors.push_back(TimeMs([&] { Floor(file, at); }));
            commands.push_back(TimeMs([&] { TheirGrab(file, at, theirs); }));
        }
        const double ratio = Median(grabs) / Median(floors);
        std::vector<double> pairs;
        for (std::size_t i = 0; i < grabs.size(); ++i) pairs.push_back(grabs[i] / floors[i]);
        std::printf("%-12.1f %10.1f %10.1f %7.2fx %7.2fx-%7.2fx %10.1f\n", place, Median(grabs), Median(floors), ratio,
                    *std::min_element(pairs.begin(), pairs.end()), *std::max_element(pairs.begin(), pairs.end()),
                    Median(commands));
        SummaryRow(argc, argv, "cold grab at " + std::to_string(place).substr(0, 3) + " of a 250-frame GOP",
                   "median, ours / floor", ratio, "<= 1.15");
    }

    // The window after opening the file (both previews at 0) and marking the
    // GOP's start, then going back and forth around n.
    const int n = static_cast<int>(kGopStart + kGopSeconds / 2);
    struct Press {
        const char* key;
        int start;
        int end;
    };
    const Press presses[] = {{"F6 at n", int(kGopStart), n}, {"F5 at n-1", n - 1, n}, {"F6 at n+1", n - 1, n + 1},
                             {"F5 at n-2", n - 2, n + 1}};
    std::vector<std::vector<double>> times(std::size(presses));
    std::vector<double> commands;
    for (int run = 0; run < runs; ++run) {
        auto detector = media::CreateMediaDet();
        detector->put_Filename(file);
        OurGrab(*detector, 0, ours);
        OurGrab(*detector, kGopStart, ours);
        for (std::size_t i = 0; i < std::size(presses); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            times[i].push_back(TimeMs([&] {
                OurGrab(*detector, presses[i].start, dir / "Frame1.bmp");
                OurGrab(*detector, presses[i].end, dir / "Frame2.bmp");
            }));
        }
        commands.push_back(TimeMs([&] { TheirGrab(file, n - 1, theirs); }));
    }
    const double command = Median(commands);
    std::printf("\nthe window's marks around n = %d, each press grabbing both; ffmpeg's grab %.1f ms\n", n, command);
    std::printf("%-12s %10s %8s\n", "press", "ours ms", "ratio");
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        const double ratio = Median(times[i]) / command;
        std::printf("%-12s %10.1f %7.3fx\n", presses[i].key, Median(times[i]), ratio);
        // The first press decodes into the GOP; the others go back and forth.
        SummaryRow(argc, argv, std::string("window ") + presses[i].key + " (both marks)", "median, ours / ffmpeg grab",
                   ratio, i == 0 ? "<= 0.15" : "<= 0.10");
    }
    // The first press decodes deep into the GOP: how far apart its runs lie.
    const auto [fastest, slowest] = std::minmax_element(times[0].begin(), times[0].end());
    std::printf("%-12s spread of its runs %.2fx\n", presses[0].key, *slowest / *fastest);
    SummaryRow(argc, argv, std::string("window ") + presses[0].key + " (both marks)", "slowest / fastest run",
               *slowest / *fastest, "<= 2");

    // The picture under the slider: a quick look at a second the marks have
    // grabbed is answered from their previews, one at a new second decodes
    // on its own input.
    std::vector<double> held, fresh;
    for (int run = 0; run < runs; ++run) {
        auto detector = media::CreateMediaDet();
        detector->put_Filename(file);
        OurGrab(*detector, n, ours);
        const std::unique_ptr<media::IQuickLook> look = detector->OpenQuickLook();
        if (!look) Fail("no quick look");
        std::vector<std::uint8_t> bgr;
        media::PictureArea area;
        fresh.push_back(TimeMs([&] {
            if (!look->PreviewAt(n + 2, 360, 270, bgr, area)) Fail("no quick look at n+2");
        }));
        held.push_back(TimeMs([&] {
            if (!look->PreviewAt(n, 360, 270, bgr, area)) Fail("no quick look at n");
        }));
    }
    std::printf("\nthe picture under the slider: %.1f ms for a held second, %.1f ms for a new one\n", Median(held),
                Median(fresh));
    SummaryRow(argc, argv, "slider picture, second held by the marks", "median ms / 60 ms", Median(held) / 60, "<= 1");
    SummaryRow(argc, argv, "slider picture, new second", "median, ours / ffmpeg grab", Median(fresh) / command, "<= 1");
    return 0;
}
