// The library's message box and the two exports that use it.
#include <cstdio>

#include "host/host.h"
#include "platform/message_box.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

int32_t MES(const char* text) {
  // Nothing the box reports changes the result; a process refused the library shows nothing.
  if (g.REFUSED) return 1;
  platform::show_message("VOLMIK32.DLL", text ? text : "");
  return 1;
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t VERSION(int32_t show) {
  if (show != 0) MES("Version 1.10");
  return 110;
}

int32_t PARAMETER3(int32_t first, int32_t second, int32_t third) {
  // The last argument is shown first: callers rely on this order.
  char text[256];
  std::snprintf(text, sizeof text, "Parameter 1:%d\nParameter 2:%d\nParameter 3:%d",
                static_cast<int>(third), static_cast<int>(second), static_cast<int>(first));
  MES(text);
  return 33;
}

}  // extern "C"
