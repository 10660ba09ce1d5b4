// Every output kind read back by programs that are not FFmpeg: GStreamer
// (gst-discoverer for the streams and the length, a full decode through
// decodebin), mkvmerge for the kinds with pictures, and mediainfo. A file
// meant for other programs is judged by other programs; our own library
// reading back what it wrote would share its faults.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Video() { return "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "; }
std::string Sine(int rate) { return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=2 "; }
const std::string kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";

struct Source {
    const char* file;
    std::string make;
};
const Source kH264Aac{"ir-h264-aac.mp4", Video() + Sine(48000) + kX264 + "-c:a aac"};
const Source kH264Float{"ir-h264-f32.mkv", Video() + Sine(48000) + kX264 + "-c:a pcm_f32le"};
const Source kSound16{"ir-s16.wav", Sine(44100) + "-c:a pcm_s16le"};
const Source kSound24{"ir-s24.wav", Sine(48000) + "-c:a pcm_s24le"};
const Source kMp3{"ir-sound.mp3", Sine(44100) + "-c:a libmp3lame -b:a 128k"};

// How far the kinds may stray from the segment's length: the kinds with
// pictures last until their last frame ends; AAC ends on one of its frames
// (and GStreamer trims an M4A's priming its own way); copied MP3 frames
// reach past both ends of the segment, by the bit reservoir's lead.
constexpr double kFrame = 0.04;
constexpr long kAacFrame = 1024;
constexpr long kMp3Frames = 3 * 1152;

struct Row {
    const char* name;
    Source source;
    const char* output;  // its name gives the kind
    bool pictures;
    double lengthSlack;  // seconds
    long sampleSlack;
    // What GStreamer's discoverer calls the sound.
    const char* gstSound;
    // mediainfo's formats: the file's, and the sound's.
    const char* infoFormat;
    const char* infoSound;
    int bits;  // the sound's bits per sample, where the kind keeps them; 0 where not
    // mkvmerge's video codec and sound codec id (or codec name where the
    // container has no ids); empty for the kinds it is not asked about.
    const char* mkvVideo;
    const char* mkvSound;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    // mkvmerge names uncompressed RGB "Bitfields".
    {"H264AacToAvi", kH264Aac, "cut.avi", true, kFrame, 0, "Raw 16-bit PCM", "AVI", "PCM", 16, "Bitfields", "PCM"},
    {"H264AacToMkv", kH264Aac, "cut.mkv", true, kFrame, 0, "32-bit floating-point", "Matroska", "PCM", 32, "V_MS/VFW/FOURCC",
     "A_PCM/FLOAT/IEEE"},
    {"H264FloatToMkv", kH264Float, "cut.mkv", true, kFrame, 0, "32-bit floating-point", "Matroska", "PCM", 32,
     "V_MS/VFW/FOURCC", "A_PCM/FLOAT/IEEE"},
    {"Sound24ToMkv", kSound24, "cut.mkv", false, 1e-3, 0, "FLAC", "Matroska", "FLAC", 24, "", "A_FLAC"},
    {"H264AacToMp4", kH264Aac, "cut.mp4", true, kFrame, kAacFrame, "MPEG-4 AAC", "MPEG-4", "AAC", 0,
     "AVC/H.264/MPEG-4p10", "AAC"},
    {"Sound16ToWav", kSound16, "cut.wav", false, 1e-3, 0, "WAV", "Wave", "PCM", 16, nullptr, nullptr},
    {"Sound24ToWav", kSound24, "cut.wav", false, 1e-3, 0, "WAV", "Wave", "PCM", 24, nullptr, nullptr},
    {"H264FloatToWav", kH264Float, "cut.wav", false, 1e-3, 0, "WAV", "Wave", "PCM", 32, nullptr, nullptr},
    {"Sound16ToFlac", kSound16, "cut.flac", false, 1e-3, 0, "FLAC", "FLAC", "FLAC", 16, nullptr, nullptr},
    {"Sound24ToFlac", kSound24, "cut.flac", false, 1e-3, 0, "FLAC", "FLAC", "FLAC", 24, nullptr, nullptr},
    {"Sound16ToM4a", kSound16, "cut.m4a", false, kAacFrame / 44100.0, kAacFrame, "MPEG-4 AAC", "MPEG-4", "AAC", 0, nullptr,
     nullptr},
    {"H264AacCopiedToM4a", kH264Aac, "cut.m4a", false, kAacFrame / 48000.0, kAacFrame, "MPEG-4 AAC", "MPEG-4", "AAC", 0,
     nullptr, nullptr},
    {"Mp3CopiedToMp3", kMp3, "cut.mp3", false, kMp3Frames / 44100.0, kMp3Frames, "MP3", "MPEG Audio", "MPEG Audio", 0,
     nullptr, nullptr},
};

constexpr double kStart = 0.5;
constexpr double kStop = 1.7;
constexpr double kLength = kStop - kStart;

// The output of `command`, which must run: a reader that is not installed
// fails the row, saying which.
std::string Read(const std::string& reader, const std::string& command, int* status = nullptr) {
    std::string out;
    const int ran = fixtures::Run(command + " 2>&1", &out);
    if (status)
        *status = ran;
    else
        EXPECT_EQ(ran, 0) << reader << " failed:\n" << out;
    return out;
}

void ExpectReaderInstalled(const std::string& reader) {
    ASSERT_EQ(fixtures::Run("command -v " + reader + " >/dev/null"), 0)
        << reader << " is not installed (scripts/setup.sh test installs it)";
}

QJsonObject Json(const std::string& text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

std::string Text(const QJsonValue& value) { return value.toVariant().toString().toStdString(); }

double Seconds(const std::string& clock) {  // "0:00:01.200000000"
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(clock.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The discoverer's stream lines, "  video #1: ..." or "    audio #2: ...".
long Streams(const std::string& found, const std::string& kind) {
    std::istringstream lines(found);
    long streams = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, kind.size() + 2, kind + " #") == 0) ++streams;
    }
    return streams;
}

class IndependentReaders : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        dir_ = fixtures::TempDir(std::string("readers-") + row.name);
        out_ = dir_ / row.output;
        const fs::path source = fixtures::Make(row.source.file, row.source.make);
        char times[64];
        std::snprintf(times, sizeof times, " %.3f %.3f ", kStart, kStop);
        std::string log;
        ASSERT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) + times +
                                    fixtures::Quote(out_.string()) + " 2>&1",
                                &log),
                  0)
            << log;
        rate_ = std::stoi(fixtures::Probe(out_, "a:0", "stream=sample_rate"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    void GStreamerFindsTheStreamsAndTheLength();
    void GStreamerDecodesTheWholeFile();
    void MediaInfoFindsTheFormatsAndTheLength();
    void MkvMergeTakesTheTracks();

    fs::path dir_, out_;
    int rate_ = 0;
};

void IndependentReaders::GStreamerFindsTheStreamsAndTheLength() {
    const Row& row = GetParam();
    ExpectReaderInstalled("gst-discoverer-1.0");
    const std::string found = Read("gst-discoverer-1.0", "gst-discoverer-1.0 " + fixtures::Quote(out_.string()));
    EXPECT_EQ(found.find("Missing plugins"), std::string::npos) << found;
    EXPECT_EQ(Streams(found, "video"), row.pictures ? 1 : 0) << found;
    EXPECT_EQ(Streams(found, "audio"), 1) << found;
    EXPECT_NE(found.find(row.gstSound), std::string::npos) << "no \"" << row.gstSound << "\" in\n" << found;
    const std::size_t duration = found.find("Duration: ");
    ASSERT_NE(duration, std::string::npos) << found;
    EXPECT_NEAR(Seconds(found.substr(duration + std::strlen("Duration: "))), kLength, row.lengthSlack + 1e-3) << found;
}

// The whole file decoded, to raw grey pictures and mono samples: GStreamer
// must see as many frames as FFmpeg does, and the segment's samples.
void IndependentReaders::GStreamerDecodesTheWholeFile() {
    const Row& row = GetParam();
    ExpectReaderInstalled("gst-launch-1.0");
    const fs::path pictures = dir_ / "pictures.raw", samples = dir_ / "samples.raw";
    std::string pipeline = "gst-launch-1.0 -q filesrc location=" + fixtures::Quote(out_.string()) +
                           " ! decodebin name=d d. ! queue ! audioconvert ! audio/x-raw,format=S16LE,channels=1"
                           " ! filesink location=" + fixtures::Quote(samples.string());
    if (row.pictures)
        pipeline += " d. ! queue ! videoconvert ! video/x-raw,format=GRAY8 ! filesink location=" +
                    fixtures::Quote(pictures.string());
    Read("gst-launch-1.0", pipeline);
    ASSERT_TRUE(fs::exists(samples));
    const long decoded = long(fs::file_size(samples) / 2);
    EXPECT_NEAR(double(decoded), std::round(kLength * rate_), double(row.sampleSlack)) << "samples";
    if (row.pictures) {
        ASSERT_TRUE(fs::exists(pictures));
        const std::uintmax_t frameBytes = std::uintmax_t(std::stoi(fixtures::Probe(out_, "v:0", "stream=width"))) *
                                          std::uintmax_t(std::stoi(fixtures::Probe(out_, "v:0", "stream=height")));
        EXPECT_EQ(fs::file_size(pictures) % frameBytes, 0u);
        EXPECT_EQ(fs::file_size(pictures) / frameBytes,
                  std::stoul(fixtures::Probe(out_, "v:0", "stream=nb_read_frames", true)))
            << "frames";
    }
}

void IndependentReaders::MediaInfoFindsTheFormatsAndTheLength() {
    const Row& row = GetParam();
    ExpectReaderInstalled("mediainfo");
    const QJsonArray tracks =
        Json(Read("mediainfo", "mediainfo --Output=JSON " + fixtures::Quote(out_.string())))["media"]
            .toObject()["track"]
            .toArray();
    int video = 0, audio = 0;
    for (const QJsonValue& value : tracks) {
        const QJsonObject track = value.toObject();
        const std::string type = Text(track["@type"]), format = Text(track["Format"]);
        if (type == "General") {
            EXPECT_NE(format.find(row.infoFormat), std::string::npos) << format;
            EXPECT_NEAR(std::stod(Text(track["Duration"])), kLength, row.lengthSlack + 1e-3);
        } else if (type == "Video") {
            ++video;
        } else if (type == "Audio") {
            ++audio;
            EXPECT_EQ(format, row.infoSound);
            if (row.bits) {
                EXPECT_EQ(Text(track["BitDepth"]), std::to_string(row.bits));
            }
            EXPECT_NEAR(std::stod(Text(track["SamplingCount"])), std::round(kLength * rate_), double(row.sampleSlack));
        }
    }
    EXPECT_EQ(video, row.pictures ? 1 : 0);
    EXPECT_EQ(audio, 1);
}

void IndependentReaders::MkvMergeTakesTheTracks() {
    const Row& row = GetParam();
    ExpectReaderInstalled("mkvmerge");
    // mkvmerge's JSON identification exits 1 on warnings, 2 on errors.
    int status = 0;
    const QJsonObject identified = Json(Read("mkvmerge", "mkvmerge -J " + fixtures::Quote(out_.string()), &status));
    EXPECT_EQ(status, 0) << QJsonDocument(identified).toJson().toStdString();
    const QJsonObject container = identified["container"].toObject();
    EXPECT_TRUE(container["recognized"].toBool());
    EXPECT_TRUE(container["supported"].toBool());
    EXPECT_TRUE(identified["errors"].toArray().isEmpty());
    EXPECT_TRUE(identified["warnings"].toArray().isEmpty());
    std::string video, sound;
    for (const QJsonValue& value : identified["tracks"].toArray()) {
        const QJsonObject track = value.toObject();
        const QJsonObject properties = track["properties"].toObject();
        const std::string id = properties.contains("codec_id") ? Text(properties["codec_id"]) : Text(track["codec"]);
        if (Text(track["type"]) == "video") {
            video += id;
            EXPECT_EQ(Text(properties["pixel_dimensions"]), "320x180");
        } else if (Text(track["type"]) == "audio") {
            sound += id;
            EXPECT_EQ(properties["audio_sampling_frequency"].toInt(), rate_);
            if (row.bits) {
                EXPECT_EQ(properties["audio_bits_per_sample"].toInt(), row.bits);
            }
        }
    }
    EXPECT_EQ(video, row.mkvVideo);
    EXPECT_EQ(sound, row.mkvSound);
}

// One cut per row, read by every reader in turn.
TEST_P(IndependentReaders, ReadTheCut) {
    {
        SCOPED_TRACE("gst-discoverer-1.0");
        GStreamerFindsTheStreamsAndTheLength();
    }
    {
        SCOPED_TRACE("gst-launch-1.0 decodebin");
        GStreamerDecodesTheWholeFile();
    }
    {
        SCOPED_TRACE("mediainfo");
        MediaInfoFindsTheFormatsAndTheLength();
    }
    if (GetParam().mkvSound) {
        SCOPED_TRACE("mkvmerge");
        MkvMergeTakesTheTracks();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IndependentReaders, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace
