/* A library under the right name that records every call the program makes, in order, and
 * answers with results the test chose: which ports open, and what the four inputs read. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[16384];
static int32_t open_results[10]; /* by the digit of "COMn", the library's four characters */
static int32_t cts_result, dcd_result, dsr_result, ri_result;

static void Record(const char* call) {
  const size_t used = strlen(calls);
  snprintf(calls + used, sizeof calls - used, "%s%s", used ? "\n" : "", call);
}

/* The test's side. */
EXPORT void FAKE_RESET(void) {
  calls[0] = '\0';
  memset(open_results, 0, sizeof open_results);
  cts_result = dcd_result = dsr_result = ri_result = 0;
}
EXPORT void FAKE_OPEN_RESULT(int32_t n, int32_t result) {
  if (n >= 0 && n < 10) open_results[n] = result;
}
EXPORT void FAKE_INPUTS(int32_t cts, int32_t dcd, int32_t dsr, int32_t ri) {
  cts_result = cts;
  dcd_result = dcd;
  dsr_result = dsr;
  ri_result = ri;
}
EXPORT const char* FAKE_CALLS(void) {
  return calls;
}
EXPORT void FAKE_CLEAR_CALLS(void) {
  calls[0] = '\0';
}

/* The program's side. */
EXPORT int32_t OPENCOM(const char* config) {
  char call[128];
  snprintf(call, sizeof call, "OPENCOM %s", config);
  Record(call);
  if (strncmp(config, "COM", 3) != 0 || config[3] < '0' || config[3] > '9') return 0;
  return open_results[config[3] - '0'];
}
EXPORT int32_t CLOSECOM(void) {
  Record("CLOSECOM");
  return 0;
}
EXPORT int32_t DTR(int32_t on) {
  char call[32];
  snprintf(call, sizeof call, "DTR %d", (int)on);
  Record(call);
  return 0;
}
EXPORT int32_t RTS(int32_t on) {
  char call[32];
  snprintf(call, sizeof call, "RTS %d", (int)on);
  Record(call);
  return 0;
}
EXPORT int32_t TXD(int32_t on) {
  char call[32];
  snprintf(call, sizeof call, "TXD %d", (int)on);
  Record(call);
  return 0;
}
EXPORT int32_t DSR(void) {
  Record("DSR");
  return dsr_result;
}
EXPORT int32_t CTS(void) {
  Record("CTS");
  return cts_result;
}
EXPORT int32_t DCD(void) {
  Record("DCD");
  return dcd_result;
}
EXPORT int32_t RI(void) {
  Record("RI");
  return ri_result;
}
