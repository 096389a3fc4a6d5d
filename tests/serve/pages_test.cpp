// What a bench's server and a class hub answer alike: who a request comes from, whose
// WebSocket handshake is taken, and the VCD files of a port's lines.
#include <gtest/gtest.h>

#include "pages.h"
#include "traces.h"

namespace volmik::serve {
namespace {

http::Request request(http::Headers headers) {
  http::Request r;
  r.method = "GET";
  r.path = "/ws";
  r.headers = std::move(headers);
  return r;
}

TEST(Pages, ABearerTokenIsAProgramsAndNeedsNoOriginAtAll) {
  const QByteArray v = new_token(), c = new_token();
  const Access access(v, c, {});
  const QByteArray cookie = cookie_name(8217);
  const QPair<QByteArray, QByteArray> host{"host", "10.0.0.2:8217"};
  // A browser: its cookie, its Origin the server's own.
  const auto browser =
      request({host, {"origin", "http://10.0.0.2:8217"}, {"cookie", cookie + "=" + c}});
  EXPECT_EQ(request_role(access, browser, cookie), Role::controller);
  EXPECT_TRUE(trusted_origin(browser, false));
  EXPECT_FALSE(trusted_origin(request({host, {"origin", "http://evil.example"}}), false));
  EXPECT_FALSE(trusted_origin(request({host}), false));
  // A program: its token in its own header, no Origin.
  const auto hub = request({host, {"authorization", "Bearer " + v}});
  EXPECT_EQ(request_role(access, hub, cookie), Role::viewer);
  EXPECT_TRUE(trusted_origin(hub, false));
  // With an Origin it is no program's handshake; a wrong token lets nothing in, and then no
  // cookie beside it counts.
  EXPECT_FALSE(trusted_origin(
      request({host, {"authorization", "Bearer " + v}, {"origin", "http://10.0.0.2:8217"}}),
      false));
  EXPECT_FALSE(request_role(
      access, request({host, {"authorization", "Bearer " + v + "0"}, {"cookie", cookie + "=" + c}}),
      cookie));
  EXPECT_FALSE(request_role(access, request({host, {"authorization", "Basic " + c}}), cookie));
}

// The edges of port 1 as a server keeps them: DSR up at 9.5 s and down at 9.9 s before now,
// DTR switched on at 9.7 s, a time the inputs were not watched, and an edge of another port.
LinesHistory some_history(double now) {
  LinesHistory h;
  h.add(QJsonArray{1, 0, now - 11000, 1});  // older than the strip: not in the file
  h.add(QJsonArray{1, 0, now - 9500, 1});
  h.add(QJsonArray{1, 4, now - 9600, now - 9550});
  h.add(QJsonArray{1, 5, now - 9000, 1});
  h.add(QJsonArray{0, 1, now - 8000, 1});
  h.add(QJsonArray{1, 0, now - 100, 0});
  return h;
}

TEST(Traces, TheLastTenSecondsOfAPortAreAVcd) {
  const double now = 123456.789;
  const QJsonObject state{{"dsr", 0},    {"cts", 1},    {"dcd", -1},   {"ri", 0},
                          {"dtr", true}, {"rts", true}, {"txd", false}};
  const Download d = recent_vcd(some_history(now), 1, state, now, "rfc2217://pi:2217");
  EXPECT_EQ(d.name, "rfc2217___pi_2217-last-10s.vcd");
  const QString vcd = QString::fromLatin1(d.body);
  EXPECT_TRUE(
      vcd.contains("$comment rfc2217://pi:2217, the last 10 s; the inputs were not watched "
                   "1 times in it $end\n"))
      << vcd.toStdString();
  // The levels at the start: each line's before its first edge in the window, else as now.
  const QString body = vcd.mid(vcd.indexOf("$enddefinitions $end\n"));
  EXPECT_EQ(body.toStdString(),
            "$enddefinitions $end\n#0\n0a\n1c\n0d\n0i\n0t\n1s\n0x\n"
            "#500000\n1a\n#1000000\n1t\n#9900000\n0a\n#10000000\n");
}

TEST(Traces, ARecordingRunsFromItsStartToItsStopForItsClientAlone) {
  Recordings r;
  const QJsonObject state{{"dsr", 1}, {"dtr", false}};
  r.start(7, 1, state, 1000);
  EXPECT_TRUE(r.recording(7, 1));
  EXPECT_FALSE(r.recording(8, 1));
  r.add(QJsonArray{1, 0, 999, 0});  // before the start
  r.add(QJsonArray{1, 0, 1250.5, 0});
  r.add(QJsonArray{0, 0, 1300, 1});  // another port
  r.add(QJsonArray{1, 7, 1400, 1});  // TXD
  EXPECT_FALSE(r.stop(8, 1, 2000, "COM1"));
  const auto id = r.stop(7, 1, 2000, "COM1");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32);
  const Download* d = r.file(*id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "COM1-recording.vcd");
  const QString vcd = QString::fromLatin1(d->body);
  EXPECT_TRUE(vcd.endsWith("#0\n1a\n0c\n0d\n0i\n0t\n0s\n0x\n#250500\n0a\n#400000\n1x\n#1000000\n"))
      << vcd.toStdString();
  EXPECT_FALSE(r.file(QByteArray(32, '0')));
  r.drop(7);
  EXPECT_FALSE(r.file(*id));
}

TEST(Traces, ARecordingPastItsBoundEndsAtTheFirstEdgeLeftOut) {
  Recordings r;
  r.start(1, 0, {}, 0);
  for (size_t i = 0; i <= Recordings::kMaxEdges; ++i) {
    r.add(QJsonArray{0, 0, double(i + 1), int(i % 2 == 0)});
  }
  const auto id = r.stop(1, 0, 1e9, "COM1");
  ASSERT_TRUE(id);
  const QByteArray vcd = r.file(*id)->body;
  EXPECT_TRUE(vcd.contains(", cut at 200000 edges $end"));
  EXPECT_TRUE(vcd.endsWith("#200000000\n0a\n#200001000\n")) << vcd.right(60).constData();
}

}  // namespace
}  // namespace volmik::serve
