// The serial devices the machine has (sysfs and /dev, or a stand-in tree), and the excerpts the
// library quotes users' files with.
#pragma once

#include "../platform/linux/diagnostics.h"
#include "../platform/linux/sysfs.h"
