/*
 * Puts ports and key state back to rest on load and unload, and closes the library to a refused
 * process.
 */
#include "platform/lifecycle.h"

#include "host/host.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

void ENTRY_ROUTINE() {
  CLOSE_COM();
  for (int32_t index = 0; index < kIndexedPorts; ++index) IX_CLOSECOM(index);
  KBHIT_AT_ENTRY();
}

void REFUSE_PROCESS() {
  MES("VOLMIK32.DLL wird bereits von einem anderen Programm benutzt.\n"
      "In diesem Programm bleibt die Bibliothek ohne Funktion.");
  // Set only after the box, as MES shows nothing once REFUSED is true.
  g.REFUSED = true;
}

}  // namespace volmik
