// Data and table files: their bytes, the short load, and what a failed or refused save leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "volmik.h"

namespace {

std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/volmik-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    CLOSECOM();
  }
  void TearDown() override {
    volmik::g.HARD = 0;
    std::string rm = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the folder: nothing may be left beside a file.
  size_t entries() const {
    std::string ls = "ls -A '" + dir_ + "' | wc -l";
    FILE* p = popen(ls.c_str(), "r");
    int n = -1;
    if (p) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    return static_cast<size_t>(n);
  }
  std::string dir_;
};

TEST_F(Files, DataFilesHoldTheBufferOfTheKind) {
  std::vector<uint8_t> buffer(30720);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  for (auto [kind, size] : {std::pair{8, 6146}, std::pair{4, 30720}, std::pair{0, 30720}}) {
    SETHARD(kind);
    const std::string file = path("data" + std::to_string(kind));
    EXPECT_EQ(DATENSPEICHERN(file.c_str(), buffer.data()), size) << kind;
    const std::string bytes = contents(file);
    EXPECT_EQ(bytes, std::string(buffer.begin(), buffer.begin() + size)) << kind;
    std::vector<uint8_t> back(30720, 0xEE);
    EXPECT_EQ(DATENLADEN(file.c_str(), back.data()), size) << kind;
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + size, buffer.begin())) << kind;
    for (size_t i = static_cast<size_t>(size); i < back.size(); ++i) ASSERT_EQ(back[i], 0xEE);
  }
}

TEST_F(Files, AShortLoadFillsTheFrontAndKeepsTheRest) {
  SETHARD(8);
  std::vector<uint8_t> zelle(6146, 3);
  ASSERT_EQ(DATENSPEICHERN(path("z").c_str(), zelle.data()), 6146);
  SETHARD(4);
  std::vector<uint8_t> buffer(30720, 0xEE);
  EXPECT_EQ(DATENLADEN(path("z").c_str(), buffer.data()), 6146);
  for (size_t i = 0; i < 6146; ++i) ASSERT_EQ(buffer[i], 3);
  for (size_t i = 6146; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);
  put(path("empty"), "");
  EXPECT_EQ(DATENLADEN(path("empty").c_str(), buffer.data()), 0);
}

TEST_F(Files, RefusedNamesWriteNothingAndDoNotBlock) {
  std::vector<uint8_t> buffer(30720, 1);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string missing_dir = path("no/such/file");
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& name : {missing_dir, dir_, path("fifo"), std::string("/dev/null")}) {
    EXPECT_EQ(DATENLADEN(name.c_str(), buffer.data()), -1) << name;
    EXPECT_EQ(buffer[0], 1) << name;
    if (name == "/dev/null") continue;  // not ours to try writing
    EXPECT_EQ(DATENSPEICHERN(name.c_str(), buffer.data()), -1) << name;
    EXPECT_EQ(TABELLESPEICHERN(name.c_str(), buffer.data()), -1) << name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(DATENSPEICHERN(nullptr, buffer.data()), -1);
  EXPECT_EQ(DATENSPEICHERN(path("x").c_str(), nullptr), -1);
  EXPECT_EQ(DATENLADEN(nullptr, buffer.data()), -1);
  EXPECT_EQ(TABELLESPEICHERN(path("x").c_str(), nullptr), -1);
  EXPECT_EQ(access(path("x").c_str(), F_OK), -1);
  EXPECT_EQ(entries(), 1u);  // the FIFO alone
}

TEST_F(Files, ASaveReplacesAFileKeepingItsPermissions) {
  SETHARD(8);
  put(path("data"), "old");
  ASSERT_EQ(chmod(path("data").c_str(), 0640), 0);
  std::vector<uint8_t> buffer(6146, 9);
  EXPECT_EQ(DATENSPEICHERN(path("data").c_str(), buffer.data()), 6146);
  struct stat st {};
  ASSERT_EQ(stat(path("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 6146);
  EXPECT_EQ(entries(), 1u);
}

// Runs body in a child whose files may not grow past limit bytes, as on a full disk.
int with_file_limit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Files, ASaveThatFailsHalfWayKeepsTheEarlierFile) {
  put(path("data"), "earlier data");
  put(path("table"), "earlier table");
  const std::string data = path("data"), table = path("table");
  EXPECT_EQ(with_file_limit(1000,
                            [&] {
                              std::vector<uint8_t> buffer(30720, 0);
                              buffer[1] = 200;  // 200 measurements of channel 1 and 2 blocks
                              buffer[2] = 1;
                              buffer[15] = 2;
                              volmik::g.HARD = 4;
                              const bool data_failed =
                                  DATENSPEICHERN(data.c_str(), buffer.data()) == -1;
                              const bool table_failed =
                                  TABELLESPEICHERN(table.c_str(), buffer.data()) == -1;
                              return data_failed && table_failed ? 0 : 1;
                            }),
            0);
  EXPECT_EQ(contents(data), "earlier data");
  EXPECT_EQ(contents(table), "earlier table");
  EXPECT_EQ(entries(), 2u);
}

// A Zelle header: M = 2, channels 1 and 3, interval 20, B blocks; samples 10, 11, 12, ...
std::vector<uint8_t> zelle_buffer(uint8_t blocks) {
  std::vector<uint8_t> b(6146, 0);
  b[1] = 2;
  b[2] = 1;
  b[4] = 3;
  b[7] = 18;
  b[8] = 2;
  b[9] = blocks;
  for (int i = 0; i < 8; ++i) b[10 + i] = static_cast<uint8_t>(i < 4 ? 10 + i : 16 + i);
  return b;
}

TEST_F(Files, TableBytes) {
  const std::string head = "Zeit [ms];\tKanal 1\tKanal 3\t\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    std::string table;
    int32_t result;
  } cases[] = {
      {"one block", zelle_buffer(1), head + "0\t10\t11\t\r\n20\t12\t13\t\r\n", 1},
      {"two blocks", zelle_buffer(2),
       head + "0\t10\t11\t\r\n20\t12\t13\t\r\n" + head + "0\t20\t21\t\r\n20\t22\t23\t\r\n", 1},
      {"no blocks", zelle_buffer(0), "", 0},
  };
  SETHARD(8);
  for (auto& c : cases) {
    const std::string file = path("table");
    EXPECT_EQ(TABELLESPEICHERN(file.c_str(), c.buffer.data()), c.result) << c.name;
    EXPECT_EQ(contents(file), c.table) << c.name;
  }
  auto no_measurements = zelle_buffer(2);
  no_measurements[1] = 0;
  EXPECT_EQ(TABELLESPEICHERN(path("m0").c_str(), no_measurements.data()), 0);
  EXPECT_EQ(contents(path("m0")),
            "Zeit [ms];\tKanal 1\tKanal 3\t\r\n\r\n"
            "Zeit [ms];\tKanal 1\tKanal 3\t\r\n\r\n");
}

TEST_F(Files, ATableStopsAtTheLastMeasurementLineThatFits) {
  // A Sios header: 65535 measurements of all four channels, 255 blocks; 30704 sample places
  // hold 7676 measurements.
  SETHARD(4);
  std::vector<uint8_t> buffer(30720, 5);
  buffer[0] = 255;
  buffer[1] = 255;
  for (int i = 2; i < 6; ++i) buffer[i] = static_cast<uint8_t>(i - 1);
  buffer[10] = 0;
  buffer[11] = 6;  // interval 10
  buffer[15] = 255;
  EXPECT_EQ(TABELLESPEICHERN(path("t").c_str(), buffer.data()), 1);
  const std::string table = contents(path("t"));
  size_t lines = 0;
  for (size_t at = 0; (at = table.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 2 + 7676u);
  EXPECT_NE(table.find("\r\n76750\t5\t5\t5\t5\t\r\n"), std::string::npos);
  const std::string last = "\r\n76750\t5\t5\t5\t5\t\r\n";
  EXPECT_EQ(table.substr(table.size() - last.size()), last);
}

}  // namespace
