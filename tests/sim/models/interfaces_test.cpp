// The simulated measurement interfaces on a line of the test's own: which bytes each answers,
// at which settings, and what a setup string may set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_model.h"
#include "models/interfaces.h"

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace volmik::sim {
namespace {

using protocol::LineSettings;
using protocol::Parity;
using protocol::StopBits;

// Stands in for the serial line: the test sets clock and settings by hand, and what the model
// sends is only collected. No real time passes, so a minute of signal can be read at once.
class TestLine final : public Line {
 public:
  uint64_t now_us() const override { return now; }
  const LineSettings& settings() const override { return current; }
  bool dtr() const override { return false; }
  bool rts() const override { return false; }
  bool break_on() const override { return false; }
  void send(uint8_t byte) override { sent.push_back(byte); }

  // In microseconds; it moves only when a test changes it.
  uint64_t now = 0;
  LineSettings current;
  std::vector<uint8_t> sent;
};

// The rows below expect sios, compulab and rsbox to answer at 19200 and zelle at 9600. Stop bits
// count too: the sios row with a single stop bit gets no answer.
constexpr LineSettings k19200{19200, Parity::None, 8, StopBits::Two};
constexpr LineSettings k9600{9600, Parity::None, 8, StopBits::Two};

std::unique_ptr<DeviceModel> model(const std::string& setup) {
  std::string error;
  auto m = make_model(setup, error);
  // A fatal ASSERT cannot be used in a function that returns a value, so a bad setup is recorded
  // as a failure and null is returned. Check the result before using it.
  EXPECT_NE(m, nullptr) << setup << ": " << error;
  return m;
}

// Feeds bytes at the given settings and returns what the model answered.
std::vector<uint8_t> exchange(DeviceModel& m, TestLine& line, const LineSettings& s,
                              const std::vector<uint8_t>& bytes) {
  // The model is told of the settings only when they differ, so that a command may be spread over
  // two exchanges. They are stored first because the model reads them from the line.
  if (line.current != s) {
    line.current = s;
    m.on_control(line);
  }
  // Cleared after on_control, so the result holds only what the bytes below drew from the model.
  line.sent.clear();
  for (uint8_t b : bytes) m.on_byte(line, b);
  return line.sent;
}

// One row of the table: an empty answer means that the model must stay silent.
struct Case {
  const char* setup;
  LineSettings settings;
  std::vector<uint8_t> to_device;
  std::vector<uint8_t> answer;
};

// RAM addresses are two bytes, high one first: 98, 1, 44, 7 stores 7 at 1 * 256 + 44 = 300; 99, 1,
// 44 reads it back, and 99, 1, 45 reads 0 from the untouched 301. In the rsbox row with two
// rounds, the first 210 after 176 gives 0 on a new model but 11, the value read last, in the
// second round.
TEST(SimulatedInterfaces, AnswerTheirCommandBytes) {
  for (const Case& c : std::vector<Case>{
           // Sios
           {"sios", k19200, {0, 1}, {10}},
           {"sios,din=167", k19200, {32}, {167}},
           {"sios,ain1=100,ain3=7", k19200, {48, 50}, {100, 7}},
           {"sios", k19200, {16, 5, 64, 200, 65, 1}, {}},
           {"sios", k19200, {98, 1, 44, 7, 99, 1, 44, 99, 1, 45}, {7, 0}},
           {"sios,ram255=42", k19200, {99, 0, 255}, {42}},
           {"sios,reg3=9", k19200, {101, 3, 100, 3, 1, 101, 3}, {9, 1}},
           {"sios", k19200, {211, 13, 7, 2, 255}, {}},  // not its commands: no answer
           {"sios", k9600, {0, 1, 32}, {}},             // garbage at the wrong settings
           {"sios", LineSettings{19200, Parity::None, 8, StopBits::One}, {0, 1}, {}},
           // CompuLab and RS-Box
           {"compulab", k19200, {0, 1}, {200}},
           {"compulab,id=205", k19200, {0, 1}, {205}},
           {"compulab,id=210,din=0", k19200, {0, 1, 0, 211}, {210, 0}},
           {"compulab,din=9", k19200, {0, 211}, {9}},
           {"compulab,ain1=11,ain2=22", k19200, {176, 210, 210, 210}, {0, 22, 11}},
           {"rsbox,ain1=11,ain2=22", k19200, {176, 210, 210, 210, 176, 210}, {0, 22, 11, 11}},
           {"rsbox", k19200, {210, 0, 1, 81, 5}, {}},
           {"rsbox,din=0", k19200, {0, 211}, {0}},
           {"rsbox,din=3", k9600, {0, 211}, {}},
           // Zelle
           {"zelle", k9600, {0, 13}, {1}},
           {"zelle,button=1", k9600, {0, 13}, {0}},
           {"zelle,din=167,ain4=255", k9600, {12, 7, 4}, {167, 255}},
           {"zelle,ain2=3", k9600, {7, 2, 7, 0, 7, 5}, {3}},
           {"zelle,status=5", k9600, {14, 0, 15}, {5}},
           {"zelle", k9600, {15}, {0}},
           {"zelle", k9600, {17, 3, 9, 16, 3}, {9}},
           {"zelle,ram300=8", k9600, {18, 1, 44, 19, 1, 44, 7, 18, 1, 44}, {8, 7}},
           {"zelle", k9600, {11, 95, 32, 200}, {}},
           {"zelle", k19200, {0, 13, 0, 211}, {}},
       }) {
    // Each row gets a new model and a new line, so stored bytes or a half received command cannot
    // leak into the next row.
    auto m = model(c.setup);
    ASSERT_NE(m, nullptr);
    TestLine line;
    EXPECT_THAT(exchange(*m, line, c.settings, c.to_device), ElementsAreArray(c.answer)) << c.setup;
  }
}

TEST(SimulatedInterfaces, ASettingsChangeDropsAHalfReceivedCommand) {
  auto m = model("sios");
  TestLine line;
  // Here 99 wants two address bytes and gets one. If it outlived the change to 9600 and back, the
  // 0 of the last exchange would complete a read of address 256, and the answer would not be 10
  // alone.
  EXPECT_THAT(exchange(*m, line, k19200, {99, 1}), IsEmpty());
  EXPECT_THAT(exchange(*m, line, k9600, {5}), IsEmpty());
  EXPECT_THAT(exchange(*m, line, k19200, {0, 1}), ElementsAreArray({10}));
}

TEST(SimulatedInterfaces, UnsetInputsFollowASlowSignal) {
  for (const char* setup : {"sios", "compulab", "zelle"}) {
    auto m = model(setup);
    TestLine line;
    const LineSettings s = std::string(setup) == "zelle" ? k9600 : k19200;
    const std::vector<uint8_t> read =
        std::string(setup) == "sios" ? std::vector<uint8_t>{48} : std::vector<uint8_t>{7, 1};
    std::vector<uint8_t> values;
    // This takes 31 readings, 2 s apart, over 60 s of simulated time.
    for (uint64_t t = 0; t <= 60'000'000; t += 2'000'000) {
      line.now = t;
      // The compulab needs the whole sequence: ain1 is the last of its three answers, and back()
      // below picks it.
      auto a = std::string(setup) == "compulab" ? exchange(*m, line, s, {176, 210, 210, 210})
                                                : exchange(*m, line, s, read);
      ASSERT_FALSE(a.empty()) << setup;
      values.push_back(a.back());
    }
    // Slow: neighbouring readings 2 s apart differ by far less than the full range, yet the
    // signal moves over a minute.
    int biggest_step = 0;
    for (size_t i = 1; i < values.size(); ++i) {
      // The bytes are widened to int before the subtraction, so a falling signal gives a negative
      // step and not a wrapped one.
      biggest_step = std::max(biggest_step, std::abs(values[i] - values[i - 1]));
    }
    // The two limits work together: this one rules out jumps, the next one a value that hardly
    // moves.
    EXPECT_LT(biggest_step, 100) << setup;
    EXPECT_GT(*std::max_element(values.begin(), values.end()) -
                  *std::min_element(values.begin(), values.end()),
              100)
        << setup;
  }
}

// Several numbers lie one past an edge: 256 does not fit a byte, and 65536 does not fit the two
// address bytes of sios RAM. A parameter known to one device is refused on another: sios takes ram
// but compulab does not, compulab takes id but rsbox does not.
TEST(SimulatedInterfaces, BadParametersAreRefusedWithAReason) {
  for (const char* setup :
       {"sios,din=256", "sios,din=-1", "sios,din=x", "sios,dinn=1", "sios,ram65536=1",
        "sios,reg256=1", "compulab,ram1=1", "rsbox,id=5", "zelle,button=2", "zelle,ain5=1",
        "sios,samples=saw", "zelle,samples=", "compulab,samples=ramp"}) {
    // Declared inside the loop, so a message left by one setup cannot pass for the next one's.
    std::string error;
    EXPECT_EQ(make_model(setup, error), nullptr) << setup;
    EXPECT_FALSE(error.empty()) << setup;
  }
}

}  // namespace
}  // namespace volmik::sim
