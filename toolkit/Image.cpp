#include "Image.h"

#include "Picture.h"

#include <QPainter>

namespace toolkit {

void TImage::LoadFromFile(const QString& fileName) {
    picture_ = LoadPicture(fileName);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

} // namespace toolkit
