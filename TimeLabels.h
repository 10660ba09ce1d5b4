#pragma once
// The texts of the time labels around the slider: times as h:mm:ss, with
// the frames (or hundredths) of a time that lies between whole seconds.

#include <QString>

#include <cstdint>

namespace times {

// "h:mm:ss"; hours grow past 9 without padding, negative counts show as 0.
QString Clock(int seconds);
// A whole second as Clock; a time between whole seconds with the frames of
// `frameRate` a second begun since its second ("0:01:23 +4f"), or without a
// rate in hundredths ("0:01:23.12"): the frame or hundredth on display,
// counted down as the pictures are.
QString ExactClock(double seconds, double frameRate);

QString StartText(double selStart, double frameRate = 0);   // "Start 0:01:23"
QString EndText(double selEnd, double frameRate = 0);       // "End 0:02:05"
// "0:01:40 / 0:40:12"
QString PositionText(double position, double length, double frameRate = 0);
QString MarkedText(double selStart, double selEnd, double frameRate = 0);  // "Marked 0:00:42"
// "Marked 0:00:42 — about 1.2 GB as AVI": with the output's estimated size,
// worded as near as it holds ("about", "roughly").
QString MarkedText(double selStart, double selEnd, double frameRate, std::uintmax_t bytes, const QString& wording,
                   const QString& kind);
// "Cutting 42 % — 0:00:12 of 0:00:30": both figures round down, so 100 %
// and the full length show only once everything is written.
QString CuttingText(double fraction, int seconds);
// "1.2 GB": a file's size in decimal units, one decimal from a kilobyte on.
QString SizeText(std::uintmax_t bytes);
// "Saved clip.avi — 0:00:42, 1.2 GB, in /home/me/Videos": a finished cut,
// its length and size, and its folder; after the size, where given, how it
// went ("Saved clip.mp4 — 0:00:30, 45.0 MB, 1.2 s re-encoded at the edges,
// in …").
QString SavedText(const QString& name, double seconds, std::uintmax_t bytes, const QString& folder,
                  const QString& how = QString());
// "Stopped — clip.avi is as it was": a cut stopped before its file was made.
QString StoppedText(const QString& name);
// "Stopped — nothing was written": the same where no file was there before.
QString StoppedText();
// While a close waits for the cut to end.
QString FinishingText();

} // namespace times
