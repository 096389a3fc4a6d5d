// The steps of the load and unload routine that do not depend on how a platform loads a
// library. The frame defines them (entry_routine.cpp); each platform's entry routine (the ELF
// constructor, DllMain) decides when they run and calls down into them.
#pragma once

namespace volmik {

// On load and unload alike: every port closed (the single one and the eight indexed ones),
// and the key status table cleared.
void ENTRY_ROUTINE();

// Tells the user that another process holds the library. Where the platform cannot fail the
// load, the library then stays closed in this process: every export does nothing.
void REFUSE_PROCESS();

}  // namespace volmik
