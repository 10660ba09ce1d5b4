#pragma once
// A picture box showing its picture unscaled from its top-left corner, and
// a line of text over its foot when it has one.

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

    const QString& Caption() const { return caption_; }
    // Empty: none.
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QString caption_;
};

} // namespace toolkit
