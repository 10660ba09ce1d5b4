#include "Dialogs.h"

#include "Application.h"

#include <QFileDialog>
#include <QFileInfo>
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

QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = QStringLiteral(" (") + parts[i + 1].split(QLatin1Char(';')).join(QLatin1Char(' ')) +
                                 QLatin1Char(')');
        entries << (parts[i].endsWith(patterns) ? parts[i] : parts[i] + patterns);
    }
    return entries;
}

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
    const int shownIndex = filterIndex_;
    const QString shownName = fileName_;
    for (;;) {
        const std::optional<QStringList> chosen = script_ ? script_(*this) : Show();
        if (!chosen || chosen->isEmpty()) {
            filterIndex_ = shownIndex;
            fileName_ = shownName;
            return false;
        }
        fileName_ = WithAddedExtension(chosen->first());
        if (ReplaceAllowed(fileName_))
            return true;
        // No: the dialog comes back with the name, to be changed.
    }
}

bool TFileDialog::ReplaceAllowed(const QString& file) const {
    // Asked here rather than by the dialog, which never sees the extension
    // added to a name typed without one.
    const QFileInfo info(file);
    if (kind_ != Kind::Save || !info.exists() || info.isDir())
        return true;
    return Application().AskYesNo(QStringLiteral("%1 already exists. Replace it?").arg(info.fileName()));
}

QString TFileDialog::WithAddedExtension(const QString& file) const {
    if (kind_ != Kind::Save || filterIndex_ < 0 || filterIndex_ >= addedExtensions_.size() ||
        addedExtensions_[filterIndex_].isEmpty())
        return file;
    // A dot anywhere after the name's first character starts an extension;
    // a leading one only hides the file.
    const QString name = QFileInfo(file).fileName();
    if (name.isEmpty() || name.indexOf(QLatin1Char('.'), 1) >= 0)
        return file;
    return file + QLatin1Char('.') + addedExtensions_[filterIndex_];
}

std::optional<QStringList> TFileDialog::Show() {
    QFileDialog dialog(owner_);
    dialog.setWindowModality(Qt::ApplicationModal);
    QStringList entries;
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
        // Execute asks once the name is complete.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // Shown as they stand, their own patterns in their words: Qt finds
        // an entry hidden to its description by its patterns alone, so the
        // entry confirmed last could not be chosen again.
        entries = NameFilters(filter_);
        if (!entries.isEmpty()) {
            dialog.setNameFilters(entries);
            dialog.selectNameFilter(entries.value(filterIndex_));
        }
    }
    if (!fileName_.isEmpty())
        dialog.selectFile(fileName_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    if (const qsizetype chosen = entries.indexOf(dialog.selectedNameFilter()); chosen >= 0)
        filterIndex_ = static_cast<int>(chosen);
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
