// Draws the program's icon, a 9-pin serial plug with one red and one green lamp, as PNG files
// of the sizes given, into a folder: vindrel-<size>.png.
#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace {

void Lamp(QPainter& p, QPointF centre, double radius, QColor colour) {
  QRadialGradient glow(centre - QPointF(radius / 3, radius / 3), radius);
  glow.setColorAt(0, colour.lighter(170));
  glow.setColorAt(0.6, colour);
  glow.setColorAt(1, colour.darker(200));
  p.setBrush(glow);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), radius / 6));
  p.drawEllipse(centre, radius, radius);
}

// Drawn on a 64-unit square, scaled to the size.
bool Draw(const QString& path, int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  // The plug's shell: a trapezoid with rounded corners.
  QPainterPath shell;
  shell.moveTo(6, 8);
  shell.lineTo(58, 8);
  shell.lineTo(51, 34);
  shell.lineTo(13, 34);
  shell.closeSubpath();
  p.setPen(QPen(QColor(0x50, 0x58, 0x60), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xc8, 0xd0, 0xd8));
  p.drawPath(shell);
  // Five pins above, four below.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd4, 0xa0, 0x30));
  for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(14 + i * 9, 17), 2.6, 2.6);
  for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(18.5 + i * 9, 26), 2.6, 2.6);
  Lamp(p, QPointF(20, 49), 9, QColor(0xff, 0x20, 0x10));
  Lamp(p, QPointF(44, 49), 9, QColor(0x20, 0xd0, 0x30));
  p.end();
  return image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString path = dir + QStringLiteral("vindrel-%1.png").arg(size);
    if (size < 16 || size > 1024 || !Draw(path, size)) {
      std::fprintf(stderr, "%s: cannot draw %s\n", argv[0], qPrintable(path));
      return 1;
    }
  }
  return 0;
}
