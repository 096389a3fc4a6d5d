// Data and table files: their bytes, the short load, and what a failed or refused save leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "support/process.h"
#include "volmik.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// every byte as it is on disk, the \r\n of tables included.
std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates a file that is already there, so its inode and its other names stay. The temporary
// stream closes at the end of the statement, so the bytes are in the file before the caller's next
// line.
void put(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Each test works in a fresh folder of its own. Most tests choose the interface kind first, since
// it decides the buffer size: 8 (Zelle) means 6146 bytes, 4 (Sios) means 30720.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char dir[] = "/tmp/volmik-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The saves and loads here need no open port, so none is carried over from an earlier test in
    // the same process.
    CLOSECOM();
  }
  void TearDown() override {
    // The kind is global library state and would otherwise reach the next test in this process.
    volmik::g.HARD = 0;
    std::string rm = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the folder: nothing may be left beside a file.
  size_t entries() const {
    // With -A names that begin with a dot count too, so a hidden temporary file left by a save
    // shows up.
    std::string ls = "ls -A '" + dir_ + "' | wc -l";
    FILE* p = popen(ls.c_str(), "r");
    int n = -1;
    if (p) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    // A failed count is -1 and becomes the largest size_t, which matches none of the small numbers
    // the tests expect.
    return static_cast<size_t>(n);
  }
  std::string dir_;
};

TEST_F(Files, DataFilesHoldTheBufferOfTheKind) {
  std::vector<uint8_t> buffer(30720);
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats; data shifted by
  // anything but a multiple of 256 bytes would not compare equal.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  // Kind 0, no interface chosen, saves and loads the large Sios size.
  for (auto [kind, size] : {std::pair{8, 6146}, std::pair{4, 30720}, std::pair{0, 30720}}) {
    SETHARD(kind);
    const std::string file = path("data" + std::to_string(kind));
    EXPECT_EQ(DATENSPEICHERN(file.c_str(), buffer.data()), size) << kind;
    const std::string bytes = contents(file);
    EXPECT_EQ(bytes, std::string(buffer.begin(), buffer.begin() + size)) << kind;
    std::vector<uint8_t> back(30720, 0xEE);
    EXPECT_EQ(DATENLADEN(file.c_str(), back.data()), size) << kind;
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + size, buffer.begin())) << kind;
    // Only kind 8 has a tail to look at: bytes 6146 to 30719 lie beyond its buffer, and the load
    // must not touch them.
    for (size_t i = static_cast<size_t>(size); i < back.size(); ++i) ASSERT_EQ(back[i], 0xEE);
  }
}

TEST_F(Files, AShortLoadFillsTheFrontAndKeepsTheRest) {
  SETHARD(8);
  std::vector<uint8_t> zelle(6146, 3);
  ASSERT_EQ(DATENSPEICHERN(path("z").c_str(), zelle.data()), 6146);
  SETHARD(4);
  std::vector<uint8_t> buffer(30720, 0xEE);
  // The kind is now 4, so the load has room for 30720 bytes but finds 6146 in the file. The result
  // is the number actually read, not -1 and not the buffer size.
  EXPECT_EQ(DATENLADEN(path("z").c_str(), buffer.data()), 6146);
  for (size_t i = 0; i < 6146; ++i) ASSERT_EQ(buffer[i], 3);
  for (size_t i = 6146; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);
  put(path("empty"), "");
  // An empty file is a successful load of nothing: 0, as against -1 for a file that is refused.
  EXPECT_EQ(DATENLADEN(path("empty").c_str(), buffer.data()), 0);
}

TEST_F(Files, RefusedNamesWriteNothingAndDoNotBlock) {
  std::vector<uint8_t> buffer(30720, 1);
  // A plain open of a FIFO waits until someone opens its other end, and nobody does here. The time
  // limit below covers that case.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string missing_dir = path("no/such/file");
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& name : {missing_dir, dir_, path("fifo"), std::string("/dev/null")}) {
    EXPECT_EQ(DATENLADEN(name.c_str(), buffer.data()), -1) << name;
    // A refused load leaves the caller's buffer as it was; it does not clear it first.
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
  // The null buffer has to be noticed before the file is created, or an empty x would be left
  // behind.
  EXPECT_EQ(access(path("x").c_str(), F_OK), -1);
  EXPECT_EQ(entries(), 1u);  // the FIFO alone
}

// A Zelle header: M = 2, channels 1 and 3, interval 20, B blocks; samples 10, 11, 12, ...
std::vector<uint8_t> zelle_buffer(uint8_t blocks) {
  // Everything not set below stays 0. That includes channel places 3 and 5 of the list at bytes 2
  // to 5, and a 0 there gives no table column.
  std::vector<uint8_t> b(6146, 0);
  b[1] = 2;
  b[2] = 1;
  b[4] = 3;
  b[7] = 18;
  b[8] = 2;
  b[9] = blocks;
  // Two measurements of two channels make four samples a block: 10 to 13 for the first, then 16 +
  // 4 = 20 up to 23 for the second. The jump tells the blocks apart in a table.
  for (int i = 0; i < 8; ++i) b[10 + i] = static_cast<uint8_t>(i < 4 ? 10 + i : 16 + i);
  return b;
}

// Gives 0 where stat fails. Comparing the number before and after a save tells writing in place
// (same inode) from replacing by rename (a new one).
ino_t inode(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Files, AWriteProtectedFileIsNotReplaced) {
  put(path("data"), "keep");
  put(path("table"), "keep");
  std::vector<uint8_t> buffer = zelle_buffer(1);
  SETHARD(8);
  // There is no skip for root, so the refusal is expected there too, although mode bits alone do
  // not stop root from writing.
  for (const char* name : {"data", "table"}) ASSERT_EQ(chmod(path(name).c_str(), 0444), 0);
  EXPECT_EQ(DATENSPEICHERN(path("data").c_str(), buffer.data()), -1);
  EXPECT_EQ(TABELLESPEICHERN(path("table").c_str(), buffer.data()), -1);
  EXPECT_EQ(contents(path("data")), "keep");
  EXPECT_EQ(contents(path("table")), "keep");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Files, TheLongestValidNameIsSaved) {
  SETHARD(8);
  std::vector<uint8_t> buffer = zelle_buffer(1);
  // Linux file systems commonly allow 255 bytes a name. A temporary name built by adding more than
  // five characters to these 250 would be too long, and the save would fail.
  const std::string data = path(std::string(250, 'd')), table = path(std::string(250, 't'));
  EXPECT_EQ(DATENSPEICHERN(data.c_str(), buffer.data()), 6146);
  EXPECT_EQ(TABELLESPEICHERN(table.c_str(), buffer.data()), 1);
  EXPECT_EQ(contents(data).size(), 6146u);
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Files, EveryNameOfAHardLinkedFileSeesTheNewData) {
  SETHARD(8);
  put(path("data"), "old");
  ASSERT_EQ(link(path("data").c_str(), path("other").c_str()), 0);
  std::vector<uint8_t> buffer(6146, 4);
  // A rename would give data a new inode and leave other with the old content. The same inode
  // afterwards shows that the save wrote into the shared file.
  const ino_t before = inode(path("data"));
  EXPECT_EQ(DATENSPEICHERN(path("data").c_str(), buffer.data()), 6146);
  EXPECT_EQ(contents(path("other")), std::string(6146, 4));
  EXPECT_EQ(inode(path("data")), before);
  EXPECT_EQ(entries(), 2u);
}

// A save killed half-way (the process ends at once when its file outgrows the limit) leaves
// the new file as it was created: no one but the owner may read it, whatever mode it was to
// get.
TEST_F(Files, ANewFileIsPrivateUntilItIsInPlace) {
  SETHARD(8);
  // -1 stands for no earlier file; the other two are modes a finished save would carry over to the
  // new file.
  for (const int old_mode : {-1, 0640, 0644}) {
    const std::string file = path("data");
    unlink(file.c_str());
    if (old_mode >= 0) {
      put(file, "old");
      ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(old_mode)), 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // A umask of 022 takes away no read permission, so a file created with the usual 0644 or
      // 0666 would be readable by others and fail the mode check below.
      umask(022);
      // The default action of SIGXFSZ ends the process inside write, so no clean-up code of the
      // save runs. It would also dump core, which the zero RLIMIT_CORE prevents.
      signal(SIGXFSZ, SIG_DFL);
      rlimit none{0, 0}, small{1000, 1000};
      setrlimit(RLIMIT_CORE, &none);
      setrlimit(RLIMIT_FSIZE, &small);
      std::vector<uint8_t> buffer(6146, 1);
      DATENSPEICHERN(file.c_str(), buffer.data());
      // Reached only if the save outlives the limit of 1000 bytes. The parent then sees a normal
      // exit and the WIFSIGNALED check fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not cut short";
    size_t left = 0;
    FILE* p = popen(("ls -A '" + dir_ + "'").c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
      std::string name(line);
      // fgets keeps the newline, which is not part of the name.
      name.pop_back();
      if (name == "data") continue;
      ++left;
      struct stat st {};
      ASSERT_EQ(stat(path(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << old_mode << " " << (st.st_mode & 0777);
      unlink(path(name).c_str());
    }
    if (p) pclose(p);
    // Exactly one leftover proves that the kill came after the new file was made and before it was
    // renamed; with none, the mode check above would have looked at nothing.
    EXPECT_EQ(left, 1u) << std::oct << old_mode;
    if (old_mode >= 0) {
      EXPECT_EQ(contents(file), "old");
    }
  }
}

TEST_F(Files, RootKeepsTheOwnerOfAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  SETHARD(8);
  put(path("data"), "old");
  // A file newly made by root belongs to root, so a save that replaces this one has to hand over
  // owner and group as well as the mode.
  ASSERT_EQ(chown(path("data").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("data").c_str(), 0640), 0);
  std::vector<uint8_t> buffer(6146, 2);
  EXPECT_EQ(DATENSPEICHERN(path("data").c_str(), buffer.data()), 6146);
  struct stat st {};
  ASSERT_EQ(stat(path("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(contents(path("data")), std::string(6146, 2));
  EXPECT_EQ(entries(), 1u);
}

// As a user of its own (started through setpriv): where a rename could not keep the file as
// it was, the save writes into the old file.
TEST_F(Files, WhereARenameCannotKeepTheFileItIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as a spare user";
  // The process id spreads test runs that go on at the same time over 1000 user ids. One that has
  // a passwd entry is not used.
  const uid_t uid = 62000 + static_cast<uid_t>(getpid() % 1000);
  if (getpwuid(uid) != nullptr) GTEST_SKIP() << "uid " << uid << " is not spare";
  // mkdtemp makes the folder 0700, and the spare user must pass through it to reach the case
  // folders and the lock folder.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("lock").c_str(), 0700), 0);
  ASSERT_EQ(chown(path("lock").c_str(), uid, uid), 0);
  // In the first case the user cannot create a file beside the old one. In the second he can, but
  // the new file would belong to him instead of root, while the group bits let him write into the
  // old one. The third must be refused although he owns both file and folder.
  struct Case {
    const char* name;
    uid_t folder_owner;  // the folder is 0755
    uid_t file_owner;    // the file belongs to the group uid
    mode_t file_mode;
    const char* result;
  } cases[] = {
      {"folder not writable", 0, uid, 0644, "save 30720"},
      {"another user's group-writable file", uid, 0, 0664, "save 30720"},
      {"write-protected own file", uid, uid, 0444, "save -1"},
  };
  const std::string id = std::to_string(uid);
  for (const Case& c : cases) {
    const std::string folder = path(std::string("case-") + std::to_string(&c - cases));
    const std::string file = folder + "/data";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, uid), 0);
    put(file, "old");
    ASSERT_EQ(chown(file.c_str(), c.file_owner, uid), 0);
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    const ino_t before = inode(file);
    // A separate program is started because the user change must not touch the test process.
    // Clearing the groups takes away root's supplementary groups, which could otherwise grant
    // access the case means to deny.
    volmik::testing::Process probe({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                    "--clear-groups", LOAD_PROBE, VOLMIK_LIBRARY, "save", file},
                                   {"VOLMIK_LOCK_DIR=" + path("lock")});
    EXPECT_EQ(probe.read_line(10000), "loaded 1") << c.name;
    EXPECT_EQ(probe.read_line(10000), c.result) << c.name;
    EXPECT_EQ(probe.wait(10000), 0) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Inode, owner and mode hold for all three cases: the saved files were written in place, the
    // refused one was not touched.
    EXPECT_EQ(st.st_ino, before) << c.name;
    EXPECT_EQ(st.st_uid, c.file_owner) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.file_mode) << c.name;
    // The probe saves a buffer of zeros in the Sios size, hence 30720 zero bytes after a
    // successful save.
    EXPECT_EQ(contents(file), std::string(c.result) == "save -1" ? "old" : std::string(30720, 0))
        << c.name;
  }
}

TEST_F(Files, ASaveReplacesAFileKeepingItsPermissions) {
  SETHARD(8);
  put(path("data"), "old");
  ASSERT_EQ(chmod(path("data").c_str(), 0640), 0);
  std::vector<uint8_t> buffer(6146, 9);
  EXPECT_EQ(DATENSPEICHERN(path("data").c_str(), buffer.data()), 6146);
  struct stat st {};
  ASSERT_EQ(stat(path("data").c_str(), &st), 0);
  // The new content is put in place with the old file's 0640, not with the mode a fresh file would
  // get from the umask.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 6146);
  EXPECT_EQ(entries(), 1u);
}

// Runs body in a child whose files may not grow past limit bytes, as on a full disk.
int with_file_limit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // With the signal ignored, a write past the limit fails with EFBIG and the save can return its
    // error. With the default action the child would die, and the caller would get -1.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would print the parent's pending output twice.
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
                              // The child works on a copy of memory: a gtest failure recorded here
                              // would never reach the parent, so the body reports through its exit
                              // status. The kind it sets is lost with it, too.
                              std::vector<uint8_t> buffer(30720, 0);
                              buffer[1] = 200;  // 200 measurements of channel 1 and 2 blocks
                              // Two blocks of 200 measurements make 400 lines of at least 6 bytes
                              // each, such as 0, tab, 0, tab, \r\n. That is over 2400 bytes, so
                              // the table also hits the limit of 1000.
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

// Runs body in a child with mounts of its own (as root, or as root of a user namespace of its
// own), so that it may mount a small file system or a file on a name of its own. Its exit
// status, or kNoMounts where this machine gives no such rights.
constexpr int kNoMounts = 77;
int with_own_mounts(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Both ids are read before unshare: in a new user namespace without a mapping they would come
    // back as the overflow id, and the maps below would name the wrong user.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(kNoMounts);
    if (uid != 0) {
      // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
      // this comes first. Each temporary stream closes at its semicolon, which makes every map a
      // single write in this order.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Nothing mounted here reaches the machine's own mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoMounts);
    // The mounts live in the child's own namespace and vanish when it ends, so no body has to
    // unmount anything.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the child found, as its exit status: 0 for all as it should be, else the first check
// that failed (named on stderr).
int check(bool ok, int code, const char* what) {
  // Codes must differ from 0 and from kNoMounts, or a failed check would be taken for success or
  // for a skip.
  if (!ok) std::fprintf(stderr, "check %d failed: %s\n", code, what);
  return ok ? 0 : code;
}

// A disk whose inodes and blocks are all used: the file beside the old one cannot be made,
// and the old file is not emptied to write into it instead.
TEST_F(Files, ASaveWithNoInodeLeftKeepsTheOldFileWhole) {
  const std::string disk = path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  const int result = with_own_mounts([&] {
    // Four inodes are the root folder, data, table and the filler. 64k is 16 pages of 4096 bytes,
    // two of which the old files take.
    if (mount("volmik-test", disk.c_str(), "tmpfs", 0, "size=64k,nr_inodes=4") != 0) {
      return kNoMounts;
    }
    const std::string data = disk + "/data", table = disk + "/table";
    put(data, "old data");
    put(table, "old table");
    // The last inode, then every block.
    const int fill = open((disk + "/fill").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fill < 0) return check(false, 1, "the filler could not be made");
    const std::vector<uint8_t> block(4096, 0);
    // Runs until write fails for want of space, which leaves no free block for new content.
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
    // Makes sure the disk really is in the state the test is about; otherwise a save could succeed
    // through a file beside the old one.
    if (int r = check(open((disk + "/more").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0 &&
                          errno == ENOSPC,
                      2, "an inode is left");
        r != 0) {
      return r;
    }
    std::vector<uint8_t> buffer = zelle_buffer(1);
    // Set within the child, where it affects the two saves below and nothing in the parent.
    volmik::g.HARD = 8;
    if (int r = check(DATENSPEICHERN(data.c_str(), buffer.data()) == -1, 3, "data saved")) return r;
    if (int r = check(TABELLESPEICHERN(table.c_str(), buffer.data()) == -1, 4, "table saved"))
      return r;
    if (int r = check(contents(data) == "old data", 5, "the old data file changed")) return r;
    return check(contents(table) == "old table", 6, "the old table file changed");
  });
  if (result == kNoMounts) GTEST_SKIP() << "no right to mount a small tmpfs here";
  EXPECT_EQ(result, 0);
}

// A file bind-mounted on a name of its own cannot be renamed over (EBUSY): it is written in
// place, through its mount.
TEST_F(Files, AFileMountedOnANameOfItsOwnIsWrittenInPlace) {
  put(path("source"), "old");
  // A bind mount of a file needs an existing file to be mounted on, so an empty one is made first.
  put(path("data"), "");
  const std::string source = path("source"), data = path("data");
  const int result = with_own_mounts([&] {
    if (mount(source.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoMounts;
    volmik::g.HARD = 8;
    std::vector<uint8_t> buffer(6146, 7);
    if (int r = check(DATENSPEICHERN(data.c_str(), buffer.data()) == 6146, 1, "not saved"))
      return r;
    // Read through source, the file behind the mount: a save that had reached only the name data
    // would leave "old" here.
    return check(contents(source) == std::string(6146, 7), 2, "the mounted file is not new");
  });
  if (result == kNoMounts) GTEST_SKIP() << "no right to bind-mount a file here";
  EXPECT_EQ(result, 0);
  // source and data, nothing else: a temporary file made before the rename was refused must be
  // gone again.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Files, NewContentDropsSetUserAndSetGroupId) {
  SETHARD(8);
  std::vector<uint8_t> buffer(6146, 3);
  // Only the bits 06000 go: 06755 becomes 0755 and 02775 becomes 0775, while the sticky bit of
  // 01777 stays. The linked case covers the path without a new file, where the kernel does not
  // clear the bits for a privileged writer.
  struct Case {
    mode_t before, after;
    bool linked;  // a second name: written in place
  } cases[] = {
      {06755, 0755, false}, {04644, 0644, false},  {02775, 0775, false},
      {06755, 0755, true},  {01777, 01777, false},
  };
  for (const Case& c : cases) {
    const std::string file = path("data");
    put(file, "old");
    if (c.linked) {
      ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
    }
    // Comes after put, since writing to a file can itself clear the set-id bits.
    ASSERT_EQ(chmod(file.c_str(), c.before), 0);
    EXPECT_EQ(DATENSPEICHERN(file.c_str(), buffer.data()), 6146) << std::oct << c.before;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before << " linked " << c.linked;
    unlink(file.c_str());
    // Fails without effect in the cases that made no second name.
    unlink(path("other").c_str());
  }
}

// A link to a file not made yet stays a link, and its target is made; links that go round
// are refused and left as they are.
TEST_F(Files, ADanglingLinkIsFollowedAndALoopIsRefused) {
  SETHARD(8);
  std::vector<uint8_t> buffer(6146, 5);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  // A relative target counts from the folder of the link, not from the working directory. For the
  // chain the save goes link, hop, sub/chained; where the target's folder is missing, it is not
  // created.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    int32_t result;
    std::string made;  // the file the save makes
  } cases[] = {
      {"relative", {{"link", "sub/new"}}, 6146, "sub/new"},
      {"absolute", {{"link", path("sub/abs")}}, 6146, "sub/abs"},
      {"a chain", {{"link", "hop"}, {"hop", "sub/chained"}}, 6146, "sub/chained"},
      {"a loop", {{"link", "hop"}, {"hop", "link"}}, -1, ""},
      {"a missing folder", {{"link", "none/new"}}, -1, ""},
  };
  for (const Case& c : cases) {
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << c.name;
    }
    EXPECT_EQ(DATENSPEICHERN(path("link").c_str(), buffer.data()), c.result) << c.name;
    for (const auto& [name, target] : c.links) {
      struct stat st {};
      // lstat looks at the link itself; stat would follow it and report the file just made, or
      // fail on the loop.
      ASSERT_EQ(lstat(path(name).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name << ": " << name << " is no longer a link";
      unlink(path(name).c_str());
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(contents(path(c.made)) == std::string(6146, 5)) << c.name << ": not made";
      unlink(path(c.made).c_str());
    }
    // The one entry is the folder sub. The links and the made file were removed above, so a
    // temporary file beside the link would make it two.
    EXPECT_EQ(entries(), 1u) << c.name << ": something was left beside";
  }
}

TEST_F(Files, TableBytes) {
  // Channel numbers in the heading come from the header's channel list, 1 and 3. Every field, the
  // last one too, ends with a tab.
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
    // Each block has its own heading and starts again at time 0. In the second block, measurement
    // 1 is at 1 x 20 ms with samples 22 and 23. Without blocks the result is 0, not -1.
    EXPECT_EQ(TABELLESPEICHERN(file.c_str(), c.buffer.data()), c.result) << c.name;
    EXPECT_EQ(contents(file), c.table) << c.name;
  }
  auto no_measurements = zelle_buffer(2);
  no_measurements[1] = 0;
  // Two blocks of no measurements still write their two headings, yet the result is 0 as no
  // measurement line was written.
  EXPECT_EQ(TABELLESPEICHERN(path("m0").c_str(), no_measurements.data()), 0);
  EXPECT_EQ(contents(path("m0")),
            "Zeit [ms];\tKanal 1\tKanal 3\t\r\n\r\n"
            "Zeit [ms];\tKanal 1\tKanal 3\t\r\n\r\n");
}

TEST_F(Files, ATableStopsAtTheLastMeasurementLineThatFits) {
  // A Sios header: 65535 measurements of all four channels, 255 blocks; 30704 sample places
  // hold 7676 measurements.
  SETHARD(4);
  // Filling with 5 first makes every sample a 5; the header bytes that matter are then set over
  // it.
  std::vector<uint8_t> buffer(30720, 5);
  // 255 x 256 + 255 = 65535 measurements, far more than the buffer holds, so the end of the buffer
  // stops the table and not the count in the header.
  buffer[0] = 255;
  buffer[1] = 255;
  for (int i = 2; i < 6; ++i) buffer[i] = static_cast<uint8_t>(i - 1);
  buffer[10] = 0;
  buffer[11] = 6;  // interval 10
  buffer[15] = 255;
  EXPECT_EQ(TABELLESPEICHERN(path("t").c_str(), buffer.data()), 1);
  const std::string table = contents(path("t"));
  size_t lines = 0;
  // Steps over each \r\n found, so the empty line after the heading counts as a line of its own.
  for (size_t at = 0; (at = table.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // One heading with its empty line, then 7676 measurements. The table ends within the first
  // block, so no heading of a second one follows.
  EXPECT_EQ(lines, 2 + 7676u);
  EXPECT_NE(table.find("\r\n76750\t5\t5\t5\t5\t\r\n"), std::string::npos);
  const std::string last = "\r\n76750\t5\t5\t5\t5\t\r\n";
  // Measurements count from 0, so the last is number 7675, at 7675 x 10 = 76750 ms. It stands
  // complete at the end, with no partial line after it.
  EXPECT_EQ(table.substr(table.size() - last.size()), last);
}

}  // namespace
