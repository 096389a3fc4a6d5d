// The lamp pictures and the image controls that show them.
#pragma once

#include <QLabel>
#include <QString>

namespace vindrel {

// The four lamp files, addressed by bare name.
inline constexpr const char* kRedOn = "Ledron.bmp";
inline constexpr const char* kRedOff = "Ledroff.bmp";
inline constexpr const char* kGreenOn = "Ledgon.bmp";
inline constexpr const char* kGreenOff = "Ledgoff.bmp";

// An image control: shows the picture read from a file, and remembers which file that was.
class ImageBox : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString Picture READ Picture)

 public:
  using QLabel::QLabel;

  // Reads file (a bare name) from the working directory, or else from the program's own
  // ../share/vindrel/; ends the program when neither can be read. Read afresh every time.
  void LoadPicture(const QString& file);
  // The bare name and the path of the file shown last; empty before the first picture.
  QString Picture() const { return picture_; }
  QString PicturePath() const { return path_; }
  // How many pictures have been loaded into this control.
  int Loads() const { return loads_; }

 private:
  QString picture_;
  QString path_;
  int loads_ = 0;
};

// The program's own folder of shipped pictures.
QString SharedPictureDir();

}  // namespace vindrel
