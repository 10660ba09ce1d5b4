/*
 * Draws the picture over a black strip holding its time text, then moves the label onto the
 * slider's top edge, centred over the handle's place at that time.
 */
#include "PeekPicture.h"

#include "TrackBar.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

PeekPicture::PeekPicture(const toolkit::TTrackBar& slider, QWidget* parent) : QLabel(parent), slider_(slider) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void PeekPicture::ShowAt(double time, const QImage& picture, const QString& timeText) {
    const int timeHeight = fontMetrics().height() + 2;
    QPixmap shown(picture.width(), picture.height() + timeHeight);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, picture);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, picture.height(), picture.width(), timeHeight), Qt::AlignCenter, timeText);
    painter.end();
    setPixmap(shown);
    resize(shown.size());

    const int centre = slider_.x() + slider_.HandleCentreAt(time);
    // Kept inside the parent: with a parent 800 wide and a picture 160 wide, a centre at 790 gives
    // 710, clamped to 640.
    const int left = std::clamp(centre - shown.width() / 2, 0, parentWidget()->width() - shown.width());
    move(left, slider_.y() - shown.height());
    show();
    raise();
}
