// Why an open failed: errno, for each cause, after OPENCOM and IX_OPENCOM alike.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/fake_device.h"
#include "support/pty.h"
#include "test_seams.h"
#include "volmik.h"

using volmik::testing::FakePorts;
using volmik::testing::Pty;

namespace {

// A TCP port on 127.0.0.1: listening (and never answering) when listen is true, else closed.
struct LocalPort {
  int fd = -1;
  int port = 0;
  explicit LocalPort(bool listen_on) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still 0, so the system picks a free one; getsockname then puts
    // its number into the same structure.
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listen_on) {
      // With a backlog and no accept the system still completes the connection, so a client
      // connects and then waits for an answer that does not come.
      listen(fd, 4);
    } else {
      // Once the socket is closed nothing listens on the number just obtained, so connecting to it
      // is refused.
      close(fd);
      fd = -1;
    }
  }
  ~LocalPort() {
    if (fd >= 0) close(fd);
  }
  std::string target() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }
};

// Gives each test fresh library state, a port map, a pseudo-terminal and a scratch folder.
// TearDown closes index 0 and the single port; index 1 is closed by reasons() or by the test that
// used it.
class OpenReasons : public ::testing::Test {
 protected:
  FakePorts ports;
  Pty pty;
  std::string dir;
  void SetUp() override {
    volmik::reset_state_for_tests();
    char tmpl[] = "/tmp/volmik-reasons-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    IX_CLOSECOM(0);
    CLOSECOM();
    std::filesystem::remove_all(dir);
  }
  // errno after a failed OPENCOM of COM1 and after a failed IX_OPENCOM(1) of it.
  std::pair<int, int> reasons(const char* config = "COM1:9600,N,8,1") {
    errno = 0;
    // errno is taken before CLOSECOM can change it. An open that succeeds gives 0, which equals
    // none of the expected codes.
    int single = OPENCOM(config) == 0 ? errno : 0;
    // A refused setting leaves the port open, and a port held by COM is busy for an index. Without
    // this close the second half could report EBUSY instead of the real cause.
    CLOSECOM();
    errno = 0;
    int indexed = IX_OPENCOM(1, config) == 0 ? errno : 0;
    IX_CLOSECOM(1);
    return {single, indexed};
  }
};

TEST_F(OpenReasons, EachCauseHasItsErrno) {
  std::string file = dir + "/plain-file";
  std::ofstream(file) << "not a tty\n";
  LocalPort closed(false);
  LocalPort mute(true);
  struct Case {
    const char* what;
    std::string target;
    int expected;
  };
  for (const auto& c :
       {Case{"missing device", dir + "/ttyUSB9", ENOENT}, Case{"a regular file", file, ENOTTY},
        Case{"unknown scheme", "telnet://127.0.0.1:23", EPROTONOSUPPORT},
        Case{"malformed network target", "rfc2217://no-port-here", ENODEV},
        Case{"refused host", closed.target(), ECONNREFUSED},
        Case{"no RFC 2217 answer", mute.target(), EPROTO}}) {
    ports.map("COM1", c.target);
    auto [single, indexed] = reasons();
    EXPECT_EQ(single, c.expected) << c.what << ": " << strerror(single);
    EXPECT_EQ(indexed, c.expected) << c.what << ": " << strerror(indexed);
  }
  ports.map("COM1", pty.slave_path());
  // COM1 is mapped to a working terminal here, so ENODEV can only be about the name COM2.
  EXPECT_EQ(reasons("COM2:9600,N,8,1"), std::make_pair(ENODEV, ENODEV)) << "not in the map";
  EXPECT_EQ(reasons(nullptr), std::make_pair(EINVAL, EINVAL));
  errno = 0;
  EXPECT_EQ(IX_OPENCOM(8, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(errno, EINVAL) << "an index out of range";
}

TEST_F(OpenReasons, ABusyPortSaysEbusyWhoeverHoldsIt) {
  ports.map("COM1", pty.slave_path());
  // Index 0 is the holder because reasons() uses the single port and index 1, and so never closes
  // it between its two attempts.
  ASSERT_NE(IX_OPENCOM(0, "COM1:9600,N,8,1"), 0);
  auto [single, indexed] = reasons();
  EXPECT_EQ(single, EBUSY);
  EXPECT_EQ(indexed, EBUSY);
}

TEST_F(OpenReasons, RefusedSettingsSayEinvalAndLeaveThePortOpen) {
  ports.map("COM1", pty.slave_path());
  errno = 0;
  EXPECT_EQ(OPENCOM("COM1:9600,N,5,2"), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(GETCOM(), 0);
  errno = 0;
  EXPECT_EQ(IX_OPENCOM(1, "COM1:9600,Q,8,1"), 0);  // the index is turned away: COM holds it
  EXPECT_EQ(errno, EBUSY);
  CLOSECOM();
  errno = 0;
  EXPECT_EQ(IX_OPENCOM(1, "COM1:9600,Q,8,1"), 0);
  EXPECT_EQ(errno, EINVAL);
  // The refused parity left index 1 open; a result of -1 would mean there was no port to close.
  EXPECT_NE(IX_CLOSECOM(1), -1);
}

// Root opens any device whatever its mode, so the open is tried by a child that has given
// up root.
TEST_F(OpenReasons, ADeviceWithoutPermissionSaysEacces) {
  ports.map("COM1", pty.slave_path());
  // The terminal belongs to the user running the test. For root, mode 0600 shuts out the child's
  // other user; for an ordinary user even the owner's bits must go, hence 0.
  ASSERT_EQ(chmod(pty.slave_path().c_str(), geteuid() == 0 ? 0600 : 0), 0);
  // The child must still read the map.
  std::string map = std::getenv("VOLMIK_PORTS");
  // Cutting the path at its last slash gives the map's folder, which another user must be able to
  // enter before the file's own mode matters.
  ASSERT_EQ(chmod(map.substr(0, map.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(chmod(map.c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process would no longer have the right to change it.
    // Exit code 100 keeps this failure apart from a wrong errno, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    errno = 0;
    int single = OPENCOM("COM1:9600,N,8,1") == 0 ? errno : 0;
    errno = 0;
    int indexed = IX_OPENCOM(1, "COM1:9600,N,8,1") == 0 ? errno : 0;
    // _exit skips the destructors and TearDown, so the child does not remove folders the parent
    // still uses.
    _exit(single == EACCES && indexed == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 100) << "could not give up root";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "EACCES for OPENCOM and IX_OPENCOM";
}

}  // namespace
