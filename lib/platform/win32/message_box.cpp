// The message box on Windows: the system's, owned by the caller's active window.
#include <windows.h>

#include "platform/message_box.h"

namespace volmik::platform {

void show_message(const std::string& title, const std::string& text) {
  MessageBoxA(GetActiveWindow(), text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace volmik::platform
