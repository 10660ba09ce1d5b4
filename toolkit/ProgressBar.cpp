/*
 * Sets up a textless 0..1000 bar that StepIt advances by 10; from 1000, the next step lands back
 * on 0.
 */
#include "ProgressBar.h"

namespace toolkit {

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 1000);
    setValue(0);
    setTextVisible(false);
}

void TProgressBar::StepIt() {
    const int next = value() + step_;
    setValue(next > maximum() ? minimum() : next);
}

} // namespace toolkit
