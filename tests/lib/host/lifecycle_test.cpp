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
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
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

// Without a lock folder named for it, the lock's place follows from the user id alone: two
// programs of one user with different runtime folders still exclude each other, and the lock
// lies in the user's state folder (0700) when the system made no runtime folder.
TEST_F(Lifecycle, TheLockFollowsTheUserNotTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the probes as a spare user";
  const uid_t uid = 61000 + static_cast<uid_t>(getpid() % 1000);
  if (getpwuid(uid) != nullptr) GTEST_SKIP() << "uid " << uid << " is not spare";
  if (access(("/run/user/" + std::to_string(uid)).c_str(), F_OK) == 0) {
    GTEST_SKIP() << "the spare user has a runtime folder";
  }
  const fs::path home = fs::path(testing::TempDir()) / ("volmik-home-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run-a");
  fs::create_directories(home / "run-b");
  for (const char* sub : {"", "run-a", "run-b"}) {
    ASSERT_EQ(chown((home / sub).c_str(), uid, uid), 0);
  }
  const std::string id = std::to_string(uid);
  const std::vector<std::string> as_user{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                         "--clear-groups"};
  auto env = [&](const char* runtime) {
    return std::vector<std::string>{
        "VOLMIK_LOCK_DIR=", "XDG_STATE_HOME=",       "DISPLAY=",
        "WAYLAND_DISPLAY=", "HOME=" + home.string(), std::string("XDG_RUNTIME_DIR=") + runtime};
  };
  const std::string file = (home / "data.RAW").string();
  Probe holder(VOLMIK_LIBRARY, {"save", file, "wait"}, env((home / "run-a").c_str()), as_user);
  EXPECT_EQ(holder.line(), "loaded 1");
  EXPECT_EQ(holder.line(), "save 30720");
  EXPECT_EQ(holder.line(), "waiting 0");
  for (const char* runtime : {"run-b", ""}) {
    const std::string dir = *runtime ? (home / runtime).string() : "";
    Probe second(VOLMIK_LIBRARY, {"save", file}, env(dir.c_str()), as_user);
    EXPECT_EQ(second.line(), "loaded 1");
    EXPECT_EQ(second.line(), "save -1") << "not refused with XDG_RUNTIME_DIR=" << dir;
    EXPECT_EQ(second.finish(), 0);
  }
  struct stat st {};
  ASSERT_EQ(lstat((home / ".local/state/volmik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, uid);
  ASSERT_EQ(lstat((home / ".local/state/volmik/volmik32.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  holder.resume();
  EXPECT_EQ(holder.finish(), 0);
  fs::remove_all(home);
}

}  // namespace
