// The programs' safe save: a shared file keeps what the old one had; a private one (access
// links) is the owner's alone and never written through a link; can_save answers as
// save_file then does, and asking changes nothing.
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
#include <iterator>
#include <string>

namespace volmik::ext {
namespace {

namespace fs = std::filesystem;

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh directory of its own, removed with everything in it afterwards.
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
  // Nothing ever opens the other end, so a plain blocking open of this FIFO for writing would wait
  // for a reader; the time limit below rests on that.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  // One path for each outcome, with the errno that both can_save and save_file must leave. The
  // table is walked twice: first only asking, then saving.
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
  // The entry names joined into one string, so a file made, removed or left behind by asking shows
  // up as a difference.
  const auto names = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_)) all += e.path().filename().string() + " ";
    return all;
  };
  const std::string before = names();
  const auto t0 = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    // A call that succeeds need not reset errno, so without this a value left by an earlier case
    // could satisfy the check.
    errno = 0;
    EXPECT_EQ(can_save(c.path), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "a FIFO blocks";
  EXPECT_EQ(names(), before) << "nothing made, nothing left beside";
  EXPECT_EQ(contents(dir_ / "old"), "old");
  // Opening with truncation just to test for write access would already have lost this text.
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
  // Both names still lead to one file: had the save put a new file in place of "linked", this name
  // would still read "linked".
  EXPECT_EQ(contents(dir_ / "second-name"), "new");
}

class SafeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "volmik-save-XXXXXX").string();
    // mkdtemp fills in the X's in the buffer itself, so it needs writable characters, and dir_ is
    // set only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The permission bits without the file type, or 0 if there is nothing at the name. lstat does
  // not follow a link, so a link left in place would show its own mode and not its target's.
  static unsigned mode(const std::string& file) {
    struct stat st {};
    return lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The temporary stream is closed at the end of its statement, so the text is written before
  // chmod, which sets the mode exactly, whatever the umask.
  static void write(const std::string& file, const char* text, unsigned mode) {
    std::ofstream(file) << text;
    chmod(file.c_str(), mode);
  }

  fs::path dir_;
};

TEST_F(SafeSave, ASharedFileKeepsTheOldModeAndAPrivateOneIsTheOwnersAlone) {
  const std::string shared = path("ports"), links = path("links");
  write(shared, "old\n", 0640);
  write(links, "old\n", 0644);
  ASSERT_TRUE(save_file(shared, "new\n"));
  ASSERT_TRUE(save_file(links, "token\n", Saved::private_));
  EXPECT_EQ(read(shared), "new\n");
  EXPECT_EQ(mode(shared), 0640u);
  EXPECT_EQ(read(links), "token\n");
  EXPECT_EQ(mode(links), 0600u);
  ASSERT_TRUE(save_file(path("fresh"), "x", Saved::private_));
  EXPECT_EQ(mode(path("fresh")), 0600u);
  // Just ports, links and fresh: no temporary file remains beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(SafeSave, APrivateFileReplacesALinkAtItsNameAndLeavesItsTargetAlone) {
  const std::string target = path("elsewhere"), links = path("links");
  write(target, "not yours\n", 0644);
  fs::create_symlink(target, links);
  ASSERT_TRUE(save_file(links, "token\n", Saved::private_));
  EXPECT_EQ(read(target), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(links));
  EXPECT_EQ(read(links), "token\n");
  EXPECT_EQ(mode(links), 0600u);
}

TEST_F(SafeSave, AFailedSaveSaysWhyAndLeavesNothing) {
  errno = 0;
  EXPECT_FALSE(save_file(path("no-folder/ports"), "x"));
  EXPECT_EQ(errno, ENOENT);
  fs::create_directory(path("folder"));
  errno = 0;
  EXPECT_FALSE(save_file(path("folder"), "x"));
  EXPECT_EQ(errno, EISDIR);
  // The refused save left nothing inside the folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("folder")), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace volmik::ext
