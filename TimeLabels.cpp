#include "TimeLabels.h"

#include "OutputSize.h"

#include <algorithm>
#include <cmath>

namespace times {

QString Clock(int seconds) {
    seconds = std::max(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ExactClock(double seconds, double frameRate) {
    if (!(seconds > 0))
        return Clock(0);
    // Times past an int's seconds show as the last of them.
    seconds = std::min(seconds, 2147483647.0);
    const double nearest = std::round(seconds);
    if (std::abs(seconds - nearest) < 1e-6)
        return Clock(static_cast<int>(nearest));
    const bool frames = frameRate > 0;
    const double rate = frames ? frameRate : 100;
    // The sum of two times may land a hair below the unit it stands for.
    const double units = std::floor(seconds * rate + 1e-3);
    const double whole = std::floor(units / rate + 1e-9);
    // The first unit of the second is the first to begin at or after it.
    const int within = static_cast<int>(units - std::ceil(whole * rate - 1e-9));
    const QString clock = Clock(static_cast<int>(whole));
    if (frames)
        return clock + QStringLiteral(" +%1f").arg(within);
    return clock + QStringLiteral(".%1").arg(within, 2, 10, QLatin1Char('0'));
}

QString StartText(double selStart, double frameRate) { return QStringLiteral("Start ") + ExactClock(selStart, frameRate); }

QString EndText(double selEnd, double frameRate) { return QStringLiteral("End ") + ExactClock(selEnd, frameRate); }

QString PositionText(double position, double length, double frameRate) {
    return ExactClock(position, frameRate) + QStringLiteral(" / ") + ExactClock(length, frameRate);
}

QString MarkedText(double selStart, double selEnd, double frameRate) {
    return QStringLiteral("Marked ") + ExactClock(selEnd - selStart, frameRate);
}

QString CuttingText(double fraction, int seconds) {
    // NaN compares false both ways and would survive std::clamp.
    const double done = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // The tiny nudge keeps products such as 0.29 * 100 from landing just
    // below the whole number they stand for.
    const int percent = static_cast<int>(std::floor(done * 100 + 1e-9));
    const int written = static_cast<int>(std::floor(done * seconds + 1e-9));
    return QStringLiteral("Cutting %1 % \u2014 %2 of %3").arg(percent).arg(Clock(written), Clock(seconds));
}

QString SizeText(std::uintmax_t bytes) { return QString::fromStdString(cut::SizeText(bytes)); }

QString MarkedText(double selStart, double selEnd, double frameRate, std::uintmax_t bytes, const QString& wording,
                   const QString& kind) {
    return MarkedText(selStart, selEnd, frameRate) +
           QStringLiteral(" \u2014 %1 %2 as %3").arg(wording, SizeText(bytes), kind);
}

QString SavedText(const QString& name, double seconds, std::uintmax_t bytes, const QString& folder,
                  const QString& how) {
    const int whole = std::isnan(seconds) ? 0 : static_cast<int>(std::floor(std::clamp(seconds, 0.0, 1e9)));
    const QString size = how.isEmpty() ? SizeText(bytes) : SizeText(bytes) + QStringLiteral(", ") + how;
    return QStringLiteral("Saved %1 \u2014 %2, %3, in %4").arg(name, Clock(whole), size, folder);
}

QString StoppedText(const QString& name) { return QStringLiteral("Stopped \u2014 %1 is as it was").arg(name); }

QString StoppedText() { return QStringLiteral("Stopped \u2014 nothing was written"); }

QString FinishingText() { return QStringLiteral("Finishing the cut before closing \u2014 Esc stops it"); }

} // namespace times
