#pragma once
// The texts of the time labels around the slider: whole seconds as h:mm:ss.

#include <QString>

#include <cstdint>

namespace times {

// "h:mm:ss"; hours grow past 9 without padding, negative counts show as 0.
QString Clock(int seconds);

QString StartText(int selStart);               // "Start 0:01:23"
QString EndText(int selEnd);                   // "End 0:02:05"
QString PositionText(int position, int length);  // "0:01:40 / 0:40:12"
QString MarkedText(int selStart, int selEnd);  // "Marked 0:00:42"
// "Marked 0:00:42 — about 1.2 GB as AVI": with the output's rough size.
QString MarkedText(int selStart, int selEnd, std::uintmax_t aboutBytes, const QString& kind);
// "Cutting 42 % — 0:00:12 of 0:00:30": both figures round down, so 100 %
// and the full length show only once everything is written.
QString CuttingText(double fraction, int seconds);
// "1.2 GB": a file's size in decimal units, one decimal from a kilobyte on.
QString SizeText(std::uintmax_t bytes);
// "Saved clip.avi — 0:00:42, 1.2 GB": a finished cut, its length and size.
QString SavedText(const QString& name, double seconds, std::uintmax_t bytes);
// "Stopped — clip.avi is as it was": a cut stopped before its file was made.
QString StoppedText(const QString& name);

} // namespace times
