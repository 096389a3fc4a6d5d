// The files a trace of the lines is kept in, VCD and CSV, for every program that saves one.
#pragma once

#include "../protocol/trace_files.h"
