// The nine functions of libvolmik.so.1 that the program calls. The library is loaded at the
// first call of any of them, and each is bound by name at its own first call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vindrel {

// Where the library is looked for, in order: beside the program (its ../lib, then its own
// folder), then the bare name for the system's library path.
std::vector<std::string> LibraryCandidates(const std::string& program_dir);

// The file the library was loaded from; empty before the first call.
std::string LoadedLibraryPath();

namespace volmik {
int32_t OPENCOM(const char* config);
int32_t CLOSECOM();
int32_t DTR(int32_t on);
int32_t RTS(int32_t on);
int32_t TXD(int32_t on);
int32_t DSR();
int32_t CTS();
int32_t DCD();
int32_t RI();
}  // namespace volmik

}  // namespace vindrel
