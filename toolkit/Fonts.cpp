/*
 * Builds the dialog font at a pixel size, first registering the families that stand in for its
 * name when it is missing.
 */
#include "Fonts.h"

#include <QStringList>

namespace toolkit {

QFont ShellDlgFont(int pixelSize) {
    // The static initialiser registers the substitutes once, before the first font is built.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"),
                                   {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)substituted;
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace toolkit
