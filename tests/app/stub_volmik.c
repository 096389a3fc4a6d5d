/* A library under the right name that lacks RI: the program must refuse it before its window. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t OPENCOM(const char* config) {
  (void)config;
  return 1;
}
EXPORT int32_t CLOSECOM(void) {
  return 0;
}
EXPORT int32_t DTR(int32_t on) {
  return on;
}
EXPORT int32_t RTS(int32_t on) {
  return on;
}
EXPORT int32_t TXD(int32_t on) {
  return on;
}
EXPORT int32_t DSR(void) {
  return 0;
}
EXPORT int32_t CTS(void) {
  return 0;
}
EXPORT int32_t DCD(void) {
  return 0;
}
