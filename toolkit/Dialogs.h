#pragma once
// File dialogs run by Execute() that remember the last confirmed path in
// FileName(). Tests script them instead of showing a real dialog.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace toolkit {

// Turns "Description|*.A;*.B|Other|*.C" into Qt name filters, one an entry
// in their order, whose patterns match names in any letter case, as on the
// file systems the patterns come from.
QStringList NameFiltersAnyCase(const QString& filter);

class TFileDialog {
public:
    // Answers in place of the user: the chosen paths, or nothing for Cancel.
    using Script = std::function<std::optional<QStringList>(const TFileDialog& dialog)>;

    QString FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    QString Filter() const { return filter_; }

    // Shows the dialog modally over `owner_`. True when confirmed; FileName
    // is then the first chosen path. Cancel leaves FileName as it was.
    bool Execute();

    void SetScript(Script script) { script_ = std::move(script); }

protected:
    enum class Kind { Open, Save };
    TFileDialog(QWidget* owner, Kind kind, QString filter) : owner_(owner), kind_(kind), filter_(std::move(filter)) {}

private:
    std::optional<QStringList> Show() const;

    QWidget* owner_;
    Kind kind_;
    QString filter_;
    QString fileName_;
    Script script_;
};

// Existing files, several selectable, through the filter given.
class TOpenDialog : public TFileDialog {
public:
    TOpenDialog(QWidget* owner, QString filter) : TFileDialog(owner, Kind::Open, std::move(filter)) {}
};

// Any path, without filter or default extension, and never asking whether
// an existing file may be replaced.
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TFileDialog(owner, Kind::Save, QString()) {}
};

// One line of text asked for by Execute(), as a small modal box with a
// caption, a prompt and OK / Cancel. Tests script it like the file dialogs.
class TInputQuery {
public:
    // Answers in place of the user: the text typed, or nothing for Cancel.
    using Script = std::function<std::optional<QString>(const TInputQuery& query)>;

    TInputQuery(QWidget* owner, QString caption, QString prompt)
        : owner_(owner), caption_(std::move(caption)), prompt_(std::move(prompt)) {}

    QString Caption() const { return caption_; }
    QString Prompt() const { return prompt_; }

    // The text confirmed with OK; nothing for Cancel.
    std::optional<QString> Execute();

    void SetScript(Script script) { script_ = std::move(script); }

private:
    QWidget* owner_;
    QString caption_;
    QString prompt_;
    Script script_;
};

} // namespace toolkit
