// The lab: the one thread that makes every library call. It polls the input lines of the
// indexed ports fast enough to stamp their edges with its own monotonic time, runs the pulse
// generators against an absolute schedule, serves the interface panel and the block
// recording, and reconnects what went away. The network side reaches it only through queued
// calls (command) and hears from it only through its queued signals.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <vector>

#include "messages.h"
#include "reach.h"

namespace volmik::serve {

// Monotonic nanoseconds, the lab's one time base.
int64_t monotonic_ns();

struct InterfaceSetup {
  bool wanted = false;
  int port = 0;  // COM number 1 to 9; 0 with find
  int kind = 0;  // 1 CompuLab, 4 Sios, 8 Zelle, 16 RS-Box; 0: found by discovery
};

class Lab : public QObject {
  Q_OBJECT

 public:
  // names: the COM names opened at indexes 0, 1, ...; labels: as the command line gave them.
  // scratch: a private folder for the library's data and table files, read back at once.
  Lab(QStringList names, QStringList labels, InterfaceSetup iface, QString scratch);

  // The thread's loop, until stop(); closes every port on its way out.
  void run();
  void stop() { stop_ = true; }

  // Runs a command a client is allowed to give (the network side has checked that).
  void command(const Command& c);

  // Nanoseconds of the lab's clock at its start, so that edge times (ms since then) can be
  // compared with other monotonic readings.
  int64_t epoch_ns() const { return epoch_ns_; }

 signals:
  // A port's state (up, inputs, outputs, generator, DSR counter) and the edges since the
  // last report: [[line, ms, level], ...], line 0 DSR, 1 CTS, 2 DCD, 3 RI, and the outputs
  // as they are set, 5 DTR, 6 RTS, 7 TXD; line 4 marks a time the inputs were not watched:
  // [4, from ms, to ms].
  void portChanged(int port, QJsonObject state, QJsonArray edges);
  // The interface panel's state.
  void interfaceChanged(QJsonObject state);
  // The block recording: state, progress, and at the end the samples.
  void blockChanged(QJsonObject state);
  // The files of the last block read back, made in memory.
  void blockFiles(QByteArray data, QByteArray table, QByteArray csv);
  // A command that could not be carried out, for the client that gave it.
  void failed(int client, int port, QString why);

 private:
  struct Port {
    QString name, label;
    bool up = false;
    int inputs[4] = {-1, -1, -1, -1};  // DSR, CTS, DCD, RI
    bool dtr = false, rts = true, txd = true;
    bool generator = false;
    int generator_ms = 100;
    int64_t next_flip_ns = 0;
    int64_t rise_ns = -1, fall_ns = -1;  // DSR edges of the period being measured
    double high_ms = -1, low_ms = -1, freq_hz = -1;
    int64_t next_check_ns = 0;  // liveness, or the next reopen while down
    int64_t polled_ns = 0;      // the last look at the inputs
    QJsonArray edges;
    bool changed = true;
    QString why;  // why it is down, in words; empty while up
    Reach reach;  // whether its network server answers, when it has one
  };
  struct Iface {
    InterfaceSetup setup;
    bool up = false;
    int kind = 0;
    int din = -1;
    int ain[kAnalogueChannels] = {-1, -1, -1, -1};
    int dout = 0;
    int aout[kAnalogueChannels] = {0, 0, 0, 0};
    int next_read = 0;  // which value the next poll reads: 0 DIN, 1.. AIN(n)
    int64_t next_poll_ns = 0;
    bool changed = true;
    QString why;
    Reach reach;
  };
  struct Block {
    enum State { idle, recording, reading, done, failed } state = idle;
    int measurements = 0, mask = 0, ms = 0;
    int64_t read_at_ns = 0;
    size_t done_bytes = 0, total_bytes = 0;
    int64_t reported_ns = 0;
  };

  // One round: commands, due flips, the inputs, liveness; the interface and the block only
  // when not called from inside a read-back.
  void service(bool from_read_back);
  void flip_due(int64_t now);
  void poll_inputs(Port& p, int index, int64_t now);
  void check_port(Port& p, int index, int64_t now);
  void open_port(Port& p, int index);
  // Keeps why a panel is down; a new reason goes to stderr too, once. Whether it changed.
  static bool set_why(QString& why, const QString& label, const QString& now);
  void set_line(Port& p, int index, Line line, bool on);
  void report(Port& p, int index);
  void serve_interface(int64_t now);
  // Opens the interface as set up; false while its network server is looked for.
  bool open_interface();
  QString interface_label() const;
  void report_interface();
  void serve_block(int64_t now);
  void read_block();
  void report_block(bool with_samples, const std::vector<uint8_t>* buffer = nullptr);
  int64_t next_wake(int64_t now) const;
  static bool progress_hook(size_t done, size_t total);

  std::vector<Port> ports_;
  Iface iface_;
  Block block_;
  QString scratch_;
  int64_t epoch_ns_;
  std::atomic<bool> stop_{false};
  static Lab* reading_;  // the lab whose read-back the progress hook reports
};

}  // namespace volmik::serve
