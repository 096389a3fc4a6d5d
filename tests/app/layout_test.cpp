// The window as created, before the start-up touches the library: controls, places, texts,
// settings, fonts; the lamp pictures; the text boxes' CR LF.
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "lamps.h"
#include "support/app_test.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;

namespace {

// Converts each number by itself, so a width is rounded on its own and not as the distance between
// two rounded edges. At 96 dpi 15 twips make a pixel: 2400, 480, 255, 255 becomes 160, 32, 17, 17.
QRect Twips(int x, int y, int w, int h) {
  return {VindrelWindow::Px(x), VindrelWindow::Px(y), VindrelWindow::Px(w), VindrelWindow::Px(h)};
}

// Asks for the text by class, since QWidget has no common caption. Other widgets, such as the
// scroll bar, give a null string, which compares equal to the table's empty one.
QString Caption(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  // For an editable box this is the edit line, so Combo1 can show a caption while its list has no
  // items.
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* t = qobject_cast<vindrel::TextBox*>(w)) return t->text();
  return {};
}

}  // namespace

// The tests that need a window build a fresh one and never show it, so they read what construction
// alone left. The picture tests work on files in the shared folder and the working directory.
class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void twipsFollowTheLogicalDpi() {
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    // One inch is 1440 twips, so the first check pins the scale and the second pins rounding to
    // the nearest pixel: at 120 dpi, 255 twips are 21.25 and become 21.
    QCOMPARE(VindrelWindow::Px(1440), qRound(dpi));
    QCOMPARE(VindrelWindow::Px(255), qRound(255 * dpi / 1440));
  }

  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    struct Row {
      const char* name;
      const char* parent;
      int x, y, w, h;
      const char* caption;
    };
    // Places are in twips and relative to the parent, as geometry() reports them: HScroll1 at 120,
    // 360 is measured inside Frame1. Moving a control in the window means changing its row here.
    const Row rows[] = {
        {"Command1", "Vindrel", 840, 480, 1215, 735, "Change DTR"},
        {"Command2", "Vindrel", 840, 1560, 1215, 735, "Change RTS"},
        {"Command3", "Vindrel", 840, 2640, 1215, 735, "Change TXD"},
        {"Combo1", "Vindrel", 840, 4080, 1815, 315, "Combo1"},
        {"Frame1", "Vindrel", 240, 4800, 4215, 1935, "Impulse an DTR"},
        {"HScroll1", "Frame1", 120, 360, 3975, 255, ""},
        {"Text2", "Frame1", 360, 840, 1455, 315, ""},
        {"Command5", "Frame1", 2280, 840, 1455, 375, "Start"},
        {"Frame2", "Vindrel", 4800, 4800, 3255, 1935, "Frequenzcounter an DSR"},
        {"Text1", "Frame2", 120, 240, 3015, 1095, "Text1"},
        {"Command4", "Frame2", 960, 1440, 1335, 375, "Start"},
        {"Image1", "Vindrel", 2400, 480, 255, 255, ""},
        {"Image2", "Vindrel", 2400, 960, 255, 255, ""},
        {"Image3", "Vindrel", 2400, 1560, 255, 255, ""},
        {"Image4", "Vindrel", 2400, 2040, 255, 255, ""},
        {"Image5", "Vindrel", 2400, 2640, 255, 255, ""},
        {"Image6", "Vindrel", 2400, 3120, 255, 255, ""},
        {"Image7", "Vindrel", 5640, 480, 255, 255, ""},
        {"Image8", "Vindrel", 5640, 960, 255, 255, ""},
        {"Image9", "Vindrel", 5640, 1560, 255, 255, ""},
        {"Image10", "Vindrel", 5640, 2040, 255, 255, ""},
        {"Image11", "Vindrel", 5640, 2640, 255, 255, ""},
        {"Image12", "Vindrel", 5640, 3120, 255, 255, ""},
        {"Image13", "Vindrel", 5640, 3720, 255, 255, ""},
        {"Image14", "Vindrel", 5640, 4200, 255, 255, ""},
        {"Label1", "Vindrel", 3000, 480, 735, 255, "+ 12V"},
        {"Label2", "Vindrel", 3000, 960, 735, 255, "- 12V"},
        {"Label3", "Vindrel", 3000, 1560, 735, 255, "+ 12V"},
        {"Label4", "Vindrel", 3000, 2040, 735, 255, "- 12V"},
        {"Label5", "Vindrel", 3000, 2640, 735, 255, "+ 12V"},
        {"Label6", "Vindrel", 3000, 3120, 735, 255, "- 12V"},
        {"Label7", "Vindrel", 6240, 480, 735, 255, "+ 12V"},
        {"Label8", "Vindrel", 6240, 960, 735, 255, "- 12V"},
        {"Label13", "Vindrel", 6240, 1560, 735, 255, "+ 12V"},
        {"Label16", "Vindrel", 6240, 2040, 735, 255, "- 12V"},
        {"Label14", "Vindrel", 6240, 2640, 735, 255, "+ 12V"},
        {"Label17", "Vindrel", 6240, 3120, 735, 255, "- 12V"},
        {"Label15", "Vindrel", 6240, 3720, 735, 255, "+ 12V"},
        {"Label18", "Vindrel", 6240, 4200, 735, 255, "- 12V"},
        {"Label11", "Vindrel", 4800, 720, 615, 255, "DSR"},
        {"Label9", "Vindrel", 4800, 1800, 615, 255, "CTS"},
        {"Label10", "Vindrel", 4800, 2880, 615, 255, "DCD"},
        {"Label12", "Vindrel", 4800, 3960, 615, 255, "RI"},
    };
    for (const Row& r : rows) {
      QTest::newRow(r.name) << r.name << r.parent << Twips(r.x, r.y, r.w, r.h) << r.caption;
    }
  }
  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    VindrelWindow window;
    // The search goes down through the group boxes too, so finding the name does not prove where
    // the control sits; the parent's name is compared for that.
    auto* w = window.findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(Caption(w), caption);
  }

  void windowAndSettings() {
    VindrelWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("Vindrel"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Set serial pins"));
    QCOMPARE(window.size(), QSize(VindrelWindow::Px(8295), VindrelWindow::Px(6795)));
    QCOMPARE(window.HScroll1->minimum(), 10);
    QCOMPARE(window.HScroll1->maximum(), 2000);
    QCOMPARE(window.HScroll1->value(), 100);
    QCOMPARE(window.HScroll1->singleStep(), 1);
    // Qt's default page step is 10, so a click in the trough moves by 1 only if the window sets
    // it.
    QCOMPARE(window.HScroll1->pageStep(), 1);
    QVERIFY(window.Combo1->isEditable());
    QCOMPARE(window.Combo1->count(), 0);
    QVERIFY(!window.Timer1->isActive());
    QVERIFY(!window.Timer2->isActive());
    // Qt's default timer is coarse and may fire up to 5 percent off its interval; a precise one
    // aims at the millisecond.
    QCOMPARE(window.Timer2->timerType(), Qt::PreciseTimer);
    for (auto* image : window.findChildren<vindrel::ImageBox*>()) {
      QVERIFY(image->Picture().isEmpty());
    }
    QCOMPARE(window.PortName, QString());
    QCOMPARE(window.DtrState + window.RtsState + window.TxdState, 0);
  }

  void fontsAndGreyedLabels() {
    VindrelWindow window;
    for (const char* name : {"Frame1", "Frame2", "Label1", "Label11", "Label18"}) {
      const QFont f = window.findChild<QWidget*>(name)->font();
      QCOMPARE(f.pointSizeF(), 8.25);
      QVERIFY2(f.bold(), name);
    }
    for (auto* box : {window.Text1, window.Text2}) {
      QCOMPARE(box->font().pointSizeF(), 9.75);
      QVERIFY(box->font().bold());
    }
    // Buttons in the bold group boxes keep the window's font.
    QCOMPARE(window.Command4->font(), window.Command1->font());
    QCOMPARE(window.Command5->font(), window.Command1->font());
    QVERIFY(!window.Command5->font().bold());
    QVERIFY(!window.Label11->isEnabled());
    QVERIFY(!window.Label9->isEnabled());
    QVERIFY(!window.Label10->isEnabled());
    QVERIFY(window.Label12->isEnabled());
    QVERIFY(window.Label1->isEnabled());
  }

  void textBoxKeepsCrLf() {
    VindrelWindow window;
    const QString text = QStringLiteral("Warte auf 1.Impuls\r\noder STOP");
    window.Text1->setText(text);
    QCOMPARE(window.Text1->text(), text);
    // CR LF must count as one break, giving two blocks and not three with an empty one between.
    QCOMPARE(window.Text1->document()->blockCount(), 2);
    // Alignment belongs to each block, so the last one is checked to show that centring reaches
    // past the first line.
    QCOMPARE(window.Text1->document()->lastBlock().blockFormat().alignment(), Qt::AlignHCenter);
    // A CR LF at the very end must come back too, so that text can be read, extended and set again
    // without losing a break.
    window.Text1->setText(window.Text1->text() + QStringLiteral("\r\n"));
    QCOMPARE(window.Text1->text(), text + QStringLiteral("\r\n"));
  }

  // Read from the working directory by bare name, afresh each time; else the shipped one.
  void lampPictures() {
    // The working directory starts empty, so the first load can only find the shipped file.
    // Picture() keeps the name as given, while PicturePath() tells which file was used.
    vindrel::ImageBox box;
    const QString shipped = vindrel::SharedPictureDir() + QStringLiteral("/Ledron.bmp");
    box.LoadPicture(QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.Picture(), QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.PicturePath(), shipped);

    QImage own(17, 17, QImage::Format_RGB32);
    own.fill(Qt::blue);
    QVERIFY(own.save(QStringLiteral("Ledron.bmp"), "BMP"));
    box.LoadPicture(QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.PicturePath(), QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.pixmap().toImage().pixelColor(8, 8), QColor(Qt::blue));

    // The same name with new contents: a cache keyed by name would still show blue here.
    own.fill(Qt::yellow);
    QVERIFY(own.save(QStringLiteral("Ledron.bmp"), "BMP"));
    box.LoadPicture(QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.pixmap().toImage().pixelColor(8, 8), QColor(Qt::yellow));
    // Shipped, blue and yellow make three loads; asking for the same name again counts too.
    QCOMPARE(box.Loads(), 3);

    // With the file gone the same name must fall back to the shipped picture. The tests of this
    // program share one working directory, so a file left behind would be found by later loads.
    QVERIFY(QFile::remove(QStringLiteral("Ledron.bmp")));
    box.LoadPicture(QStringLiteral("Ledron.bmp"));
    QCOMPARE(box.PicturePath(), shipped);
  }

  void shippedPicturesAreLampsOfTheirColour() {
    struct Case {
      const char* file;
      bool red;
    };
    for (const Case c : {Case{"Ledron.bmp", true}, Case{"Ledroff.bmp", true},
                         Case{"Ledgon.bmp", false}, Case{"Ledgoff.bmp", false}}) {
      QImage image(vindrel::SharedPictureDir() + QLatin1Char('/') + QLatin1String(c.file));
      // A file that cannot be read gives a null image of size 0 by 0, so this fails before a pixel
      // is read.
      QCOMPARE(image.size(), QSize(17, 17));
      const QColor centre = image.pixelColor(9, 9);
      // Only the order of the two channels is compared, so the exact shade may change.
      QVERIFY2(c.red ? centre.red() > centre.green() : centre.green() > centre.red(), c.file);
    }
    // Lit is brighter than dark.
    const QImage on(vindrel::SharedPictureDir() + QStringLiteral("/Ledron.bmp"));
    const QImage off(vindrel::SharedPictureDir() + QStringLiteral("/Ledroff.bmp"));
    QVERIFY(on.pixelColor(9, 9).lightness() > off.pixelColor(9, 9).lightness());
  }
};

VINDREL_TEST_MAIN(LayoutTest)
#include "layout_test.moc"
