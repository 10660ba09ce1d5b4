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
// The same entries with their patterns as given; a description that ends in
// its own patterns ("Clips (*.avi)") keeps them once.
QStringList NameFilters(const QString& filter);

class TFileDialog {
public:
    // Answers in place of the user: the chosen paths, or nothing for Cancel;
    // it may choose a filter entry as the user would (SetFilterIndex).
    using Script = std::function<std::optional<QStringList>(TFileDialog& dialog)>;

    QString FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    QString Filter() const { return filter_; }
    // The filter entry the dialog shows, counted from 0: the first at first,
    // then the one confirmed last.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }

    // Shows the dialog modally over `owner_`. True when confirmed; FileName
    // is then the first chosen path, with the chosen entry's extension
    // added where it has one (a save dialog's) and the name none. A save
    // dialog asks before a file that exists is replaced ("clip.mp4 already
    // exists. Replace it?", No by default); No shows the dialog again with
    // that name. Cancel leaves FileName and FilterIndex as they were.
    bool Execute();

    void SetScript(Script script) { script_ = std::move(script); }

protected:
    enum class Kind { Open, Save };
    TFileDialog(QWidget* owner, Kind kind, QString filter, QStringList addedExtensions = {})
        : owner_(owner), kind_(kind), filter_(std::move(filter)), addedExtensions_(std::move(addedExtensions)) {}

private:
    std::optional<QStringList> Show();
    QString WithAddedExtension(const QString& file) const;
    bool ReplaceAllowed(const QString& file) const;

    QWidget* owner_;
    Kind kind_;
    QString filter_;
    QStringList addedExtensions_;  // one for each filter entry, or none
    int filterIndex_ = 0;
    QString fileName_;
    Script script_;
};

// Existing files, several selectable, through the filter given.
class TOpenDialog : public TFileDialog {
public:
    TOpenDialog(QWidget* owner, QString filter) : TFileDialog(owner, Kind::Open, std::move(filter)) {}
};

// Any path; an existing file is replaced only when the user says so. The
// filter's entries, when it has any, only show the files they match; a name
// typed without an extension gets the one `addedExtensions` gives for the
// entry chosen ("mkv"), none where that is empty.
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* owner, QString filter = {}, QStringList addedExtensions = {})
        : TFileDialog(owner, Kind::Save, std::move(filter), std::move(addedExtensions)) {}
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
