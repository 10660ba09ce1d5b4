#include "TrackBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace toolkit {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 10);
    setSingleStep(1);
    setPageStep(2);
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    setFocusPolicy(Qt::StrongFocus);
}

void TTrackBar::SetSelStart(int value) {
    selStart_ = value;
    update();
}

void TTrackBar::SetSelEnd(int value) {
    selEnd_ = value;
    update();
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);

    // Groove and ticks first, the band over the groove, the handle on top.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    if (SelectionShown()) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // Handle positions are measured from the groove's left end over the
        // span the handle's left edge can travel; the band runs between the
        // handle's centres at both marks.
        const int span = groove.width() - handle.width();
        const auto centreAt = [&](int value) {
            return groove.left() + handle.width() / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
        };
        const int left = centreAt(qBound(minimum(), selStart_, maximum()));
        const int right = centreAt(qBound(minimum(), selEnd_, maximum()));
        const QRect band(QPoint(qMin(left, right), groove.center().y() - 2), QPoint(qMax(left, right), groove.center().y() + 2));
        painter.fillRect(band, palette().color(QPalette::Highlight));
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

} // namespace toolkit
