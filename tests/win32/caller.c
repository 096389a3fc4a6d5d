/* A C caller of VOLMIK32.DLL that links the import library, as a user of the download does;
 * its exit status is what VERSION(0) gave (110). scripts/test-windows.sh builds it with
 * mingw-w64, and with clang and lld-link under Microsoft's linking rules, where there is no C
 * runtime: caller_start is then the entry point, and the program calls nothing but the
 * library. */
#include "volmik.h"

int main(void) {
  return VERSION(0);
}

/* The shape of a thread's start routine, in which Windows calls a program's entry point. */
unsigned long __stdcall caller_start(void* environment) {
  (void)environment;
  return (unsigned long)main();
}
