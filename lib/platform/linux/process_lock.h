// The lock that lets one process at a time hold the library: an exclusive flock on
// $XDG_RUNTIME_DIR/volmik32.lock, else /tmp/volmik32-<uid>.lock.
#pragma once

namespace volmik::platform {

// True when this process holds the lock now (also when another copy of the library in this
// same process holds it, and when no lock file can be used safely, so that someone else's
// file cannot shut the library out); false when another process holds it.
bool take_process_lock();

// Gives the lock back (closing the lock file); nothing when it is not held.
void release_process_lock();

}  // namespace volmik::platform
