/*
 * Paces and draws progress on stderr and hides the cursor meanwhile. bars() decides once whether
 * stderr is a terminal, and the rest follows it. Callers ask due() before draw(), which does not
 * limit itself.
 */
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace volmik::tool {

namespace {

constexpr auto kBarEvery = std::chrono::milliseconds(100);
constexpr auto kLineEvery = std::chrono::seconds(5);
constexpr char kHideCursor[] = "\033[?25l";
constexpr char kShowCursor[] = "\033[?25h";

// Kept outside the object because the handler cannot reach one; so only one HiddenCursor with
// ends_program may live at a time.
struct sigaction g_old_int {};
struct sigaction g_old_term {};

// Uses write, not stdio, which a signal handler must not call. The signal raised last is blocked
// until the handler returns, then meets the old action put back here.
void show_cursor_and_end(int sig) {
  ssize_t ignored = write(STDERR_FILENO, kShowCursor, sizeof kShowCursor - 1);
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  raise(sig);
}

}  // namespace

bool bars() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}

std::string bar(size_t done, size_t total) {
  constexpr int kWidth = 30;
  // 15 of 40 fills 30 * 15 / 40 = 11 places. A total of 0 gives an empty bar, and done beyond
  // total a full one.
  const int filled = total ? static_cast<int>(kWidth * std::min(done, total) / total) : 0;
  std::string text(filled, '#');
  text.resize(kWidth, '.');
  return "[" + text + "]";
}

std::string minutes_seconds(long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

bool ProgressLine::due(bool last) {
  const auto now = std::chrono::steady_clock::now();
  // The first call is always due, as drawn_ holds no time yet.
  if (shown_ && !last && now - drawn_ < (bars() ? kBarEvery : kLineEvery)) return false;
  drawn_ = now;
  shown_ = true;
  return true;
}

void ProgressLine::draw(const std::string& text, bool last) const {
  if (!bars()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  std::fprintf(stderr, "\r%s ", text.c_str());
  if (last) std::fputc('\n', stderr);
}

HiddenCursor::HiddenCursor(Stop stop) {
  if (!bars()) return;
  if (stop == Stop::ends_program) {
    struct sigaction sa {};
    sa.sa_handler = show_cursor_and_end;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    handlers_ = true;
  }
  std::fputs(kHideCursor, stderr);
}

HiddenCursor::~HiddenCursor() {
  if (!bars()) return;
  std::fputs(kShowCursor, stderr);
  // Without this test, ends_loop would lose the caller's own handlers.
  if (!handlers_) return;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
}

}  // namespace volmik::tool
