#pragma once
// The texts of the time labels around the slider: whole seconds as h:mm:ss.

#include <QString>

namespace times {

// "h:mm:ss"; hours grow past 9 without padding, negative counts show as 0.
QString Clock(int seconds);

QString StartText(int selStart);               // "Start 0:01:23"
QString EndText(int selEnd);                   // "End 0:02:05"
QString PositionText(int position, int length);  // "0:01:40 / 0:40:12"
QString MarkedText(int selStart, int selEnd);  // "Marked 0:00:42"
// "Cutting 42 % — 0:00:12 of 0:00:30": both figures round down, so 100 %
// and the full length show only once everything is written.
QString CuttingText(double fraction, int seconds);

} // namespace times
