#pragma once
// The About box: credits, closed by OK, Enter or the close box.

#include <QDialog>

class QLabel;
class QPushButton;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* BitBtn1;

protected:
    // Esc is left alone: the box has no cancel button.
    void keyPressEvent(QKeyEvent* event) override;
};

extern TfrmAbout* frmAbout;
