// The port map in force: its file, the lookup an open makes, its checks, the automatic map, and
// pinning a device path or a network target to a port name in this process.
#pragma once

#include "../platform/linux/port_map.h"
