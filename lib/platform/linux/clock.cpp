// The clocks on Linux: CLOCK_MONOTONIC for both.
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"
#include "platform/linux/held_signals.h"

namespace volmik::platform {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool sleep_until_ns(uint64_t end_ns) {
  const timespec end{static_cast<time_t>(end_ns / 1000000000u),
                     static_cast<long>(end_ns % 1000000000u)};
  // An absolute end: a sleep cut short by a handler is not restarted, whatever SA_RESTART says.
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != EINTR;
}

// The signals a SignalsHeldOff holds: all but those a fault raises, which cannot wait.
struct SignalsHeldOff::Saved {
  sigset_t before;
};

SignalsHeldOff::SignalsHeldOff() : saved_(new Saved) {
  sigset_t held;
  sigfillset(&held);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, sig);
  }
  pthread_sigmask(SIG_BLOCK, &held, &saved_->before);
  held_signals_mask() = &saved_->before;
}

SignalsHeldOff::~SignalsHeldOff() {
  held_signals_mask() = nullptr;
  pthread_sigmask(SIG_SETMASK, &saved_->before, nullptr);
  delete saved_;
}

bool SignalsHeldOff::sleep_until_ns(uint64_t end_ns) const {
  const uint64_t now = monotonic_ns();
  const uint64_t left = end_ns > now ? end_ns - now : 0;
  const timespec wait{static_cast<time_t>(left / 1000000000u),
                      static_cast<long>(left % 1000000000u)};
  // The caller's mask for the sleep alone, set and cleared with it in one step.
  return !(ppoll(nullptr, 0, &wait, &saved_->before) < 0 && errno == EINTR);
}

const sigset_t*& held_signals_mask() {
  thread_local const sigset_t* mask = nullptr;
  return mask;
}

uint32_t system_clock_ms() {
  return static_cast<uint32_t>(monotonic_ns() / 1000000u);
}

}  // namespace volmik::platform
