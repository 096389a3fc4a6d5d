/*
 * Builds the window from positions in twips and then runs it on a single thread, where clicks, two
 * timers and the counter's polling loop reach the library's pin functions. Load() must follow the
 * constructor, and it finds and opens a port before it sets an output. Outputs go through
 * SetOutput(), which keeps pin, lamps and stored state together, whether a button or the pulse
 * generator asks. Inputs reach their lamps through ShowInputs() on Timer1's ticks, and the counter
 * and the generator each stop that timer when they start. The counter runs inside its button's
 * click handler and processes events itself, so a changed caption or closing_ is what ends it.
 */
#include "vindrel_window.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextBlockFormat>
#include <QTextCursor>

#include "fatal.h"
#include "library.h"
#include "no_port.h"
#include "numbers.h"
#include "port_map.h"
#include "port_names.h"

namespace vindrel {

namespace {

// The captions double as the running flags of Command4 and Command5: "Start" means idle, "Stop"
// means running. The constructor creates both buttons with the literal "Start", which must stay
// equal to kStart, or the first click would take the stopping branch.
const QString kStart = QStringLiteral("Start");
const QString kStop = QStringLiteral("Stop");
const char* const kSettings = ":9600,N,8,1";

// The pulse generator's timer wakes this long before each flip, and the flip waits the rest on
// the clock: a window timer alone comes up to a millisecond or two late, and unevenly.
constexpr std::chrono::milliseconds kFlipLead{3};

// The high-resolution counter: steady, in nanoseconds.
constexpr int64_t kCounterRate = 1'000'000'000;
// The unit must agree with kCounterRate, since Measure() gets both: two readings 1,000,000 apart
// are 1 ms apart. Only differences mean anything, and changes to the wall clock do not disturb
// them.
int64_t CounterNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "COM1" becomes "COM1:9600,N,8,1". Callers take constData() of the returned temporary inside the
// call itself; the pointer would dangle if it were kept beyond that statement.
QByteArray Config(const QString& port) {
  return port.toLatin1() + kSettings;
}

// The system's sans face, at the window's point sizes (8.25 and 9.75) and weights.
QFont Sans(double points, bool bold) {
  QFont f(QStringLiteral("Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// The window's own font, set in full so that a group box's font does not pass to its buttons.
QFont WindowFont() {
  QFont f = QApplication::font();
  f.setResolveMask(QFont::AllPropertiesResolved);
  return f;
}

// The position is relative to the widget's parent, so controls inside Frame1 and Frame2 count from
// their frame's corner and not from the window's.
void Place(QWidget* w, int x, int y, int width, int height) {
  w->setGeometry(VindrelWindow::Px(x), VindrelWindow::Px(y), VindrelWindow::Px(width),
                 VindrelWindow::Px(height));
}

// The pointer to member lets one loop in the constructor create each image and store it in its
// named field.
struct ImageSpot {
  ImageBox* VindrelWindow::*member;
  const char* name;
  int x, y;
};

// Each odd image is the upper lamp of a pair and the even one after it sits 480 twips lower.
// Pair() and ShowInputs() rely on this numbering. The fields have no default value, so an image
// without a row here would leave its pointer unset.
constexpr ImageSpot kImages[] = {
    {&VindrelWindow::Image1, "Image1", 2400, 480},
    {&VindrelWindow::Image2, "Image2", 2400, 960},
    {&VindrelWindow::Image3, "Image3", 2400, 1560},
    {&VindrelWindow::Image4, "Image4", 2400, 2040},
    {&VindrelWindow::Image5, "Image5", 2400, 2640},
    {&VindrelWindow::Image6, "Image6", 2400, 3120},
    {&VindrelWindow::Image7, "Image7", 5640, 480},
    {&VindrelWindow::Image8, "Image8", 5640, 960},
    {&VindrelWindow::Image9, "Image9", 5640, 1560},
    {&VindrelWindow::Image10, "Image10", 5640, 2040},
    {&VindrelWindow::Image11, "Image11", 5640, 2640},
    {&VindrelWindow::Image12, "Image12", 5640, 3120},
    {&VindrelWindow::Image13, "Image13", 5640, 3720},
    {&VindrelWindow::Image14, "Image14", 5640, 4200},
};

struct LabelSpot {
  QLabel* VindrelWindow::*member;
  const char* name;
  const char* caption;
  int x, y, width;
  bool greyed;
};

constexpr const char* kPlus = "+ 12V";
constexpr const char* kMinus = "- 12V";
constexpr int kVolts = 735;  // width of a voltage label
constexpr int kName = 615;   // width of a line-name label

// The rows follow the label numbers, not the screen. A line's name stands midway between its two
// lamps: CTS at 1800 lies between 1560 and 2040, which makes Image9 and Image10 its pair.
// ShowInputs() has to match these places.
constexpr LabelSpot kLabels[] = {
    {&VindrelWindow::Label1, "Label1", kPlus, 3000, 480, kVolts, false},
    {&VindrelWindow::Label2, "Label2", kMinus, 3000, 960, kVolts, false},
    {&VindrelWindow::Label3, "Label3", kPlus, 3000, 1560, kVolts, false},
    {&VindrelWindow::Label4, "Label4", kMinus, 3000, 2040, kVolts, false},
    {&VindrelWindow::Label5, "Label5", kPlus, 3000, 2640, kVolts, false},
    {&VindrelWindow::Label6, "Label6", kMinus, 3000, 3120, kVolts, false},
    {&VindrelWindow::Label7, "Label7", kPlus, 6240, 480, kVolts, false},
    {&VindrelWindow::Label8, "Label8", kMinus, 6240, 960, kVolts, false},
    {&VindrelWindow::Label9, "Label9", "CTS", 4800, 1800, kName, true},
    {&VindrelWindow::Label10, "Label10", "DCD", 4800, 2880, kName, true},
    {&VindrelWindow::Label11, "Label11", "DSR", 4800, 720, kName, true},
    {&VindrelWindow::Label12, "Label12", "RI", 4800, 3960, kName, false},
    {&VindrelWindow::Label13, "Label13", kPlus, 6240, 1560, kVolts, false},
    {&VindrelWindow::Label14, "Label14", kPlus, 6240, 2640, kVolts, false},
    {&VindrelWindow::Label15, "Label15", kPlus, 6240, 3720, kVolts, false},
    {&VindrelWindow::Label16, "Label16", kMinus, 6240, 2040, kVolts, false},
    {&VindrelWindow::Label17, "Label17", kMinus, 6240, 3120, kVolts, false},
    {&VindrelWindow::Label18, "Label18", kMinus, 6240, 4200, kVolts, false},
};

// The text field of the port list. Qt's combo box selects the entry that matches the typed text
// when editing ends (Enter, focus leaving); here typing must select nothing, so the field keeps
// quiet about the end of its editing.
class PortField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // Both Enter keys are handled with the field's signals blocked, so the combo box hears neither
  // returnPressed nor editingFinished. The blocker lifts itself at the end of the scope, and other
  // keys signal as usual.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      const QSignalBlocker quiet(this);
      QLineEdit::keyPressEvent(event);
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    const QSignalBlocker quiet(this);
    QLineEdit::focusOutEvent(event);
  }
};

constexpr int kLamp = 255;    // a lamp is 255 x 255
constexpr int kLabelH = 255;  // every label is 255 high

}  // namespace

TextBox::TextBox(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The document holds bare line feeds, so each comes back as CR LF, even one that was set without
// the CR.
QString TextBox::text() const {
  return toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// Setting plain text replaces the whole document, so the centring is applied again to all its
// paragraphs after every change. This hides QTextEdit::setText(), which is not virtual: a call
// through a QTextEdit pointer would skip both the line-end conversion and the centring.
void TextBox::setText(const QString& text) {
  QString plain = text;
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(plain);
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  all.mergeBlockFormat(centred);
}

// At 96 dpi 15 twips make one pixel: 1215 gives 81, and a lamp of 255 gives 17. At 120 dpi the
// lamp is 21.25, rounded to 21. Without a screen 96 dpi is assumed.
int VindrelWindow::Px(int twips) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

VindrelWindow::VindrelWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Vindrel"));
  setWindowTitle(QStringLiteral("Set serial pins"));
  resize(Px(8295), Px(6795));

  const QFont caption = Sans(8.25, true);
  const QFont box = Sans(9.75, true);

  // The parent given here owns the button and deletes it, as with the other controls, so the
  // window's pointers to them are never deleted by hand.
  auto button = [](QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
  };
  Command1 = button(this, "Command1", "Change DTR");
  Place(Command1, 840, 480, 1215, 735);
  Command2 = button(this, "Command2", "Change RTS");
  Place(Command2, 840, 1560, 1215, 735);
  Command3 = button(this, "Command3", "Change TXD");
  Place(Command3, 840, 2640, 1215, 735);

  Combo1 = new QComboBox(this);
  Combo1->setObjectName(QStringLiteral("Combo1"));
  Combo1->setEditable(true);
  Combo1->setLineEdit(new PortField(Combo1));
  // Typing in the field must select nothing: no insertion, no completion.
  Combo1->setInsertPolicy(QComboBox::NoInsert);
  // The combo box makes a default completer when it is given a text field, so this has to come
  // after setLineEdit().
  Combo1->setCompleter(nullptr);
  Combo1->setEditText(QStringLiteral("Combo1"));
  Place(Combo1, 840, 4080, 1815, 315);

  Frame1 = new QGroupBox(QStringLiteral("Impulse an DTR"), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Frame1->setFont(caption);
  Place(Frame1, 240, 4800, 4215, 1935);
  HScroll1 = new QScrollBar(Qt::Horizontal, Frame1);
  HScroll1->setObjectName(QStringLiteral("HScroll1"));
  // Milliseconds between two flips. The range must be set before the value, because the default
  // range ends at 99 and would cut 100 down. The lower end of 10 also stays above kFlipLead, so
  // the timer still has time to wait at the fastest setting.
  HScroll1->setRange(10, 2000);
  HScroll1->setValue(100);
  HScroll1->setSingleStep(1);
  HScroll1->setPageStep(1);
  Place(HScroll1, 120, 360, 3975, 255);
  Text2 = new TextBox(Frame1);
  Text2->setObjectName(QStringLiteral("Text2"));
  Text2->setFont(box);
  Place(Text2, 360, 840, 1455, 315);
  Command5 = button(Frame1, "Command5", "Start");
  Command5->setFont(WindowFont());
  Place(Command5, 2280, 840, 1455, 375);

  Frame2 = new QGroupBox(QStringLiteral("Frequenzcounter an DSR"), this);
  Frame2->setObjectName(QStringLiteral("Frame2"));
  Frame2->setFont(caption);
  Place(Frame2, 4800, 4800, 3255, 1935);
  Text1 = new TextBox(Frame2);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setFont(box);
  Text1->setText(QStringLiteral("Text1"));
  Place(Text1, 120, 240, 3015, 1095);
  Command4 = button(Frame2, "Command4", "Start");
  Command4->setFont(WindowFont());
  Place(Command4, 960, 1440, 1335, 375);

  for (const ImageSpot& spot : kImages) {
    auto* image = new ImageBox(this);
    image->setObjectName(QLatin1String(spot.name));
    image->setScaledContents(true);
    Place(image, spot.x, spot.y, kLamp, kLamp);
    this->*spot.member = image;
  }
  for (const LabelSpot& spot : kLabels) {
    auto* label = new QLabel(QString::fromLatin1(spot.caption), this);
    label->setObjectName(QLatin1String(spot.name));
    label->setFont(caption);
    label->setEnabled(!spot.greyed);
    Place(label, spot.x, spot.y, spot.width, kLabelH);
    this->*spot.member = label;
  }

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  // The generator's flips: coarse timers may fire up to 5 % early. Each tick is set for the
  // next flip.
  Timer2->setTimerType(Qt::PreciseTimer);
  Timer2->setSingleShot(true);

  // The handlers are connected last, so the values set during construction trigger none of them;
  // that is why Load() writes the first interval into Text2 itself. The signal activated reports
  // only a choice made by the user, not a change of index by the program.
  connect(Combo1, &QComboBox::activated, this, [this] { Combo1_Click(); });
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
  connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
  connect(Command5, &QPushButton::clicked, this, [this] { Command5_Click(); });
  connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2_Timer(); });
}

void VindrelWindow::Load() {
  // This comes first because the outputs below need an open port. It does not return when no port
  // opens.
  searchcom();
  PortName = Combo1->currentText();
  volmik::OPENCOM(Config(PortName).constData());
  // These calls also fill the state record, so the first click on Command1 switches DTR on, while
  // the first on Command2 or Command3 switches its line off.
  SetOutput(Line::DTR, false);
  SetOutput(Line::RTS, true);
  SetOutput(Line::TXD, true);
  show();
  Timer1->setInterval(250);
  Timer1->start();
  // The int64_t picks the overload: a plain int converts equally well to int64_t and to double,
  // and the call would be ambiguous.
  Text2->setText(NumberText(int64_t{HScroll1->value()}) + QStringLiteral(" ms"));
  // Gives the input lamps their first pictures now instead of at Timer1's first tick, 250 ms
  // later.
  ShowInputs();
}

VindrelWindow::LampPair VindrelWindow::Pair(Line line) const {
  switch (line) {
    case Line::DTR:
      return {Image1, Image2};
    case Line::RTS:
      return {Image3, Image4};
    case Line::TXD:
      break;
  }
  return {Image5, Image6};
}

// Exactly one lamp of the pair is lit: red above for +12 V, green below otherwise. Each call reads
// two picture files, and LoadPicture() ends the program if one cannot be read.
void VindrelWindow::ShowLevel(LampPair pair, bool plus12v) {
  pair.upper->LoadPicture(QLatin1String(plus12v ? kRedOn : kRedOff));
  pair.lower->LoadPicture(QLatin1String(plus12v ? kGreenOff : kGreenOn));
}

// The lamps and the stored state show the level asked for, not one read back from the port. The
// state pointer starts at TxdState, so only the other two cases have to redirect it.
void VindrelWindow::SetOutput(Line line, bool on) {
  const int32_t flag = on ? 1 : 0;
  int16_t* state = &TxdState;
  switch (line) {
    case Line::DTR:
      volmik::DTR(flag);
      state = &DtrState;
      break;
    case Line::RTS:
      volmik::RTS(flag);
      state = &RtsState;
      break;
    case Line::TXD:
      volmik::TXD(flag);
      break;
  }
  ShowLevel(Pair(line), on);
  *state = int16_t(flag);
}

void VindrelWindow::ShowInputs() {
  // Only the low 16 bits count; 1 is on, 0 off and -1 no port.
  const auto cts = int16_t(volmik::CTS());
  const auto dcd = int16_t(volmik::DCD());
  const auto dsr = int16_t(volmik::DSR());
  const auto ri = int16_t(volmik::RI());
  // All four lines are read before any picture is loaded, which keeps the readings close together
  // in time. Only 1 counts as on, so a line that reads -1 is shown like one at 0.
  ShowLevel({Image7, Image8}, dsr == 1);
  ShowLevel({Image9, Image10}, cts == 1);
  ShowLevel({Image11, Image12}, dcd == 1);
  ShowLevel({Image13, Image14}, ri == 1);
}

void VindrelWindow::searchcom() {
  int com1_errno = 0;
  for (int n = 1; n <= 15; ++n) {
    const QString name = QString::fromStdString(::volmik::protocol::com_name(n));
    // Cleared before each try so that a value left by an earlier call is not taken for the reason.
    // Only COM1's errno is kept, for the message below.
    errno = 0;
    if (int16_t(volmik::OPENCOM(Config(name).constData())) == 1) {
      Combo1->addItem(name);
      // Each port found is closed again before the next try; the search only gathers names. If
      // COM1 fails and COM3 and COM4 open, the list holds COM3 and COM4, and COM3 is the one
      // selected.
      volmik::CLOSECOM();
    } else if (n == 1) {
      com1_errno = errno;
    }
  }
  if (Combo1->count() == 0) {
    Fail(NoPortMessage(com1_errno, ::volmik::platform::serial_ttys(),
                       QString::fromStdString(::volmik::platform::port_map_file())));
  }
  // Selecting the first entry counts like the user's choice: it runs the port switch.
  Combo1->setCurrentIndex(0);
  // Called by hand because setCurrentIndex() does not emit activated. PortName is still empty
  // here, so the comparison in the handler cannot end it early.
  Combo1_Click();
}

void VindrelWindow::Combo1_Click() {
  if (Combo1->currentText() == PortName) return;
  // CLOSECOM() takes no port name, so the old port has to be closed before the new one is opened.
  volmik::CLOSECOM();
  PortName = Combo1->currentText();
  volmik::OPENCOM(Config(PortName).constData());
}

void VindrelWindow::Command1_Click() {
  SetOutput(Line::DTR, DtrState == 0);
}
void VindrelWindow::Command2_Click() {
  SetOutput(Line::RTS, RtsState != 1);
}
void VindrelWindow::Command3_Click() {
  SetOutput(Line::TXD, TxdState != 1);
}

void VindrelWindow::Timer1_Timer() {
  ShowInputs();
}

void VindrelWindow::Command4_Click() {
  if (Command4->text() == kStart) {
    // The caption must change before Vindrel() is called, or its first wait would see "Start" and
    // give up. Vindrel() returns only after Stop or closing; the click on Stop arrives while it
    // runs and is handled by a nested call of this function, in the other branch.
    Command4->setText(kStop);
    Timer1->stop();
    Vindrel();
  } else {
    Command4->setText(kStart);
    if (!Timer1->isActive()) Timer1->start();
  }
}

// Polls without pause until DSR has the level, Stop is clicked or the window closes; callers must
// check which it was. A reading of -1 matches neither level, so without a port only Stop or
// closing ends the wait.
void VindrelWindow::WaitForDsr(int16_t level) {
  for (;;) {
    // Delivers the click on Stop and the closing of the window, without which the loop could not
    // end. Time spent in handlers here delays the next DSR reading and so the edge time taken
    // after it.
    QCoreApplication::processEvents();
    const auto dsr = int16_t(volmik::DSR());
    ++polls_;
    if (Command4->text() == kStart || dsr == level || closing_) return;
  }
}

void VindrelWindow::Vindrel() {
  Text1->setText(QStringLiteral("Warte auf 1.Impuls\r\noder STOP"));
  TicksPerSecond = kCounterRate;
  // Waiting for low and then high finds a true rising edge even if DSR is already high at the
  // start.
  WaitForDsr(0);
  WaitForDsr(1);
  if (Command4->text() == kStop && !closing_) {
    do {
      QCoreApplication::processEvents();
      // The pass before ended with DSR high, so this waits out the rest of that period. With rises
      // every 10 ms, a pass that times the rises at 10 and 20 is followed by one that times 30 and
      // 40: every other period is measured.
      WaitForDsr(0);
      WaitForDsr(1);
      // Each time is read directly after its wait. A rise at 0, a fall at 4,000,000 and the next
      // rise at 10,000,000 ticks mean 4 ms high, 6 ms low and a period of 10 ms, which is 100 Hz.
      RiseTicks = CounterNow();
      WaitForDsr(0);
      FallTicks = CounterNow();
      WaitForDsr(1);
      NextRiseTicks = CounterNow();
      // A period without a value (equal readings) shows nothing rather than dividing by zero.
      if (const auto m = Measure(RiseTicks, FallTicks, NextRiseTicks, TicksPerSecond)) {
        Text1->setText(HighText(*m));
        Text1->setText(Text1->text() + LowText(*m));
        Text1->setText(Text1->text() + FreqText(*m));
      }
      emit measured();
    } while (Command4->text() != kStart && !closing_);
  }
  // Also removes whatever the last pass wrote after Stop, when its remaining waits returned
  // without an edge.
  Text1->setText(QString());
}

void VindrelWindow::Command5_Click() {
  if (Command5->text() == kStart) {
    Command5->setText(kStop);
    Timer1->stop();
    // The interval is fixed here for the whole run; moving HScroll1 meanwhile changes only the
    // text in Text2. At 100 ms per flip a full high and low cycle takes 200 ms, which is 5 Hz.
    PulseInterval = HScroll1->value();
    next_flip_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(PulseInterval);
    WakeForFlip();
  } else {
    Command5->setText(kStart);
    // DTR stays at the level of the last flip, and DtrState agrees with it, so Command1 goes on
    // from there.
    Timer2->stop();
    if (!Timer1->isActive()) Timer1->start();
  }
}

void VindrelWindow::Timer2_Timer() {
  // The flips keep an absolute schedule. One a whole interval overdue (the window was held
  // up) starts it afresh rather than catching up in a burst.
  const std::chrono::milliseconds interval(PulseInterval);
  const auto now = std::chrono::steady_clock::now();
  // With an interval of 100 and a flip due at 1000, a wake at 1050 flips at once and the next
  // stays due at 1100. A wake at 1130 moves the schedule, and the next is due at 1230.
  if (now - next_flip_ >= interval) next_flip_ = now;
  std::this_thread::sleep_until(next_flip_);
  // Flipping through the button's handler keeps the DTR lamps and DtrState in step with the pin.
  Command1_Click();
  next_flip_ += interval;
  WakeForFlip();
}

void VindrelWindow::WakeForFlip() {
  // The cast drops the fraction, so 96.9 ms becomes 96 and the timer wakes early rather than late;
  // Timer2_Timer() sleeps off the rest. A flip already due gives a negative wait, which is raised
  // to 0.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      next_flip_ - kFlipLead - std::chrono::steady_clock::now());
  Timer2->start(static_cast<int>(std::max<int64_t>(wait.count(), 0)));
}

void VindrelWindow::HScroll1_Change() {
  Text2->setText(NumberText(int64_t{HScroll1->value()}) + QStringLiteral(" ms"));
}

// The close may be delivered by processEvents() inside WaitForDsr(), which tests closing_ right
// after its next DSR reading. The flag is never cleared, so a later counter run would end at once.
void VindrelWindow::closeEvent(QCloseEvent* event) {
  // A counter run in progress polls inside a click handler; it must end for the program to end.
  closing_ = true;
  QWidget::closeEvent(event);
}

}  // namespace vindrel
