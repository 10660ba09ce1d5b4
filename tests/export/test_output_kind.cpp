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
                    NameCase{".mkv", OutputKind::Avi}, NameCase{"dir.mp4/cut", OutputKind::Avi}));

TEST(KindNamed, KnowsTheThreeShortNamesOnly) {
    EXPECT_EQ(cut::OutputKindNamed("avi"), OutputKind::Avi);
    EXPECT_EQ(cut::OutputKindNamed("mkv"), OutputKind::Matroska);
    EXPECT_EQ(cut::OutputKindNamed("mp4"), OutputKind::Mp4);
    EXPECT_FALSE(cut::OutputKindNamed("MKV"));
    EXPECT_FALSE(cut::OutputKindNamed("mov"));
    EXPECT_FALSE(cut::OutputKindNamed(""));
}

} // namespace
