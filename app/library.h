// The functions of libvolmik.so.1 that the program calls, with the types volmik.h gives them.
// The program does not link the library: it is loaded at the first call of any of them, and
// each is bound by name at its own first call. A signature changed in volmik.h changes the
// call here too, or the program does not compile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volmik.h"

// The functions the program binds, by their names in the library: the list that both the
// binding below and the check at load go through.
#define VINDREL_LIBRARY_FUNCTIONS(X) \
  X(OPENCOM)                         \
  X(CLOSECOM)                        \
  X(DTR)                             \
  X(RTS)                             \
  X(TXD)                             \
  X(DSR)                             \
  X(CTS)                             \
  X(DCD)                             \
  X(RI)

namespace vindrel {

// Where the library is looked for, in order: beside the program (its ../lib, then its own
// folder), then the bare name for the system's library path.
std::vector<std::string> LibraryCandidates(const std::string& program_dir);

// The file the library was loaded from; empty before the first call.
std::string LoadedLibraryPath();

// The address of the library's function name, the library loaded first if need be. The
// program ends (Fail) when the library or any function of the list is missing.
void* LibraryFunction(const char* name);

// A function of the library under its own type, called as the function itself.
template <typename Signature>
class Bound;
template <typename Result, typename... Args>
class Bound<Result(Args...)> {
 public:
  constexpr explicit Bound(const char* name) : name_(name) {}
  Result operator()(Args... args) {
    if (fn_ == nullptr) fn_ = reinterpret_cast<Result (*)(Args...)>(LibraryFunction(name_));
    return fn_(args...);
  }

 private:
  const char* name_;
  Result (*fn_)(Args...) = nullptr;
};

namespace volmik {
#define VINDREL_BIND(name) inline Bound<decltype(::name)> name{#name};
VINDREL_LIBRARY_FUNCTIONS(VINDREL_BIND)
#undef VINDREL_BIND
}  // namespace volmik

}  // namespace vindrel
