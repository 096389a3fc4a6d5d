// The reason a failed call leaves for its caller.
#pragma once

namespace volmik::platform {

// Leaves err (an errno value) as the reason of the failure the caller is told next: errno,
// and on Windows the thread's last-error value for the same reason too, since a caller there
// may not share the library's C runtime and so cannot read its errno. Call it last before
// returning the failure.
void set_reason(int err);

}  // namespace volmik::platform
