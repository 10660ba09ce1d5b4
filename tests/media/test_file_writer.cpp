#include "FileWriter.h"
#include "Fixtures.h"
#include "MediaTypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;

// A write of `size` bytes at `at` (-1: where the last one ended).
struct Step {
    std::int64_t at;
    std::int64_t size;
};

struct WriterCase {
    const char* name;
    std::vector<Step> steps;
};

// What the file must hold after `steps`: each write's bytes numbered by the
// step, so that a byte in the wrong place shows.
std::vector<std::uint8_t> Expected(const std::vector<Step>& steps) {
    std::vector<std::uint8_t> file;
    std::int64_t position = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (steps[s].at >= 0) position = steps[s].at;
        const auto end = static_cast<std::size_t>(position + steps[s].size);
        if (file.size() < end) file.resize(end, 0);
        for (std::int64_t i = 0; i < steps[s].size; ++i)
            file[static_cast<std::size_t>(position + i)] = std::uint8_t(s * 37 + static_cast<std::size_t>(i) * 11 + 1);
        position += steps[s].size;
    }
    return file;
}

class FileWriterTest : public ::testing::TestWithParam<std::tuple<WriterCase, bool>> {};

// Appends across blocks, rewrites of what was handed over (also across a
// block's edge and into the block being filled), and gaps past the end,
// with whole blocks past the page cache and without.
TEST_P(FileWriterTest, theFileHoldsEveryWriteInItsPlace) {
    const auto& [writes, bypassCache] = GetParam();
    const fs::path file = fixtures::TempDir(std::string("writer-") + writes.name) / "out.bin";
    const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        media::FileWriter writer(fd, file, bypassCache);
        for (std::size_t s = 0; s < writes.steps.size(); ++s) {
            if (writes.steps[s].at >= 0) writer.Seek(writes.steps[s].at);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(writes.steps[s].size));
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(s * 37 + i * 11 + 1);
            writer.Write(bytes.data(), bytes.size());
        }
        writer.Close();
    }
    close(fd);
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    const std::vector<std::uint8_t> expected = Expected(writes.steps);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    fs::remove(file);
}

const WriterCase kWriterCases[] = {
    {"nothing", {}},
    {"appendsAcrossBlocks", {{0, 8}, {-1, 3 * kMiB}, {-1, 5 * kMiB + 13}, {-1, 7}}},
    {"wholeBlocksOnly", {{0, 8 * kMiB}}},
    {"rewritesBehind",
     {{0, 9 * kMiB}, {4, 100}, {4 * kMiB - 10, 20}, {8 * kMiB + 5, 16}, {9 * kMiB, 1}}},
    {"rewriteIntoTheBlockBeingFilled", {{0, 4 * kMiB + 100}, {4 * kMiB - 50, 100}, {4 * kMiB + 100, 3}}},
    {"gapPastTheEnd", {{0, 10}, {5 * kMiB, 10}, {2, 3}}},
    // More blocks at once than the writer holds: some go through the cache.
    {"moreBlocksThanInHand", {{0, 33 * kMiB + 3}, {6, 9}, {21 * kMiB - 4, 8}, {-1, kMiB}}},
};

INSTANTIATE_TEST_SUITE_P(Writes, FileWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kWriterCases), ::testing::Bool()),
                         [](const auto& instance) {
                             return std::string(std::get<0>(instance.param).name) +
                                    (std::get<1>(instance.param) ? "PastTheCache" : "ThroughTheCache");
                         });

// A write the system refuses, made on the writing thread, is reported with
// the system's reason when the file is closed.
TEST(FileWriter, aRefusedWriteIsReportedOnClosing) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    media::FileWriter writer(fd, "full.avi");
    const std::vector<std::uint8_t> bytes(5 * kMiB, 7);
    writer.Write(bytes.data(), bytes.size());
    try {
        writer.Close();
        ADD_FAILURE() << "closing a full file succeeded";
    } catch (const media::MediaError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write full.avi: No space left on device");
    }
    close(fd);
}

} // namespace
