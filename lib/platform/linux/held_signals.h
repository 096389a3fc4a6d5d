// What the clock's held signals (platform/clock.h) share with the keyboard sources.
#pragma once

#include <signal.h>

#include <atomic>

namespace volmik::platform {

// The caller's own signal mask while a SignalsHeldOff holds this thread's signals, null
// otherwise: the caller's event handlers run with it.
const sigset_t*& held_signals_mask();

// The handler with which the library's terminal stops the program on Ctrl-Z (the terminal
// given back first), null while it has none. A held sleep lets it in, as it lets in a stop
// that no handler takes.
using JobStopHandler = void (*)(int, siginfo_t*, void*);
std::atomic<JobStopHandler>& own_job_stop_handler();
// Counted by that handler at each stop, so that a sleep it cut short goes on.
std::atomic<unsigned>& own_job_stops();

}  // namespace volmik::platform
