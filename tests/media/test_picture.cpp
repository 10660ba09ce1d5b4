// The converter writes each picture straight into the caller's rows where
// libswscale writes them exactly, and through a padded frame where it does
// not: either way every row must hold what libswscale makes in a padded
// frame of its own, and nothing beside the rows may change, also at widths
// that libswscale's vector code does not divide and with bottom-up rows.

#include "Picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A 4:2:0 picture of noise, different for every seed.
media::av::FramePtr NoisePicture(int width, int height, unsigned seed) {
    media::av::FramePtr frame = media::av::MakeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 noise(seed);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? (height + 1) / 2 : height;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(noise());
    }
    return frame;
}

// libswscale's own conversion into a frame of the width it pads for.
media::av::FramePtr Reference(const AVFrame* source, int width, int height) {
    media::av::SwsPtr scaler(sws_getContext(source->width, source->height, AV_PIX_FMT_YUV420P, width, height,
                                            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    media::av::FramePtr out = media::av::MakeFrame();
    out->format = AV_PIX_FMT_BGR24;
    out->width = width;
    out->height = height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
    EXPECT_EQ(sws_scale(scaler.get(), source->data, source->linesize, 0, source->height, out->data, out->linesize),
              height);
    return out;
}

struct SizeRow {
    int sourceWidth, sourceHeight;
    int width, height;  // of the converted picture
};

class TightRows : public testing::TestWithParam<SizeRow> {};

TEST_P(TightRows, holdLibswscalesPixelsAndNothingBesideThem) {
    const SizeRow size = GetParam();
    const std::size_t rowBytes = std::size_t(size.width) * 3;
    constexpr std::size_t kGuard = 256;
    constexpr std::uint8_t kUntouched = 0x3c;
    for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        media::av::PictureConverter converter(0);
        std::vector<std::uint8_t> buffer(kGuard + rowBytes * std::size_t(size.height) + kGuard, kUntouched);
        std::uint8_t* first = buffer.data() + kGuard;
        const std::ptrdiff_t stride = bottomUp ? -std::ptrdiff_t(rowBytes) : std::ptrdiff_t(rowBytes);
        std::uint8_t* top = bottomUp ? first + rowBytes * std::size_t(size.height - 1) : first;
        // The first picture settles how the converter writes; the later
        // ones are written that way.
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("picture " + std::to_string(seed));
            const media::av::FramePtr source = NoisePicture(size.sourceWidth, size.sourceHeight, seed);
            const media::av::FramePtr expected = Reference(source.get(), size.width, size.height);
            ASSERT_TRUE(converter.Convert(source.get(), size.width, size.height, top, stride));
            for (int y = 0; y < size.height; ++y)
                ASSERT_EQ(std::memcmp(top + y * stride, expected->data[0] + y * expected->linesize[0], rowBytes), 0)
                    << "row " << y;
            for (std::size_t i = 0; i < kGuard; ++i) {
                ASSERT_EQ(buffer[i], kUntouched) << "before the rows, byte " << i;
                ASSERT_EQ(buffer[buffer.size() - kGuard + i], kUntouched) << "after the rows, byte " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, TightRows,
                         testing::Values(SizeRow{2, 2, 2, 2}, SizeRow{3, 5, 3, 5}, SizeRow{5, 4, 5, 4},
                                         SizeRow{7, 7, 7, 7}, SizeRow{9, 6, 9, 6}, SizeRow{15, 3, 15, 3},
                                         SizeRow{17, 8, 17, 8}, SizeRow{31, 5, 31, 5}, SizeRow{33, 9, 33, 9},
                                         SizeRow{63, 4, 63, 4}, SizeRow{65, 3, 65, 3}, SizeRow{641, 6, 641, 6},
                                         SizeRow{1281, 7, 1281, 7}, SizeRow{1280, 6, 1280, 6},
                                         // scaled on the way
                                         SizeRow{1281, 7, 641, 5}, SizeRow{33, 9, 64, 18},
                                         SizeRow{64, 18, 33, 9}),
                         [](const testing::TestParamInfo<SizeRow>& row) {
                             const SizeRow& s = row.param;
                             return std::to_string(s.sourceWidth) + "x" + std::to_string(s.sourceHeight) + "_to_" +
                                    std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

} // namespace
