#pragma once
// A picture box showing its picture unscaled from its top-left corner.

#include <QImage>
#include <QWidget>

namespace toolkit {

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr) : QWidget(parent) {}

    const QImage& Picture() const { return picture_; }

    // Throws EPictureError (see LoadPicture); the picture shown before stays.
    void LoadFromFile(const QString& fileName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

} // namespace toolkit
