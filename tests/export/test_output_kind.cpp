#include "OutputKind.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* file;
    cut::OutputKind kind;
};

class TargetName : public testing::TestWithParam<NameCase> {};

TEST_P(TargetName, ChoosesTheKindByItsExtensionInAnyCase) {
    EXPECT_EQ(cut::OutputKindForName(GetParam().file), GetParam().kind) << GetParam().file;
}

using cut::OutputKind;
INSTANTIATE_TEST_SUITE_P(
    Names, TargetName,
    testing::Values(NameCase{"cut.mkv", OutputKind::Matroska}, NameCase{"/x/CUT.MKV", OutputKind::Matroska},
                    NameCase{"cut.mp4", OutputKind::Mp4}, NameCase{"cut.M4v", OutputKind::Mp4},
                    NameCase{"cut.mov", OutputKind::Mp4}, NameCase{"cut.avi", OutputKind::Avi},
                    NameCase{"cut", OutputKind::Avi}, NameCase{"cut.mkv.part", OutputKind::Avi},
                    NameCase{".mkv", OutputKind::Avi}, NameCase{"dir.mp4/cut", OutputKind::Avi},
                    NameCase{"song.wav", OutputKind::Wav}, NameCase{"SONG.WAV", OutputKind::Wav},
                    NameCase{"song.flac", OutputKind::Flac}, NameCase{"song.m4a", OutputKind::M4a},
                    NameCase{"song.Mp3", OutputKind::Mp3}, NameCase{"song.ogg", OutputKind::Avi}));

TEST(KindNamed, KnowsTheShortNamesOnly) {
    EXPECT_EQ(cut::OutputKindNamed("avi"), OutputKind::Avi);
    EXPECT_EQ(cut::OutputKindNamed("mkv"), OutputKind::Matroska);
    EXPECT_EQ(cut::OutputKindNamed("mp4"), OutputKind::Mp4);
    EXPECT_EQ(cut::OutputKindNamed("wav"), OutputKind::Wav);
    EXPECT_EQ(cut::OutputKindNamed("flac"), OutputKind::Flac);
    EXPECT_EQ(cut::OutputKindNamed("m4a"), OutputKind::M4a);
    EXPECT_EQ(cut::OutputKindNamed("mp3"), OutputKind::Mp3);
    EXPECT_FALSE(cut::OutputKindNamed("MKV"));
    EXPECT_FALSE(cut::OutputKindNamed("mov"));
    EXPECT_FALSE(cut::OutputKindNamed(""));
}

TEST(KindHoldsPictures, OnlyForTheVideoKinds) {
    for (OutputKind kind : {OutputKind::Avi, OutputKind::Matroska, OutputKind::Mp4})
        EXPECT_FALSE(cut::SoundOnly(kind)) << cut::OutputKindLabel(kind);
    for (OutputKind kind : {OutputKind::Wav, OutputKind::Flac, OutputKind::M4a, OutputKind::Mp3})
        EXPECT_TRUE(cut::SoundOnly(kind)) << cut::OutputKindLabel(kind);
}

} // namespace
