#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>

namespace toolkit {

namespace {

QString AnyCase(const QString& pattern) {
    QString anyCase;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            anyCase += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            anyCase += c;
    }
    return anyCase;
}

} // namespace

QStringList NameFiltersAnyCase(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << AnyCase(pattern);
        entries << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries;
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
        dialog.setNameFilters(NameFiltersAnyCase(filter_));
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

std::optional<QString> TInputQuery::Execute() {
    if (script_)
        return script_(*this);
    QInputDialog dialog(owner_);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(caption_);
    dialog.setLabelText(prompt_);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace toolkit
