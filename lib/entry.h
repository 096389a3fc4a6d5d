// The steps of the load and unload routine that do not depend on how the platform loads a
// library.
#pragma once

namespace volmik {

// On load and unload alike: every port closed (the single one and the eight indexed ones),
// and the key status table cleared.
void ENTRY_ROUTINE();

// Tells the user that another process holds the library. Where the platform cannot fail the
// load, the library then stays closed in this process: every export does nothing.
void REFUSE_PROCESS();

}  // namespace volmik
