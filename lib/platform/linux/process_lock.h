// The lock that lets one program per user hold the library: an exclusive flock on files whose
// places follow from the user id (see lock_places in process_lock.cpp), or in the folder
// VOLMIK_LOCK_DIR names, for tests and containers that need a place of their own.
#pragma once

namespace volmik::platform {

// True when this process holds the lock now (also when another copy of the library in this
// same process holds it, and when no lock file can be used safely, so that someone else's
// file cannot shut the library out); false when another process, in whatever PID namespace,
// holds it in any of its places.
bool take_process_lock();

// Gives the lock back (closing the lock file); nothing when it is not held.
void release_process_lock();

}  // namespace volmik::platform
