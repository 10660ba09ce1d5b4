// Every track of a source in the cut, one row per source and kind: each
// sound track cut as the main one is, with its language and flags, the
// subtitles' cues cut to the segment, the chapters shifted to it; and
// where a kind cannot hold a track, the notice that says so.

#include "CutOutput.h"
#include "Fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using cutcheck::Fact;

namespace {

constexpr double kStart = 1.2, kStop = 2.8, kLength = kStop - kStart;
// Cues and chapters count milliseconds.
constexpr double kTimeSlack = 1.5e-3;
// The MP4's AAC may end up to a frame late, where the muxer cannot mark the
// last frame's padding.
constexpr long kAacFrame = 1024;

// Cues before, across, inside, across the end and past the segment
// 1.2 to 2.8, none overlapping another (MP4's cues cannot).
constexpr const char* kSubRip =
    "1\n00:00:00,100 --> 00:00:00,400\nBefore the start\n\n"
    "2\n00:00:00,500 --> 00:00:01,500\nAcross the start\n\n"
    "3\n00:00:01,800 --> 00:00:02,200\nInside\n\n"
    "4\n00:00:02,500 --> 00:00:03,500\nAcross the end\n\n"
    "5\n00:00:03,600 --> 00:00:03,900\nPast the end\n\n";
constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,16,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.10,0:00:00.40,Default,,0,0,0,,Vorher\n"
    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Über den Anfang\n"
    "Dialogue: 0,0:00:01.80,0:00:02.20,Default,,0,0,0,,Mittendrin\n"
    "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,Über das Ende\n"
    "Dialogue: 0,0:00:03.60,0:00:03.90,Default,,0,0,0,,Danach\n";
constexpr const char* kChapters =
    ";FFMETADATA1\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Middle\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=4000\ntitle=End\n";

struct Cue {
    double start, end;
    std::string text;
};
// What the segment keeps of them (the command line that makes a fixture
// may move the cues by the start of its pictures).
const std::vector<Cue> kSubRipCut = {{0.5, 1.5, "Across the start"}, {1.8, 2.2, "Inside"}, {2.5, 3.5, "Across the end"}};
const std::vector<Cue> kAssCut = {{0.5, 1.5, "Über den Anfang"}, {1.8, 2.2, "Mittendrin"}, {2.5, 3.5, "Über das Ende"}};
const std::vector<Cue> kChaptersCut = {{0.0, 1.5, "Opening"}, {1.5, 3.0, "Middle"}};

// A sound track of a source: its language, name and flags, and whether its
// decoder carries noise or dither from the stream's start (AAC, AC-3), so
// that after a seek it is held to its placement rather than to its values.
struct Sound {
    std::string language;
    std::string title;
    bool forced;
    bool noisy;
};

struct Source {
    const char* name;
    const char* file;
    const char* soundCodecs;  // ffmpeg's options for them
    std::vector<Sound> sounds;
    std::vector<std::vector<Cue>> subtitles;  // as cut, in the source's order
};

// Files the fixtures are made from, written once for each run.
fs::path TextFile(const std::string& name, const std::string& text) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-tracks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / name) << text;
    return dir / name;
}

std::string Tone(int rate, int channels, int base) {
    std::string tones;
    for (int c = 0; c < channels; ++c)
        tones += (c ? "|" : "") + std::string("0.4*sin(2*PI*t*(") + std::to_string(base + 170 * c) + "+150*t))";
    return "-f lavfi -i aevalsrc='" + tones + "':s=" + std::to_string(rate) + ":d=4 ";
}

fs::path Make(const Source& source) {
    const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
    const std::string texts = "-i " + fixtures::Quote(TextFile("cues.srt", kSubRip).string()) + " -i " +
                              fixtures::Quote(TextFile("cues.ass", kAss).string()) + " -i " +
                              fixtures::Quote(TextFile("chapters.txt", kChapters).string()) + " ";
    const std::string x264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 ";
    if (std::string(source.file).ends_with(".mkv"))
        return fixtures::Make(
            source.file,
            video + Tone(48000, 2, 300) + Tone(48000, 1, 700) + Tone(44100, 2, 200) + texts +
                "-map 0 -map 1 -map 2 -map 3 -map 4 -map 5 -map_chapters 6 " + x264 +
                source.soundCodecs + " -c:s copy "
                "-metadata:s:a:0 language=eng -metadata:s:a:1 language=deu -metadata:s:a:2 language=fra "
                "-metadata:s:a:2 title=Commentary -disposition:a:0 default -disposition:a:1 forced "
                "-disposition:a:2 0 -metadata:s:s:0 language=eng -metadata:s:s:1 language=ger "
                "-disposition:s:0 0 -disposition:s:1 0");
    return fixtures::Make(source.file, video + Tone(48000, 2, 300) + Tone(44100, 2, 200) + texts +
                                           "-map 0 -map 1 -map 2 -map 3 -map_chapters 5 " + x264 +
                                           source.soundCodecs +
                                           " -c:s mov_text -metadata:s:a:0 language=eng "
                                           "-metadata:s:a:1 language=deu -metadata:s:s:0 language=eng");
}

const Source kThreeSoundsMkv{"MkvAacOpusAc3SubRipAss",
                             "tracks-aac-opus-ac3.mkv",
                             "-c:a:0 aac -c:a:1 libopus -c:a:2 ac3",
                             {{"eng", "", false, true}, {"deu", "", true, false}, {"fra", "Commentary", false, true}},
                             {kSubRipCut, kAssCut}};
const Source kTwoSoundsMp4{"Mp4AacAc3MovText",
                           "tracks-aac-ac3.mp4",
                           "-c:a:0 aac -c:a:1 ac3",
                           {{"eng", "", false, true}, {"deu", "", false, true}},
                           {kSubRipCut}};
const Source kTwoAacMp4{"Mp4AacAacMovText",
                        "tracks-aac-aac.mp4",
                        "-c:a aac",
                        {{"eng", "", false, true}, {"deu", "", false, true}},
                        {kSubRipCut}};

// The MD5 of each packet of `file`'s sound track `index`, as it is stored.
std::vector<std::string> SoundPacketSums(const fs::path& file, std::size_t index) {
    std::string text;
    fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::Quote(file.string()) + " -map 0:a:" +
                      std::to_string(index) + " -c copy -f framemd5 -",
                  &text);
    std::vector<std::string> sums;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash, then any side data's
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
        sums.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return sums;
}

int Count(const fs::path& file, const std::string& type) {
    std::string text;
    fixtures::Run("ffprobe -v error -select_streams " + type + " -show_entries stream=index -of csv=p=0 " +
                      fixtures::Quote(file.string()),
                  &text);
    return int(std::count(text.begin(), text.end(), '\n'));
}

double Clock(const std::string& text) {
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(text.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms);
    return h * 3600 + m * 60 + s + ms / 1000.0;
}

// The cues of `file`'s subtitle stream `index`, as the command line turns
// them into SubRip.
std::vector<Cue> Cues(const fs::path& file, int index) {
    std::string srt;
    fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::Quote(file.string()) + " -map 0:s:" +
                      std::to_string(index) + " -f srt -",
                  &srt);
    std::vector<Cue> cues;
    std::istringstream lines(srt);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos) continue;
        Cue cue{Clock(line.substr(0, arrow)), Clock(line.substr(arrow + 5)), ""};
        for (std::string text; std::getline(lines, text) && !text.empty();) cue.text += (cue.text.empty() ? "" : "\n") + text;
        cues.push_back(cue);
    }
    return cues;
}

std::vector<Cue> Chapters(const fs::path& file) {
    std::string text;
    fixtures::Run("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 " +
                      fixtures::Quote(file.string()),
                  &text);
    std::vector<Cue> chapters;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string start, end, title;
        std::getline(fields, start, ',');
        std::getline(fields, end, ',');
        std::getline(fields, title);
        chapters.push_back({std::stod(start), std::stod(end), title});
    }
    return chapters;
}

// `got` holds what the segment keeps of `source`, the cues or chapters at
// their times in the source: each cut to the segment and timed from its
// start, the segment's times counting from the file's first frame,
// `origin` into the source's clock; their texts are `kept`'s.
void ExpectCues(const std::vector<Cue>& got, const std::vector<Cue>& source, double origin,
                const std::vector<Cue>& kept, const std::string& what) {
    std::vector<Cue> want;
    for (const Cue& cue : source) {
        const double start = std::max(cue.start - origin - kStart, 0.0), end = std::min(cue.end - origin - kStart, kLength);
        if (end > start) want.push_back({start, end, cue.text});
    }
    ASSERT_EQ(want.size(), kept.size()) << what << ": the fixture's own";
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].text, kept[i].text) << what << " " << i << ": the fixture's own";
        EXPECT_EQ(got[i].text, want[i].text) << what << " " << i;
        EXPECT_NEAR(got[i].start, want[i].start, kTimeSlack) << what << " " << i << " starts off";
        EXPECT_NEAR(got[i].end, want[i].end, kTimeSlack) << what << " " << i << " ends off";
    }
}

std::string CutWith(const std::string& arguments) {
    std::string log;
    EXPECT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + arguments + " 2>&1", &log), 0) << log;
    return log;
}

enum class Kind { Avi, Matroska, Mp4 };

struct Row {
    Source source;
    Kind kind;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.source.name << (row.kind == Kind::Avi ? "ToAvi" : row.kind == Kind::Matroska ? "ToMkv" : "ToMp4");
}

class Tracks : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        source_ = Make(GetParam().source);
        dir_ = fixtures::TempDir(std::string("tracks-") + GetParam().source.name);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Cut(const std::string& name, const std::string& options = {}) {
        const fs::path out = dir_ / name;
        log_ = CutWith(options + " " + fixtures::Quote(source_.string()) + " 1.2 2.8 " + fixtures::Quote(out.string()));
        return out;
    }

    // Sound track i of `out` is the whole file's decode of the source's
    // track i from the start on: round(L x rate) samples (MP4's AAC up to a
    // frame more), each the decode's sample, or for noisy decoders and
    // MP4's encoding each block in its place.
    void CheckSound(const fs::path& out, std::size_t i, bool encoded) {
        const Sound& sound = GetParam().source.sounds[i];
        const std::string selector = "a:" + std::to_string(i);
        const int rate = std::stoi(Fact(source_, selector, "stream=sample_rate"));
        const long channels = std::stol(Fact(source_, selector, "stream=channels"));
        EXPECT_EQ(Fact(out, selector, "stream=sample_rate"), std::to_string(rate)) << selector;
        const auto cut = cutcheck::DecodeSamples(out, {}, int(i));
        const auto whole = cutcheck::DecodeSamples(source_, {}, int(i));
        const long frames = long(cut.size()) / channels, expected = std::lround(kLength * rate);
        EXPECT_GE(frames, expected) << selector;
        EXPECT_LE(frames, expected + (encoded ? kAacFrame : 0)) << selector;
        const double soundStart = cutcheck::FrameTimes(source_, selector).front().start -
                                  cutcheck::StreamStart(source_, "v:0");
        const auto at = [&](const std::vector<std::int16_t>& samples, long j, long c) {
            return j >= 0 && j < long(samples.size()) / channels ? int(samples[std::size_t(j * channels + c)]) : 0;
        };
        // Matroska counts milliseconds: the decode's first time, which
        // places the whole-file decode, may be up to one of them off.
        long first = std::lround((kStart - soundStart) * rate);
        const long slack = (rate + 999) / 1000;
        const auto cost = [&](long from) {
            double sum = 0;
            for (long j = 0; j < std::min(frames, 8192L); ++j) sum += std::abs(at(cut, j, 0) - at(whole, from + j, 0));
            return sum;
        };
        long best = first;
        for (long from = first - slack; from <= first + slack; ++from)
            if (cost(from) < cost(best)) best = from;
        first = best;
        long firstBad = -1;
        const long bad = cutcheck::SoundMismatches([&](long j, long c) { return at(cut, j, c); },
                                                   [&](long j, long c) { return at(whole, first + j, c); },
                                                   std::min(frames, expected), channels, sound.noisy || encoded,
                                                   &firstBad);
        EXPECT_EQ(bad, 0) << selector << ": " << bad << " differ from the whole-file decode, the first at " << firstBad;
    }

    void CheckTags(const fs::path& out, std::size_t i, bool flags) {
        const Sound& sound = GetParam().source.sounds[i];
        const std::string selector = "a:" + std::to_string(i);
        EXPECT_EQ(Fact(out, selector, "stream_tags=language"), sound.language) << selector;
        if (!flags) return;
        EXPECT_EQ(Fact(out, selector, "stream_disposition=default"), i == 0 ? "1" : "0") << selector;
        EXPECT_EQ(Fact(out, selector, "stream_disposition=forced"), sound.forced ? "1" : "0") << selector;
        EXPECT_EQ(Fact(out, selector, "stream_tags=title"), sound.title) << selector;
    }

    fs::path source_, dir_;
    std::string log_;
};

TEST_P(Tracks, KeepEverySoundTrackAndWhatTheKindHolds) {
    const Source& source = GetParam().source;
    const Kind kind = GetParam().kind;
    const fs::path out = Cut(kind == Kind::Avi ? "cut.avi" : kind == Kind::Matroska ? "cut.mkv" : "cut.mp4");
    ASSERT_EQ(Count(out, "a"), int(source.sounds.size()));
    for (std::size_t i = 0; i < source.sounds.size(); ++i) {
        CheckSound(out, i, kind == Kind::Mp4);
        // The AVI keeps no languages; MP4 no forced flag or track name.
        if (kind != Kind::Avi) CheckTags(out, i, kind == Kind::Matroska);
        // The MP4 passes every AAC track's own packets through, one run of
        // the source's covering the segment.
        const std::string selector = "a:" + std::to_string(i);
        if (kind != Kind::Mp4 || Fact(source_, selector, "stream=codec_name") != "aac") continue;
        const std::vector<std::string> cut = SoundPacketSums(out, i), whole = SoundPacketSums(source_, i);
        const int rate = std::stoi(Fact(source_, selector, "stream=sample_rate"));
        EXPECT_GE(long(cut.size()), std::lround(kLength * rate / kAacFrame)) << selector;
        EXPECT_NE(std::search(whole.begin(), whole.end(), cut.begin(), cut.end()), whole.end())
            << selector << ": not the source's packets";
    }
    const std::size_t subtitles = source.subtitles.size();
    EXPECT_NE(log_.find(std::to_string(source.sounds.size()) + " sound tracks"), std::string::npos) << log_;
    if (kind == Kind::Avi) {
        EXPECT_EQ(Count(out, "s"), 0);
        EXPECT_NE(log_.find(std::to_string(subtitles) + " subtitle track" + (subtitles > 1 ? "s" : "") +
                            " not kept: AVI holds none"),
                  std::string::npos)
            << log_;
        EXPECT_TRUE(Chapters(out).empty());
        return;
    }
    ASSERT_EQ(Count(out, "s"), int(subtitles));
    const double origin = cutcheck::StreamStart(source_, "v:0");
    for (std::size_t i = 0; i < subtitles; ++i) {
        EXPECT_EQ(Fact(out, "s:" + std::to_string(i), "stream=codec_name"),
                  kind == Kind::Mp4 ? "mov_text" : std::string(source.file).ends_with(".mp4") ? "subrip"
                                                   : i == 0                                 ? "subrip"
                                                                                            : "ass");
        ExpectCues(Cues(out, int(i)), Cues(source_, int(i)), origin, source.subtitles[i],
                   "subtitle track " + std::to_string(i) + " cue");
    }
    ExpectCues(Chapters(out), Chapters(source_), origin, kChaptersCut, "chapter");
}

INSTANTIATE_TEST_SUITE_P(, Tracks,
                         ::testing::Values(Row{kThreeSoundsMkv, Kind::Avi}, Row{kThreeSoundsMkv, Kind::Matroska},
                                           Row{kThreeSoundsMkv, Kind::Mp4}, Row{kTwoSoundsMp4, Kind::Avi},
                                           Row{kTwoSoundsMp4, Kind::Matroska}, Row{kTwoSoundsMp4, Kind::Mp4},
                                           Row{kTwoAacMp4, Kind::Mp4}),
                         [](const auto& test) {
                             std::ostringstream name;
                             PrintTo(test.param, &name);
                             return name.str();
                         });

// An AVI with several sound streams is read by FFmpeg without a complaint
// and by mkvmerge's parser, which finds every one of them.
TEST(TracksInAvi, AreReadByFfmpegAndMkvmerge) {
    const fs::path source = Make(kThreeSoundsMkv);
    const fs::path dir = fixtures::TempDir("tracks-avi-readers");
    const fs::path out = dir / "cut.avi";
    CutWith(fixtures::Quote(source.string()) + " 1.2 2.8 " + fixtures::Quote(out.string()));
    std::string errors;
    EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::Quote(out.string()) + " -map 0 -f null - 2>&1",
                            &errors),
              0);
    EXPECT_EQ(errors, "");
    std::string json;
    ASSERT_EQ(fixtures::Run("mkvmerge -J " + fixtures::Quote(out.string()), &json), 0) << json;
    const QJsonArray tracks = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["tracks"].toArray();
    int sound = 0, video = 0;
    for (const auto& track : tracks) {
        sound += track.toObject()["type"].toString() == "audio";
        video += track.toObject()["type"].toString() == "video";
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(sound, 3) << json;
    fs::remove_all(dir);
}

// --tracks first writes the main sound track alone, as it was cut before
// the others were kept, and --no-subtitles leaves the subtitles out; the
// sound-only kinds keep the main track alone.
TEST(TracksChosen, FirstTrackAloneNoSubtitlesAndTheSoundOnlyKinds) {
    const fs::path source = Make(kThreeSoundsMkv);
    const fs::path dir = fixtures::TempDir("tracks-chosen");
    const std::string in = fixtures::Quote(source.string()) + " 1.2 2.8 ";
    CutWith(in + fixtures::Quote((dir / "all.mkv").string()));
    CutWith("--tracks first " + in + fixtures::Quote((dir / "first.mkv").string()));
    CutWith("--no-subtitles " + in + fixtures::Quote((dir / "nosubs.mkv").string()));
    const std::string wav = CutWith(in + fixtures::Quote((dir / "sound.wav").string()));
    EXPECT_EQ(Count(dir / "first.mkv", "a"), 1);
    EXPECT_EQ(Count(dir / "first.mkv", "s"), 0);
    EXPECT_EQ(cutcheck::DecodeSamples(dir / "first.mkv"), cutcheck::DecodeSamples(dir / "all.mkv"));
    EXPECT_EQ(Count(dir / "nosubs.mkv", "a"), 3);
    EXPECT_EQ(Count(dir / "nosubs.mkv", "s"), 0);
    EXPECT_EQ(Count(dir / "sound.wav", "a"), 1);
    EXPECT_EQ(cutcheck::DecodeSamples(dir / "sound.wav"), cutcheck::DecodeSamples(dir / "first.mkv"));
    EXPECT_EQ(wav.find("sound tracks"), std::string::npos) << wav;
    fs::remove_all(dir);
}

} // namespace
