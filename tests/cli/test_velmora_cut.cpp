// velmora-cut from the outside: its exit statuses, its progress, and that it
// writes what the cut library writes, nothing on failure.

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string output;  // standard output and standard error
};

Result VelmoraCut(const std::string& args) {
    Result result;
    result.status = fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + args + " 2>&1", &result.output);
    return result;
}

class VelmoraCutTool : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = fixtures::Make("cli.avi", "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=r=22050:d=4 "
                                            "-c:v mpeg4 -g 25 -c:a pcm_s16le");
        dir_ = fixtures::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string Q(const fs::path& p) const { return fixtures::Quote(p.string()); }

    fs::path source_, dir_;
};

TEST_F(VelmoraCutTool, CutsDecimalSecondsAndReportsProgress) {
    const fs::path out = dir_ / "out.avi";
    const Result result = VelmoraCut(Q(source_) + " 0.5 2.5 " + Q(out));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
    EXPECT_EQ(fixtures::Probe(out, "v:0", "stream=nb_read_frames", true), "50");
    // At 0.5 s the frame that started at 0.48 s is on display; ffmpeg's
    // seek gives the first frame at or after a time.
    EXPECT_LT(fixtures::MeanAbsDiff(fixtures::ReferenceFrameRgb24(out, 0, 160, 120),
                                    fixtures::ReferenceFrameRgb24(source_, 0.48, 160, 120)), 3);
}

TEST_F(VelmoraCutTool, BadArgumentsExitWithTwoAndWriteNothing) {
    const std::string out = Q(dir_ / "out.avi");
    const std::string cases[] = {
        "",
        Q(source_) + " 1 2",
        Q(source_) + " one 2 " + out,
        Q(source_) + " 1 2s " + out,
        Q(source_) + " -1 2 " + out,
        Q(source_) + " 2 2 " + out,
        Q(source_) + " 3 1 " + out,
        Q(source_) + " 1 nan " + out,
    };
    for (const std::string& args : cases) {
        const Result result = VelmoraCut(args);
        EXPECT_EQ(result.status, 2) << args << "\n" << result.output;
        EXPECT_NE(result.output.find("usage:"), std::string::npos) << args;
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(VelmoraCutTool, AFailedCutExitsWithOneKeepsTheTargetAndLeavesNothing) {
    const fs::path target = dir_ / "kept.avi";
    fixtures::Run("printf precious > " + Q(target));
    fs::create_symlink(source_, dir_ / "link.avi");
    const std::string cases[] = {
        Q(dir_ / "missing.avi") + " 0 1 " + Q(target),
        Q(source_) + " 0 1 " + Q(dir_ / "link.avi"),
        Q(source_) + " 0 1 " + Q(dir_ / "no-such-folder" / "out.avi"),
    };
    for (const std::string& args : cases) {
        const Result result = VelmoraCut(args);
        EXPECT_EQ(result.status, 1) << args << "\n" << result.output;
        EXPECT_NE(result.output.find("velmora-cut: "), std::string::npos) << result.output;
    }
    std::string kept;
    fixtures::Run("cat " + Q(target), &kept);
    EXPECT_EQ(kept, "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // the target and the link
    EXPECT_EQ(fs::file_size(source_), fs::file_size(fs::canonical(dir_ / "link.avi")));
}

TEST_F(VelmoraCutTool, HelpExplainsAndSucceeds) {
    const Result result = VelmoraCut("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("usage: velmora-cut INPUT START STOP OUTPUT"), std::string::npos);
}

} // namespace
