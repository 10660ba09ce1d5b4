// Draws Velmora's artwork into the directory given as the only argument:
//   noframe.jpg        360 x 270 placeholder shown while no video is open
//   scissors.png       16 x 16 glyph of the "Cut" button
//   folder-open.png    16 x 16 image of File > Open
//   folder-closed.png  16 x 16 image of File > Close
//   MAINICON.png       256 x 256 application icon
//   velmora-N.png      the same icon at N x N, N = 48, 64 and 128, for the
//                      desktop's icon theme
// Run by hand after changing a drawing; its output is committed.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kInk(0x20, 0x24, 0x2c);
const QColor kSteel(0x9a, 0xa4, 0xb0);
const QColor kAccent(0xd8, 0x4a, 0x2b);
const QColor kFolder(0xe8, 0xb8, 0x3a);
const QColor kFolderDark(0xb0, 0x82, 0x1c);

QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Two blades crossing at the pivot, two ring handles below, in a `size`
// square.
void DrawScissors(QPainter& p, qreal size) {
    p.save();
    p.scale(size / 16.0, size / 16.0);
    p.setRenderHint(QPainter::Antialiasing);
    // Each blade runs from its tip through the pivot to the opposite ring.
    QPainterPath blade;
    blade.moveTo(3.6, 0.6);
    blade.lineTo(5.0, 0.6);
    blade.lineTo(10.6, 10.4);
    blade.lineTo(9.6, 11.0);
    blade.closeSubpath();
    p.setPen(QPen(kSteel.darker(160), 0.6));
    p.setBrush(kSteel);
    p.drawPath(blade);
    p.drawPath(QTransform().translate(16, 0).scale(-1, 1).map(blade));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kAccent, 1.6));
    p.drawEllipse(QPointF(5.0, 12.3), 2.3, 2.3);
    p.drawEllipse(QPointF(11.0, 12.3), 2.3, 2.3);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(8.0, 7.0), 0.9, 0.9);
    p.restore();
}

void DrawFolder(QPainter& p, bool open) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kFolderDark);
    p.setBrush(kFolderDark);
    p.drawRect(1, 3, 5, 2);
    p.setBrush(open ? kFolderDark : kFolder);
    p.drawRect(1, 4, 13, 10);
    if (open) {
        p.setBrush(Qt::white);
        p.drawRect(3, 6, 10, 4);
        QPolygon front;
        front << QPoint(1, 14) << QPoint(4, 8) << QPoint(15, 8) << QPoint(12, 14);
        p.setBrush(kFolder);
        p.drawPolygon(front);
    }
}

QImage Placeholder() {
    QImage image(360, 270, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x37, 0x3f));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A film frame with its sprocket holes.
    const QRectF frame(110, 40, 140, 105);
    p.setPen(QPen(QColor(0x6c, 0x74, 0x80), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6c, 0x74, 0x80));
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(118 + i * 22, 46, 10, 7));
        p.drawRect(QRectF(118 + i * 22, 132, 10, 7));
    }
    p.setPen(QPen(QColor(0x6c, 0x74, 0x80), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(150, 75), QPointF(210, 115));
    p.drawLine(QPointF(210, 75), QPointF(150, 115));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xe6, 0xe8, 0xeb));
    p.drawText(QRectF(0, 165, 360, 34), Qt::AlignCenter, QStringLiteral("No video open"));
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(0xa8, 0xae, 0xb8));
    p.drawText(QRectF(0, 203, 360, 22), Qt::AlignCenter, QStringLiteral("Choose File > Open to load a video"));
    return image;
}

// Drawn on a 256-unit grid and scaled, so that every size is one drawing.
QImage Icon(int size) {
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
    p.setBrush(QColor(0x44, 0x4b, 0x57));
    for (int i = 0; i < 7; ++i) {
        p.drawRect(QRectF(28 + i * 30, 24, 16, 12));
        p.drawRect(QRectF(28 + i * 30, 220, 16, 12));
    }
    p.translate(32, 40);
    DrawScissors(p, 192);
    return image;
}

bool Save(const QImage& image, const QString& dir, const char* name) {
    const QString file = dir + QLatin1Char('/') + QLatin1String(name);
    if (image.save(file))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-DIRECTORY\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);

    QImage scissors = Canvas(16, 16);
    {
        QPainter p(&scissors);
        DrawScissors(p, 16);
    }
    QImage open = Canvas(16, 16);
    {
        QPainter p(&open);
        DrawFolder(p, true);
    }
    QImage closed = Canvas(16, 16);
    {
        QPainter p(&closed);
        DrawFolder(p, false);
    }
    const bool ok = Save(Placeholder(), dir, "noframe.jpg") && Save(scissors, dir, "scissors.png") &&
                    Save(open, dir, "folder-open.png") && Save(closed, dir, "folder-closed.png") &&
                    Save(Icon(256), dir, "MAINICON.png") && Save(Icon(48), dir, "velmora-48.png") &&
                    Save(Icon(64), dir, "velmora-64.png") && Save(Icon(128), dir, "velmora-128.png");
    return ok ? 0 : 1;
}
