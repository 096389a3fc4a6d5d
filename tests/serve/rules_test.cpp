// What the lab accepts from a browser, how often, and from whom: the message shapes, the
// rate limit, and the token, cookie, Host and Origin checks.
#include <gtest/gtest.h>

#include "access.h"
#include "class_file.h"
#include "http.h"
#include "messages.h"

namespace volmik::serve {
namespace {

// parse_command gives back an optional, so each result is asserted before it is used: ASSERT
// leaves the test at once, where EXPECT would go on to dereference an empty one. `why` is printed
// on failure to show the refusal.
TEST(Commands, WellFormedOnesAreRead) {
  QString why;
  auto c = parse_command(R"({"t":"toggle","port":7,"line":"txd"})", why);
  ASSERT_TRUE(c) << why.toStdString();
  EXPECT_EQ(c->type, Command::toggle);
  EXPECT_EQ(c->port, 7);
  EXPECT_EQ(c->line, Line::txd);
  c = parse_command(R"({"t":"generator","port":0,"on":true,"ms":2000})", why);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->on);
  EXPECT_EQ(c->ms, 2000);
  // A record command names no port, yet it comes back with kInterfacePanel as its port. The values
  // sit at their upper edges: the next test has 30705 measurements and a mask of 16 refused.
  c = parse_command(R"({"t":"record","measurements":30704,"mask":15,"ms":1})", why);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->port, kInterfacePanel);
  EXPECT_EQ(c->measurements, 30704);
  c = parse_command(R"({"t":"aout","channel":4,"value":255})", why);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->channel, 4);
  // commands_device parts what acts on the device, such as an analogue output, from what leaves it
  // alone, such as taking a port.
  EXPECT_TRUE(commands_device(*c));
  c = parse_command(R"({"t":"take","port":3})", why);
  ASSERT_TRUE(c);
  EXPECT_FALSE(commands_device(*c));
  // The interface panel is taken and released like a port.
  for (const char* text : {R"({"t":"take","port":8})", R"({"t":"release","port":8})"}) {
    c = parse_command(text, why);
    ASSERT_TRUE(c) << text << why.toStdString();
    EXPECT_EQ(c->port, kInterfacePanel);
  }
}

TEST(Commands, EverythingElseIsRefusedWithAReason) {
  // The reasons are compared word for word, so a case cannot pass by being refused for something
  // else. Numbers have to be checked as doubles before they become ints: 0.5 would be cut to the
  // valid port 0, and converting 1e300 to int is undefined. Port 8 is refused for toggle and
  // generator although take accepts it. The last case multiplies out to 30000 x 200 ms = 6000 s,
  // past the 3600 s of an hour.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"t":"toggle","port":0,"line":"dtr")", "not a JSON object"},
      {R"({"t":"format","port":0})", "unknown command"},
      {R"({"port":0})", "unknown command"},
      {R"({"t":"toggle","port":0})", "missing field line"},
      {R"({"t":"toggle","port":0,"line":"dtr","file":"/etc/passwd"})", "unexpected field file"},
      {R"({"t":"toggle","port":8,"line":"dtr"})", "bad value of port"},
      {R"({"t":"generator","port":8,"on":true,"ms":100})", "bad value of port"},
      {R"({"t":"take","port":9})", "bad value of port"},
      {R"({"t":"toggle","port":-1,"line":"dtr"})", "bad value of port"},
      {R"({"t":"toggle","port":0.5,"line":"dtr"})", "bad value of port"},
      {R"({"t":"toggle","port":"0","line":"dtr"})", "bad value of port"},
      {R"({"t":"toggle","port":1e300,"line":"dtr"})", "bad value of port"},
      {R"({"t":"toggle","port":0,"line":"dsr"})", "bad value of line"},
      {R"({"t":"generator","port":0,"on":1,"ms":100})", "bad value of on"},
      {R"({"t":"generator","port":0,"on":true,"ms":9})", "bad value of ms"},
      {R"({"t":"generator","port":0,"on":true,"ms":2001})", "bad value of ms"},
      {R"({"t":"dout","value":256})", "bad value of value"},
      {R"({"t":"aout","channel":0,"value":1})", "bad value of channel"},
      {R"({"t":"record","measurements":30705,"mask":1,"ms":1})", "bad value of measurements"},
      {R"({"t":"record","measurements":10,"mask":16,"ms":1})", "bad value of mask"},
      {R"({"t":"record","measurements":10,"mask":0,"ms":1})", "bad value of mask"},
      // Longer than an hour.
      {R"({"t":"record","measurements":30000,"mask":1,"ms":200})", "bad value of ms"},
  };
  for (const auto& c : cases) {
    QString why;
    EXPECT_FALSE(parse_command(c.text, why)) << c.text;
    EXPECT_EQ(why.toStdString(), c.why) << c.text;
  }
  QString why;
  // The padding alone is kMaxMessage bytes, so the whole is over the limit whatever that constant
  // is. `pad` is also an unexpected field; that the length is the reason given shows the size is
  // checked before the fields.
  const QByteArray big = R"({"t":"take","port":0,"pad":")" + QByteArray(kMaxMessage, 'x') + "\"}";
  EXPECT_FALSE(parse_command(big, why));
  EXPECT_EQ(why.toStdString(), "message too long");
}

TEST(Commands, ATileNamesItsBenchBesideAPortCommand) {
  QString why;
  auto c = parse_tile_command(R"({"t":"toggle","bench":3,"port":1,"line":"rts"})", why);
  ASSERT_TRUE(c) << why.toStdString();
  EXPECT_EQ(c->bench, 3);
  EXPECT_EQ(c->command.type, Command::toggle);
  EXPECT_EQ(c->command.line, Line::rts);
  // What goes on to the bench is the port's command alone, as the bench reads it.
  ASSERT_TRUE(parse_command(c->text, why));
  // A `bench` field left in the text would make the bench refuse it, since parse_command turns
  // down fields it does not expect.
  EXPECT_FALSE(c->text.contains("bench"));
  // Benches count from 0, so with at most 64 of them 63 is the last index and 64 is already out.
  // The generator and dout commands are well formed for a bench, but a tile may not send them.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {R"({"t":"toggle","port":0,"line":"dtr"})", "missing field bench"},
      {R"({"t":"toggle","bench":64,"port":0,"line":"dtr"})", "bad value of bench"},
      {R"({"t":"toggle","bench":"1","port":0,"line":"dtr"})", "bad value of bench"},
      {R"({"t":"toggle","bench":1,"port":0,"line":"dtr","x":1})", "unexpected field x"},
      {R"({"t":"generator","bench":1,"port":0,"on":true,"ms":100})", "not a tile's command"},
      {R"({"t":"dout","bench":1,"value":1})", "not a tile's command"},
      {"[]", "not a JSON object"},
  };
  for (const auto& k : cases) {
    EXPECT_FALSE(parse_tile_command(k.text, why)) << k.text;
    EXPECT_EQ(why.toStdString(), k.why) << k.text;
  }
  // A recording of a port's lines changes nothing at the device: any role may ask for one.
  auto trace = parse_command(R"({"t":"trace","port":7,"on":false})", why);
  ASSERT_TRUE(trace);
  EXPECT_FALSE(commands_device(*trace));
  // Port 8 is the interface panel, which can be taken like a port but not traced.
  EXPECT_FALSE(parse_command(R"({"t":"trace","port":8,"on":true})", why));
}

TEST(ClassFile, BenchesAreReadInTheirOrder) {
  // The text mixes what a file edited by hand may hold: a comment line, an empty line, leading
  // spaces, a tab between name and link, a comment after a link, a CRLF ending, and a last line
  // with no newline.
  const QByteArray text =
      "# room 2.14\n"
      "\n"
      "bench-1  http://10.0.0.11:8217/?token=0123456789abcdef0123456789abcdef\n"
      "  Pi_2\thttps://pi2.lab.example/?token=fedcba9876543210fedcba9876543210  # controller\r\n"
      "v6 http://[fd00::3]:8217/?token=00112233445566778899aabbccddeeff";
  QString why;
  const auto benches = parse_class_file(text, why);
  ASSERT_TRUE(benches) << why.toStdString();
  ASSERT_EQ(benches->size(), 3u);
  const BenchEntry& a = (*benches)[0];
  EXPECT_EQ(a.name, "bench-1");
  EXPECT_FALSE(a.secure);
  EXPECT_EQ(a.host, "10.0.0.11");
  EXPECT_EQ(a.port, 8217);
  EXPECT_EQ(a.token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ((*benches)[1].name, "Pi_2");
  EXPECT_TRUE((*benches)[1].secure);
  // This link gives no port, so the https default of 443 is filled in.
  EXPECT_EQ((*benches)[1].port, 443);
  // An IPv6 host needs its brackets in the origin, or its colons would run into the one before the
  // port.
  EXPECT_EQ(bench_origin((*benches)[2]), "http://[fd00::3]:8217");
}

TEST(ClassFile, AMalformedLineSaysWhichAndWhy) {
  const QByteArray ok = "a http://10.0.0.1:8217/?token=0123456789abcdef0123456789abcdef\n";
  const QByteArray token = "0123456789abcdef0123456789abcdef";
  const struct {
    QByteArray text;
    QByteArray why;
  } cases[] = {
      {"", "names no bench"},
      {"# only a comment\n", "names no bench"},
      {"a\n", "line 1: not NAME LINK"},
      {ok + "b http://10.0.0.2/?token=" + token + " extra\n", "line 2: not NAME LINK"},
      {"a/b http://10.0.0.2/?token=" + token,
       "line 1: a bench's name is 1 to 32 letters, digits, "
       "'-' and '_': a/b"},
      {"a ftp://10.0.0.2/?token=" + token,
       "line 1: the link is not an http:// or https:// link: ftp://10.0.0.2/?token=" + token},
      {"a rfc2217://10.0.0.2:2217",
       "line 1: the link is not an http:// or https:// link: "
       "rfc2217://10.0.0.2:2217"},
      {"a http://10.0.0.2:8217/",
       "line 1: the link has no access token (give the viewer or "
       "controller link the bench printed)"},
      {"a http://10.0.0.2:8217/?token=0123",
       "line 1: the link has no access token (give the "
       "viewer or controller link the bench printed)"},
      {"a http://10.0.0.2:8217/?token=" + token + "&x=1",
       "line 1: the link has no access token (give the viewer or controller link the bench "
       "printed)"},
      {"a http://user@10.0.0.2/?token=" + token,
       "line 1: the link is not one a bench prints (http://HOST:PORT/?token=...)"},
      {"a http://10.0.0.2/ws?token=" + token,
       "line 1: the link is not one a bench prints (http://HOST:PORT/?token=...)"},
      {ok + "a http://10.0.0.2/?token=" + token, "line 2: a is named twice (line 1)"},
      {ok + "b http://10.0.0.1:8217/?token=" + token,
       "line 2: http://10.0.0.1:8217 is the bench of line 1"},
  };
  for (const auto& k : cases) {
    QString why;
    EXPECT_FALSE(parse_class_file(k.text, why)) << k.text.constData();
    EXPECT_EQ(why.toStdString(), k.why.toStdString()) << k.text.constData();
  }
  QByteArray many;
  for (int i = 0; i <= kMaxBenches; ++i) {
    many += "b" + QByteArray::number(i) + " http://10.0.1." + QByteArray::number(i) +
            ":8217/?token=" + token + "\n";
  }
  QString why;
  EXPECT_FALSE(parse_class_file(many, why));
  EXPECT_EQ(why.toStdString(), "line 65: a class has at most 64 benches");
}

TEST(RateLimit, ASecondsWorthPassesThenOnePerHundredth) {
  // Times are in nanoseconds and the caller passes them in, so the test needs no waiting. At 100 a
  // second one command comes back every 10 ms: after 9 ms there is 0.9 of one, after 11 ms 1.1,
  // which lets one through and leaves 0.1. The refused call at 9 ms must not lose what had built
  // up.
  RateLimit limit(100);
  const int64_t t0 = 5'000'000'000;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limit.allow(t0)) << i;
  EXPECT_FALSE(limit.allow(t0));
  EXPECT_FALSE(limit.allow(t0 + 9'000'000));  // 9 ms: not yet a whole command back
  EXPECT_TRUE(limit.allow(t0 + 11'000'000));
  EXPECT_FALSE(limit.allow(t0 + 11'000'000));
  // A steady 100 a second passes for good; 200 a second loses half.
  int passed = 0;
  // 2000 tries 5 ms apart span 10 s, which earns 1000 commands. The pause before them had put
  // nearly 100 in the bucket, so about 1099 pass; the tolerance of 101 leaves room for that. The
  // LL suffix keeps the product in 64 bits, as 2000 x 5'000'000 overflows a 32-bit int.
  for (int i = 1; i <= 2000; ++i) passed += limit.allow(t0 + 1'000'000'000 + i * 5'000'000LL);
  EXPECT_NEAR(passed, 1000, 101);
  // A long pause refills the bucket to a second's worth, no more.
  const int64_t later = t0 + 100'000'000'000;
  // The last call was 89 s earlier, enough for 8900 commands if the bucket had no cap. The loop
  // ends because the time stays fixed and nothing is refilled.
  int burst = 0;
  while (limit.allow(later)) ++burst;
  EXPECT_EQ(burst, 100);
  // A clock that steps back gives nothing back.
  EXPECT_FALSE(limit.allow(t0));
}

TEST(Access, TokensStandForTheirRolesOnly) {
  const QByteArray v = new_token(), c = new_token(), a = new_token();
  ASSERT_EQ(v.size(), 32);
  EXPECT_NE(v, c);
  Access access(v, c, a);
  EXPECT_FALSE(access.open());
  EXPECT_EQ(access.role_of(v), Role::viewer);
  EXPECT_EQ(access.role_of(c), Role::controller);
  EXPECT_EQ(access.role_of(a), Role::admin);
  // One character short and one too many: a token must match over its full length, not as a
  // prefix.
  for (const QByteArray& wrong : {QByteArray(), v.left(31), v + "0", QByteArray(32, '0')}) {
    EXPECT_FALSE(access.role_of(wrong)) << wrong.constData();
  }
  // Without --admin there is no admin token, and an empty one matches nothing.
  Access no_admin(v, c, {});
  EXPECT_FALSE(no_admin.role_of({}));
  EXPECT_EQ(no_admin.role_of(c), Role::controller);
  // An Access built without tokens takes a caller who shows none for an admin. The server test's
  // browsers, which send no token, connect to a server set up this way.
  EXPECT_EQ(Access().role_of(""), Role::admin);
}

TEST(Access, AProgramShowsItsTokenAsBearerAndNothingElse) {
  const QByteArray t = new_token();
  EXPECT_EQ(bearer_token("Bearer " + t), t);
  // The scheme's case, the single space and the end of the value are all strict, and a refusal is
  // an empty result. The bare literal is wrapped in QByteArray because a braced list in a
  // range-for needs elements of one type.
  for (const QByteArray& wrong :
       {QByteArray(t), "bearer " + t, "Bearer  " + t, "Bearer " + t + " x",
        "Bearer " + t + ", Bearer " + t, "Basic " + t, QByteArray("Bearer ")}) {
    EXPECT_TRUE(bearer_token(wrong).isEmpty()) << wrong.constData();
  }
}

TEST(Access, CookieHostAndOrigin) {
  // Two labs on one host, each with its port's cookie: the browser sends both to either.
  const QByteArray lab1 = cookie_name(8217), lab2 = cookie_name(8218);
  EXPECT_NE(lab1, lab2);
  const QByteArray both = "a=1; " + lab1 + "=abc; " + lab2 + "=def; b=2";
  EXPECT_EQ(cookie_token(both, lab1), "abc");
  EXPECT_EQ(cookie_token(both, lab2), "def");
  // The cookie's name must match from its first character; a search for the name anywhere in the
  // header would find it here.
  EXPECT_EQ(cookie_token("x" + lab1 + "=abc", lab1), "");
  EXPECT_EQ(cookie_token("", lab1), "");
  EXPECT_TRUE(session_cookie(lab1, "abc", false).startsWith(lab1 + "=abc;"));
  EXPECT_TRUE(session_cookie(lab1, "abc", false).contains("HttpOnly; SameSite=Strict"));
  EXPECT_TRUE(session_cookie(lab1, "abc", true).endsWith("; Secure"));

  for (const char* host : {"127.0.0.1:8217", "localhost:8217", "[::1]:8217", "LOCALHOST"}) {
    EXPECT_TRUE(loopback_host(host)) << host;
  }
  // The whole host name is compared, since a foreign name may begin with a loopback address.
  for (const char* host : {"", "evil.example:8217", "127.0.0.1.evil.example", "[::2]:8217"}) {
    EXPECT_FALSE(loopback_host(host)) << host;
  }
  EXPECT_TRUE(same_origin("http://127.0.0.1:8217", "127.0.0.1:8217", false));
  EXPECT_TRUE(same_origin("https://lab.example", "lab.example:443", true));
  // The last argument says whether the server is reached over https. Host and port agree here, but
  // the scheme is part of an origin too.
  EXPECT_FALSE(same_origin("http://lab.example:8217", "lab.example:8217", true));
  EXPECT_FALSE(same_origin("http://evil.example", "127.0.0.1:8217", false));
  EXPECT_FALSE(same_origin("http://127.0.0.1:8218", "127.0.0.1:8217", false));
  EXPECT_FALSE(same_origin("", "127.0.0.1:8217", false));
  // Browsers send the word null as the Origin of a page that has none of its own, such as a
  // sandboxed frame. It must not pass as equal to a missing Host.
  EXPECT_FALSE(same_origin("null", "", false));
}

}  // namespace
}  // namespace volmik::serve

namespace volmik::serve {
namespace {

// Every status the lab gives goes out with its own reason and, on its own, says it in the body.
TEST(Http, EveryStatusGivenHasItsReason) {
  for (int status : {200, 400, 403, 404, 405, 408, 413, 431, 503, 505}) {
    EXPECT_NE(http::reason(status), "Error") << status;
    // The second argument leaves the body out, as for HEAD; the third adds the Connection: close
    // that the ending below looks for.
    const QByteArray bytes = http::to_bytes(http::plain(status), false, true);
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 " + QByteArray::number(status) + " " +
                                 http::reason(status) + "\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\nConnection: close\r\n\r\n" + http::reason(status) + "\n"));
  }
  // HEAD: the same head, with the body's length, and no body.
  http::Reply page;
  page.body = "0123456789";
  const QByteArray head = http::to_bytes(page, true, false);
  EXPECT_TRUE(head.contains("Content-Length: 10\r\n"));
  EXPECT_TRUE(head.endsWith("\r\n\r\n"));
  // A header of the answer's own takes the place of the one every answer has.
  page.headers = {{"Content-Security-Policy", "default-src 'none'"}};
  const QByteArray own = http::to_bytes(page, false, false);
  // A browser enforces every policy it is sent, so a second header would narrow the page's own
  // instead of giving way to it.
  EXPECT_EQ(own.count("Content-Security-Policy"), 1);
  EXPECT_TRUE(own.contains("Content-Security-Policy: default-src 'none'\r\n"));
}

}  // namespace
}  // namespace volmik::serve
