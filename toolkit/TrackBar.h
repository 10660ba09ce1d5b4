#pragma once
// A horizontal slider counting whole units, with a selection range drawn as
// a highlighted band in its channel. Beside the whole units it holds exact
// times: the position and the marks may lie between two units (a frame
// step), the handle and the band standing at the unit they fall in.

#include <QSlider>

namespace toolkit {

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    int SelStart() const;
    int SelEnd() const;

    // A new range keeps the position inside it.
    void SetMin(int value) { setMinimum(value); }
    void SetMax(int value) { setMaximum(value); }
    void SetPosition(int value) { setValue(value); }
    void SetSelStart(int value) { SetSelStartTime(value); }
    void SetSelEnd(int value) { SetSelEndTime(value); }

    // The exact position: the whole unit of the handle, unless a frame step
    // or a typed time put it between units. Any move of the handle (keys,
    // mouse) makes it a whole unit again; End makes it EndTime().
    double PositionTime() const { return positionTime_; }
    // Clamped to Min() .. EndTime(); the handle goes to the unit it falls in.
    void SetPositionTime(double time);
    double SelStartTime() const { return selStart_; }
    double SelEndTime() const { return selEnd_; }
    void SetSelStartTime(double time);
    void SetSelEndTime(double time);
    // The marks as F5 and F6 set them, the start never after the end: the
    // start at `time`, the end following when it would lie before it; the
    // end at `time`, the start following when it would lie after it.
    void MarkStart(double time);
    void MarkEnd(double time);
    // Where End goes: the true end of the media, which may lie past Max()
    // within its last unit; Max() itself when none is set or it lies
    // outside that unit.
    double EndTime() const;
    void SetEndTime(double time) { endTime_ = time; }

    // The band is shown whenever either end of the selection is non-zero.
    bool SelectionShown() const { return selStart_ != 0 || selEnd_ != 0; }

    // Where the handle's centre stands, across the slider, when it is at
    // `time`: at the unit the time falls in, within the range.
    int HandleCentreAt(double time) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The desktop slider's keys: Left/Up and Page Up towards the minimum,
    // Right/Down and Page Down towards the maximum, Home and End to the ends,
    // the same with Shift held; with Ctrl the arrows move ten units and the
    // page keys sixty, for long files.
    void keyPressEvent(QKeyEvent* event) override;
    // A click in the groove puts the handle under the pointer, ready to be
    // dragged on, where the desktop slider would only page towards it.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void MoveBy(int units);

    double positionTime_ = 0;
    double selStart_ = 0;
    double selEnd_ = 0;
    double endTime_ = 0;
};

} // namespace toolkit
