// A program that loads the library at run time, as a caller in another language would, and
// runs the calls named on its command line, printing one line "<call> <result>" for each:
//   load_probe LIBRARY [open CFG | ix N CFG | strlength N | timeout N | save FILE | kbhit | wait
//                      | unload | fork | pid | copy LIBRARY]...
// "wait" prints "waiting" and reads a line from stdin; "unload" gives 1 when dlclose removed
// the library from the process; "fork" makes a child without exec that lives on for 30 s and
// prints its process id; "pid" prints the probe's own; "copy" loads another copy of the
// library beside the first, and the calls after it go to that copy.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* g_lib = nullptr;

template <class F>
F fn(const char* name) {
  void* f = dlsym(g_lib, name);
  if (f == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(f);
}

void say(const std::string& call, long result) {
  std::printf("%s %ld\n", call.c_str(), result);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* path = argv[1];
  g_lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (g_lib == nullptr) {
    std::printf("dlopen %s\n", dlerror());
    return 2;
  }
  say("loaded", 1);
  using Text = int32_t (*)(const char*);
  using IndexText = int32_t (*)(int32_t, const char*);
  using Int = int32_t (*)(int32_t);
  using None = int32_t (*)();
  for (int i = 2; i < argc; ++i) {
    const std::string call = argv[i];
    auto arg = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (call == "open") {
      say(call, fn<Text>("OPENCOM")(arg()));
    } else if (call == "ix") {
      const int32_t index = std::atoi(arg());
      say(call, fn<IndexText>("IX_OPENCOM")(index, arg()));
    } else if (call == "strlength") {
      say(call, fn<Int>("STRLENGTH")(std::atoi(arg())));
    } else if (call == "timeout") {
      say(call, fn<Int>("TIMEOUT")(std::atoi(arg())));
    } else if (call == "getcom") {
      say(call, fn<None>("GETCOM")());
    } else if (call == "save") {
      static uint8_t buffer[30720];
      say(call, fn<int32_t (*)(const char*, const uint8_t*)>("DATENSPEICHERN")(arg(), buffer));
    } else if (call == "kbhit") {
      say(call, fn<None>("KBHIT")());
    } else if (call == "wait") {
      say("waiting", 0);
      char line[64];
      if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
    } else if (call == "fork") {
      const pid_t child = fork();
      if (child == 0) {
        close(0);
        close(1);
        sleep(30);
        _exit(0);
      }
      say(call, child);
    } else if (call == "pid") {
      say(call, getpid());
    } else if (call == "copy") {
      g_lib = dlopen(arg(), RTLD_NOW | RTLD_LOCAL);
      say(call, g_lib != nullptr ? 1 : 0);
      if (g_lib == nullptr) return 2;
    } else if (call == "unload") {
      dlclose(g_lib);
      const bool gone = dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr;
      say(call, gone ? 1 : 0);
      if (!gone) return 1;
      g_lib = nullptr;
    } else {
      say("unknown " + call, -1);
      return 2;
    }
  }
  return 0;
}
