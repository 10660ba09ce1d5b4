#include "TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace toolkit {

namespace {

// The whole unit a time falls in, within an int.
int UnitOf(double time) {
    return static_cast<int>(std::clamp(std::floor(time), double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

} // namespace

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 10);
    setSingleStep(1);
    setPageStep(2);
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    setFocusPolicy(Qt::StrongFocus);
    // Told before the position takes the action's value, so that the exact
    // time is whole again by the time the position shows.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        positionTime_ = action == SliderToMaximum ? EndTime() : sliderPosition();
    });
    // A new range or a position set outside the exact time's unit.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int unit) {
        if (UnitOf(positionTime_) != unit)
            positionTime_ = unit;
    });
}

int TTrackBar::SelStart() const { return UnitOf(selStart_); }

int TTrackBar::SelEnd() const { return UnitOf(selEnd_); }

void TTrackBar::SetPositionTime(double time) {
    positionTime_ = std::clamp(time, double(minimum()), EndTime());
    setValue(UnitOf(positionTime_));
}

void TTrackBar::SetSelStartTime(double time) {
    selStart_ = time;
    update();
}

void TTrackBar::SetSelEndTime(double time) {
    selEnd_ = time;
    update();
}

void TTrackBar::MarkStart(double time) {
    SetSelStartTime(time);
    if (selStart_ > selEnd_)
        SetSelEndTime(selStart_);
}

void TTrackBar::MarkEnd(double time) {
    SetSelEndTime(time);
    if (selEnd_ < selStart_)
        SetSelStartTime(selEnd_);
}

int TTrackBar::HandleCentreAt(double time) const {
    const int unit = qBound(minimum(), UnitOf(time), maximum());
    QStyleOptionSlider option;
    option.initFrom(this);
    option.orientation = Qt::Horizontal;
    option.minimum = minimum();
    option.maximum = maximum();
    option.sliderPosition = unit;
    option.sliderValue = unit;
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).center().x();
}

double TTrackBar::EndTime() const { return UnitOf(endTime_) == maximum() ? endTime_ : maximum(); }

void TTrackBar::MoveBy(int units) {
    const qint64 target = std::clamp<qint64>(qint64(sliderPosition()) + units, minimum(), maximum());
    // Through the slider's own move, which tells its action as a drag does.
    setSliderPosition(static_cast<int>(target));
}

void TTrackBar::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Alt and the rest are left to QSlider, as are Up and Page Up with
    // Ctrl, which it would move towards the maximum.
    if (modifiers & ~Qt::ControlModifier) {
        QSlider::keyPressEvent(event);
        return;
    }
    if (modifiers == Qt::ControlModifier) {
        constexpr int kTen = 10, kMinute = 60;
        const std::optional<int> units = [event]() -> std::optional<int> {
            switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up: return -kTen;
            case Qt::Key_Right:
            case Qt::Key_Down: return kTen;
            case Qt::Key_PageUp: return -kMinute;
            case Qt::Key_PageDown: return kMinute;
            default: return std::nullopt;
            }
        }();
        if (units) {
            MoveBy(*units);
            event->accept();
            return;
        }
    }
    const auto action = [event]() -> std::optional<SliderAction> {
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

void TTrackBar::mousePressEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !handle.contains(at) && maximum() > minimum()) {
        // Values are measured over the span the handle's left edge travels.
        const int span = groove.width() - handle.width();
        const int offset = at.x() - groove.left() - handle.width() / 2;
        setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(offset, 0, span), span,
                                                          option.upsideDown));
        // With the handle under the pointer, the press goes on as a drag.
    }
    QSlider::mousePressEvent(event);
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
        const int left = centreAt(qBound(minimum(), SelStart(), maximum()));
        const int right = centreAt(qBound(minimum(), SelEnd(), maximum()));
        const int middle = channel.center().y();
        const QRect band(QPoint(qMin(left, right), middle - 2), QPoint(qMax(left, right), middle + 2));
        painter.fillRect(band, palette().color(QPalette::Highlight));
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

} // namespace toolkit
