// Whether the X server that DISPLAY names answers: a server that takes the connection and then
// says nothing (a stalled ssh -X tunnel) would hold xcb_connect, and a helper started on it,
// for ever.
#pragma once

#include <cstdint>
#include <string>

namespace volmik::platform {

// How long the server has to take the connection and answer its first request.
constexpr int kXAnswerLimitMs = 3000;

// True when DISPLAY names an X server that took the connection (or left it pending) and did
// not answer within kXAnswerLimitMs. A display that refuses, or that cannot be parsed, is
// not said to stall: connecting to it fails at once. Each display name is asked once in the
// process's life.
bool x_display_stalls();

// The caller's active window on the X display DISPLAY names, as the owner of its boxes: the
// window of this process that is active (the window manager's _NET_ACTIVE_WINDOW) or holds
// the input focus, known as this process's by _NET_WM_PID or by the X-Resource extension.
// 0 when no window of this process is active, or there is no display to ask. (It is built
// with the X connection code, keyboard/x11.cpp.)
uint32_t x_active_window();

// The parts of an X display name "[tcp/|unix/][host]:number[.screen]"; false when name is
// not of this form.
struct XDisplayName {
  std::string host;  // empty for the local server's unix socket
  int number = 0;
};
bool parse_x_display(const std::string& name, XDisplayName* out);

}  // namespace volmik::platform
