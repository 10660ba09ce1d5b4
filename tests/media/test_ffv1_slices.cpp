// The FFV1 slice count for a picture size, pixel format and number of
// cores: every row opens FFmpeg's own FFV1 encoder with the count chosen,
// so the table proves the encoder takes it, also for the sizes and cores
// where the count for ordinary pictures is refused; ordinary pictures keep
// that count.

#include "OutputEncoders.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

namespace {

struct Row {
    int width, height;
    AVPixelFormat format;
    unsigned cores;
    int ordinary;  // the count it must stay at; 0 where any accepted one will do
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.width << "x" << row.height << " " << av_get_pix_fmt_name(row.format) << " on " << row.cores
        << " cores";
}

const Row kRows[] = {
    // Ordinary sizes keep the count the benchmark measured.
    {1280, 720, AV_PIX_FMT_YUV420P, 8, 16},
    {1280, 720, AV_PIX_FMT_YUV420P, 2, 4},
    {1920, 1080, AV_PIX_FMT_YUV422P10LE, 8, 16},
    {640, 360, AV_PIX_FMT_BGRA, 4, 4},
    {160, 120, AV_PIX_FMT_YUV420P, 8, 16},
    // Too few chroma samples for the ordinary count.
    {1, 1, AV_PIX_FMT_YUV420P, 8, 0},
    {1, 1, AV_PIX_FMT_YUV444P, 8, 0},
    {2, 2, AV_PIX_FMT_YUV420P, 8, 0},
    {3, 3, AV_PIX_FMT_YUV444P, 8, 0},
    {6, 6, AV_PIX_FMT_YUV420P, 8, 0},
    {7, 7, AV_PIX_FMT_BGR0, 8, 0},
    {13, 13, AV_PIX_FMT_YUV420P, 8, 0},
    {13, 13, AV_PIX_FMT_GBRP10LE, 8, 0},
    {13, 13, AV_PIX_FMT_YUV444P, 8, 0},
    {16, 2, AV_PIX_FMT_YUV420P, 8, 0},
    {16, 2, AV_PIX_FMT_YUV444P, 8, 0},
    {2, 16, AV_PIX_FMT_YUV420P, 8, 0},
    {6, 64, AV_PIX_FMT_YUV420P, 8, 0},
    {64, 6, AV_PIX_FMT_YUV420P, 8, 0},
    {400, 2, AV_PIX_FMT_YUV420P, 8, 0},
    {2, 1, AV_PIX_FMT_GRAY8, 2, 0},
    // Slices too large for the coder at the ordinary count.
    {7680, 4320, AV_PIX_FMT_YUV420P, 4, 0},
    {7680, 4320, AV_PIX_FMT_YUV420P, 1, 0},
    {3840, 2160, AV_PIX_FMT_GBRAP16LE, 4, 0},
    {3840, 2160, AV_PIX_FMT_GBRAP16LE, 2, 0},
    {3840, 2160, AV_PIX_FMT_RGBA64LE, 4, 0},
    {8192, 4608, AV_PIX_FMT_YUV444P16LE, 8, 0},
};

class Ffv1Slices : public ::testing::TestWithParam<Row> {};

TEST_P(Ffv1Slices, TheEncoderTakesTheCountChosen) {
    const Row& row = GetParam();
    const int slices = media::Ffv1SlicesFor(row.width, row.height, row.format, row.cores);
    if (row.ordinary) {
        EXPECT_EQ(slices, row.ordinary);
    }
    EXPECT_EQ(media::PreferredFfv1Slices(row.cores), row.cores > 4 ? 16 : 4);

    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_TRUE(ffv1);
    AVCodecContext* c = avcodec_alloc_context3(ffv1);
    ASSERT_TRUE(c);
    c->width = row.width;
    c->height = row.height;
    c->pix_fmt = row.format;
    c->time_base = {1, 25};
    c->level = 3;
    c->thread_count = 1;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "slices", slices, 0);
    av_dict_set(&options, "slicecrc", "1", 0);
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    const int opened = avcodec_open2(c, ffv1, &options);
    av_strerror(opened, reason, sizeof reason);
    EXPECT_GE(opened, 0) << slices << " slices: " << reason;
    av_dict_free(&options);
    avcodec_free_context(&c);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ffv1Slices, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::to_string(row.param.width) + "x" + std::to_string(row.param.height) + "_" +
                                    av_get_pix_fmt_name(row.param.format) + "_" + std::to_string(row.param.cores) +
                                    "cores";
                         });

} // namespace
