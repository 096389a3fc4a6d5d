// The load and unload routine on Windows. A counter in a data section that every process
// mapping the library shares lets one process at a time hold it: another process's load is
// refused, and fails.
#include <windows.h>

#include "platform/lifecycle.h"

namespace {

// 1 while a process holds the library, else 0. The section is shared between processes; it
// goes when the last process that maps the library has unloaded it.
__attribute__((section(".shared"), shared)) volatile LONG g_holders = 0;

bool g_holding = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Taken in one step, so that two processes loading at the same instant cannot both
      // hold it.
      if (InterlockedCompareExchange(&g_holders, 1, 0) != 0) {
        volmik::REFUSE_PROCESS();
        return FALSE;
      }
      g_holding = true;
      // Threads starting and ending leave the ports alone.
      DisableThreadLibraryCalls(module);
      volmik::ENTRY_ROUTINE();
      return TRUE;
    case DLL_PROCESS_DETACH:
      if (!g_holding) return TRUE;
      volmik::ENTRY_ROUTINE();
      g_holding = false;
      InterlockedExchange(&g_holders, 0);
      return TRUE;
    default:
      return TRUE;
  }
}
