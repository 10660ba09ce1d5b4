#pragma once
// What velmora-cut's tests share: the source they mostly cut and a folder
// of each test's own.

#include "Fixtures.h"

#include <gtest/gtest.h>

// 4 s of 160 x 120 at 25 frames a second with 22050 Hz sound, a key frame
// every second.
inline std::filesystem::path CliSource() {
    return fixtures::Make("cli.avi", "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=r=22050:d=4 "
                                     "-c:v mpeg4 -g 25 -c:a pcm_s16le");
}

// A cut long enough to be stopped midway: 20 s of 640 x 360.
inline std::filesystem::path MidSizeSource() {
    return fixtures::Make("cli-mid.avi", "-f lavfi -i testsrc2=s=640x360:r=25:d=20 -f lavfi -i sine=r=22050:d=20 "
                                         "-c:v mpeg4 -g 50 -c:a pcm_s16le");
}

// A fresh folder named after the running test.
inline std::filesystem::path TestFolder() {
    return fixtures::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}
