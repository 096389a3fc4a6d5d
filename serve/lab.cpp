#include "lab.h"

#include <errno.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "network_target.h"
#include "open_reason.h"
#include "port_map.h"
#include "routines.h"
#include "traces.h"
#include "volmik.h"

namespace volmik::serve {

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kPollNs = 1 * kMs;             // inputs: edges stamped to a millisecond
constexpr int64_t kLivenessNs = 100 * kMs;       // how soon a vanished device shows
constexpr int64_t kReopenNs = 1000 * kMs;        // how often a missing one is tried again
constexpr int64_t kAskingNs = 5 * kMs;           // how often a network port's server is looked for
constexpr int64_t kInterfacePollNs = 100 * kMs;  // one value read each time
constexpr int64_t kInterfaceRetryNs = 2000 * kMs;
// Discovery tries every port with its pauses while the loop stands: seldom.
constexpr int64_t kDiscoveryRetryNs = 30000 * kMs;
constexpr int64_t kUnwatchedNs = 20 * kMs;  // a longer pause in the polls is shown
constexpr int64_t kFlipGuardNs = 10 * kMs;  // no interface exchange this close to a flip
constexpr int kReadTimeoutMs = 200;         // the open time-out, set again as the liveness probe
constexpr char kSettings[] = ":9600,N,8,1";

const char* kLineKeys[] = {"dsr", "cts", "dcd", "ri"};

int32_t read_input(int index, int line) {
  switch (line) {
    case 0:
      return IX_DSR(index);
    case 1:
      return IX_CTS(index);
    case 2:
      return IX_DCD(index);
    default:
      return IX_RI(index);
  }
}

const char* kind_name(int kind) {
  const char* name = ext::kind_name(kind);
  return name != nullptr ? name : "";
}

// Samples the block buffer holds behind its header, for the kinds that record.
size_t sample_room(int kind) {
  const auto layout = ext::block_layout(kind);
  return layout ? layout->sample_room() : 0;
}

// Whether name's port may be opened now without the lab's thread waiting on a network: yes
// unless it is a network port whose server has not been seen to answer. No, with err 0 while
// reach is asking and with the connect's errno when the server did not answer.
bool reachable(const QString& name, Reach& reach, int& err) {
  err = 0;
  const auto target = platform::lookup_port(name.toStdString());
  const auto network = target ? ext::network_target(*target) : std::nullopt;
  if (!network) return true;  // a device, or a name the open will refuse by itself
  switch (reach.take(err)) {
    case Reach::State::yes:
      return true;
    case Reach::State::no:
      return false;
    case Reach::State::unknown:
      reach.ask(network->host, network->port);
      return false;
    case Reach::State::asking:
      return false;
  }
  return false;
}

// The errnos a failed open leaves, for telling them from what an interface's silence leaves.
bool is_open_failure(int err) {
  for (const auto& r : words::kOpenReasons) {
    if (r.err == err) return true;
  }
  return false;
}

QString open_failure(int err) {
  return "does not open: " + QString::fromStdString(words::open_reason(err));
}

QByteArray read_and_remove(const QString& path) {
  QFile f(path);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  f.close();
  QFile::remove(path);
  return bytes;
}

}  // namespace

Lab* Lab::reading_ = nullptr;

int64_t monotonic_ns() {
  return static_cast<int64_t>(platform::monotonic_ns());
}

Lab::Lab(QStringList names, QStringList labels, InterfaceSetup iface, QString scratch)
    : scratch_(std::move(scratch)), epoch_ns_(monotonic_ns()) {
  for (qsizetype i = 0; i < names.size() && i < kPorts; ++i) {
    Port p;
    p.name = names[i];
    p.label = labels.value(i, names[i]);
    ports_.push_back(p);
  }
  iface_.setup = iface;
}

void Lab::run() {
  while (!stop_) {
    service(false);
    const auto wake = static_cast<uint64_t>(next_wake(monotonic_ns()));
    while (!platform::sleep_until_ns(wake)) {
    }
  }
  for (size_t i = 0; i < ports_.size(); ++i) IX_CLOSECOM(static_cast<int>(i));
  if (iface_.up) CLOSECOM();
}

int64_t Lab::next_wake(int64_t now) const {
  int64_t wake = now + kPollNs;
  for (const Port& p : ports_) {
    if (p.up && p.generator) wake = std::min(wake, p.next_flip_ns);
  }
  return wake;
}

void Lab::service(bool from_read_back) {
  // Queued commands first, then what is due: a flip keeps its time best right after a wake.
  QCoreApplication::sendPostedEvents();
  int64_t now = monotonic_ns();
  flip_due(now);
  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& p = ports_[i];
    const int index = static_cast<int>(i);
    if (p.up) poll_inputs(p, index, now);
    if (now >= p.next_check_ns) check_port(p, index, now);
    if (p.changed) report(p, index);
  }
  if (from_read_back) return;
  serve_block(now);
  serve_interface(monotonic_ns());
}

void Lab::flip_due(int64_t now) {
  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& p = ports_[i];
    if (!p.up || !p.generator || now < p.next_flip_ns) continue;
    // The flip is a click on "Change DTR": it inverts what was last set.
    set_line(p, static_cast<int>(i), Line::dtr, !p.dtr);
    const int64_t step = int64_t(p.generator_ms) * kMs;
    p.next_flip_ns += step;
    // A flip missed while the loop stood (a slow reopen) is dropped, not made up in a burst.
    if (p.next_flip_ns <= now) p.next_flip_ns += ((now - p.next_flip_ns) / step + 1) * step;
  }
}

void Lab::poll_inputs(Port& p, int index, int64_t now) {
  // The loop stood (an interface's reset, a reopen): what happened meanwhile was not seen,
  // and the scope strip must not pretend it was quiet.
  if (p.polled_ns > 0 && now - p.polled_ns > kUnwatchedNs) {
    p.edges.append(
        QJsonArray{kUnwatchedLine, (p.polled_ns - epoch_ns_) / 1e6, (now - epoch_ns_) / 1e6});
    p.changed = true;
  }
  p.polled_ns = now;
  for (int line = 0; line < 4; ++line) {
    const int level = read_input(index, line) == 1 ? 1 : 0;
    if (level == p.inputs[line]) continue;
    const bool first = p.inputs[line] < 0;
    p.inputs[line] = level;
    p.changed = true;
    if (first) continue;
    const double ms = (now - epoch_ns_) / 1e6;
    p.edges.append(QJsonArray{line, ms, level});
    if (line != 0) continue;
    // The DSR counter: a rise closes the period that the previous rise and fall opened.
    if (level == 1) {
      if (p.rise_ns >= 0 && p.fall_ns > p.rise_ns) {
        p.high_ms = (p.fall_ns - p.rise_ns) / 1e6;
        p.low_ms = (now - p.fall_ns) / 1e6;
        p.freq_hz = 1e9 / double(now - p.rise_ns);
      }
      p.rise_ns = now;
    } else {
      p.fall_ns = now;
    }
  }
}

void Lab::check_port(Port& p, int index, int64_t now) {
  if (p.up) {
    // Setting the read time-out again asks the device whether it is still there.
    if (IX_TIMEOUT(index, kReadTimeoutMs) == -1) {
      IX_CLOSECOM(index);
      p.up = false;
      p.changed = true;
      for (int& level : p.inputs) level = -1;
      p.rise_ns = p.fall_ns = -1;
      p.polled_ns = 0;
      set_why(p.why, p.label, "has gone away");
    }
    p.next_check_ns = now + (p.up ? kLivenessNs : kReopenNs);
    return;
  }
  int err = 0;
  const bool may_open = reachable(p.name, p.reach, err);
  if (err != 0) p.changed |= set_why(p.why, p.label, open_failure(err));
  if (may_open) open_port(p, index);
  // While its server is looked for, the answer is picked up soon.
  const int64_t next = p.up ? kLivenessNs : may_open || err != 0 ? kReopenNs : kAskingNs;
  p.next_check_ns = monotonic_ns() + next;
}

bool Lab::set_why(QString& why, const QString& label, const QString& now) {
  if (why == now) return false;
  why = now;
  if (!now.isEmpty()) {
    std::fprintf(stderr, "volmik-serve: %s: %s\n", qPrintable(label), qPrintable(now));
  }
  return true;
}

void Lab::open_port(Port& p, int index) {
  const QByteArray config = (p.name + kSettings).toLatin1();
  if (IX_OPENCOM(index, config.constData()) == 0) {
    p.changed |= set_why(p.why, p.label, open_failure(errno));
    return;
  }
  set_why(p.why, p.label, QString());
  p.up = true;
  p.changed = true;
  // The lines as the program last set them, also after a reconnect.
  IX_DTR(index, p.dtr);
  IX_RTS(index, p.rts);
  IX_TXD(index, p.txd);
  if (p.generator) p.next_flip_ns = monotonic_ns() + int64_t(p.generator_ms) * kMs;
  poll_inputs(p, index, monotonic_ns());
}

void Lab::set_line(Port& p, int index, Line line, bool on) {
  // The outputs' changes go with the edges, stamped as the line is set (5 DTR, 6 RTS, 7 TXD).
  p.edges.append(QJsonArray{kFirstOutputEdge + static_cast<int>(line),
                            (monotonic_ns() - epoch_ns_) / 1e6, on ? 1 : 0});
  switch (line) {
    case Line::dtr:
      p.dtr = on;
      IX_DTR(index, on);
      break;
    case Line::rts:
      p.rts = on;
      IX_RTS(index, on);
      break;
    case Line::txd:
      p.txd = on;
      IX_TXD(index, on);
      break;
  }
  p.changed = true;
}

void Lab::report(Port& p, int index) {
  QJsonObject s{{"up", p.up},
                {"dtr", p.dtr},
                {"rts", p.rts},
                {"txd", p.txd},
                {"generator", p.generator},
                {"generator_ms", p.generator_ms}};
  for (int line = 0; line < 4; ++line) s[kLineKeys[line]] = p.inputs[line];
  if (!p.up && !p.why.isEmpty()) s["why"] = p.why;
  if (p.freq_hz > 0) {
    s["counter"] = QJsonObject{{"high_ms", p.high_ms}, {"low_ms", p.low_ms}, {"hz", p.freq_hz}};
  }
  s["now"] = (monotonic_ns() - epoch_ns_) / 1e6;
  emit portChanged(index, s, p.edges);
  p.edges = QJsonArray();
  p.changed = false;
}

void Lab::command(const Command& c) {
  if (c.port < kPorts) {
    if (c.port >= static_cast<int>(ports_.size()))
      return emit failed(c.client, c.port, "no such port");
    Port& p = ports_[c.port];
    if (c.type == Command::toggle) {
      const bool now_on = c.line == Line::dtr ? p.dtr : c.line == Line::rts ? p.rts : p.txd;
      set_line(p, c.port, c.line, !now_on);
    } else if (c.type == Command::generator) {
      p.generator = c.on;
      p.generator_ms = c.ms;
      // The first flip one interval after the start, the next ones on the same grid.
      p.next_flip_ns = monotonic_ns() + int64_t(c.ms) * kMs;
      p.changed = true;
    }
    return;
  }
  if (!iface_.up) return emit failed(c.client, c.port, "no interface connected");
  if (block_.state == Block::recording || block_.state == Block::reading) {
    return emit failed(c.client, c.port, "the interface is busy with a block");
  }
  if (c.type == Command::dout) {
    iface_.dout = c.value;
    DOUT(c.value);
  } else if (c.type == Command::aout) {
    iface_.aout[c.channel - 1] = c.value;
    AOUT(c.channel, c.value);
  } else if (c.type == Command::record) {
    const int channels = __builtin_popcount(static_cast<unsigned>(c.mask));
    if (sample_room(iface_.kind) == 0)
      return emit failed(c.client, c.port, "this interface records no blocks");
    if (size_t(c.measurements) * channels > sample_room(iface_.kind)) {
      return emit failed(
          c.client, c.port,
          QString("at most %1 samples fit in a block").arg(sample_room(iface_.kind)));
    }
    block_ = Block{};
    block_.measurements = c.measurements;
    block_.mask = c.mask;
    block_.ms = c.ms;
    BLOCKDEF(c.measurements, c.mask, c.ms);
    BLOCKSTART();
    block_.state = Block::recording;
    // The interface records on its own; the read-back follows once it is through.
    block_.read_at_ns = monotonic_ns() + int64_t(c.measurements) * c.ms * kMs + 100 * kMs;
    report_block(false);
  }
  iface_.changed = true;
}

void Lab::serve_interface(int64_t now) {
  if (!iface_.setup.wanted || now < iface_.next_poll_ns) return;
  if (block_.state == Block::recording || block_.state == Block::reading) return;
  for (const Port& p : ports_) {
    if (p.up && p.generator && p.next_flip_ns - now < kFlipGuardNs) return;
  }
  if (!iface_.up) {
    // While its network server is looked for, the answer is picked up soon.
    const bool asking = !open_interface();
    const int64_t retry = iface_.setup.kind == 0 ? kDiscoveryRetryNs : kInterfaceRetryNs;
    iface_.next_poll_ns = monotonic_ns() + (iface_.up ? kInterfacePollNs
                                            : asking  ? kAskingNs
                                                      : retry);
    if (iface_.changed) report_interface();
    return;
  }
  if (CLEARERROR() != 1) {
    CLOSECOM();
    iface_.up = false;
    iface_.changed = true;
    set_why(iface_.why, interface_label(), "has gone away");
  } else if (iface_.next_read == 0) {
    const int din = DIN();
    iface_.changed |= din != iface_.din;
    iface_.din = din;
  } else {
    const int value = AIN(iface_.next_read);
    iface_.changed |= value != iface_.ain[iface_.next_read - 1];
    iface_.ain[iface_.next_read - 1] = value;
  }
  iface_.next_read = (iface_.next_read + 1) % (kAnalogueChannels + 1);
  const int64_t retry = iface_.setup.kind == 0 ? kDiscoveryRetryNs : kInterfaceRetryNs;
  iface_.next_poll_ns = monotonic_ns() + (iface_.up ? kInterfacePollNs : retry);
  if (iface_.changed) report_interface();
}

QString Lab::interface_label() const {
  const int port = iface_.setup.port;
  return port > 0 ? QString("COM%1 (interface)").arg(port) : QString("the interface");
}

bool Lab::open_interface() {
  const InterfaceSetup& s = iface_.setup;
  int err = 0;
  if (s.port > 0 && !reachable(QString("COM%1").arg(s.port), iface_.reach, err)) {
    if (err == 0) return false;
    iface_.changed |= set_why(iface_.why, interface_label(), open_failure(err));
    return true;
  }
  errno = 0;
  int32_t result = 0;
  switch (s.kind) {
    case 0:
      result = FINDHARD(0);
      break;
    case 1:
      result = INITCOMPULAB(s.port);
      break;
    case 4:
      result = INITSIOS(s.port);
      break;
    case 8:
      result = INITZELLE(s.port);
      break;
    default:
      result = INIT(s.port);
      break;
  }
  if (result == 0) {
    const int failed = errno;
    QString why = s.kind == 0 ? QString("no interface found on COM1 to COM8")
                              : QString("no %1 answers").arg(kind_name(s.kind));
    if (s.port > 0 && is_open_failure(failed)) why = open_failure(failed);
    iface_.changed |= set_why(iface_.why, interface_label(), why);
    return true;
  }
  set_why(iface_.why, interface_label(), QString());
  iface_.up = true;
  iface_.kind = GETHARD();
  iface_.changed = true;
  DOUT(iface_.dout);
  for (int ch = 1; ch <= kAnalogueChannels; ++ch) AOUT(ch, iface_.aout[ch - 1]);
  return true;
}

void Lab::report_interface() {
  QJsonArray ain, aout;
  for (int ch = 0; ch < kAnalogueChannels; ++ch) {
    ain.append(iface_.ain[ch]);
    aout.append(iface_.aout[ch]);
  }
  QJsonObject s{{"up", iface_.up},
                {"kind", kind_name(iface_.kind)},
                {"din", iface_.din},
                {"ain", ain},
                {"dout", iface_.dout},
                {"aout", aout},
                {"records", sample_room(iface_.kind) > 0}};
  if (iface_.setup.port > 0) s["port"] = QString("COM%1").arg(iface_.setup.port);
  if (!iface_.up && !iface_.why.isEmpty()) s["why"] = iface_.why;
  emit interfaceChanged(s);
  iface_.changed = false;
}

void Lab::serve_block(int64_t now) {
  if (block_.state != Block::recording || now < block_.read_at_ns) return;
  read_block();
}

bool Lab::progress_hook(size_t done, size_t total) {
  Lab* lab = reading_;
  if (lab == nullptr) return true;
  lab->block_.done_bytes = done;
  if (total > 0) lab->block_.total_bytes = total;
  const int64_t now = monotonic_ns();
  if (now - lab->block_.reported_ns >= 100 * kMs) {
    lab->block_.reported_ns = now;
    lab->report_block(false);
  }
  // A read-back takes up to a minute: the lines, the generators and the commands go on
  // between its bytes, and a stop abandons it.
  lab->service(true);
  return !lab->stop_;
}

void Lab::read_block() {
  // Asked for only where blocks are recorded.
  std::vector<uint8_t> buffer(ext::block_layout(iface_.kind)->buffer_size);
  block_.state = Block::reading;
  report_block(false);
  reading_ = this;
  ext::set_progress_hook(&Lab::progress_hook);
  const int32_t got = BLOCKEIN(buffer.data(), 1);
  ext::set_progress_hook(nullptr);
  reading_ = nullptr;
  if (got < 0) {
    block_.state = Block::failed;
    report_block(false);
    return;
  }
  block_.state = Block::done;
  block_.done_bytes = block_.total_bytes;
  // The data and table files are the library's own formats: written into the private folder
  // and read back into memory at once.
  const QString data_path = scratch_ + "/block.raw", table_path = scratch_ + "/block.txt";
  QByteArray data, table;
  if (DATENSPEICHERN(data_path.toLocal8Bit().constData(), buffer.data()) >= 0) {
    data = read_and_remove(data_path);
  }
  if (TABELLESPEICHERN(table_path.toLocal8Bit().constData(), buffer.data()) >= 0) {
    table = read_and_remove(table_path);
  }
  const QByteArray csv = QByteArray::fromStdString(ext::block_csv(buffer.data()));
  emit blockFiles(data, table, csv);
  report_block(true, &buffer);
}

void Lab::report_block(bool with_samples, const std::vector<uint8_t>* buffer) {
  static const char* kStates[] = {"idle", "recording", "reading", "done", "failed"};
  QJsonObject s{{"state", kStates[block_.state]},
                {"measurements", block_.measurements},
                {"mask", block_.mask},
                {"ms", block_.ms},
                {"done", qint64(block_.done_bytes)},
                {"total", qint64(block_.total_bytes)}};
  if (with_samples && buffer != nullptr) {
    const uint8_t* b = buffer->data();
    const size_t at = ext::block_layout(iface_.kind)->header_size;
    QJsonArray channels, columns;
    const int m = MESSUNGEN(b), n = KANALZAHL(b);
    for (int i = 0; i < 4; ++i) {
      if (b[2 + i] == 0) continue;
      channels.append(i + 1);
    }
    for (int k = 0; k < n; ++k) {
      QJsonArray column;
      for (int j = 0; j < m && at + size_t(j) * n + k < buffer->size(); ++j) {
        column.append(b[at + size_t(j) * n + k]);
      }
      columns.append(column);
    }
    s["interval"] = ZEITINTERVALL(b);
    s["channels"] = channels;
    s["samples"] = columns;
  }
  emit blockChanged(s);
}

}  // namespace volmik::serve
