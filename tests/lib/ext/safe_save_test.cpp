// The programs' safe save: a shared file keeps what the old one had; a private one (access
// links) is the owner's alone and never written through a link.
#include "ext/safe_save.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace volmik::ext {
namespace {

class SafeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "volmik-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static unsigned mode(const std::string& file) {
    struct stat st {};
    return lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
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
  EXPECT_EQ(std::distance(fs::directory_iterator(path("folder")), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace volmik::ext
