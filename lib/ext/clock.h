// The library's clocks and its sleeps on the fine monotonic clock.
#pragma once

#include "../platform/clock.h"
