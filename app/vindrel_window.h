// The window "Set serial pins": lamps for the seven lines, switches for the three outputs, the
// port list, the frequency counter on DSR and the pulse generator on DTR.
#pragma once

#include <chrono>
#include <cstdint>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "lamps.h"

namespace vindrel {

// A multi-line, centred text box. Its text uses CR LF between lines, as the program writes it.
class TextBox : public QTextEdit {
  Q_OBJECT

 public:
  explicit TextBox(QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
};

// The window. The class name differs from the measuring routine Vindrel(), which C++ would
// otherwise read as a constructor; the window's object name is "Vindrel".
class VindrelWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Line { DTR, RTS, TXD };
  struct LampPair {
    ImageBox* upper;  // red, +12 V
    ImageBox* lower;  // green, -12 V
  };

  explicit VindrelWindow(QWidget* parent = nullptr);

  // The start-up: port search, first port opened, outputs set, window shown, monitor started.
  void Load();

  // Pixels for a length in 1/1440 inch at the screen's logical resolution.
  static int Px(int twips);

  // The shared operations.
  void ShowLevel(LampPair pair, bool plus12v);
  void SetOutput(Line line, bool on);
  void ShowInputs();
  void searchcom();
  // The measuring routine of the frequency counter, run from the click of Command4.
  void Vindrel();
  void WaitForDsr(int16_t level);

  // The event handlers.
  void Combo1_Click();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();
  void Command5_Click();
  void HScroll1_Change();
  void Timer1_Timer();
  void Timer2_Timer();

  LampPair Pair(Line line) const;

  // The controls, under their form names.
  QPushButton* Command1;
  QPushButton* Command2;
  QPushButton* Command3;
  QPushButton* Command4;
  QPushButton* Command5;
  TextBox* Text1;
  TextBox* Text2;
  QComboBox* Combo1;
  QGroupBox* Frame1;
  QGroupBox* Frame2;
  QScrollBar* HScroll1;
  QTimer* Timer1;
  QTimer* Timer2;
  ImageBox *Image1, *Image2, *Image3, *Image4, *Image5, *Image6, *Image7;
  ImageBox *Image8, *Image9, *Image10, *Image11, *Image12, *Image13, *Image14;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9;
  QLabel *Label10, *Label11, *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18;

  // The state record.
  QString PortName;
  int16_t DtrState = 0;
  int16_t RtsState = 0;
  int16_t TxdState = 0;
  int64_t RiseTicks = 0;
  int64_t FallTicks = 0;
  int64_t NextRiseTicks = 0;
  int64_t TicksPerSecond = 0;
  int PulseInterval = 0;  // ms between two flips of the running generator, taken at its Start

  // DSR polls of the counter so far (for the benchmark).
  uint64_t polls() const { return polls_; }

 signals:
  // One period has been measured; the readings are in the state record.
  void measured();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Sets Timer2 to wake shortly before the generator's next flip.
  void WakeForFlip();

  bool closing_ = false;
  uint64_t polls_ = 0;
  std::chrono::steady_clock::time_point next_flip_;
};

}  // namespace vindrel
