// The load and unload routine: loading leaves no port open, unloading (dlclose or the end of
// the process) closes every port and gives back the terminal. Only one process at a time
// holds the library; in any other the library stays closed.
#include <unistd.h>

#include <cstdlib>

#include "platform/keyboard/keys.h"
#include "platform/lifecycle.h"
#include "platform/linux/process_lock.h"
#include "state.h"

namespace volmik {

namespace {

pid_t g_holder = 0;

void unload() {
  // A child forked from the holder that ends through exit() gives back only what it took
  // itself (the terminal), and leaves the holder's ports and lock alone.
  if (g_holder != getpid()) {
    if (!g.REFUSED) platform::release_key_sources();
    return;
  }
  ENTRY_ROUTINE();
  platform::release_key_sources();
  platform::release_process_lock();
  g_holder = 0;
}

}  // namespace

}  // namespace volmik

using namespace volmik;

// Test programs linked with the library's objects name this, so that the routine is linked in
// as it is in the shared library.
extern "C" __attribute__((constructor)) void volmik_load_routine() {
  if (!platform::take_process_lock()) {
    REFUSE_PROCESS();
    return;
  }
  g_holder = getpid();
  // The handler is the library's own, so it also runs at dlclose.
  atexit(unload);
  ENTRY_ROUTINE();
}
