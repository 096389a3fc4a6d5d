#include "state.h"

#include "test_seams.h"

namespace volmik {

constinit State g = {};  // as the library is loaded
constinit thread_local ThreadState per_thread = {};

void reset_state_for_tests() {
  g = {};
  per_thread = {};
  platform::shift_clock_for_tests(0);
}

}  // namespace volmik
