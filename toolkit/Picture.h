#pragma once
// Picture files by extension: .jpg/.jpeg through libjpeg, .bmp as a Windows
// bitmap.

#include <QImage>
#include <QString>

#include <stdexcept>

namespace toolkit {

// A picture that could not be loaded; what() is the text the user sees.
class EPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws EPictureError: "Cannot open file %s" when the file cannot be read,
// "Bitmap image is not valid" for a damaged bitmap, "JPEG error #%d" with
// libjpeg's message code for a damaged JPEG.
QImage LoadPicture(const QString& fileName);

} // namespace toolkit
