// The caller's GLib main context (Qt and GTK run their windows on it). The library never
// loads or links GLib: it is used only when the process has it loaded already.
#include <dlfcn.h>

#include "platform/linux/held_signals.h"
#include "platform/linux/keyboard/sources.h"

namespace volmik::platform::keys {

namespace {

struct GLib {
  void* handle = nullptr;
  void* (*context_default)() = nullptr;
  int (*acquire)(void*) = nullptr;
  void (*release)(void*) = nullptr;
  int (*iteration)(void*, int) = nullptr;
};
GLib g_glib;

// Looked up at each pump until found, as the program may load GLib after the library.
bool find_glib() {
  if (g_glib.handle != nullptr) return true;
  void* h = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  GLib g;
  g.handle = h;
  g.context_default = reinterpret_cast<void* (*)()>(dlsym(h, "g_main_context_default"));
  g.acquire = reinterpret_cast<int (*)(void*)>(dlsym(h, "g_main_context_acquire"));
  g.release = reinterpret_cast<void (*)(void*)>(dlsym(h, "g_main_context_release"));
  g.iteration = reinterpret_cast<int (*)(void*, int)>(dlsym(h, "g_main_context_iteration"));
  if (!g.context_default || !g.acquire || !g.release || !g.iteration) {
    dlclose(h);
    return false;
  }
  g_glib = g;
  return true;
}

}  // namespace

void dispatch_glib() {
  if (!find_glib()) return;
  void* context = g_glib.context_default();
  // Another thread that runs the default context keeps it; this call then leaves it alone.
  if (!g_glib.acquire(context)) return;
  // The caller's handlers run with the caller's signal mask (programs they start inherit it).
  sigset_t held;
  const sigset_t* own = held_signals_mask();
  if (own != nullptr) pthread_sigmask(SIG_SETMASK, own, &held);
  g_glib.iteration(context, 0);
  if (own != nullptr) pthread_sigmask(SIG_SETMASK, &held, nullptr);
  g_glib.release(context);
}

void release_glib() {
  if (g_glib.handle != nullptr) dlclose(g_glib.handle);
  g_glib = GLib{};
}

}  // namespace volmik::platform::keys
