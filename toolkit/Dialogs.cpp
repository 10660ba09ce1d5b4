#include "Dialogs.h"

#include <QFileDialog>

namespace toolkit {

QString NameFilterAnyCase(const QString& filter) {
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    QStringList patterns;
    for (const QString& pattern : filter.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString anyCase;
        for (const QChar c : pattern) {
            if (c.isLetter() && c.toLower() != c.toUpper())
                anyCase += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
            else
                anyCase += c;
        }
        patterns << anyCase;
    }
    return filter.left(bar) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

bool TFileDialog::Execute() {
    const std::optional<QStringList> chosen = script_ ? script_(*this) : Show();
    if (!chosen || chosen->isEmpty())
        return false;
    fileName_ = chosen->first();
    return true;
}

std::optional<QStringList> TFileDialog::Show() const {
    QFileDialog dialog(owner_);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (kind_ == Kind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // The description alone is shown, as the patterns spelled for every
        // letter case are no pleasure to read.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(NameFilterAnyCase(filter_));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!fileName_.isEmpty())
        dialog.selectFile(fileName_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

} // namespace toolkit
