// Byte and string transfer, time-outs, purges, exclusivity and vanishing devices, on
// pseudo-terminals.
#include <asm/termios.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/serial/ports.h"
#include "state.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "test_seams.h"
#include "volmik.h"

// <sys/ioctl.h> clashes with <asm/termios.h>; ioctl itself is all that is needed from it.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

using ::testing::ElementsAre;
using volmik::testing::FakePorts;
using volmik::testing::Pty;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each test has its own pseudo-terminal with COM1 open on the slave end, while pty plays the
// device at the other end: what it sends the library reads, and what the library writes it
// receives. The state is reset before the open, so tests can count on a remembered read time of 30
// and a string length of 14. Tests that need a closed port, or another holder of the device, call
// CLOSECOM first.
class PtyPort : public ::testing::Test {
 protected:
  FakePorts ports;
  Pty pty;
  void SetUp() override {
    volmik::reset_state_for_tests();
    ports.map("COM1", pty.slave_path());
    ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  }
};

TEST_F(PtyPort, SendByteSendsTheLowEightBitsAndPausesTwoMilliseconds) {
  auto t0 = std::chrono::steady_clock::now();
  // 321 is 256 + 65, so 65 goes out; -1 has all bits set and goes out as 255.
  EXPECT_NE(SENDBYTE(321), 0);
  EXPECT_NE(SENDBYTE(-1), 0);
  EXPECT_NE(SENDBYTE(0), 0);
  EXPECT_GE(ms_since(t0), 6.0);  // three pauses of at least 2 ms
  EXPECT_THAT(pty.receive(3), ElementsAre(65, 255, 0));
}

TEST_F(PtyPort, ReadByteGivesBytesAsZeroTo255) {
  // 0xFF must come back as 255: taken as a signed char it would be -1, the same as a time-out.
  pty.send(std::vector<uint8_t>{0x00, 0x80, 0xFF});
  EXPECT_EQ(READBYTE(), 0);
  EXPECT_EQ(READBYTE(), 128);
  EXPECT_EQ(READBYTE(), 255);
}

TEST_F(PtyPort, ReadByteGivesUpAfterTheOpenTimeoutOrTheTimeoutSet) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  double waited = ms_since(t0);
  EXPECT_GE(waited, 200.0);
  EXPECT_LT(waited, 600.0);

  // The result is the remembered value, 30, although the read above waited at least 200 ms: the
  // time-outs set by an open are not stored there.
  EXPECT_EQ(TIMEOUT(50), 30);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  waited = ms_since(t0);
  EXPECT_GE(waited, 50.0);
  EXPECT_LT(waited, 400.0);
  EXPECT_EQ(TIMEOUT(100), 50);
}

TEST_F(PtyPort, TimeoutWithoutAPortKeepsTheRememberedValue) {
  ASSERT_EQ(TIMEOUT(50), 30);
  CLOSECOM();
  EXPECT_EQ(TIMEOUT(70), -1);
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  // The 70 was refused with -1 and not stored, so the value from before the close, 50, comes back.
  EXPECT_EQ(TIMEOUT(30), 50);
}

TEST_F(PtyPort, APortWhoseStringWasRefusedStillTimesOut) {
  // The port stays open without the open time-outs; a silent device must not hold a read
  // for ever. Should it hang, the byte sent after 3 s ends it and the check below fails.
  ASSERT_EQ(OPENCOM("COM1:9600,X,8,1"), 0);
  ASSERT_NE(GETCOM(), 0);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread late([&] {
    std::unique_lock<std::mutex> lock(mu);
    // wait_for returns false only if done is still unset after 3 s, so the byte goes out only when
    // the read hangs. READBYTE would then give 'z' instead of -1, and the test fails rather than
    // blocking.
    if (!cv.wait_for(lock, std::chrono::seconds(3), [&] { return done; })) pty.send("z");
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  EXPECT_LT(ms_since(t0), 1500.0);
  {
    // done changes under the mutex, so the thread cannot check it, miss the notification and then
    // sleep out its 3 s.
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  // The thread uses the mutex, the condition and done by reference, and a thread still joinable
  // when destroyed ends the program.
  late.join();
}

TEST_F(PtyPort, TheBaudRateSetsBothDirections) {
  // An earlier program left the device receiving at another rate than it sends.
  CLOSECOM();
  int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios2 t{};
  ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
  t.c_cflag &= ~(CBAUD | CIBAUD);
  // The input rate has its own bits, IBSHIFT above the output rate. Left at zero they would mean
  // "same as output", so 1200 is put there to make the two differ.
  t.c_cflag |= B9600 | (B1200 << IBSHIFT);
  ASSERT_EQ(ioctl(fd, TCSETS2, &t), 0);
  close(fd);
  ASSERT_EQ(OPENCOM("COM1:19200,N,8,1"), 1);
  ASSERT_EQ(ioctl(GETCOM(), TCGETS2, &t), 0);
  EXPECT_EQ(t.c_ospeed, 19200u);
  EXPECT_EQ(t.c_ispeed, 19200u);
}

TEST_F(PtyPort, TheHandshakeAskedForIsSetAndAnotherOpenClearsIt) {
  struct Case {
    const char* config;
    tcflag_t iflag, cflag;  // of IXON | IXOFF, and of CRTSCTS
  };
  // Rows with a handshake are followed by rows without one, on the same terminal, so a flag left
  // over from the open before shows up.
  const Case cases[] = {
      {"COM1:9600,N,8,1,x", IXON | IXOFF, 0},
      {"COM1:9600,N,8,1", 0, 0},
      {"com1:9600,n,8,1,p", 0, CRTSCTS},  // a lower-case name opens the mapped port
      {"COM1: baud=9600 parity=N data=8 stop=1 xon=on", IXON | IXOFF, 0},
      {"COM1: baud=9600 parity=N data=8 stop=1", 0, 0},
      {"COM1: baud=9600 octs=on dtr=hs rts=hs", 0, CRTSCTS},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(OPENCOM(c.config), 1) << c.config;
    termios2 t{};
    ASSERT_EQ(ioctl(GETCOM(), TCGETS2, &t), 0);
    // IXANY is in the mask though no row expects it, so it must be off in all of them.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag) << c.config;
    EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag) << c.config;
  }
}

TEST_F(PtyPort, StrReadReadsReadLengthBytesOrWritesFehler) {
  EXPECT_EQ(STRLENGTH(5), 14);
  pty.send("hello");
  char buf[32];
  // The x filling leaves no zero byte behind, so the string compare passes only if STRREAD writes
  // the terminator itself.
  std::memset(buf, 'x', sizeof buf);
  STRREAD(buf);
  EXPECT_STREQ(buf, "hello");

  STRLENGTH(14);
  pty.send("abc");
  std::memset(buf, 'x', sizeof buf);
  STRREAD(buf);
  // Three of the 14 bytes came; the partial text is replaced as a whole, not kept in front of the
  // word.
  EXPECT_STREQ(buf, "Fehler");

  STRLENGTH(0);
  std::memset(buf, 'x', sizeof buf);
  STRREAD(buf);
  EXPECT_STREQ(buf, "");
  STRLENGTH(14);
}

TEST_F(PtyPort, StrReadWithoutAPortWritesFehler) {
  CLOSECOM();
  char buf[16] = "something";
  STRREAD(buf);
  EXPECT_STREQ(buf, "Fehler");
}

TEST_F(PtyPort, ReadStringFillsTheTextInPlaceWithoutATerminator) {
  char empty[1] = "";
  // The length of the text is the number of bytes asked for, so an empty text asks for none and
  // gives 0, not an error.
  EXPECT_EQ(READSTRING(empty), 0);

  pty.send(std::vector<uint8_t>{'a', 0, 'c', 'd'});
  char text[] = "          ";  // ten blanks ask for ten bytes
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READSTRING(text), 4);
  EXPECT_GE(ms_since(t0), 200.0);  // the interval time-out after the last byte
  // Eleven bytes are compared: the four received, six blanks left untouched and the original
  // terminator. A string compare would stop at the zero in second place.
  EXPECT_EQ(std::memcmp(text, "a\0cd      ", 11), 0);
}

TEST_F(PtyPort, SendStringWritesTheTextWithoutItsTerminator) {
  EXPECT_EQ(SENDSTRING(""), 0);
  EXPECT_EQ(SENDSTRING("Hallo\r\n"), 7);
  // More is asked for than the seven bytes expected, so a terminator sent by mistake would turn up
  // in the result.
  auto got = pty.receive(16, 200);
  EXPECT_EQ(std::string(got.begin(), got.end()), "Hallo\r\n");
}

TEST_F(PtyPort, FlushInDiscardsWhatArrived) {
  pty.send("junk");
  // The bytes need time to reach the slave side; any that came after the purge would be read
  // below.
  usleep(50 * 1000);
  EXPECT_NE(FLUSHIN(), 0);
  EXPECT_EQ(TIMEOUT(10), 30);
  EXPECT_EQ(READBYTE(), -1);
}

TEST_F(PtyPort, NullBuffersFailWithoutWriting) {
  EXPECT_EQ(SENDSTRING(nullptr), -1);
  EXPECT_EQ(READSTRING(nullptr), -1);
  EXPECT_EQ(STRREAD(nullptr), -1);
}

TEST_F(PtyPort, WithoutAPortTransferGivesMinusOne) {
  CLOSECOM();
  char text[] = "  ";
  EXPECT_EQ(SENDBYTE(65), -1);
  EXPECT_EQ(READBYTE(), -1);
  EXPECT_EQ(SENDSTRING("x"), -1);
  EXPECT_EQ(READSTRING(text), -1);
}

TEST_F(PtyPort, ASecondOpenerInThisProcessIsRefused) {
  // The library holds the device as COM1; under another name it must not open again.
  ports.map("COM2", pty.slave_path());
  EXPECT_EQ(volmik::platform::port_open("COM2"), 0);
  // Nor may anyone else here take it, root included (TIOCEXCL alone would let root in).
  int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to one opening of the file, so this second descriptor conflicts with the
  // library's even within the same process.
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  CLOSECOM();
  // And a device this process holds locked cannot be opened by the library.
  fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 0);
  EXPECT_EQ(GETCOM(), 0);
  close(fd);
  EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 1);
}

TEST_F(PtyPort, AnotherProcessHoldingTheDeviceKeepsItFromUs) {
  // The port is closed before the fork, or the child would inherit the descriptor and share its
  // lock.
  CLOSECOM();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int ok = OPENCOM("COM1:9600,N,8,1");
    char c = ok == 1 ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    usleep(500 * 1000);
    _exit(0);
  }
  char c = 0;
  // This waits until the child has reported its open. The child then keeps the port for half a
  // second, during which the parent's attempt must fail.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 0);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 1) << "free again once the holder is gone";
}

TEST_F(PtyPort, AVanishedDeviceReadsNothingAndRefusesWritesWithoutHanging) {
  EXPECT_EQ(CLEARERROR(), 1);
  pty.unplug();
  EXPECT_EQ(TIMEOUT(50), -1);
  EXPECT_EQ(volmik::g.READTIME, 30);
  EXPECT_EQ(CLEARERROR(), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  // The port still counts as open here, so a write gives 0; -1 is the answer when there is no
  // port.
  EXPECT_EQ(SENDBYTE(65), 0);
  EXPECT_LE(SENDSTRING("abc"), 0);
  char text[] = "    ";
  EXPECT_EQ(READSTRING(text), 0);
  EXPECT_LT(ms_since(t0), 1000.0);
  // A device that is present opens as usual afterwards.
  Pty other;
  ports.map("COM3", other.slave_path());
  EXPECT_EQ(OPENCOM("COM3:9600,N,8,1"), 1);
  other.send("z");
  EXPECT_EQ(READBYTE(), 'z');
}

// The targets are a missing path, a plain file, a folder and an unknown scheme, and COM5 is not
// mapped at all. Each must fail and leave no port behind.
TEST(PortMapTargets, MissingNonTtyAndUnopenableTargetsFailToOpen) {
  FakePorts ports;
  char dir[] = "/tmp/volmik-target-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/plain";
  std::ofstream(file) << "not a tty\n";
  ports.map("COM1", std::string(dir) + "/missing");
  ports.map("COM2", file);
  ports.map("COM3", dir);
  ports.map("COM4", "nosuchscheme://x");
  for (const char* config : {"COM1:9600,N,8,1", "COM2:9600,N,8,1", "COM3:9600,N,8,1",
                             "COM4:9600,N,8,1", "COM5:9600,N,8,1"}) {
    EXPECT_EQ(OPENCOM(config), 0) << config;
    EXPECT_EQ(GETCOM(), 0) << config;
  }
  // The file goes first, since rmdir removes only an empty folder.
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
