#include "TrackBar.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <limits>
#include <optional>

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

void TTrackBar::keyPressEvent(QKeyEvent* event) {
    const auto action = [event]() -> std::optional<SliderAction> {
        // Shift and Ctrl change nothing: left to QSlider, Up and Page Up
        // with them would move towards the maximum.
        if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier | Qt::ControlModifier))
            return std::nullopt;
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            return SliderSingleStepSub;
        case Qt::Key_Right:
        case Qt::Key_Down:
            return SliderSingleStepAdd;
        case Qt::Key_PageUp:
            return SliderPageStepSub;
        case Qt::Key_PageDown:
            return SliderPageStepAdd;
        case Qt::Key_Home:
            return SliderToMinimum;
        case Qt::Key_End:
            return SliderToMaximum;
        default:
            return std::nullopt;
        }
    }();
    if (!action) {
        QSlider::keyPressEvent(event);
        return;
    }
    triggerAction(*action);
    event->accept();
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);

    // Groove and ticks first, the band over the groove, the handle on top.
    // Styles that fill the groove up to the handle are given the handle at
    // the minimum, so that the only band in the channel is the selection.
    QStyleOptionSlider groove = option;
    groove.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    groove.sliderPosition = groove.minimum;
    groove.sliderValue = groove.minimum;
    // A tick per unit while ticks stay a few pixels apart; on a longer range
    // only as many as fit, since the style draws them one at a time.
    constexpr int kTickSpacing = 4;
    const qint64 units = qint64(maximum()) - minimum();
    const qint64 fit = qMax(1, width() / kTickSpacing);
    if (units > fit)
        groove.tickInterval = int(qMin<qint64>((units + fit - 1) / fit, std::numeric_limits<int>::max()));
    style()->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);

    if (SelectionShown()) {
        const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // Handle positions are measured from the groove's left end over the
        // span the handle's left edge can travel; the band runs between the
        // handle's centres at both marks.
        const int span = channel.width() - handle.width();
        const auto centreAt = [&](int value) {
            return channel.left() + handle.width() / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
        };
        const int left = centreAt(qBound(minimum(), selStart_, maximum()));
        const int right = centreAt(qBound(minimum(), selEnd_, maximum()));
        const int middle = channel.center().y();
        const QRect band(QPoint(qMin(left, right), middle - 2), QPoint(qMax(left, right), middle + 2));
        painter.fillRect(band, palette().color(QPalette::Highlight));
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

} // namespace toolkit
