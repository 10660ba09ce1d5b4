#pragma once
// Reading a cut's AVI back through the ffmpeg command line, and the sources
// it is compared with.

#include "Fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace cutcheck {

// Every picture of `file`'s first video stream as decoded (turned upright
// where the file says so), none repeated or dropped, scaled to width x height
// as RGB24 frames.
inline std::vector<std::vector<std::uint8_t>> DecodeFrames(const std::filesystem::path& file, int width, int height) {
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::Quote(file.string()) +
                      " -map 0:v:0 -fps_mode passthrough -s " + std::to_string(width) + "x" +
                      std::to_string(height) + " -f rawvideo -pix_fmt rgb24 -",
                  &bytes);
    const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.data() + at, bytes.data() + at + size);
    return frames;
}

// Every picture of `file`'s first video stream as decoded (turned upright
// where the file says so), none repeated or dropped, in `pixelFormat`
// ("yuv420p") at the stream's own size, each as the bytes of its planes.
// Decoded in the stream's own format, the values are the decoder's, unconverted.
inline std::vector<std::vector<std::uint8_t>> DecodeRawFrames(const std::filesystem::path& file,
                                                               const std::string& pixelFormat) {
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::Quote(file.string()) +
                      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat + " -",
                  &bytes);
    const std::string counted = fixtures::Probe(file, "v:0", "stream=nb_read_frames", true);
    const std::size_t count = counted.empty() ? 0 : std::stoul(counted);
    std::vector<std::vector<std::uint8_t>> frames;
    if (count == 0 || bytes.size() % count != 0) return frames;
    const std::size_t size = bytes.size() / count;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.data() + at, bytes.data() + at + size);
    return frames;
}

// Every decoded sample of `file`'s audio stream `stream` (its first unless
// told), as interleaved little-endian values of `Sample`'s kind
// (std::int16_t, std::int32_t, float), converted first as `convert` says
// (`-ar 22050`), if at all.
template <typename Sample = std::int16_t>
std::vector<Sample> DecodeSamples(const std::filesystem::path& file, const std::string& convert = {},
                                  int stream = 0) {
    constexpr std::size_t kBytes = sizeof(Sample);
    const std::string format = std::is_floating_point_v<Sample> ? "f32le" : kBytes == 2 ? "s16le" : "s32le";
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::Quote(file.string()) +
                      " -map 0:a:" + std::to_string(stream) + " " + convert + " -f " + format + " -acodec pcm_" +
                      format + " -",
                  &bytes);
    std::vector<Sample> samples(bytes.size() / kBytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t value = 0;
        for (std::size_t b = kBytes; b-- > 0;) value = value << 8 | std::uint8_t(bytes[kBytes * i + b]);
        if constexpr (std::is_floating_point_v<Sample>) std::memcpy(&samples[i], &value, kBytes);
        else samples[i] = Sample(value);
    }
    return samples;
}

// Largest difference of one 16-bit sample from the whole-file decode: room
// for rounding and for decoders (Opus) that settle after a seek, far below
// the tones' loudness.
constexpr int kSampleTolerance = 328;
// Sound held to its placement only is compared in blocks: each must line up
// best where it should, within this many samples either way, and differ
// from the reference by less than this share of the reference's loudness.
// Patching at every frame or silence fails both.
constexpr long kPlacementBlock = 2048;
constexpr long kPlacementSearch = 24;
constexpr double kPlacementNoise = 0.25;

// How many of `frames` sample frames of `cut` differ from `reference`
// (both called with a frame and a channel of `channels`), `first` the first
// of them: each sample, or for a `noisy` codec (one that carries noise or
// dither from the stream's start) each block out of place or unlike the
// reference's.
template <typename Cut, typename Reference>
long SoundMismatches(const Cut& cut, const Reference& reference, long frames, long channels, bool noisy, long* first) {
    long bad = 0;
    const auto wrong = [&](long j) {
        if (*first < 0) *first = j;
        ++bad;
    };
    if (!noisy) {
        for (long j = 0; j < frames; ++j)
            for (long c = 0; c < channels; ++c)
                if (std::abs(cut(j, c) - reference(j, c)) > kSampleTolerance) wrong(j);
        return bad;
    }
    for (long block = 0; block < frames; block += kPlacementBlock) {
        const long end = std::min(frames, block + kPlacementBlock);
        double loudness = 0;
        for (long j = block; j < end; ++j) loudness += std::abs(reference(j, 0));
        // Near silence the codec's noise is all there is to line up.
        if (loudness < 1000.0 * double(end - block)) continue;
        const auto cost = [&](long shift) {
            double sum = 0;
            for (long j = block; j < end; ++j) sum += std::abs(cut(j, 0) - reference(j + shift, 0));
            return sum;
        };
        const double here = cost(0);
        bool placed = here <= kPlacementNoise * loudness;
        for (long shift = -kPlacementSearch; placed && shift <= kPlacementSearch; ++shift)
            placed = shift == 0 || cost(shift) > here;
        if (!placed) wrong(block);
    }
    return bad;
}

// A time as velmora-cut takes it on its command line.
inline std::string PrintSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// One fact of a stream, as ffprobe names it ("stream=pix_fmt"); transport
// streams list each stream a second time under its program.
inline std::string Fact(const std::filesystem::path& file, const std::string& selector, const std::string& entry) {
    const std::string text = fixtures::Probe(file, selector, entry);
    return text.substr(0, text.find('\n'));
}

inline double Seconds(const std::string& text) { return text.empty() || text == "N/A" ? 0.0 : std::stod(text); }

// A time base as ffprobe prints it ("1/90000") in seconds; 0 when unknown.
inline double TickSeconds(const std::string& fraction) {
    const std::size_t slash = fraction.find('/');
    if (slash == std::string::npos) return 0.0;
    const double den = std::stod(fraction.substr(slash + 1));
    return den ? std::stod(fraction.substr(0, slash)) / den : 0.0;
}

// When each decoded frame of the stream `selector` ("v:0", "a:0") starts and
// how long it lasts, in seconds of the file's own timestamps, in the order
// the decoder gives them out (the order DecodeFrames and DecodeSamples use).
// Starts are read in ticks, exact where printed seconds are rounded.
struct FrameTime {
    double start;
    double duration;
};
inline std::vector<FrameTime> FrameTimes(const std::filesystem::path& file, const std::string& selector) {
    // Transport streams list each stream a second time under its program.
    const std::string timeBase = fixtures::Probe(file, selector, "stream=time_base");
    const double tick = TickSeconds(timeBase.substr(0, timeBase.find('\n')));
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams " + selector +
                      " -show_entries frame=best_effort_timestamp,pkt_duration_time -of compact " +
                      fixtures::Quote(file.string()),
                  &text);
    std::vector<FrameTime> times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Side data of a frame comes on lines of its own.
        if (line.rfind("frame|", 0) != 0) continue;
        FrameTime time{0, 0};
        bool stamped = false;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const std::size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "best_effort_timestamp" && value != "N/A") time.start = std::stod(value) * tick, stamped = true;
            if (key == "pkt_duration_time") time.duration = Seconds(value);
        }
        // A frame without a time follows on from the one before it.
        if (!stamped && !times.empty()) time.start = times.back().start + times.back().duration;
        times.push_back(time);
    }
    return times;
}

// The frame on display at `t` among frames starting at `times`: the last
// one that has started by then, the first one before the first has started.
inline std::size_t OnDisplay(const std::vector<double>& times, double t) {
    std::size_t shown = 0;
    bool started = false;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Within rounding of the sum: the times are exact.
        const bool hasStarted = times[i] <= t + 1e-9;
        if (hasStarted ? !started || times[i] > times[shown] : !started && times[i] < times[shown]) shown = i;
        started = started || hasStarted;
    }
    return shown;
}

// The start of the stream `selector`, in seconds, exact as FrameTimes'.
inline double StreamStart(const std::filesystem::path& file, const std::string& selector) {
    const std::string timeBase = fixtures::Probe(file, selector, "stream=time_base");
    const std::string ticks = fixtures::Probe(file, selector, "stream=start_pts");
    return Seconds(ticks.substr(0, ticks.find('\n'))) * TickSeconds(timeBase.substr(0, timeBase.find('\n')));
}

// A 4 s source with a moving test picture and a rising tone, so that every
// frame and every stretch of sound is unlike its neighbours.
inline std::filesystem::path MakeSource(const std::string& name, const std::string& codecs, bool video = true,
                                        bool audio = true) {
    std::string inputs;
    if (video) inputs += "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
    if (audio) inputs += "-f lavfi -i aevalsrc='0.5*sin(2*PI*t*(300+400*t))|0.3*sin(2*PI*t*(900-100*t))':s=44100:d=4 ";
    return fixtures::Make(name, inputs + codecs);
}

} // namespace cutcheck
