// can_save answers as save_file then does, and asking changes nothing.
#include "safe_save.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace volmik::ext {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CanSave : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/volmik-can-save-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CanSave, AnswersAsTheSaveDoesAndChangesNothing) {
  std::ofstream(dir_ / "old") << "old";
  std::ofstream(dir_ / "linked") << "linked";
  fs::create_hard_link(dir_ / "linked", dir_ / "second-name");  // a save writes it in place
  std::ofstream(dir_ / "read-only") << "read-only";
  fs::permissions(dir_ / "read-only", fs::perms::owner_read);  // refused to root too
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    int error;  // 0: taken
  } cases[] = {
      {(dir_ / "new").string(), 0},
      {(dir_ / "old").string(), 0},
      {(dir_ / "linked").string(), 0},
      {(dir_ / "folder").string(), EISDIR},
      {(dir_ / "fifo").string(), EINVAL},
      {"/dev/null", EINVAL},
      {(dir_ / "read-only").string(), EACCES},
      {(dir_ / "no-such-folder/file").string(), ENOENT},
      {(dir_ / "old/file").string(), ENOTDIR},
      {"", ENOENT},
  };
  const auto names = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_)) all += e.path().filename().string() + " ";
    return all;
  };
  const std::string before = names();
  const auto t0 = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(can_save(c.path), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "a FIFO blocks";
  EXPECT_EQ(names(), before) << "nothing made, nothing left beside";
  EXPECT_EQ(contents(dir_ / "old"), "old");
  EXPECT_EQ(contents(dir_ / "linked"), "linked") << "a file saved in place is not emptied";

  // The save then does what was answered (but /dev/null is not ours to try).
  for (const Case& c : cases) {
    if (c.path == "/dev/null") continue;
    errno = 0;
    EXPECT_EQ(save_file(c.path, "new"), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
  EXPECT_EQ(contents(dir_ / "second-name"), "new");
}

}  // namespace
}  // namespace volmik::ext
