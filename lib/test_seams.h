// Seams for the tests alone: nothing in the library or the program calls these. Each is
// defined beside the state it changes.
#pragma once

#include <cstdint>
#include <string>

namespace volmik {

// Puts the library's globals back as they stand when the library is loaded, and the clock
// unshifted. Ports are not closed: call it with none open. The dialog helper override is left
// to its own setter, whose users set it for the life of a test object.
void reset_state_for_tests();

}  // namespace volmik

namespace volmik::platform {

// Adds offset_ms (mod 2^32) to every later clock_ms() reading, so that tests can stand just
// before the wrap point.
void shift_clock_for_tests(uint32_t offset_ms);

// Makes dialog_helper() return path (an empty path restores the normal lookup).
void set_dialog_helper_for_tests(const std::string& path);

}  // namespace volmik::platform
