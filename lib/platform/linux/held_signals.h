// The caller's own signal mask while a SignalsHeldOff (platform/clock.h) holds this thread's
// signals, null otherwise: the caller's event handlers run with it.
#pragma once

#include <signal.h>

namespace volmik::platform {

const sigset_t*& held_signals_mask();

}  // namespace volmik::platform
