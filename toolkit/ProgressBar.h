#pragma once
// A progress bar with a fixed step, moved by StepIt.

#include <QProgressBar>

namespace toolkit {

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Step() const { return step_; }
    int Position() const { return value(); }
    void SetPosition(int value) { setValue(value); }

    // Advances by Step; a step past the maximum starts again at the minimum.
    void StepIt();

private:
    int step_ = 10;
};

} // namespace toolkit
