// The GLib pump: where the program has GLib loaded (as Qt and GTK programs do), a KBHIT loop
// keeps the program's timers running; a context another thread runs is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "volmik.h"

namespace {

// The program's side: GLib as the program loaded it, bound by name (no headers needed).
struct GLib {
  void* handle = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

int on_tick(void* count) {
  ++*static_cast<std::atomic<int>*>(count);
  return 1;  // keep the timer
}

int32_t spin_kbhit_for(std::chrono::milliseconds span) {
  int32_t calls = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    KBHIT();
    ++calls;
  }
  return calls;
}

class GLibPump : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glib.handle == nullptr) GTEST_SKIP() << "GLib is not installed";
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    unsetenv("DISPLAY");
  }
  GLib glib;
};

TEST_F(GLibPump, AKbhitLoopKeepsTheProgramsTimerRunning) {
  std::atomic<int> ticks{0};
  auto timeout_add = glib.fn<unsigned (*)(unsigned, int (*)(void*), void*)>("g_timeout_add");
  auto source_remove = glib.fn<int (*)(unsigned)>("g_source_remove");
  const unsigned id = timeout_add(20, on_tick, &ticks);
  spin_kbhit_for(std::chrono::milliseconds(400));
  source_remove(id);
  // 20 timer periods; at least a few must have run however busy the machine is.
  EXPECT_GE(ticks.load(), 5);
}

TEST_F(GLibPump, AContextThatAnotherThreadRunsIsLeftAlone) {
  std::atomic<int> ticks{0};
  auto context_default = glib.fn<void* (*)()>("g_main_context_default");
  auto acquire = glib.fn<int (*)(void*)>("g_main_context_acquire");
  auto release = glib.fn<void (*)(void*)>("g_main_context_release");
  auto timeout_add = glib.fn<unsigned (*)(unsigned, int (*)(void*), void*)>("g_timeout_add");
  auto source_remove = glib.fn<int (*)(unsigned)>("g_source_remove");
  std::atomic<bool> held{false}, done{false};
  std::thread owner([&] {
    acquire(context_default());
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release(context_default());
  });
  while (!held) std::this_thread::yield();
  const unsigned id = timeout_add(10, on_tick, &ticks);
  spin_kbhit_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ticks.load(), 0);
  done = true;
  owner.join();
  source_remove(id);
}

}  // namespace
