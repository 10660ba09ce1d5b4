#pragma once
// The dialog font the windows were laid out with.

#include <QFont>

namespace toolkit {

// "MS Shell Dlg" at `pixelSize` (8 point at 96 dpi is 11), or the nearest
// installed font where it is missing.
QFont ShellDlgFont(int pixelSize);

} // namespace toolkit
