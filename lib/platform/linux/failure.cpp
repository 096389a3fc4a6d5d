// The reason of a failure on Linux: errno alone.
#include <cerrno>

#include "platform/failure.h"

namespace volmik::platform {

void set_reason(int err) {
  errno = err;
}

}  // namespace volmik::platform
