// Draws the four lamp pictures (red and green, lit and dark) as BMP files into a folder.
#include <cstdio>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QString>

namespace {

constexpr int kSize = 17;  // 255 x 255 of 1/1440 inch at 96 dpi

bool Draw(const QString& path, QColor centre, QColor rim, bool lit) {
  QImage image(kSize, kSize, QImage::Format_RGB32);
  // This format has no transparency, so the corners around the circle need a colour of their own.
  image.fill(QColor(0xef, 0xef, 0xef));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the outline: the circle ends at 15.5 and its rim at 16, inside the 17
  // pixels.
  const QRectF lamp(1.5, 1.5, kSize - 3, kSize - 3);
  // The bright spot sits 2 pixels up and left of the middle, as if light came from there.
  QRadialGradient glow(lamp.center() - QPointF(2, 2), kSize / 2.0);
  glow.setColorAt(0, lit ? centre.lighter(170) : centre);
  glow.setColorAt(0.6, centre);
  glow.setColorAt(1, rim);
  p.setBrush(glow);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.drawEllipse(lamp);
  if (lit) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QRectF(4.5, 4.5, 3.5, 3.5));
  }
  // Painting ends before the save, so the file holds the finished picture.
  p.end();
  return image.save(path, "BMP");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
  // The chain stops at the first picture that fails; those already written stay in the folder.
  const bool ok =
      Draw(dir + "Ledron.bmp", QColor(0xff, 0x20, 0x10), QColor(0x90, 0, 0), true) &&
      Draw(dir + "Ledroff.bmp", QColor(0x60, 0x18, 0x14), QColor(0x30, 0x08, 0x08), false) &&
      Draw(dir + "Ledgon.bmp", QColor(0x20, 0xf0, 0x30), QColor(0, 0x80, 0), true) &&
      Draw(dir + "Ledgoff.bmp", QColor(0x18, 0x50, 0x1c), QColor(0x08, 0x28, 0x08), false);
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the pictures into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
