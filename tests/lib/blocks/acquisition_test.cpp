// Blocks and programs against the simulated Sios and Zelle: the bytes on the line and their
// pauses as the simulator's trace shows them, the buffers filled, and the results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ext/routines.h"
#include "interface/simulated_port.h"
#include "state.h"
#include "volmik.h"

using ::testing::ElementsAreArray;
using volmik::testing::SimulatedPorts;

namespace {

const std::vector<int> kReset(10, 0);

std::vector<int> after_reset(std::vector<int> bytes) {
  std::vector<int> all = kReset;
  all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

// What COM1 received since `from` bytes.
std::vector<SimulatedPorts::Byte> since(const SimulatedPorts& ports, size_t from) {
  auto all = ports.received("COM1");
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

std::vector<int> values(const std::vector<SimulatedPorts::Byte>& bytes) {
  std::vector<int> out;
  for (const auto& b : bytes) out.push_back(b.value);
  return out;
}

struct Interface {
  const char* setup;
  int32_t (*init)(int32_t);
};
const Interface kSios{"sios,samples=ramp", INITSIOS};
const Interface kZelle{"zelle,samples=ramp", INITZELLE};

class Blocks : public ::testing::Test {
 protected:
  void open(const Interface& i) {
    ports_.reset();  // its end closes the port and forgets its port map
    ports_ = std::make_unique<SimulatedPorts>(
        std::initializer_list<std::pair<std::string, std::string>>{{"COM1", i.setup}});
    ASSERT_EQ(i.init(1), 1);
  }
  // Runs call and returns the bytes it put on the line, once `expected` of them arrived.
  std::vector<SimulatedPorts::Byte> line_of(const std::function<void()>& call, size_t expected) {
    const size_t before = settled();
    call();
    EXPECT_TRUE(ports_->wait_for_host_bytes("COM1", before + expected));
    usleep(20 * 1000);  // anything sent beyond what was expected arrives too
    return since(*ports_, before);
  }
  // How many bytes COM1 has received once nothing more arrives for 50 ms.
  size_t settled() {
    size_t n = ports_->received("COM1").size();
    for (;;) {
      usleep(50 * 1000);
      const size_t now = ports_->received("COM1").size();
      if (now == n) return n;
      n = now;
    }
  }
  void TearDown() override { volmik::g.HARD = 0; }

  std::unique_ptr<SimulatedPorts> ports_;
};

TEST_F(Blocks, DefinitionBytesOfBothKinds) {
  struct Case {
    Interface interface;
    int32_t measurements, mask, interval;
    std::vector<int> line;
  } cases[] = {
      {kSios, 100, 5, 20, {112, 0, 100, 1, 0, 3, 0, 0, 0, 128, 128, 0, 18, 2, 1}},
      {kSios, 1, 15, 1, {112, 0, 1, 1, 2, 3, 4, 0, 0, 128, 128, 255, 253, 2, 1}},
      {kSios, 65536 + 300, 0x35, 0, {112, 1, 44, 1, 0, 3, 0, 0, 0, 128, 128, 255, 254, 2, 1}},
      {kZelle, 100, 5, 20, {1, 0, 100, 1, 0, 3, 0, 0, 18}},
      {kZelle, 1, 15, 1, {1, 0, 1, 1, 2, 3, 4, 255, 253}},
  };
  for (const Case& c : cases) {
    open(c.interface);
    const auto line = line_of([&] { BLOCKDEF(c.measurements, c.mask, c.interval); },
                              kReset.size() + c.line.size());
    EXPECT_THAT(values(line), ElementsAreArray(after_reset(c.line))) << c.interface.setup;
  }
}

TEST_F(Blocks, TriggerBytesAndTheCasesThatSendNothing) {
  struct Case {
    Interface interface;
    int32_t value, mode;
    std::vector<int> line;
  } cases[] = {
      {kSios, 200, 3, {117, 200}}, {kSios, 300, 1, {115, 44}}, {kSios, 200, 4, {118, 200}},
      {kSios, 200, 5, {119}},      {kSios, 200, 6, {120}},     {kSios, 200, 0, {}},
      {kSios, 200, 7, {}},         {kZelle, 200, 3, {}},
  };
  for (const Case& c : cases) {
    open(c.interface);
    const auto line = line_of([&] { BLOCKTRIGGER(c.value, c.mode); }, c.line.size());
    EXPECT_THAT(values(line), ElementsAreArray(c.line)) << c.value << " " << c.mode;
  }
}

TEST_F(Blocks, StartBytesPerKind) {
  open(kSios);
  EXPECT_THAT(values(line_of([] { BLOCKSTART(); }, 1)), ElementsAreArray({113}));
  open(kZelle);
  EXPECT_THAT(values(line_of([] { BLOCKSTART(); }, 12)), ElementsAreArray(after_reset({10, 9})));
  SETHARD(0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(line_of([] { BLOCKSTART(); }, 0).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// A definition of 100 measurements of channels 1 and 3 every 20 ms, read back as 2 blocks.
TEST_F(Blocks, ReadBackOfHeaderAndSamples) {
  struct Case {
    Interface interface;
    size_t size, samples_at;
    int32_t info, ein;
    std::vector<uint8_t> header;
  } cases[] = {
      {kZelle, 6146, 10, 8, 411, {0, 100, 1, 0, 3, 0, 0, 18, 2, 2}},
      {kSios, 30720, 16, 15, 418, {0, 100, 1, 0, 3, 0, 0, 0, 128, 128, 0, 18, 2, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interface.setup);
    open(c.interface);
    BLOCKDEF(100, 5, 20);
    BLOCKSTART();
    std::vector<uint8_t> buffer(c.size, 0xEE);
    EXPECT_EQ(BLOCKINFO(buffer.data(), 2), c.info);
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.header.size()),
                ElementsAreArray(c.header));
    // BLOCKINFO clears 16 bytes whatever the kind: on a Zelle six sample places.
    for (size_t i = c.header.size(); i < 16; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[16], 0xEE);
    EXPECT_EQ(MESSUNGEN(buffer.data()), 100);
    EXPECT_EQ(KANALZAHL(buffer.data()), 2);
    EXPECT_EQ(ZEITINTERVALL(buffer.data()), 20);
    EXPECT_EQ(BLOCKZAHL(buffer.data()), 2);
    EXPECT_EQ(DATENMENGE(buffer.data()), 400);

    const size_t before = settled();  // BLOCKINFO's closing byte may still be on the line
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(BLOCKEIN(buffer.data(), 2), c.ein);
    // 401 data bytes at their offsets, zeros behind them.
    for (size_t i = 0; i < 401; ++i) ASSERT_EQ(buffer[c.samples_at + i], i & 0xFF) << i;
    for (size_t i = c.samples_at + 401; i < c.size; ++i) ASSERT_EQ(buffer[i], 0) << i;
    // The exchange: the reset, the command, a 1 for each byte asked for, the closing 0.
    const size_t asked = c.interface.init == INITSIOS ? 13 + 401 : 8 + 401;
    std::vector<int> expected = after_reset({c.interface.init == INITSIOS ? 114 : 2});
    expected.insert(expected.end(), asked, 1);
    expected.push_back(0);
    // Every byte of this kind's exchange, the Sios's longer header included, has arrived.
    ASSERT_TRUE(ports_->wait_for_host_bytes("COM1", before + expected.size()));
    EXPECT_THAT(values(since(*ports_, before)), ElementsAreArray(expected));
  }
}

TEST_F(Blocks, NoChannelMeansNoDataButOneByteAskedFor) {
  for (auto [interface, result] : {std::pair{kZelle, 11}, std::pair{kSios, 18}}) {
    open(interface);
    BLOCKDEF(100, 0, 20);
    BLOCKSTART();
    std::vector<uint8_t> buffer(30720, 0xEE);
    EXPECT_EQ(BLOCKEIN(buffer.data(), 3), result);
    EXPECT_EQ(DATENMENGE(buffer.data()), 0);
  }
}

// A Zelle's full buffer: 6136 data bytes and the one behind them, which has no place and is
// asked for and dropped. Under ASan a buffer of exactly the size shows any write past it.
TEST_F(Blocks, AFullZelleBufferIsNotOverrun) {
  open(kZelle);
  BLOCKDEF(1534, 15, 10);  // 1534 x 4 = 6136
  BLOCKSTART();
  auto buffer = std::make_unique<uint8_t[]>(6146);
  EXPECT_EQ(BLOCKEIN(buffer.get(), 1), 6136 + 11);
  for (size_t i = 0; i < 6136; ++i) ASSERT_EQ(buffer[10 + i], i & 0xFF) << i;
  const size_t ones = 8 + 6137;
  settled();  // the closing 0 is still on its way at the line's pace
  const auto line = values(ports_->received("COM1"));
  ASSERT_GE(line.size(), ones + 1);
  EXPECT_EQ(line.back(), 0);
  EXPECT_EQ(std::count(line.end() - static_cast<long>(ones) - 1, line.end() - 1, 1),
            static_cast<long>(ones));
}

TEST_F(Blocks, WithoutAPortTheBufferIsZeroedAndTheResultMinusOne) {
  CLOSECOM();
  for (int32_t kind : {4, 8}) {
    SETHARD(kind);
    std::vector<uint8_t> buffer(30720, 0xEE);
    EXPECT_EQ(BLOCKEIN(buffer.data(), 1), -1) << kind;
    const size_t size = kind == 8 ? 6146 : 30720;
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(buffer[i], 0) << kind << " " << i;
    EXPECT_EQ(BLOCKINFO(buffer.data(), 1), -1);
    EXPECT_EQ(PROSTART(), -1);
  }
}

TEST_F(Blocks, OtherKindsSendAndStoreNothing) {
  open(kSios);
  for (int32_t kind : {0, 1, 16, 5}) {
    SETHARD(kind);
    std::vector<uint8_t> buffer(30720, 0xEE);
    EXPECT_TRUE(line_of(
                    [&] {
                      EXPECT_EQ(BLOCKINFO(buffer.data(), 1), -1);
                      EXPECT_EQ(BLOCKEIN(buffer.data(), 1), -1);
                      EXPECT_EQ(PROSTART(), -1);
                    },
                    0)
                    .empty());
    EXPECT_EQ(buffer[0], 0xEE);
  }
  EXPECT_EQ(BLOCKINFO(nullptr, 1), -1);
  EXPECT_EQ(MESSUNGEN(nullptr), -1);
}

TEST_F(Blocks, ASilentInterfaceEndsTheReadBackAfterOneReadTimeOut) {
  ports_.reset();
  ports_ = std::make_unique<SimulatedPorts>(
      std::initializer_list<std::pair<std::string, std::string>>{{"COM1", "silent"}});
  ASSERT_EQ(OPENCOM("COM1:19200,N,8,2"), 1);
  TIMEOUT(300);
  SETHARD(4);
  std::vector<uint8_t> buffer(30720, 0xEE);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(BLOCKEIN(buffer.data(), 1), -1);
  const auto took = std::chrono::steady_clock::now() - t0;
  // The reset (about 120 ms), the command, one read time-out; not one per byte asked for.
  EXPECT_GE(took, std::chrono::milliseconds(120 + 300));
  EXPECT_LT(took, std::chrono::milliseconds(120 + 2 * 300 + 1500));
  for (uint8_t b : buffer) ASSERT_EQ(b, 0);
  usleep(50 * 1000);
  EXPECT_THAT(values(since(*ports_, 0)), ElementsAreArray(after_reset({114})));  // no closing 0
}

std::string image(const std::vector<uint8_t>& bytes) {
  char name[] = "/tmp/volmik-image-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) name[0] = 0;
    close(fd);
  }
  return name;
}

TEST_F(Blocks, ProgramUploadSequences) {
  struct Case {
    Interface interface;
    std::vector<uint8_t> program;
    std::vector<int> line;
    size_t device_bytes;
  } cases[] = {
      {kSios, {}, {96, 1, 0, 0}, 1},
      {kZelle, {7, 8, 9}, {5, 1, 7, 1, 8, 1, 9, 0}, 4},
      {kSios, {0, 1, 255}, {96, 1, 0, 1, 0, 1, 1, 1, 255, 0}, 4},
  };
  for (const Case& c : cases) {
    open(c.interface);
    const std::string file = image(c.program);
    const size_t before = settled();
    const size_t answers = ports_->device_bytes("COM1").size();
    EXPECT_GE(PROLADEN(file.c_str()), 0);
    ASSERT_TRUE(ports_->wait_for_host_bytes("COM1", before + 10 + c.line.size()));
    const auto line = since(*ports_, before);
    EXPECT_THAT(values(line), ElementsAreArray(after_reset(c.line)));
    EXPECT_EQ(ports_->device_bytes("COM1").size() - answers, c.device_bytes);
    unlink(file.c_str());
  }
}

// A program's hook that stops after three bytes: the read-back and the upload end there, each
// closed on the line as a finished one is, and the export gives -1.
TEST_F(Blocks, AHookThatSaysStopAbandonsTheTransfer) {
  static size_t calls;
  calls = 0;
  volmik::ext::set_progress_hook([](size_t, size_t) { return ++calls < 3; });
  open(kSios);
  BLOCKDEF(100, 1, 20);
  BLOCKSTART();
  std::vector<uint8_t> buffer(30720);
  const size_t before = settled();
  EXPECT_EQ(BLOCKEIN(buffer.data(), 1), -1);
  EXPECT_EQ(calls, 3u);
  settled();  // the closing byte is still on its way at the line's pace
  // The read-back command, the header's 13 asks and two samples', then the end.
  std::vector<int> read_back{114};
  read_back.insert(read_back.end(), 13 + 2, 1);
  read_back.push_back(0);
  EXPECT_THAT(values(since(*ports_, before)), ElementsAreArray(after_reset(read_back)));

  calls = 0;
  const std::string file = image({7, 8, 9, 10, 11});
  const size_t sent = settled();
  EXPECT_EQ(PROLADEN(file.c_str()), -1);
  settled();
  EXPECT_THAT(values(since(*ports_, sent)),
              ElementsAreArray(after_reset({96, 1, 0, 1, 7, 1, 8, 1, 9, 0})));
  unlink(file.c_str());
  volmik::ext::set_progress_hook(nullptr);
}

TEST_F(Blocks, AFileThatCannotBeOpenedSendsNothing) {
  open(kSios);
  char dir[] = "/tmp/volmik-dir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* name : {"/nonexistent/volmik.RAW", static_cast<const char*>(dir)}) {
    EXPECT_TRUE(line_of([&] { EXPECT_EQ(PROLADEN(name), -1); }, 0).empty()) << name;
  }
  EXPECT_TRUE(line_of([] { EXPECT_EQ(PROLADEN(nullptr), -1); }, 0).empty());
  rmdir(dir);
}

TEST_F(Blocks, ProgramStartPerKindShowsInTheTrace) {
  struct Case {
    Interface interface;
    std::vector<int> line;
  } cases[] = {{kSios, {97, 129, 0}}, {kZelle, {6}}};
  for (const Case& c : cases) {
    open(c.interface);
    const std::string file = image({7, 8, 9});
    PROLADEN(file.c_str());
    unlink(file.c_str());
    const size_t before = settled();  // the upload's last byte may still be on the line
    EXPECT_EQ(PROSTART(), 1);
    ASSERT_TRUE(ports_->wait_for_host_bytes("COM1", before + c.line.size()));
    EXPECT_THAT(values(since(*ports_, before)), ElementsAreArray(c.line));
    ASSERT_TRUE(ports_->simulator().wait_for(
        [](const std::vector<volmik::sim::TraceEvent>& trace) {
          for (const auto& e : trace) {
            if (e.event == "program_start") return e.value == 3;
          }
          return false;
        },
        std::chrono::milliseconds(2000)));
  }
}

}  // namespace
