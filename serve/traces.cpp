/*
 * Turns tagged edges into VCD text in two ways. LinesHistory holds each port's latest edges, and
 * recent_vcd goes back through them from the port's present levels to those at the start of the
 * window. Recordings goes forwards: start notes the levels, add appends edges as they come, and
 * stop makes the file and keeps it under an id until it is replaced or its client is dropped. Both
 * use vcd_text, with times in microseconds from the trace's start.
 */
#include "traces.h"

#include <QDateTime>
#include <cmath>

#include "access.h"

namespace volmik::serve {

namespace {

using protocol::TraceEdge;
using protocol::TraceLevels;
using protocol::TraceLine;

constexpr size_t kHistoryBound = 5000;  // edges a port, whatever their times
// In TraceLine's order: levels_of fills its array by this index, and recent_vcd indexes the same
// array by line.
const char* const kLevelKeys[protocol::kTraceLines] = {"dsr", "cts", "dcd", "ri",
                                                       "dtr", "rts", "txd"};

// The line of a tagged edge's code, or nothing for a time not watched and for nonsense.
std::optional<TraceLine> line_of(int code) {
  if (code >= 0 && code < kUnwatchedLine) return static_cast<TraceLine>(code);
  // Code 4 is no line, so the outputs move down by one: 5 becomes 4, the place of "dtr", and 7
  // becomes 6, "txd".
  if (code >= kFirstOutputEdge && code < kFirstOutputEdge + 3)
    return static_cast<TraceLine>(code - 1);
  return std::nullopt;
}

// Every line's level as the state of a port has it (the inputs 1 or 0, -1 while not known;
// the outputs true or false).
TraceLevels levels_of(const QJsonObject& state) {
  TraceLevels levels{};
  for (size_t i = 0; i < protocol::kTraceLines; ++i) {
    const QJsonValue v = state.value(kLevelKeys[i]);
    // An input not yet known (-1) or missing from the state starts as low.
    levels[i] = v.isBool() ? v.toBool() : v.toInt() == 1;
  }
  return levels;
}

uint64_t micros_after(double ms, double from_ms) {
  // A time at or before the start becomes 0, since a negative one would not fit the unsigned
  // result. 1500.25 ms from 1000 ms gives 500250.
  return ms <= from_ms ? 0 : static_cast<uint64_t>(std::llround((ms - from_ms) * 1000));
}

// A name a browser saves safely: the label's letters, digits, dots and dashes.
QString file_name(const QString& label, const char* what) {
  QString name = label;
  for (QChar& c : name) {
    // The bound of 128 is needed because isLetterOrNumber also accepts letters outside ASCII. "COM
    // 1/2" becomes "COM_1_2".
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '.') c = '_';
  }
  return name + what;
}

QByteArray vcd_text(const TraceLevels& start, const std::vector<TraceEdge>& edges, uint64_t end_us,
                    const QString& comment) {
  protocol::VcdTrace vcd;
  const QString date = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
  std::string text = vcd.begin(start, date.toStdString(), "volmik-serve", comment.toStdString());
  for (const TraceEdge& e : edges) text += vcd.edge(e);
  text += vcd.end(end_us);
  return QByteArray::fromStdString(text);
}

}  // namespace

void LinesHistory::add(const QJsonArray& tagged) {
  // A missing or non-numeric port reads as -1 and is left out by the check below.
  const int port = tagged.at(0).toInt(-1);
  if (port < 0 || port >= kPorts || tagged.size() != 4) return;
  ports_[port].push_back(tagged);
}

void LinesHistory::trim(int port, double now_ms) {
  auto& edges = ports_[port];
  // Looks only at the front, relying on edges being added oldest first. At now_ms 25000, edges
  // from before 15000 go, then the oldest beyond the bound.
  while (!edges.empty() &&
         (edges.front()[2].toDouble() < now_ms - kHistoryMs || edges.size() > kHistoryBound)) {
    edges.pop_front();
  }
}

void LinesHistory::clear(int port) {
  ports_[port].clear();
}

QJsonArray LinesHistory::all(int ports) const {
  QJsonArray out;
  // Port after port, so the times run in order within a port but not across the whole array.
  for (int p = 0; p < ports && p < kPorts; ++p) {
    for (const QJsonArray& e : ports_[p]) out.append(e);
  }
  return out;
}

Download recent_vcd(const LinesHistory& history, int port, const QJsonObject& state, double now_ms,
                    const QString& label) {
  const double from = now_ms - kHistoryMs;
  std::vector<TraceEdge> edges;
  TraceLevels start = levels_of(state);
  int unwatched = 0;
  // Newest first, so that each line's level at the start is the one before its first edge.
  const auto& kept = history.of(port);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const QJsonArray& e = *it;
    const double ms = e[2].toDouble();
    if (e[1].toInt() == kUnwatchedLine) {
      // Counted by its end: a gap that began before the window but reached into it is included.
      unwatched += e[3].toDouble() >= from;
      continue;
    }
    const auto line = line_of(e[1].toInt());
    if (!line || ms < from || ms > now_ms) continue;
    const bool on = e[3].toInt() == 1;
    // Before an edge the line had the other level, and the oldest edge has the last word. With CTS
    // high now, falling at 3 s and rising at 7 s, the rise sets the start to low, then the fall
    // sets it to high.
    start[static_cast<size_t>(*line)] = !on;
    edges.insert(edges.begin(), TraceEdge{micros_after(ms, from), *line, on});
  }
  QString comment = label + ", the last 10 s";
  if (unwatched > 0) {
    comment += QString("; the inputs were not watched %1 times in it").arg(unwatched);
  }
  return {vcd_text(start, edges, micros_after(now_ms, from), comment),
          file_name(label, "-last-10s.vcd")};
}

void Recordings::start(int client, int port, const QJsonObject& state, double now_ms) {
  // Starting again throws away the edges so far; a file already kept from an earlier Stop stays.
  std::erase_if(running_, [&](const Running& r) { return r.client == client && r.port == port; });
  Running r;
  r.client = client;
  r.port = port;
  r.from_ms = now_ms;
  r.start = levels_of(state);
  running_.push_back(std::move(r));
}

bool Recordings::recording(int client, int port) const {
  for (const Running& r : running_) {
    if (r.client == client && r.port == port) return true;
  }
  return false;
}

std::optional<QByteArray> Recordings::stop(int client, int port, double now_ms,
                                           const QString& label) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->client != client || it->port != port) continue;
    // A recording that was cut ends at the first edge left out, not at the Stop, so the trace does
    // not show levels held through a time whose edges are missing.
    const double end_ms = it->cut_ms >= 0 ? it->cut_ms : now_ms;
    QString comment = label + ", recorded from Start to Stop";
    if (it->cut_ms >= 0) comment += QString(", cut at %1 edges").arg(kMaxEdges);
    Download file{vcd_text(it->start, it->edges, micros_after(end_ms, it->from_ms), comment),
                  file_name(label, "-recording.vcd")};
    // Erased only after the file is made from it. If no id can be had, the recording is over and
    // nothing is kept.
    running_.erase(it);
    const QByteArray id = new_token();
    if (id.isEmpty()) return std::nullopt;
    // One kept a client and port: the newest.
    kept_.removeIf(
        [&](const auto& k) { return k.value().client == client && k.value().port == port; });
    kept_.insert(id, Kept{client, port, std::move(file)});
    return id;
  }
  return std::nullopt;
}

void Recordings::add(const QJsonArray& tagged) {
  const int port = tagged.at(0).toInt(-1);
  const auto line = line_of(tagged.at(1).toInt(-1));
  if (!line) return;
  const double ms = tagged.at(2).toDouble();
  for (Running& r : running_) {
    // An edge from before the Start can arrive late in a batch and is skipped.
    if (r.port != port || ms < r.from_ms || r.cut_ms >= 0) continue;
    if (r.edges.size() >= kMaxEdges) {
      // Edge 200001 sets this and later ones are skipped above, but the recording stays in
      // running_ until its Stop or its client's drop.
      r.cut_ms = ms;
      continue;
    }
    r.edges.push_back(TraceEdge{micros_after(ms, r.from_ms), *line, tagged.at(3).toInt() == 1});
  }
}

const Download* Recordings::file(const QByteArray& id) const {
  const auto it = kept_.constFind(id);
  // The pointer leads into kept_ and holds only until a stop or drop changes it.
  return it == kept_.constEnd() ? nullptr : &it->file;
}

void Recordings::drop(int client) {
  std::erase_if(running_, [&](const Running& r) { return r.client == client; });
  kept_.removeIf([&](const auto& k) { return k.value().client == client; });
}

}  // namespace volmik::serve
