#include "lamps.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

#include "fatal.h"

namespace vindrel {

QString SharedPictureDir() {
  return QDir::cleanPath(QString::fromStdString(ProgramDir()) +
                         QStringLiteral("/../share/vindrel"));
}

void ImageBox::LoadPicture(const QString& file) {
  // The working directory first, so that pictures placed beside the user's work win; a desktop
  // launcher starts programs in the home folder, so the shipped ones stand behind.
  const QString shared = SharedPictureDir() + QLatin1Char('/') + file;
  QImage image;
  QString path = file;
  if (!image.load(path, "BMP")) {
    path = shared;
    if (!image.load(path, "BMP")) {
      Fail(QStringLiteral("the lamp picture %1 cannot be read (looked in the working directory "
                          "%2 and in %3)")
               .arg(file, QDir::currentPath(), SharedPictureDir()));
    }
  }
  setPixmap(QPixmap::fromImage(image));
  picture_ = file;
  path_ = path;
  ++loads_;
}

}  // namespace vindrel
