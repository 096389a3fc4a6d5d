// What the library says about the ports' set-up (a malformed port map, a target of no known
// kind), on stderr: a user who wrote the map needs to know, and a failed open has only errno.
#pragma once

#include <string>

namespace volmik::platform {

// Says what on stderr, once for each text (the memory of what was said is bounded). Quotes
// from the user's files go through excerpt().
void report_once(const std::string& what);

// At most a short excerpt of text, bytes outside printable ASCII written as \xNN.
std::string excerpt(const std::string& text);

}  // namespace volmik::platform
