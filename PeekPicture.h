#pragma once
// The picture under the slider as the window shows it: the frame with its
// time beneath, standing above the slider's handle where the handle is at
// that time, kept inside the window.

#include <QLabel>

class QImage;

namespace toolkit {
class TTrackBar;
}

class PeekPicture : public QLabel {
    Q_OBJECT
public:
    // A sibling of `slider`, above it; never in the focus chain, and the
    // mouse goes through it to what lies beneath.
    PeekPicture(const toolkit::TTrackBar& slider, QWidget* parent);

    // Shows `picture` with `timeText` under it, centred over the handle as
    // it stands at `time` (seconds).
    void ShowAt(double time, const QImage& picture, const QString& timeText);

private:
    const toolkit::TTrackBar& slider_;
};
