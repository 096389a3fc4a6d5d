// The server in this process, beside a lab that is not run: what it sends to browsers that
// read and to one that has stopped reading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QWebSocket>
#include <functional>

#include <gtest/gtest.h>

#include "lab.h"
#include "server.h"

namespace volmik::serve {
namespace {

bool pump_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A browser that takes the handshake's answer and then reads nothing more, with a small
// receive buffer so that what it leaves unread stays with the server.
class StuckBrowser {
 public:
  explicit StuckBrowser(quint16 port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray handshake = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                                 host +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\n\r\n";
    [[maybe_unused]] ssize_t n = send(fd_, handshake.data(), handshake.size(), MSG_NOSIGNAL);
  }
  ~StuckBrowser() { close(fd_); }
  // Whether the server answered the handshake; reads only that far.
  bool upgraded() {
    QByteArray got;
    return pump_until(
               [&] {
                 pollfd p{fd_, POLLIN, 0};
                 char c;
                 while (poll(&p, 1, 0) == 1 && !got.endsWith("\r\n\r\n") &&
                        recv(fd_, &c, 1, 0) == 1) {
                   got += c;
                 }
                 return got.endsWith("\r\n\r\n");
               },
               5000) &&
           got.startsWith("HTTP/1.1 101");
  }

 private:
  int fd_;
};

TEST(Server, ABrowserThatStopsReadingIsLetGoPastAMebibyte) {
  Lab lab({}, {}, InterfaceSetup{.wanted = true, .port = 1, .kind = 4}, QString());
  Server server(&lab, Access(), {}, true);
  const quint16 port = server.listen(QHostAddress::LocalHost, 0, std::nullopt);
  ASSERT_NE(port, 0);
  QWebSocket reading(QString("http://127.0.0.1:%1").arg(port));  // its Origin
  int blocks = 0;
  QObject::connect(&reading, &QWebSocket::textMessageReceived,
                   [&](const QString& text) { blocks += text.endsWith(R"("t":"block"})"); });
  reading.open(QUrl(QString("ws://127.0.0.1:%1/ws").arg(port)));
  StuckBrowser stuck(port);
  ASSERT_TRUE(stuck.upgraded());
  ASSERT_TRUE(pump_until([&] { return reading.state() == QAbstractSocket::ConnectedState; }, 5000));
  ASSERT_TRUE(pump_until([&] { return blocks == 1; }, 5000));  // the newcomer's block state

  // A full block's samples, as the lab reports them at the end of a read-back: 160 KiB or so.
  QJsonArray samples;
  for (int i = 0; i < 30000; ++i) samples.append(i % 256);
  const QJsonObject block{{"state", "done"}, {"samples", QJsonArray{samples}}};
  // One at a time, as read-backs end: the reader takes each before the next.
  for (int i = 0; i < 20; ++i) {
    emit lab.blockChanged(block);
    ASSERT_TRUE(pump_until([&] { return blocks == 2 + i; }, 5000)) << blocks;
  }
  // The stuck one is gone; the one that reads stays.
  EXPECT_TRUE(pump_until([&] { return server.clients() == 1; }, 5000));
  EXPECT_EQ(reading.state(), QAbstractSocket::ConnectedState);
}

}  // namespace
}  // namespace volmik::serve

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
