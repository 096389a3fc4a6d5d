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

namespace {

// The signals that stop the program: they alone may cut a held sleep short.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Raised by faults, which cannot wait.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
// Job control, which a sleep lets in where it only stops and continues the program.
constexpr int kJobStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// True where sig only stops the program, without a handler of the caller's: it has no handler
// (the sleep goes on by itself once the program is continued), or the library's terminal
// takes it, which counts its stops.
bool only_stops(int sig) {
  struct sigaction now {};
  if (sigaction(sig, nullptr, &now) != 0) return false;
  if ((now.sa_flags & SA_SIGINFO) != 0) return now.sa_sigaction == own_job_stop_handler().load();
  return now.sa_handler == SIG_DFL;
}

}  // namespace

struct SignalsHeldOff::Saved {
  sigset_t before;  // the caller's mask
};

SignalsHeldOff::SignalsHeldOff() : saved_(new Saved) {
  sigset_t held;
  sigfillset(&held);
  for (int sig : kFaultSignals) sigdelset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &saved_->before);
  held_signals_mask() = &saved_->before;
}

SignalsHeldOff::~SignalsHeldOff() {
  held_signals_mask() = nullptr;
  // The other signals that came during the hold run their handlers here.
  pthread_sigmask(SIG_SETMASK, &saved_->before, nullptr);
  delete saved_;
}

bool SignalsHeldOff::sleep_until_ns(uint64_t end_ns) const {
  // Everything held but the stop signals, the job stops and the faults, as the caller lets
  // them in.
  sigset_t during;
  sigfillset(&during);
  for (int sig : kStopSignals) sigdelset(&during, sig);
  for (int sig : kFaultSignals) sigdelset(&during, sig);
  for (int sig : kJobStopSignals) {
    if (only_stops(sig)) sigdelset(&during, sig);
  }
  sigorset(&during, &during, &saved_->before);
  for (;;) {
    const unsigned stops = own_job_stops().load();
    const uint64_t now = monotonic_ns();
    const uint64_t left = end_ns > now ? end_ns - now : 0;
    const timespec wait{static_cast<time_t>(left / 1000000000u),
                        static_cast<long>(left % 1000000000u)};
    // The mask for the sleep alone, set and cleared with it in one step, so that a stop signal
    // that came before the sleep cuts it short at once.
    if (ppoll(nullptr, 0, &wait, &during) >= 0 || errno != EINTR) return true;
    if (own_job_stops().load() == stops) return false;
  }
}

void SignalsHeldOff::run_held() const {
  sigset_t stops_held = saved_->before;
  for (int sig : kStopSignals) sigaddset(&stops_held, sig);
  sigset_t held;
  pthread_sigmask(SIG_SETMASK, &stops_held, &held);
  pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

const sigset_t*& held_signals_mask() {
  thread_local const sigset_t* mask = nullptr;
  return mask;
}

std::atomic<JobStopHandler>& own_job_stop_handler() {
  static std::atomic<JobStopHandler> handler{nullptr};
  return handler;
}

std::atomic<unsigned>& own_job_stops() {
  static std::atomic<unsigned> stops{0};
  return stops;
}

uint32_t system_clock_ms() {
  return static_cast<uint32_t>(monotonic_ns() / 1000000u);
}

}  // namespace volmik::platform
