// The shared grammar of port names, as the library's opens read them.
#pragma once

#include "../protocol/port_name.h"
