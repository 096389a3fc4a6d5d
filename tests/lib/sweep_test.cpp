// Every export with hostile arguments (NULL, empty and 64 KiB strings, extreme and
// out-of-range numbers, odd buffers) in every state a port can be in: none, a pseudo-terminal
// nobody answers, the simulator's loop-back plug and each simulated interface. Nothing may
// crash, leak (the sanitizer build checks), keep a descriptor or outlast its time-outs; the
// rows that can check a result check it is the documented one, the robustness-only rows check
// nothing more. Arguments keep the callers' contract of volmik.h (buffers as large as asked
// for).
#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"
#include "simulator.h"
#include "support/pty.h"
#include "test_seams.h"
#include "volmik.h"

namespace volmik {
namespace {

enum class State { NoPort, Pty, Loopback, Sios, CompuLab, Zelle, RsBox };

const char* name(State s) {
  static const char* names[] = {"no port", "pty", "loopback", "sios", "compulab", "zelle", "rsbox"};
  return names[static_cast<int>(s)];
}

bool port_open(State s) {
  return s != State::NoPort;
}

const std::vector<int32_t> kNumbers = {INT_MIN, -1, 0, 1, 7, 8, 9, 255, 256, 65535, INT_MAX};

// The strings a caller might pass: NULL, empty, a configuration, 64 KiB of letters and 64 KiB
// of every byte but 0.
std::vector<const char*> strings() {
  static const std::string config = "COM1:9600,N,8,1";
  static const std::string letters(64 * 1024, 'A');
  static const std::string bytes = [] {
    std::string s(64 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(1 + i % 255);
    return s;
  }();
  return {nullptr, "", config.c_str(), letters.c_str(), bytes.c_str()};
}

// Writable texts, fresh for each call: NULL, empty, and 300 bytes (more than any length asked
// for here, and few enough that a read of that many on a silent line ends in seconds).
std::vector<std::unique_ptr<std::string>> texts() {
  std::vector<std::unique_ptr<std::string>> out;
  out.push_back(nullptr);
  out.push_back(std::make_unique<std::string>(""));
  out.push_back(std::make_unique<std::string>(300, 'x'));
  return out;
}

// Block buffers: NULL, all zero and all 0xFF, larger than any block.
std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers() {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> out;
  out.push_back(nullptr);
  out.push_back(std::make_unique<std::vector<uint8_t>>(64 * 1024, 0));
  out.push_back(std::make_unique<std::vector<uint8_t>>(64 * 1024, 0xFF));
  return out;
}

// Number pairs and triples: each place hostile alone, and all at once.
std::vector<std::vector<int32_t>> tuples(size_t n) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t v : kNumbers) {
    out.push_back(std::vector<int32_t>(n, v));
    for (size_t i = 0; i < n; ++i) {
      std::vector<int32_t> t(n, 1);
      t[i] = v;
      out.push_back(t);
    }
  }
  return out;
}

// What a result may be, as documented. A robustness-only row checks no result: any value is
// documented for it, or the value is the device's (an old setting, a measurement, a key). It
// checks what every row does, and only that.
bool robustness_only(State, int64_t) {
  return true;
}
bool flag(State, int64_t r) {
  return r == 0 || r == 1;
}
bool byte_or_none(int64_t r) {
  return r >= -1 && r <= 255;
}

// One export: how to call it with each hostile argument, the result allowed in a state, and
// how long one call may take (its own time-outs, with room for a loaded machine).
struct Export {
  const char* name;
  // Calls f with every argument; f(result, shown argument).
  std::function<void(State, const std::function<void(int64_t, const std::string&)>&)> sweep;
  std::function<bool(State, int64_t)> allowed;
  int max_ms = 3000;
};

using Report = std::function<void(int64_t, const std::string&)>;

std::string shown(const char* s) {
  if (s == nullptr) return "NULL";
  std::string t(s);
  return t.size() > 20 ? std::to_string(t.size()) + " bytes" : "\"" + t + "\"";
}

std::string shown(const std::vector<int32_t>& t) {
  std::string out;
  for (int32_t v : t) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// Exports of no argument, of a number, of numbers, of a string.
Export none(const char* name, int32_t (*f)(), std::function<bool(State, int64_t)> allowed,
            int max_ms = 3000) {
  return {name, [f](State, const Report& r) { r(f(), "()"); }, std::move(allowed), max_ms};
}
Export number(const char* name, int32_t (*f)(int32_t), std::function<bool(State, int64_t)> allowed,
              int max_ms = 3000, std::vector<int32_t> values = kNumbers) {
  return {name,
          [f, values](State, const Report& r) {
            for (int32_t v : values) r(f(v), std::to_string(v));
          },
          std::move(allowed), max_ms};
}
Export two(const char* name, int32_t (*f)(int32_t, int32_t),
           std::function<bool(State, int64_t)> allowed, int max_ms = 3000) {
  return {name,
          [f](State, const Report& r) {
            for (const auto& t : tuples(2)) r(f(t[0], t[1]), shown(t));
          },
          std::move(allowed), max_ms};
}
Export text_in(const char* name, int32_t (*f)(const char*),
               std::function<bool(State, int64_t)> allowed, int max_ms = 3000) {
  return {name,
          [f](State, const Report& r) {
            for (const char* s : strings()) r(f(s), shown(s));
          },
          std::move(allowed), max_ms};
}
Export text_out(const char* name, int32_t (*f)(char*), std::function<bool(State, int64_t)> allowed,
                int max_ms = 3000) {
  return {name,
          [f](State, const Report& r) {
            for (auto& t : texts())
              r(f(t ? t->data() : nullptr), t ? std::to_string(t->size()) + " bytes" : "NULL");
          },
          std::move(allowed), max_ms};
}
Export buffer_in(const char* name, int32_t (*f)(const uint8_t*)) {
  return {name,
          [f](State, const Report& r) {
            for (auto& b : buffers()) r(f(b ? b->data() : nullptr), b ? "buffer" : "NULL");
          },
          robustness_only};
}
// Indexed exports: every index, valid or not.
Export indexed(const char* name, int32_t (*f)(int32_t),
               std::function<bool(State, int64_t)> allowed) {
  return number(name, f, std::move(allowed));
}

bool valid_index(int32_t i) {
  return i >= 0 && i <= 7;
}

// The files a sweep may name: hostile names only, so that nothing lands in the working folder.
std::vector<const char*> file_names() {
  auto s = strings();
  return {s[0], s[1], s[3], s[4], "/nonexistent-volmik-dir/file"};
}

std::vector<Export> exports() {
  auto single_input = [](State s, int64_t r) { return port_open(s) ? flag(s, r) : r == -1; };
  auto ix_input = flag;
  return {
      none("CLEARERROR", CLEARERROR,
           [](State s, int64_t r) { return port_open(s) ? r == 1 : r == -1; }),
      text_in("OPENCOM", OPENCOM, flag),
      none("CLOSECOM", CLOSECOM, robustness_only),
      none("FLUSHIN", FLUSHIN, [](State s, int64_t r) { return port_open(s) ? r == 1 : r == 0; }),
      none("FLUSHOUT", FLUSHOUT, [](State s, int64_t r) { return port_open(s) ? r == 1 : r == 0; }),
      none("GETCOM", GETCOM, [](State s, int64_t r) { return port_open(s) ? r > 2 : r == 0; }),
      number("SENDBYTE", SENDBYTE, robustness_only),
      none("READBYTE", READBYTE, [](State, int64_t r) { return byte_or_none(r); }),
      // 64 KiB take 34 s at an interface's 19200 baud: the long strings go to the fast lines.
      {"SENDSTRING",
       [](State s, const Report& r) {
         auto all = strings();
         if (s >= State::Sios) all.resize(3);
         for (const char* t : all) r(SENDSTRING(t), shown(t));
       },
       // -1 without a port or for NULL.
       [](State, int64_t r) { return r >= -1 && r <= 64 * 1024; }, 10000},
      text_out(
          "READSTRING", READSTRING, [](State, int64_t r) { return r >= -1 && r <= 300; }, 6000),
      number("TIMEOUT", TIMEOUT, robustness_only),
      number("STRLENGTH", STRLENGTH, robustness_only),
      {"STRREAD",
       [](State, const Report& r) {
         for (auto& t : texts()) {
           if (t && t->size() < 15) continue;  // shorter than the length read: not the contract
           r(STRREAD(t ? t->data() : nullptr), t ? "300 bytes" : "NULL");
         }
       },
       [](State, int64_t r) { return r == 0 || r == -1; }, 10000},
      none("CTS", CTS, single_input),
      none("DCD", DCD, single_input),
      none("DSR", DSR, single_input),
      none("RI", RI, single_input),
      number("TXD", TXD, robustness_only),
      number("RTS", RTS, robustness_only),
      number("DTR", DTR, robustness_only),
      {"IX_OPENCOM",
       [](State, const Report& r) {
         for (int32_t i : kNumbers) {
           for (const char* s : strings()) {
             int32_t h = IX_OPENCOM(i, s);
             // A handle or 0; always 0 for an index out of range.
             r(h < 0 || (!valid_index(i) && h != 0) ? -1 : 0, std::to_string(i) + " " + shown(s));
             if (valid_index(i)) IX_CLOSECOM(i);
           }
         }
       },
       [](State, int64_t r) { return r == 0; }, 5000},
      indexed("IX_CLOSECOM", IX_CLOSECOM, [](State, int64_t r) { return r == 0 || r == -1; }),
      two("IX_STRLENGTH", IX_STRLENGTH, robustness_only),
      {"IX_STRREAD",
       [](State, const Report& r) {
         for (int32_t i : kNumbers) {
           for (auto& t : texts()) r(IX_STRREAD(i, t ? t->data() : nullptr), std::to_string(i));
         }
       },
       robustness_only, 5000},
      two("IX_TIMEOUT", IX_TIMEOUT, robustness_only),
      two("IX_SENDBYTE", IX_SENDBYTE, robustness_only),
      indexed("IX_READBYTE", IX_READBYTE, [](State, int64_t r) { return byte_or_none(r); }),
      {"IX_SENDSTRING",
       [](State, const Report& r) {
         for (int32_t i : kNumbers) {
           for (const char* s : strings())
             r(IX_SENDSTRING(i, s), std::to_string(i) + " " + shown(s));
         }
       },
       [](State, int64_t r) { return r >= -1; }},
      {"IX_READSTRING",
       [](State, const Report& r) {
         for (int32_t i : kNumbers) {
           for (auto& t : texts()) r(IX_READSTRING(i, t ? t->data() : nullptr), std::to_string(i));
         }
       },
       [](State, int64_t r) { return r >= -1; }},
      two("IX_RTS", IX_RTS, robustness_only),
      two("IX_DTR", IX_DTR, robustness_only),
      two("IX_TXD", IX_TXD, robustness_only),
      indexed("IX_CTS", IX_CTS, ix_input),
      indexed("IX_DCD", IX_DCD, ix_input),
      indexed("IX_DSR", IX_DSR, ix_input),
      indexed("IX_RI", IX_RI, ix_input),
      number("SETHARD", SETHARD, robustness_only),
      none("GETHARD", GETHARD,
           [](State, int64_t r) { return r == 0 || r == 1 || r == 4 || r == 8 || r == 16; }),
      number(
          "INIT", INIT, [](State, int64_t r) { return r >= 0 && r <= 9; }, 5000),
      number(
          "INITSIOS", INITSIOS, [](State, int64_t r) { return r >= 0 && r <= 9; }, 5000),
      number(
          "INITCOMPULAB", INITCOMPULAB, [](State, int64_t r) { return r >= 0 && r <= 9; }, 5000),
      number(
          "INITZELLE", INITZELLE, [](State, int64_t r) { return r >= 0 && r <= 9; }, 5000),
      number("DOUT", DOUT, robustness_only),
      none("DIN", DIN, robustness_only),
      number("AIN", AIN, robustness_only),
      two("AOUT", AOUT, robustness_only),
      number("FINDHARD", FINDHARD,
             [](State, int64_t r) { return r == 0 || r == 1 || r == 4 || r == 8 || r == 16; },
             30000, {INT_MIN, 0, 1}),
      none("UBAT", UBAT, robustness_only),
      none("TASTER", TASTER, robustness_only),
      number("STAUS", STAUS, robustness_only),
      none("STEIN", STEIN, robustness_only),
      none("SYSTEMRESET", SYSTEMRESET, robustness_only),
      two("REGAUS", REGAUS, robustness_only),
      number("REGEIN", REGEIN, robustness_only),
      two("RAMAUS", RAMAUS, robustness_only),
      number("RAMEIN", RAMEIN, robustness_only),
      none("RC", RC, robustness_only),
      {"BLOCKDEF",
       [](State, const Report& r) {
         for (const auto& t : tuples(3)) r(BLOCKDEF(t[0], t[1], t[2]), shown(t));
       },
       robustness_only},
      two("BLOCKTRIGGER", BLOCKTRIGGER, robustness_only),
      none("BLOCKSTART", BLOCKSTART, robustness_only),
      {"BLOCKINFO",
       [](State, const Report& r) {
         for (auto& b : buffers()) {
           for (int32_t n : kNumbers) r(BLOCKINFO(b ? b->data() : nullptr, n), std::to_string(n));
         }
       },
       robustness_only, 20000},
      {"BLOCKEIN",
       [](State, const Report& r) {
         for (auto& b : buffers()) {
           for (int32_t n : kNumbers) r(BLOCKEIN(b ? b->data() : nullptr, n), std::to_string(n));
         }
       },
       robustness_only, 20000},
      buffer_in("MESSUNGEN", MESSUNGEN),
      buffer_in("KANALZAHL", KANALZAHL),
      buffer_in("ZEITINTERVALL", ZEITINTERVALL),
      buffer_in("BLOCKZAHL", BLOCKZAHL),
      buffer_in("DATENMENGE", DATENMENGE),
      {"PROLADEN",
       [](State, const Report& r) {
         for (const char* f : file_names()) r(PROLADEN(f), shown(f));
       },
       [](State, int64_t r) { return r == -1; }},
      none("PROSTART", PROSTART, robustness_only),
      text_out("PROGSAVE", PROGSAVE, flag),
      text_out("PROGLOAD", PROGLOAD, flag),
      {"DATENSPEICHERN",
       [](State, const Report& r) {
         for (const char* f : file_names()) {
           for (auto& b : buffers()) r(DATENSPEICHERN(f, b ? b->data() : nullptr), shown(f));
         }
       },
       [](State, int64_t r) { return r == -1; }},
      {"DATENLADEN",
       [](State, const Report& r) {
         for (const char* f : file_names()) {
           for (auto& b : buffers()) r(DATENLADEN(f, b ? b->data() : nullptr), shown(f));
         }
       },
       [](State, int64_t r) { return r == -1; }},
      {"TABELLESPEICHERN",
       [](State, const Report& r) {
         for (const char* f : file_names()) {
           for (auto& b : buffers()) r(TABELLESPEICHERN(f, b ? b->data() : nullptr), shown(f));
         }
       },
       [](State, int64_t r) { return r == -1 || r == 0; }},
      // A busy wait of ms taken as unsigned by its contract (INT_MIN is 24.8 days): only the
      // values that end at once.
      number("DELAY", DELAY, robustness_only, 1000, {0, 1}),
      none("TIMEREAD", TIMEREAD, [](State, int64_t r) { return r >= 0; }),
      none("TIMEINIT", TIMEINIT, robustness_only),
      {"TIME", [](State, const Report& r) { r(TIME() >= 0 ? 0 : -1, "()"); },
       [](State, int64_t r) { return r == 0; }},
      none("KBRESET", KBRESET, robustness_only),
      none("KBHIT", KBHIT, [](State, int64_t r) { return r == 0 || r == -1; }),
      // TASTE waits for a key by its contract: not called here.
      number("VERSION", VERSION, [](State, int64_t r) { return r == 110; }),
      {"PARAMETER3",
       [](State, const Report& r) {
         for (const auto& t : tuples(3)) r(PARAMETER3(t[0], t[1], t[2]), shown(t));
       },
       robustness_only},
  };
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class Sweep : public ::testing::TestWithParam<State> {
 protected:
  void SetUp() override {
    setenv("DISPLAY", ":97", 1);  // no such display: boxes go to the helper below
    unsetenv("WAYLAND_DISPLAY");
    platform::set_dialog_helper_for_tests("/bin/false");  // every box and dialog: cancelled
  }
  void TearDown() override {
    CLOSECOM();
    for (int i = 0; i < 8; ++i) IX_CLOSECOM(i);
    reset_state_for_tests();
    platform::set_dialog_helper_for_tests("");
    unsetenv("VOLMIK_PORTS");
  }

  // The simulator serves one client a device and notices a close a moment later: a port
  // closed just before may still be busy there.
  static bool again(const std::function<bool()>& open) {
    for (int i = 0; i < 30; ++i) {
      if (open()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Puts the library in the state under test, afresh.
  void enter(State s) {
    CLOSECOM();
    for (int i = 0; i < 8; ++i) IX_CLOSECOM(i);
    reset_state_for_tests();
    switch (s) {
      case State::NoPort:
        setenv("VOLMIK_PORTS", map_.c_str(), 1);
        return;
      case State::Pty:
        setenv("VOLMIK_PORTS", map_.c_str(), 1);
        ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
        return;
      case State::Loopback:
        ASSERT_TRUE(again([] { return OPENCOM("COM1:4000000,N,8,1") == 1; }));
        return;
      case State::Sios:
        ASSERT_TRUE(again([] { return INITSIOS(1) == 1; }));
        return;
      case State::CompuLab:
        ASSERT_TRUE(again([] { return INITCOMPULAB(1) == 1; }));
        return;
      case State::Zelle:
        ASSERT_TRUE(again([] { return INITZELLE(1) == 1; }));
        return;
      case State::RsBox:
        ASSERT_TRUE(again([] { return INIT(1) == 1; }));
        return;
    }
  }

  std::string map_;
};

TEST_P(Sweep, EveryExportTakesHostileArguments) {
  State state = GetParam();
  std::unique_ptr<testing::Pty> pty;
  std::unique_ptr<sim::Simulator> simulator;
  std::atomic<bool> stop{false};
  std::thread drain;
  char dir[] = "/tmp/volmik-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  map_ = std::string(dir) + "/ports";
  if (state == State::NoPort) {
    FILE* f = fopen(map_.c_str(), "w");
    fputs("# nothing\n", f);
    fclose(f);
  } else if (state == State::Pty) {
    pty = std::make_unique<testing::Pty>();
    FILE* f = fopen(map_.c_str(), "w");
    fprintf(f, "COM1 = %s\n", pty->slave_path().c_str());
    fclose(f);
    // The device takes whatever is sent and never answers.
    drain = std::thread([&] {
      while (!stop) pty->receive(65536, 50);
    });
  } else {
    static const char* setups[] = {"", "", "loopback", "sios", "compulab", "zelle", "rsbox"};
    simulator = std::make_unique<sim::Simulator>(
        std::vector<std::pair<std::string, std::string>>{{"COM1", setups[static_cast<int>(state)]}},
        "", "", 64);
    setenv("VOLMIK_PORTS", simulator->port_map().c_str(), 1);
  }

  size_t descriptors = 0;
  using Clock = std::chrono::steady_clock;
  for (const Export& e : exports()) {
    enter(state);
    if (::testing::Test::HasFatalFailure()) return;
    if (descriptors == 0) descriptors = open_descriptors();
    auto last = Clock::now();
    e.sweep(state, [&](int64_t result, const std::string& argument) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
      EXPECT_TRUE(e.allowed(state, result))
          << e.name << "(" << argument << ") in state " << name(state) << " gave " << result;
      EXPECT_LE(ms, e.max_ms) << e.name << "(" << argument << ") in state " << name(state);
      last = Clock::now();
    });
  }
  enter(state);
  EXPECT_EQ(open_descriptors(), descriptors) << "descriptors kept";
  CLOSECOM();
  stop = true;
  if (drain.joinable()) drain.join();
  unlink(map_.c_str());
  rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(AllStates, Sweep,
                         ::testing::Values(State::NoPort, State::Pty, State::Loopback, State::Sios,
                                           State::CompuLab, State::Zelle, State::RsBox),
                         [](const auto& info) {
                           std::string n = name(info.param);
                           n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                           return n;
                         });

}  // namespace
}  // namespace volmik
