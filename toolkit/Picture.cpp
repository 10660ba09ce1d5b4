#include "Picture.h"

#include <QFile>
#include <QFileInfo>

#include <csetjmp>
#include <memory>

#include <jpeglib.h>

namespace toolkit {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void JumpOnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1); }

// Warnings of damaged but readable data stay quiet; errors reach the user
// through the error box.
void IgnoreJpegMessage(j_common_ptr) {}

// Where the decoded rows go: `allocate` is called once the size is known and
// returns the first row (null refuses the picture) and its stride.
struct JpegTarget {
    unsigned char* (*allocate)(void* context, JDIMENSION width, JDIMENSION height, std::size_t* stride);
    void* context;
};

constexpr int kJpegRefused = -1;

// Returns 0, or libjpeg's message code of the error that stopped it. The
// error jump lands here, so nothing in this frame may need a destructor;
// the caller destroys `cinfo`, also after an error.
int DecodeJpeg(jpeg_decompress_struct* cinfo, JpegErrorManager* errors, const unsigned char* data,
               unsigned long size, JpegTarget target) {
    cinfo->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = JumpOnJpegError;
    errors->pub.output_message = IgnoreJpegMessage;
    if (setjmp(errors->jump))
        return errors->pub.msg_code;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    std::size_t stride = 0;
    unsigned char* rows = target.allocate(target.context, cinfo->output_width, cinfo->output_height, &stride);
    if (!rows)
        return kJpegRefused;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = rows + cinfo->output_scanline * stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

QString JpegErrorText(int code) { return QStringLiteral("JPEG error #%1").arg(code); }

QImage DecodeJpegFile(const QByteArray& bytes) {
    // Zero-initialised so that destroying it is safe whichever step failed.
    jpeg_decompress_struct cinfo{};
    const std::unique_ptr<jpeg_decompress_struct, decltype(&jpeg_destroy_decompress)> owner(&cinfo,
                                                                                          jpeg_destroy_decompress);
    JpegErrorManager errors{};
    QImage image;
    const JpegTarget target{[](void* context, JDIMENSION width, JDIMENSION height, std::size_t* stride) -> unsigned char* {
                                auto& picture = *static_cast<QImage*>(context);
                                picture = QImage(int(width), int(height), QImage::Format_RGB888);
                                if (picture.isNull())
                                    return nullptr;
                                *stride = std::size_t(picture.bytesPerLine());
                                return picture.bits();
                            },
                            &image};
    const int code = DecodeJpeg(&cinfo, &errors, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                static_cast<unsigned long>(bytes.size()), target);
    if (code == kJpegRefused)
        throw EPictureError("Out of memory");
    if (code != 0)
        throw EPictureError(JpegErrorText(code).toStdString());
    return image;
}

QImage DecodeBitmapFile(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes, "BMP"))
        throw EPictureError("Bitmap image is not valid");
    return image;
}

} // namespace

QImage LoadPicture(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    const bool jpeg = extension == u"jpg" || extension == u"jpeg";
    if (!jpeg && extension != u"bmp")
        throw EPictureError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension).toStdString());

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EPictureError(QStringLiteral("Cannot open file %1").arg(fileName).toStdString());
    const QByteArray bytes = file.readAll();
    return jpeg ? DecodeJpegFile(bytes) : DecodeBitmapFile(bytes);
}

} // namespace toolkit
