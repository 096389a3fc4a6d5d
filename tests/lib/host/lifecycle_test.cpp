// Loading and unloading the shared library in programs of their own: ports closed at unload,
// one process at a time, the refused process told so and inert, a fresh start after the holder.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "simulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sim = volmik::sim;

// A probe program running the given calls, with lines read from its stdout.
class Probe {
 public:
  // runner: a program that starts the probe, such as setpriv with its arguments.
  Probe(const std::string& library, const std::vector<std::string>& calls,
        const std::vector<std::string>& env = {}, const std::vector<std::string>& runner = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args(runner);
    args.push_back(LOAD_PROBE);
    args.push_back(library);
    args.insert(args.end(), calls.begin(), calls.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The given settings stand in for the test's own, also for a shell on the way.
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool given = false;
      for (const std::string& g : env) given = given || g.rfind(name, 0) == 0;
      if (!given) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Probe() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }
  // The next line it printed, or "" after 10 s.
  std::string line() {
    std::string text;
    char c = 0;
    pollfd p{stdout_, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(stdout_, &c, 1) == 1) {
      if (c == '\n') return text;
      text += c;
    }
    return text;
  }
  // Lets a "wait" go on.
  void resume() { EXPECT_EQ(write(stdin_, "\n", 1), 1); }
  int finish() {
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1;
};

class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle() {
    // The test's own lock folder holds the lock; each test program has one of its own.
    const char* dir = getenv("VOLMIK_LOCK_DIR");
    EXPECT_NE(dir, nullptr) << "run through the launcher that gives a lock folder";
  }
  std::vector<std::string> map_env() const { return {"VOLMIK_PORTS=" + sim_.port_map()}; }
  size_t count(const std::string& device, const std::string& event) const {
    size_t n = 0;
    for (const auto& e : sim_.trace()) n += e.device == device && e.event == event;
    return n;
  }
  bool wait_count(const std::string& device, const std::string& event, size_t n) const {
    return sim_.wait_for(
        [&](const std::vector<sim::TraceEvent>& trace) {
          size_t k = 0;
          for (const auto& e : trace) k += e.device == device && e.event == event;
          return k >= n;
        },
        std::chrono::milliseconds(3000));
  }
  sim::Simulator sim_{{"COM1", "loopback"}, {"COM2", "loopback"}, {"COM3", "loopback"}};
};

TEST_F(Lifecycle, UnloadingClosesTheSinglePortAndTheIndexedPorts) {
  Probe p(VOLMIK_LIBRARY,
          {"getcom", "open", "COM1:9600,N,8,1", "ix", "0", "COM2:9600,N,8,1", "ix", "3",
           "COM3:9600,N,8,1", "wait", "unload", "wait"},
          map_env());
  EXPECT_EQ(p.line(), "loaded 1");
  EXPECT_EQ(p.line(), "getcom 0");
  EXPECT_EQ(p.line(), "open 1");
  EXPECT_NE(p.line(), "ix 0");
  EXPECT_NE(p.line(), "ix 0");
  EXPECT_EQ(p.line(), "waiting 0");
  for (const char* com : {"COM1", "COM2", "COM3"}) EXPECT_EQ(count(com, "disconnect"), 0u) << com;
  p.resume();
  EXPECT_EQ(p.line(), "unload 1") << "dlclose must really unload the library";
  EXPECT_EQ(p.line(), "waiting 0");
  // Closed at the unload, while the program goes on.
  for (const char* com : {"COM1", "COM2", "COM3"})
    EXPECT_TRUE(wait_count(com, "disconnect", 1)) << com;
  p.resume();
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Lifecycle, ASecondProgramIsRefusedWithAMessageAndTheHolderGoesOn) {
  // A copy of the library with a stand-in dialog helper beside it that records each box.
  const fs::path dir =
      fs::path(testing::TempDir()) / ("volmik-refusal-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "bin");
  fs::copy_file(VOLMIK_LIBRARY, dir / "lib" / "libvolmik.so.1");
  const fs::path helper = dir / "bin" / "volmik-dialog";
  const fs::path record = dir / "boxes";
  {
    std::ofstream script(helper);
    script << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << record.string() << "'\n";
  }
  fs::permissions(helper, fs::perms::owner_all);
  const std::string copy = (dir / "lib" / "libvolmik.so.1").string();

  Probe holder(copy, {"open", "COM1:9600,N,8,1", "wait"}, map_env());
  EXPECT_EQ(holder.line(), "loaded 1");
  EXPECT_EQ(holder.line(), "open 1");
  EXPECT_EQ(holder.line(), "waiting 0");

  auto env = map_env();
  env.push_back("DISPLAY=:volmik-test");
  Probe second(copy,
               {"open", "COM2:9600,N,8,1", "ix", "0", "COM3:9600,N,8,1", "strlength", "5", "kbhit",
                "getcom", "save", (dir / "data.RAW").c_str()},
               env);
  EXPECT_EQ(second.line(), "loaded 1");
  EXPECT_EQ(second.line(), "open 0");
  EXPECT_EQ(second.line(), "ix 0");
  EXPECT_EQ(second.line(), "strlength 14");
  EXPECT_EQ(second.line(), "kbhit 0");
  EXPECT_EQ(second.line(), "getcom 0");
  EXPECT_EQ(second.line(), "save -1");
  EXPECT_EQ(second.finish(), 0);
  EXPECT_FALSE(fs::exists(dir / "data.RAW"));
  EXPECT_EQ(count("COM2", "connect"), 0u);
  EXPECT_EQ(count("COM3", "connect"), 0u);

  std::ifstream in(record, std::ios::binary);
  std::string boxes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(boxes.find(std::string("--title\0VOLMIK32.DLL\0", 21)), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("von einem anderen Programm benutzt"), std::string::npos) << boxes;

  // The holder's port is undisturbed.
  EXPECT_EQ(count("COM1", "disconnect"), 0u);
  holder.resume();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_TRUE(wait_count("COM1", "disconnect", 1)) << "closed at the holder's exit";
  fs::remove_all(dir);
}

TEST_F(Lifecycle, AfterTheHolderEndedTheNextProgramStartsAfresh) {
  {
    Probe first(VOLMIK_LIBRARY,
                {"open", "COM1:9600,N,8,1", "strlength", "3", "timeout", "77", "wait"}, map_env());
    EXPECT_EQ(first.line(), "loaded 1");
    EXPECT_EQ(first.line(), "open 1");
    EXPECT_EQ(first.line(), "strlength 14");
    EXPECT_EQ(first.line(), "timeout 30");
    EXPECT_EQ(first.line(), "waiting 0");
    // Killed while holding the lock: the lock goes with the process.
  }
  ASSERT_TRUE(wait_count("COM1", "disconnect", 1));
  Probe next(VOLMIK_LIBRARY, {"strlength", "3", "open", "COM1:9600,N,8,1", "timeout", "50"},
             map_env());
  EXPECT_EQ(next.line(), "loaded 1");
  EXPECT_EQ(next.line(), "strlength 14");
  EXPECT_EQ(next.line(), "open 1");
  EXPECT_EQ(next.line(), "timeout 30");
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(Lifecycle, ALockFileOfAnotherUserOrALinkDoesNotShutTheLibraryOut) {
  // What another user could plant where the lock file goes: a symbolic link, or (where the
  // test may give files away) a file of that user's own. Neither is used nor changed, and
  // the library still works.
  const std::string runtime = getenv("VOLMIK_LOCK_DIR");
  const std::string target = runtime + "/elsewhere";
  const std::string lock = runtime + "/volmik32.lock";
  for (const bool link : {true, false}) {
    unlink(lock.c_str());
    if (link) {
      ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    } else {
      if (geteuid() != 0) continue;
      std::ofstream(lock) << "1\n";
      ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    }
    Probe p(VOLMIK_LIBRARY, {"open", "COM1:9600,N,8,1"}, map_env());
    EXPECT_EQ(p.line(), "loaded 1") << link;
    EXPECT_EQ(p.line(), "open 1") << link;
    EXPECT_EQ(p.finish(), 0);
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    if (!link) {
      struct stat st {};
      ASSERT_EQ(stat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
      EXPECT_EQ(st.st_size, 2);
    }
    ASSERT_TRUE(wait_count("COM1", "disconnect", link ? 1 : 2));
  }
  unlink(lock.c_str());
}

TEST_F(Lifecycle, AChildForkedWithoutExecDoesNotKeepTheLock) {
  // The child outlives the probe (it is no child of the test's): stopped however the test ends.
  struct Stopped {
    pid_t pid = 0;
    ~Stopped() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } child;
  {
    Probe holder(VOLMIK_LIBRARY, {"fork"});
    EXPECT_EQ(holder.line(), "loaded 1");
    const std::string forked = holder.line();
    ASSERT_EQ(forked.rfind("fork ", 0), 0u) << forked;
    child.pid = static_cast<pid_t>(std::stol(forked.substr(5)));
    EXPECT_EQ(holder.finish(), 0);
  }
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(kill(child.pid, 0), 0) << "the child lives on";
  const std::string file = testing::TempDir() + "volmik-fork-" + std::to_string(getpid());
  Probe next(VOLMIK_LIBRARY, {"save", file});
  EXPECT_EQ(next.line(), "loaded 1");
  EXPECT_EQ(next.line(), "save 30720") << "refused while the holder's child lives";
  EXPECT_EQ(next.finish(), 0);
  unlink(file.c_str());
}

// A user of the test's own that root runs the probes as (through setpriv): unknown to the
// account database, with a home in a scratch folder, no runtime folder and no lock folder
// named for it. What its programs leave in /tmp goes with it.
class SpareUser {
 public:
  // why: empty when the user can be had here.
  explicit SpareUser(std::string* why) {
    if (geteuid() != 0) {
      *why = "needs root to run the probes as a spare user";
      return;
    }
    uid_ = 61000 + static_cast<uid_t>(getpid() % 1000);
    id_ = std::to_string(uid_);
    if (getpwuid(uid_) != nullptr) {
      *why = "uid " + id_ + " is not spare";
      return;
    }
    if (access(("/run/user/" + id_).c_str(), F_OK) == 0) {
      *why = "the spare user has a runtime folder";
      return;
    }
    home_ = fs::path(testing::TempDir()) / ("volmik-home-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    give(home_);
  }
  ~SpareUser() {
    if (!home_.empty()) fs::remove_all(home_);
    if (!id_.empty()) unlink(tmp_lock().c_str());
  }
  uid_t uid() const { return uid_; }
  const fs::path& home() const { return home_; }
  std::string tmp_lock() const { return "/tmp/volmik32-" + id_ + ".lock"; }
  // A folder of the user's own in its home.
  std::string folder(const std::string& name) const {
    fs::create_directories(home_ / name);
    give(home_ / name);
    return (home_ / name).string();
  }
  // Runs a probe as the user, after what goes before (a program that starts the next).
  std::vector<std::string> runner(const std::vector<std::string>& before = {}) const {
    std::vector<std::string> r(before);
    r.insert(r.end(), {"/usr/bin/setpriv", "--reuid=" + id_, "--regid=" + id_, "--clear-groups"});
    return r;
  }
  // Its environment: nothing that names a lock place, and the given settings first.
  std::vector<std::string> env(const std::vector<std::string>& settings = {}) const {
    std::vector<std::string> e(settings);
    e.insert(e.end(), {"VOLMIK_LOCK_DIR=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "DISPLAY=",
                       "WAYLAND_DISPLAY=", "HOME=" + home_.string()});
    return e;
  }

 private:
  void give(const fs::path& path) const { EXPECT_EQ(chown(path.c_str(), uid_, uid_), 0); }
  uid_t uid_ = 0;
  std::string id_;
  fs::path home_;
};

#define SPARE_USER(user)    \
  std::string why_not;      \
  SpareUser user(&why_not); \
  if (!why_not.empty()) GTEST_SKIP() << why_not

// Whether a probe as user with env was served: its save wrote the file, or was refused (-1).
std::string save_as(const SpareUser& user, const std::vector<std::string>& env,
                    const std::vector<std::string>& runner = {}) {
  Probe p(VOLMIK_LIBRARY, {"save", (user.home() / "data.RAW").string()}, user.env(env),
          user.runner(runner));
  EXPECT_EQ(p.line(), "loaded 1");
  const std::string result = p.line();
  EXPECT_EQ(p.finish(), 0);
  return result;
}

// Without a lock folder named for it, the lock's place follows from the user id alone: two
// programs of one user whose runtime folder, state folder or home in the environment differ
// still exclude each other, and the lock lies in the user's state folder (0700).
TEST_F(Lifecycle, TheLockFollowsTheUserNotTheEnvironment) {
  SPARE_USER(user);
  Probe holder(VOLMIK_LIBRARY, {"save", (user.home() / "data.RAW").string(), "wait"},
               user.env({"XDG_RUNTIME_DIR=" + user.folder("run-a")}), user.runner());
  EXPECT_EQ(holder.line(), "loaded 1");
  EXPECT_EQ(holder.line(), "save 30720");
  EXPECT_EQ(holder.line(), "waiting 0");
  for (const std::string& setting :
       {"XDG_RUNTIME_DIR=" + user.folder("run-b"), std::string("XDG_RUNTIME_DIR="),
        "XDG_STATE_HOME=" + user.folder("state"), "HOME=" + user.folder("other-home")}) {
    EXPECT_EQ(save_as(user, {setting}), "save -1") << "not refused with " << setting;
  }
  struct stat st {};
  ASSERT_EQ(lstat((user.home() / ".local/state/volmik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, user.uid());
  ASSERT_EQ(lstat((user.home() / ".local/state/volmik/volmik32.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  holder.resume();
  EXPECT_EQ(holder.finish(), 0);
}

// The system makes the runtime folder at the user's first login, which may come after the
// first program started: the second program, which finds the folder, is still refused.
TEST_F(Lifecycle, ALoginAfterTheFirstProgramLetsNoSecondOneIn) {
  SPARE_USER(user);
  if (!fs::is_directory("/run/user")) GTEST_SKIP() << "no /run/user to stand in for";
  // Each probe sees a stand-in folder at /run/user, in a mount namespace of its own.
  const std::string run_user = user.folder("run-user");
  ASSERT_EQ(chown(run_user.c_str(), 0, 0), 0);
  const std::vector<std::string> stand_in{"/usr/bin/unshare",
                                          "--mount",
                                          "--propagation",
                                          "private",
                                          "--",
                                          "/bin/sh",
                                          "-c",
                                          "mount --bind \"$0\" /run/user && exec \"$@\"",
                                          run_user};
  Probe holder(VOLMIK_LIBRARY, {"save", (user.home() / "data.RAW").string(), "wait"}, user.env(),
               user.runner(stand_in));
  EXPECT_EQ(holder.line(), "loaded 1");
  EXPECT_EQ(holder.line(), "save 30720");
  EXPECT_EQ(holder.line(), "waiting 0");
  const std::string login = run_user + "/" + std::to_string(user.uid());
  ASSERT_EQ(mkdir(login.c_str(), 0700), 0);
  ASSERT_EQ(chown(login.c_str(), user.uid(), user.uid()), 0);
  EXPECT_EQ(save_as(user, {}, stand_in), "save -1") << "let in after the login";
  holder.resume();
  EXPECT_EQ(holder.finish(), 0);
}

// Two programs in two PID namespaces are both process 1; the lock is the open file's, so the
// second is refused all the same.
TEST_F(Lifecycle, TwoProgramsInTwoPidNamespacesExcludeEachOther) {
  std::vector<std::string> own_pids{"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};
  if (geteuid() != 0) own_pids.push_back("--map-root-user");
  std::string probe_cmd;
  for (const std::string& a : own_pids) probe_cmd += a + " ";
  if (std::system((probe_cmd + "true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no PID namespace can be made here";
  }
  const std::string file = testing::TempDir() + "volmik-pidns-" + std::to_string(getpid());
  Probe holder(VOLMIK_LIBRARY, {"pid", "save", file, "wait"}, {}, own_pids);
  EXPECT_EQ(holder.line(), "loaded 1");
  EXPECT_EQ(holder.line(), "pid 1");
  EXPECT_EQ(holder.line(), "save 30720");
  EXPECT_EQ(holder.line(), "waiting 0");
  Probe second(VOLMIK_LIBRARY, {"pid", "save", file}, {}, own_pids);
  EXPECT_EQ(second.line(), "loaded 1");
  EXPECT_EQ(second.line(), "pid 1");
  EXPECT_EQ(second.line(), "save -1") << "served beside the holder";
  EXPECT_EQ(second.finish(), 0);
  holder.resume();
  EXPECT_EQ(holder.finish(), 0);
  unlink(file.c_str());
}

// What another user may plant at the /tmp name, which a program reaches when its state folder
// in the environment is not the user's: the rule holds in the user's home all the same, and
// the plant is neither used nor changed.
TEST_F(Lifecycle, APlantAtTheTmpNameDoesNotSwitchTheRuleOff) {
  SPARE_USER(user);
  const fs::path foreign = user.home() / "foreign";  // root's: no folder can be made there
  fs::create_directories(foreign);
  const std::string elsewhere = (user.home() / "elsewhere").string();
  const std::string tmp = user.tmp_lock();
  const std::vector<std::pair<const char*, std::function<void()>>> plants = {
      {"another user's file",
       [&] {
         std::ofstream(tmp) << "1\n";
         ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
       }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(tmp.c_str(), 0666), 0); }},
      {"a link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), tmp.c_str()), 0); }},
  };
  const std::vector<std::string> env{"XDG_STATE_HOME=" + foreign.string()};
  for (const auto& [plant, make] : plants) {
    unlink(tmp.c_str());
    make();
    struct stat before {};
    ASSERT_EQ(lstat(tmp.c_str(), &before), 0);
    Probe holder(VOLMIK_LIBRARY, {"save", (user.home() / "data.RAW").string(), "wait"},
                 user.env(env), user.runner());
    EXPECT_EQ(holder.line(), "loaded 1");
    EXPECT_EQ(holder.line(), "save 30720") << "shut out by " << plant;
    EXPECT_EQ(holder.line(), "waiting 0");
    EXPECT_EQ(save_as(user, env), "save -1") << "let in beside the holder by " << plant;
    holder.resume();
    EXPECT_EQ(holder.finish(), 0);
    struct stat after {};
    ASSERT_EQ(lstat(tmp.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << plant;
    EXPECT_EQ(after.st_uid, 0u) << plant;
    EXPECT_EQ(after.st_size, before.st_size) << plant;
    EXPECT_FALSE(fs::exists(elsewhere)) << "the link was followed";
  }
}

// Another copy of the library in the program that holds the lock is served: the lock is
// this process's own.
TEST_F(Lifecycle, ASecondCopyInTheHoldingProgramIsServed) {
  const fs::path dir = fs::path(testing::TempDir()) / ("volmik-copy-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path copy = dir / "libvolmik.so.1";
  fs::copy_file(VOLMIK_LIBRARY, copy);
  Probe p(VOLMIK_LIBRARY,
          {"save", (dir / "a").string(), "copy", copy.string(), "save", (dir / "b").string()});
  EXPECT_EQ(p.line(), "loaded 1");
  EXPECT_EQ(p.line(), "save 30720");
  EXPECT_EQ(p.line(), "copy 1");
  EXPECT_EQ(p.line(), "save 30720") << "the second copy was refused";
  EXPECT_EQ(p.finish(), 0);
  fs::remove_all(dir);
}

}  // namespace
