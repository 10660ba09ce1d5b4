#pragma once
// A horizontal slider counting whole units, with a selection range drawn as
// a highlighted band in its channel.

#include <QSlider>

namespace toolkit {

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }

    // A new range keeps the position inside it.
    void SetMin(int value) { setMinimum(value); }
    void SetMax(int value) { setMaximum(value); }
    void SetPosition(int value) { setValue(value); }
    void SetSelStart(int value);
    void SetSelEnd(int value);

    // The band is shown whenever either end of the selection is non-zero.
    bool SelectionShown() const { return selStart_ != 0 || selEnd_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The desktop slider's keys: Left/Up and Page Up towards the minimum,
    // Right/Down and Page Down towards the maximum, Home and End to the ends,
    // the same with Shift or Ctrl held.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int selStart_ = 0;
    int selEnd_ = 0;
};

} // namespace toolkit
