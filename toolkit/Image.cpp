/*
 * Each setter stores its value and schedules a repaint; painting draws the picture unscaled, then,
 * when a caption is set, a band with the caption in it.
 */
#include "Image.h"

#include "Picture.h"

#include <QPainter>

namespace toolkit {

void TImage::LoadFromFile(const QString& fileName) {
    picture_ = LoadPicture(fileName);
    update();
}

void TImage::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
    if (caption_.isEmpty())
        return;
    // A dark band keeps the line readable over any picture.
    const int height = fontMetrics().height() + 8;
    const QRect band(0, this->height() - height, width(), height);
    // Alpha 160 of 255 darkens the picture under the band without hiding it.
    painter.fillRect(band, QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, caption_);
}

} // namespace toolkit
