// Reading one stream's packets: every packet of that stream and no other,
// seeks by time and to the first byte, and the end of a whole file and of
// one copied only part of the way.

#include "Fixtures.h"
#include "PacketReader.h"
#include "av_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::av::PacketReader;

const std::string kSource = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 "
                            "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 ";

fs::path Matroska() { return fixtures::Make("reader-av.mkv", kSource + "-c:v mpeg4 -g 10 -c:a pcm_s16le"); }
fs::path Mp4() {
    return fixtures::Make("reader-av.mp4", kSource + "-c:v libx264 -preset ultrafast -g 10 -c:a aac -movflags +faststart");
}

struct Opened {
    media::av::Interrupter interrupter;
    media::av::InputFormatPtr input;
    int video = -1, audio = -1;

    explicit Opened(const fs::path& file) : input(media::av::OpenInput(file, interrupter)) {
        video = media::av::BestStream(input.get(), AVMEDIA_TYPE_VIDEO);
        audio = media::av::BestStream(input.get(), AVMEDIA_TYPE_AUDIO);
    }
};

// The decoding times of the packets read to the end.
std::vector<std::int64_t> ReadAll(PacketReader& reader) {
    std::vector<std::int64_t> times;
    media::av::PacketPtr packet = media::av::MakePacket();
    while (reader.Read(packet.get())) {
        EXPECT_EQ(packet->stream_index, reader.Stream()->index);
        times.push_back(packet->dts);
    }
    EXPECT_FALSE(reader.Read(packet.get()));  // and stays at the end
    return times;
}

TEST(PacketReader, read_givesEveryPacketOfItsStreamAndNoOther) {
    for (const fs::path& file : {Matroska(), Mp4()}) {
        SCOPED_TRACE(file.filename().string());
        for (const char* selector : {"v:0", "a:0"}) {
            SCOPED_TRACE(selector);
            Opened opened(file);
            PacketReader reader(opened.input.get(), selector[0] == 'v' ? opened.video : opened.audio, file);
            std::string count;
            ASSERT_EQ(fixtures::Run("ffprobe -v error -count_packets -select_streams " + std::string(selector) +
                                        " -show_entries stream=nb_read_packets -of csv=p=0 " +
                                        fixtures::Quote(file.string()),
                                    &count),
                      0);
            EXPECT_EQ(std::to_string(ReadAll(reader).size()) + "\n", count);
        }
    }
}

TEST(PacketReader, seekBefore_landsOnTheKeyframeAtOrBeforeTheTime) {
    const fs::path file = Matroska();
    Opened opened(file);
    PacketReader reader(opened.input.get(), opened.video, file);
    ReadAll(reader);
    const AVRational timeBase = reader.Stream()->time_base;
    const std::int64_t at = av_rescale_q(1300, {1, 1000}, timeBase);  // 1.3 s: inside the second group
    ASSERT_TRUE(reader.SeekBefore(at));
    media::av::PacketPtr packet = media::av::MakePacket();
    ASSERT_TRUE(reader.Read(packet.get()));
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    EXPECT_LE(packet->dts, at);
    EXPECT_GT(packet->dts, at - av_rescale_q(400, {1, 1000}, timeBase));  // a group is 10 frames
}

// For demuxers that cannot seek back to their stream's start by time.
TEST(PacketReader, seekToFirstByte_readsFromTheFirstPacketAgain) {
    const fs::path file = fixtures::Make("reader-av.ts", kSource + "-c:v mpeg2video -g 10 -c:a mp2");
    Opened opened(file);
    PacketReader reader(opened.input.get(), opened.video, file);
    const std::vector<std::int64_t> all = ReadAll(reader);
    reader.SeekToFirstByte(0);
    EXPECT_EQ(ReadAll(reader), all);
}

// A copy cut off short ends where its data does, though its index
// promises more; reading then ends as at the end of a whole file.
TEST(PacketReader, read_endsWhereTheDataOfAFileCutOffShortEnds) {
    for (const fs::path& whole : {Matroska(), Mp4()}) {
        SCOPED_TRACE(whole.filename().string());
        const fs::path cut = fixtures::Altered(whole, "cut-off-" + whole.filename().string(),
                                               [](std::string& bytes) { bytes.resize(bytes.size() * 6 / 10); });
        Opened full(whole);
        PacketReader all(full.input.get(), full.video, whole);
        const std::size_t packets = ReadAll(all).size();
        Opened opened(cut);
        PacketReader reader(opened.input.get(), opened.video, cut);
        std::vector<std::int64_t> read;
        EXPECT_NO_THROW(read = ReadAll(reader));
        EXPECT_GT(read.size(), 0u);
        EXPECT_LT(read.size(), packets);
    }
}

} // namespace
