// The listening side over loopback, with its limits made short: the head's bound, no body, the
// time limits on a request, an idle connection and a TLS handshake, keep-alive, HEAD and
// Connection: close, and one cap for all connections, WebSockets included.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "front.h"

namespace volmik::serve {
namespace {

void pump(int ms = 5) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

// Pumps the event loop until done() or ms have passed; done()'s last word.
bool pump_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    pump();
  }
  return true;
}

// A plain TCP client of its own descriptor, read without blocking the front's events.
class Client {
 public:
  Client() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  explicit Client(quint16 port) : Client() { connect_to(port); }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool valid() const { return fd_ >= 0; }
  void connect_to(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: the kernel completes it whether or not the front has accepted yet.
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pump_until([&] { return writable(); }, 2000);
  }
  void send(QByteArrayView bytes) {
    size_t sent = 0;
    pump_until(
        [&] {
          const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n > 0) sent += static_cast<size_t>(n);
          return sent == static_cast<size_t>(bytes.size()) || (n < 0 && errno != EAGAIN);
        },
        2000);
  }
  // What arrived until enough(received) or the end of the connection, within ms.
  QByteArray receive(int ms, const std::function<bool(const QByteArray&)>& enough = {}) {
    pump_until(
        [&] {
          take_in();
          return closed_ || (enough && enough(received_));
        },
        ms);
    return received_;
  }
  // Whether the front ended the connection within ms.
  bool ends_within(int ms) {
    receive(ms);
    return closed_;
  }
  const QByteArray& received() const { return received_; }

 private:
  bool writable() const {
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, 0) == 1;
  }
  void take_in() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received_.append(buffer, n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
      return;
    }
  }

  int fd_;
  QByteArray received_;
  bool closed_ = false;
};

bool has_answer(const QByteArray& got) {
  return got.contains("\r\n\r\n");
}

QByteArray get(const QByteArray& path = "/", const QByteArray& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

constexpr Front::Limits kShort{
    .request_ms = 600, .idle_ms = 1200, .handshake_ms = 600, .connections = 4};
// How late a limit may act on a loaded machine and still count as acting.
constexpr int kLate = 3000;

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { start(std::nullopt); }

  void start(const std::optional<QSslConfiguration>& tls) {
    front_ = std::make_unique<Front>(kShort, [this](const http::Request& r) {
      ++answered_;
      if (r.upgrade()) {
        http::Reply taken;
        taken.status = http::kSwitchingProtocols;
        return taken;
      }
      http::Reply reply;
      if (r.path.startsWith("/later")) {
        later_.push_back(r.respond);
        reply.status = http::kLater;
        return reply;
      }
      reply.body = "page " + r.path.toUtf8() + "\n";
      return reply;
    });
    QObject::connect(front_.get(), &Front::webSocket,
                     [this](QWebSocket* s) { websockets_.emplace_back(s); });
    ASSERT_TRUE(front_->listen(QHostAddress::LocalHost, 0, tls));
    port_ = front_->port();
  }

  std::unique_ptr<Front> front_;
  quint16 port_ = 0;
  int answered_ = 0;
  std::vector<std::unique_ptr<QWebSocket>> websockets_;
  std::vector<std::function<void(const http::Reply&)>> later_;  // answers owed
};

TEST_F(FrontTest, AnAnswerThatComesLaterKeepsItsPlaceAndItsTimeLimit) {
  Client client(port_);
  // The request after it waits for it, and both go out in order.
  client.send(get("/later") + get("/a"));
  ASSERT_TRUE(pump_until([&] { return later_.size() == 1; }, kLate));
  EXPECT_FALSE(has_answer(client.receive(200)));
  EXPECT_EQ(answered_, 1);
  http::Reply fetched;
  fetched.body = "fetched\n";
  later_[0](fetched);
  const QByteArray both = client.receive(
      kLate, [](const QByteArray& got) { return got.count("HTTP/1.1 200 OK") == 2; });
  EXPECT_LT(both.indexOf("fetched\n"), both.indexOf("page /a\n")) << both.data();
  // One that does not come within the request's time is a 504, and coming after it, nothing.
  Client waiting(port_);
  waiting.send(get("/later"));
  EXPECT_TRUE(waiting.ends_within(kShort.request_ms + kLate));
  EXPECT_TRUE(waiting.received().startsWith("HTTP/1.1 504 Gateway Timeout\r\n"));
  ASSERT_EQ(later_.size(), 2u);
  later_[1](fetched);
  pump(50);
}

TEST_F(FrontTest, HeadsUpToTheBoundAreServedLongerOnesRefused) {
  const struct {
    qsizetype size;
    const char* status;
  } cases[] = {{http::kMaxHead, "HTTP/1.1 200 OK\r\n"},
               {http::kMaxHead + 1, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
               {4 * http::kMaxHead, "HTTP/1.1 431 Request Header Fields Too Large\r\n"}};
  for (const auto& c : cases) {
    const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const QByteArray head = start + QByteArray(c.size - start.size() - 4, 'x') + "\r\n\r\n";
    Client client(port_);
    client.send(head);
    EXPECT_TRUE(client.receive(kLate, has_answer).startsWith(c.status)) << c.size;
  }
  EXPECT_EQ(answered_, 1);
}

TEST_F(FrontTest, ARequestWithABodyIsRefusedAndClosed) {
  for (const char* body : {"Content-Length: 5\r\n", "Transfer-Encoding: chunked\r\n"}) {
    Client client(port_);
    client.send(get("/", body) + "hello");
    EXPECT_TRUE(client.ends_within(kLate));
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 413 Content Too Large\r\n")) << body;
  }
  Client empty(port_);
  empty.send(get("/", "Content-Length: 0\r\n"));
  EXPECT_TRUE(empty.receive(kLate, has_answer).startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(answered_, 1);
}

TEST_F(FrontTest, KeptAliveHeadAndClose) {
  Client client(port_);
  // Two requests at once: answered in order on the one connection; HEAD without its body.
  client.send(get("/a") + "HEAD /b HTTP/1.1\r\nHost: x\r\n\r\n");
  const QByteArray both = client.receive(
      kLate, [](const QByteArray& got) { return got.count("HTTP/1.1 200 OK") == 2; });
  const qsizetype second = both.lastIndexOf("HTTP/1.1 200 OK");
  EXPECT_TRUE(both.left(second).endsWith("\r\n\r\npage /a\n")) << both.data();
  EXPECT_TRUE(both.mid(second).contains("Content-Length: 8\r\n"));
  EXPECT_TRUE(both.endsWith("\r\n\r\n")) << both.data();
  EXPECT_FALSE(client.ends_within(100));
  // Connection: close, and HTTP/1.0 without keep-alive, end the connection after the answer.
  for (const QByteArray& last :
       {get("/c", "Connection: close\r\n"), QByteArray("GET /d HTTP/1.0\r\n\r\n")}) {
    Client closing(port_);
    closing.send(last);
    EXPECT_TRUE(closing.ends_within(kLate));
    EXPECT_TRUE(closing.received().contains("Connection: close\r\n\r\npage /"));
  }
}

TEST_F(FrontTest, MalformedHeadsGetTheirStatus) {
  const struct {
    const char* head;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "400"},  // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", "505"},
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nBad Name: a\r\nHost: a\r\n\r\n", "400"},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {"\r\nGET /ok HTTP/1.1\nHost: a\n\n", "200"},  // an empty line first; bare line feeds
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.head);
    EXPECT_TRUE(client.receive(kLate, has_answer).startsWith(QByteArray("HTTP/1.1 ") + c.status))
        << c.head << " got " << client.received().left(40).data();
  }
}

TEST_F(FrontTest, AHalfSentRequestTimesOutAndASilentOneIsClosed) {
  QElapsedTimer t;
  t.start();
  Client half(port_), silent(port_);
  half.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(half.ends_within(kShort.request_ms + kLate));
  EXPECT_GE(t.elapsed(), kShort.request_ms);
  EXPECT_TRUE(half.received().startsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_TRUE(silent.ends_within(kLate));
  EXPECT_TRUE(silent.received().isEmpty());
  EXPECT_EQ(answered_, 0);
}

TEST_F(FrontTest, AnIdleConnectionIsClosedAfterItsTime) {
  Client client(port_);
  client.send(get());
  client.receive(kLate, has_answer);
  QElapsedTimer t;
  t.start();
  // Within the idle time a request is served, and the idle time starts again after it.
  pump_until([] { return false; }, kShort.idle_ms / 2);
  t.restart();  // before the answer, from which the idle time counts
  client.send(get("/again"));
  EXPECT_TRUE(
      client.receive(kLate, [](const QByteArray& got) { return got.contains("page /again"); })
          .contains("page /again"));
  EXPECT_TRUE(client.ends_within(kShort.idle_ms + kLate));
  EXPECT_GE(t.elapsed(), kShort.idle_ms);
}

TEST_F(FrontTest, AtTheCapTheLongestWaitingGoesAndWebSocketsStay) {
  // Half-sent requests fill the cap; each newcomer takes the place of the oldest.
  std::vector<std::unique_ptr<Client>> half;
  for (int i = 0; i < kShort.connections + 2; ++i) {
    half.push_back(std::make_unique<Client>(port_));
    half.back()->send("GET / HTTP/1.1\r\n");
    pump_until([&] { return false; }, 20);
  }
  Client late(port_);
  late.send(get("/late"));
  EXPECT_TRUE(late.receive(kLate, has_answer).contains("page /late"));
  EXPECT_TRUE(half[0]->ends_within(kLate));
  EXPECT_LE(front_->connections(), kShort.connections);

  // WebSockets are not made room from: beyond them, 503.
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  for (int i = 0; i < kShort.connections; ++i) {
    sockets.push_back(std::make_unique<QWebSocket>());
    sockets.back()->open(QUrl(QString("ws://127.0.0.1:%1/ws").arg(port_)));
  }
  EXPECT_TRUE(pump_until([&] { return websockets_.size() == sockets.size(); }, kLate));
  EXPECT_EQ(front_->connections(), kShort.connections);
  Client beyond(port_);
  EXPECT_TRUE(beyond.ends_within(kLate));
  EXPECT_TRUE(beyond.received().startsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  // A WebSocket that is gone gives its place back.
  sockets.pop_back();
  EXPECT_TRUE(pump_until(
      [&] {
        for (auto& w : websockets_) {
          if (w && w->state() == QAbstractSocket::UnconnectedState) w.reset();
        }
        return front_->connections() < kShort.connections;
      },
      kLate));
  Client next(port_);
  next.send(get("/next"));
  EXPECT_TRUE(next.receive(kLate, has_answer).contains("page /next"));
}

// Out of descriptors, the listener stops taking connections; it must start again on its own.
TEST_F(FrontTest, RunningOutOfDescriptorsDoesNotStopTheListener) {
  {
    // One connection through every step first: under UBSan a check that meets a type for the
    // first time needs descriptors of its own, which this test leaves none of.
    Client warm(port_);
    warm.send(get());
    warm.receive(kLate, has_answer);
  }
  pump_until([&] { return front_->connections() == 0; }, kLate);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>());
  Client last;
  for (auto& c : clients) ASSERT_TRUE(c->valid());
  ASSERT_TRUE(last.valid());
  // Room for two more descriptors only: the front takes two connections, then accept fails.
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (auto& c : clients) {
    c->connect_to(port_);
    c->send("GET / HTTP/1.1\r\n");
  }
  pump_until([] { return false; }, 300);
  last.connect_to(port_);
  last.send(get("/last"));
  const QByteArray got = last.receive(kLate * 2, has_answer);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(got.contains("page /last")) << got.data();
}

class FrontTlsTest : public FrontTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString key = dir_.filePath("key.pem"), cert = dir_.filePath("cert.pem");
    const int made = QProcess::execute(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=x"});
    if (made != 0) GTEST_SKIP() << "openssl cannot make a certificate";
    QFile kf(key), cf(cert);
    ASSERT_TRUE(kf.open(QIODevice::ReadOnly) && cf.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&cf));
    tls.setPrivateKey(QSslKey(&kf, QSsl::Ec));
    start(tls);
  }
  QTemporaryDir dir_;
};

TEST_F(FrontTlsTest, AHandshakeNotMadeInTimeEndsAndCounts) {
  QElapsedTimer t;
  t.start();
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < kShort.connections; ++i) waiting.push_back(std::make_unique<Client>(port_));
  EXPECT_TRUE(pump_until([&] { return front_->connections() == kShort.connections; }, kLate));
  EXPECT_TRUE(waiting[0]->ends_within(kShort.handshake_ms + kLate));
  EXPECT_GE(t.elapsed(), kShort.handshake_ms);
  EXPECT_TRUE(waiting[0]->received().isEmpty());
}

}  // namespace
}  // namespace volmik::serve

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
