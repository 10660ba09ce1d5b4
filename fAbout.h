#pragma once
#include <QDialog>
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr) : QDialog(parent) {}
};
