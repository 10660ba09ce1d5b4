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

QString StartText(int selStart) { return QStringLiteral("Start ") + Clock(selStart); }

QString EndText(int selEnd) { return QStringLiteral("End ") + Clock(selEnd); }

QString PositionText(int position, int length) { return Clock(position) + QStringLiteral(" / ") + Clock(length); }

QString MarkedText(int selStart, int selEnd) { return QStringLiteral("Marked ") + Clock(selEnd - selStart); }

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

QString MarkedText(int selStart, int selEnd, std::uintmax_t aboutBytes, const QString& kind) {
    return MarkedText(selStart, selEnd) + QStringLiteral(" \u2014 about %1 as %2").arg(SizeText(aboutBytes), kind);
}

QString SavedText(const QString& name, double seconds, std::uintmax_t bytes) {
    const int whole = std::isnan(seconds) ? 0 : static_cast<int>(std::floor(std::clamp(seconds, 0.0, 1e9)));
    return QStringLiteral("Saved %1 \u2014 %2, %3").arg(name, Clock(whole), SizeText(bytes));
}

QString StoppedText(const QString& name) { return QStringLiteral("Stopped \u2014 %1 is as it was").arg(name); }

} // namespace times
