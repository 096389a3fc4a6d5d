// The clocks the library reads.
#pragma once

#include <cstdint>
#include <optional>

namespace volmik::platform {

// The library's millisecond clock: the system's, shifted by the tests' seam alone; 32 bits
// (wraps about every 49.7 days).
uint32_t clock_ms();

// The system's millisecond clock, unshifted: CLOCK_MONOTONIC in ms reduced to 32 bits on
// Linux, timeGetTime on Windows.
uint32_t system_clock_ms();

// Nanoseconds of the fine monotonic clock (CLOCK_MONOTONIC, the performance counter on
// Windows), never shifted; for waits that must not end early.
uint64_t monotonic_ns();

// Sleeps until monotonic_ns() reaches end_ns; false when a signal handler ran meanwhile and
// cut the sleep short. Where a sleep may wake too late to keep the waits exact (Windows), it
// returns early enough for the caller to spin the rest.
bool sleep_until_ns(uint64_t end_ns);

// While it lives, the caller's asynchronous signals are held off this thread, so that a wait
// ends early only for a signal that stops the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT:
// Python's Ctrl-C). The caller's other handlers (a watchdog's SIGALRM, a child's SIGCHLD, a
// window's SIGWINCH) run at run_held() or when the hold ends; the caller's own event handlers
// that the pump runs see the caller's mask. Nothing on Windows.
class SignalsHeldOff {
 public:
  SignalsHeldOff();
  ~SignalsHeldOff();
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;
  // As sleep_until_ns, with only the stop signals let in; false when one of them cut the sleep
  // short, also one that came since the hold began (none is missed). A job-control stop (Ctrl-Z)
  // stops the program during the sleep, which goes on once the program is continued.
  bool sleep_until_ns(uint64_t end_ns) const;
  // Lets the other signals that came meanwhile run their handlers now; the stop signals stay
  // held for the next sleep.
  void run_held() const;

 private:
  struct Saved;
  Saved* saved_ = nullptr;
};

// An optional end on monotonic_ns(), for the waits of poll and its kin.
class Deadline {
 public:
  Deadline() = default;  // none: the wait has no end
  static Deadline at_ns(uint64_t end_ns);
  static Deadline after_ms(uint64_t ms);

  // Nanoseconds left: nullopt without an end, 0 once it has passed.
  std::optional<uint64_t> ns_left() const;
  // Milliseconds a poll may wait: -1 without an end, 0 once it has passed, else rounded up so
  // that a poll never wakes before the end and spins.
  int poll_ms() const;
  // Whichever of the two ends first; a deadline without an end is the later.
  Deadline earlier(const Deadline& other) const;

 private:
  std::optional<uint64_t> end_ns_;
};

}  // namespace volmik::platform
