// What the program says when no port opens: the reason for COM1, the serial devices it saw,
// and what to do about it, in words a user can act on without a terminal. When the library
// refused this program (another one holds it), that alone, and what to do about it.
#pragma once

#include <vector>

#include <QString>

#include "serial_devices.h"

namespace vindrel {

// com1_errno: what the open of COM1 left; seen: the devices there are; map_file: the port
// map in force, or empty when the automatic map is used.
QString NoPortMessage(int com1_errno, const std::vector<::volmik::platform::SerialTty>& seen,
                      const QString& map_file);

}  // namespace vindrel
