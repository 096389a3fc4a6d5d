// How the program ends on a failure it cannot go on from.
#pragma once

#include <string>

#include <QString>

namespace vindrel {

// Writes "vindrel: <message>" to stderr, shows it in a box when a display is there, and ends
// the program with exit status 1.
[[noreturn]] void Fail(const QString& message);

// The folder that holds the running program (symbolic links resolved).
std::string ProgramDir();

}  // namespace vindrel
