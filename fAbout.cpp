/*
 * Builds the About dialog in code: bold labels at fixed positions, made by one helper, and an OK
 * button that accepts the dialog. The shared frmAbout pointer starts null here.
 */
#include "fAbout.h"

#include "Fonts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

TfrmAbout* frmAbout = nullptr;

namespace {

// Bold at its own pixel size, and adjustSize fits the label to its text, so its width follows the
// string rather than a fixed box.
QLabel* CreateLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int pixelSize) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = toolkit::ShellDlgFont(pixelSize);
    font.setBold(true);
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFont(toolkit::ShellDlgFont(11));
    resize(416, 228);

    Label1 = CreateLabel(this, "Label1", QStringLiteral("Ostrivane DirectShow SDK example conversion by"), 58, 40, 11);
    Label2 = CreateLabel(this, "Label2", QStringLiteral("Dorrin"), 188, 80, 13);
    Label3 = CreateLabel(this, "Label3", QString(), 130, 104, 13);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(166, 152, 75, 25);
    // As the default button, it takes Enter to accept the box.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // A bare Esc never reaches QDialog, so it cannot reject the box. Esc with a modifier, and
    // every other key, goes on to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        return;
    QDialog::keyPressEvent(event);
}
