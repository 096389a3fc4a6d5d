// The scope strip's edges kept for its "Save VCD": the last 10 s of each port, and recordings
// from a Start to a Stop, made into VCD files in memory with the trace writer every program
// shares. The edges are the lab's, tagged with their port as a server sends them:
// [port, line, ms, level], line 0 to 3 the inputs DSR, CTS, DCD and RI, 4 a time the inputs
// were not watched ([port, 4, from ms, to ms]), 5 to 7 the outputs DTR, RTS and TXD.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "messages.h"
#include "trace_files.h"

namespace volmik::serve {

constexpr int kUnwatchedLine = 4;     // the line code of a time the inputs were not watched
constexpr int kFirstOutputEdge = 5;   // DTR's line code; RTS and TXD follow (Line's order)
constexpr double kHistoryMs = 10000;  // the scope strip's width, and the short VCD's

// The edges of the last 10 s of every port, oldest first, for newcomers and for the VCD.
class LinesHistory {
 public:
  // Keeps a tagged edge of a port (0 to 7); anything else is left out.
  void add(const QJsonArray& tagged);
  // Forgets what is older than the strip's width before now_ms (and past a bound).
  void trim(int port, double now_ms);
  void clear(int port);
  const std::deque<QJsonArray>& of(int port) const { return ports_[port]; }
  // Every port's edges in one array, as a newcomer's first message carries them.
  QJsonArray all(int ports) const;

 private:
  std::deque<QJsonArray> ports_[kPorts];
};

// A file to download: its bytes and the name it is saved under.
struct Download {
  QByteArray body;
  QString name;
};

// The last 10 s of port as VCD, up to now_ms, with the levels the state gives at now_ms.
Download recent_vcd(const LinesHistory& history, int port, const QJsonObject& state, double now_ms,
                    const QString& label);

// The recordings the pages ask for, each its client's own for one port: edges from a Start,
// made into a VCD at the Stop and kept for that client's download under a random id.
class Recordings {
 public:
  // At most this many edges a recording; past them it ends at the first edge left out.
  static constexpr size_t kMaxEdges = 200000;

  // Starts (or starts again) client's recording of port at now_ms, from the state's levels.
  void start(int client, int port, const QJsonObject& state, double now_ms);
  // Whether client records port.
  bool recording(int client, int port) const;
  // Ends it at now_ms and keeps its VCD: the id to fetch it by, or nothing when none ran.
  std::optional<QByteArray> stop(int client, int port, double now_ms, const QString& label);
  // A tagged edge of a port for every recording of it.
  void add(const QJsonArray& tagged);
  // The file kept under id, if any.
  const Download* file(const QByteArray& id) const;
  // Everything of a client that has gone.
  void drop(int client);

 private:
  struct Running {
    int client = 0;
    int port = 0;
    double from_ms = 0;
    double cut_ms = -1;  // the first edge left out, once it is full
    protocol::TraceLevels start{};
    std::vector<protocol::TraceEdge> edges;
  };
  struct Kept {
    int client = 0;
    int port = 0;
    Download file;
  };
  std::vector<Running> running_;
  QHash<QByteArray, Kept> kept_;
};

}  // namespace volmik::serve
