// The X display: a connection of the library's own, with libxcb and its XInput and X-Resource
// extensions loaded at run time (the library does not depend on X). XInput2 raw key and
// button presses arrive whichever window has the focus; a press counts only if the focus was
// on a window of this process when it was pressed. The server sends events in the order
// things happened, so the focus changes of this process's windows (FocusIn and FocusOut,
// selected on each of them) come in line with the raw presses, and each press is judged by
// the focus at its place in that line: keys typed elsewhere while the program did not poll
// stay private, and a key typed here counts even if the focus has left since.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/lasting.h"
#include "platform/linux/keyboard/sources.h"
#include "platform/linux/x_display.h"

namespace volmik::platform::keys {

namespace {

// The few parts of the xcb interface used here, as libxcb lays them out.
struct xcb_connection_t;
struct xcb_extension_t;
struct xcb_cookie_t {
  unsigned int sequence;
};
struct xcb_generic_error_t;
struct xcb_setup_t {
  uint8_t status, pad0;
  uint16_t protocol_major_version, protocol_minor_version, length;
  uint32_t release_number, resource_id_base, resource_id_mask, motion_buffer_size;
  uint16_t vendor_len, maximum_request_length;
  uint8_t roots_len, pixmap_formats_len, image_byte_order, bitmap_format_bit_order;
  uint8_t bitmap_format_scanline_unit, bitmap_format_scanline_pad, min_keycode, max_keycode;
  uint8_t pad1[4];
};
struct xcb_screen_t {
  uint32_t root;
};
struct xcb_screen_iterator_t {
  xcb_screen_t* data;
  int rem;
  int index;
};
struct xcb_query_extension_reply_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t length;
  uint8_t present, major_opcode, first_event, first_error;
};
struct xcb_generic_reply_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t length;
};
struct xcb_get_input_focus_reply_t {
  uint8_t response_type, revert_to;
  uint16_t sequence;
  uint32_t length;
  uint32_t focus;
};
struct xcb_query_tree_reply_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t length, root, parent;
  uint16_t children_len;
  uint8_t pad1[14];
};
struct xcb_intern_atom_reply_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t length, atom;
};
struct xcb_get_property_reply_t {
  uint8_t response_type, format;
  uint16_t sequence;
  uint32_t length, type, bytes_after, value_len;
  uint8_t pad0[12];
};
struct xcb_get_keyboard_mapping_reply_t {
  uint8_t response_type, keysyms_per_keycode;
  uint16_t sequence;
  uint32_t length;
  uint8_t pad0[24];
};
// An XInput2 raw event (a generic event of the extension).
struct xcb_input_raw_event_t {
  uint8_t response_type, extension;
  uint16_t sequence;
  uint32_t length;
  uint16_t event_type, deviceid;
  uint32_t time, detail;
};
struct xcb_input_event_mask_t {
  uint16_t deviceid, mask_len;
  uint32_t mask;
};

// Core events, as the server sends them (xcb adds the full sequence number at byte 32).
struct xcb_focus_event_t {
  uint8_t response_type, detail;
  uint16_t sequence;
  uint32_t event;
  uint8_t mode, pad0[3];
};
struct xcb_create_notify_event_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t parent, window;
};
struct xcb_destroy_notify_event_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t event, window;
};
struct xcb_property_notify_event_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t window, atom, time;
  uint8_t state;
};
// The X-Resource extension's client-id query: for a window, the pid of the client that made it.
struct xcb_res_client_id_ask_t {
  uint32_t client, mask;
};
struct xcb_res_query_client_ids_reply_t {
  uint8_t response_type, pad0;
  uint16_t sequence;
  uint32_t length, num_ids;
  uint8_t pad1[20];
};

constexpr uint8_t kGenericEvent = 35, kFocusIn = 9, kFocusOut = 10, kCreateNotify = 16,
                  kDestroyNotify = 17, kPropertyNotify = 28;
constexpr uint8_t kNotifyInferior = 2;
constexpr uint16_t kRawKeyPress = 13, kRawKeyRelease = 14, kRawButtonPress = 15,
                   kRawButtonRelease = 16;
constexpr uint16_t kAllMasterDevices = 1;
constexpr uint32_t kAtomCardinal = 6, kAtomWindow = 33;
constexpr uint32_t kCwEventMask = 0x800;
constexpr uint32_t kStructureNotify = 0x20000, kSubstructureNotify = 0x80000,
                   kFocusChange = 0x200000, kPropertyChange = 0x400000;
constexpr uint32_t kLocalClientPid = 2;
constexpr size_t kMaxCandidates = 256;

struct Xcb {
  void* xcb = nullptr;
  void* xinput = nullptr;
  void* res = nullptr;  // optional: without it, windows are known by _NET_WM_PID alone
  xcb_connection_t* (*connect)(const char*, int*);
  int (*connection_has_error)(xcb_connection_t*);
  void (*disconnect)(xcb_connection_t*);
  int (*get_file_descriptor)(xcb_connection_t*);
  const xcb_setup_t* (*get_setup)(xcb_connection_t*);
  xcb_screen_iterator_t (*setup_roots_iterator)(const xcb_setup_t*);
  int (*flush)(xcb_connection_t*);
  void* (*poll_for_event)(xcb_connection_t*);
  int (*poll_for_reply)(xcb_connection_t*, unsigned int, void**, xcb_generic_error_t**);
  const xcb_query_extension_reply_t* (*get_extension_data)(xcb_connection_t*, xcb_extension_t*);
  xcb_cookie_t (*get_input_focus)(xcb_connection_t*);
  xcb_cookie_t (*query_tree)(xcb_connection_t*, uint32_t);
  xcb_cookie_t (*intern_atom)(xcb_connection_t*, uint8_t, uint16_t, const char*);
  xcb_cookie_t (*get_property)(xcb_connection_t*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t);
  xcb_cookie_t (*get_keyboard_mapping)(xcb_connection_t*, uint8_t, uint8_t);
  xcb_cookie_t (*change_window_attributes)(xcb_connection_t*, uint32_t, uint32_t, const void*);
  xcb_extension_t* input_id;
  xcb_cookie_t (*xi_query_version)(xcb_connection_t*, uint16_t, uint16_t);
  xcb_cookie_t (*xi_select_events)(xcb_connection_t*, uint32_t, uint16_t,
                                   const xcb_input_event_mask_t*);
  xcb_extension_t* res_id;
  xcb_cookie_t (*res_query_client_ids)(xcb_connection_t*, uint32_t, const xcb_res_client_id_ask_t*);
};

// A window of this process whose focus changes come to us. Its state is known from the
// request numbered known_from on (the focus query made when it was found); before that a
// press does not count for it.
struct Watched {
  uint32_t window;
  bool inside;  // the focus is on it or on a window within it
  uint32_t known_from;
};

struct Display {
  bool tried = false;  // a display that cannot be reached is not asked again
  Xcb x{};
  xcb_connection_t* c = nullptr;
  pid_t owner = 0;  // a forked child must neither read nor close its parent's connection
  uint8_t xi_opcode = 0;
  bool has_res = false;
  uint32_t root = 0;
  uint32_t pid_atom = 0;
  uint8_t codes[256] = {};  // key code of each X keycode
  std::vector<Watched> watched;
  // New top-level windows that named no pid yet: they are decided when _NET_WM_PID comes.
  std::vector<uint32_t> candidates;
};
// Never destroyed: the unload routine, an exit handler itself, still looks at it after the
// ordinary statics are gone.
struct DisplayTag;
Display& the_display() {
  return lasting<DisplayTag, Display>();
}

template <class F>
bool bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

bool load_xcb(Xcb& x) {
  x.xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (x.xcb == nullptr) return false;
  x.xinput = dlopen("libxcb-xinput.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (x.xinput == nullptr) return false;
  void* a = x.xcb;
  void* b = x.xinput;
  const bool core =
      bind(a, x.connect, "xcb_connect") &&
      bind(a, x.connection_has_error, "xcb_connection_has_error") &&
      bind(a, x.disconnect, "xcb_disconnect") &&
      bind(a, x.get_file_descriptor, "xcb_get_file_descriptor") &&
      bind(a, x.get_setup, "xcb_get_setup") &&
      bind(a, x.setup_roots_iterator, "xcb_setup_roots_iterator") &&
      bind(a, x.flush, "xcb_flush") && bind(a, x.poll_for_event, "xcb_poll_for_event") &&
      bind(a, x.poll_for_reply, "xcb_poll_for_reply") &&
      bind(a, x.get_extension_data, "xcb_get_extension_data") &&
      bind(a, x.get_input_focus, "xcb_get_input_focus") &&
      bind(a, x.query_tree, "xcb_query_tree") && bind(a, x.intern_atom, "xcb_intern_atom") &&
      bind(a, x.get_property, "xcb_get_property") &&
      bind(a, x.get_keyboard_mapping, "xcb_get_keyboard_mapping") &&
      bind(a, x.change_window_attributes, "xcb_change_window_attributes") &&
      bind(b, x.input_id, "xcb_input_id") &&
      bind(b, x.xi_query_version, "xcb_input_xi_query_version") &&
      bind(b, x.xi_select_events, "xcb_input_xi_select_events");
  if (!core) return false;
  x.res = dlopen("libxcb-res.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (x.res != nullptr && !(bind(x.res, x.res_id, "xcb_res_id") &&
                            bind(x.res, x.res_query_client_ids, "xcb_res_query_client_ids"))) {
    dlclose(x.res);
    x.res = nullptr;
  }
  return true;
}

void unload_xcb(Xcb& x) {
  if (x.res != nullptr) dlclose(x.res);
  if (x.xinput != nullptr) dlclose(x.xinput);
  if (x.xcb != nullptr) dlclose(x.xcb);
  x = Xcb{};
}

void close_display(Display& d) {
  if (d.c != nullptr) d.x.disconnect(d.c);
  d.c = nullptr;
  unload_xcb(d.x);
  d.watched.clear();
  d.candidates.clear();
}

// The reply to a request, waited for no longer than a live server takes: a server that stops
// answering (a stalled tunnel) ends the connection for the program's life, and every later
// reply is null. An error reply is null too.
template <class Reply>
Reply* reply(Display& d, xcb_cookie_t cookie) {
  if (d.c == nullptr) return nullptr;
  d.x.flush(d.c);
  const Deadline end = Deadline::after_ms(kXAnswerLimitMs);
  for (;;) {
    void* r = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (d.x.poll_for_reply(d.c, cookie.sequence, &r, &error) != 0) {
      free(error);
      return static_cast<Reply*>(r);
    }
    if (d.x.connection_has_error(d.c)) break;
    pollfd p{d.x.get_file_descriptor(d.c), POLLIN, 0};
    const int wait = end.poll_ms();
    if (wait == 0 || poll(&p, 1, wait) == 0) break;
  }
  close_display(d);
  return nullptr;
}

// The key code of an X key symbol.
uint8_t code_of_keysym(uint32_t sym) {
  if (sym >= 'a' && sym <= 'z') return static_cast<uint8_t>(sym - 'a' + 'A');
  if ((sym >= 'A' && sym <= 'Z') || (sym >= '0' && sym <= '9')) return static_cast<uint8_t>(sym);
  struct Entry {
    uint32_t sym;
    uint8_t code;
  };
  static constexpr Entry kTable[] = {
      {0xffe5, vk::kCapital},      {0xff7f, vk::kNumLock},    {0xff14, vk::kScroll},
      {0xffe1, vk::kLeftShift},    {0xffe2, vk::kRightShift}, {0xffe3, vk::kLeftControl},
      {0xffe4, vk::kRightControl}, {0xffe9, vk::kLeftMenu},   {0xffea, vk::kRightMenu},
      {0xfe03, vk::kRightMenu},    {0x0020, vk::kSpace},      {0xff0d, vk::kReturn},
      {0xff8d, vk::kReturn},       {0xff1b, vk::kEscape},     {0xff08, vk::kBack},
      {0xff09, vk::kTab},          {0xff51, vk::kLeft},       {0xff52, vk::kUp},
      {0xff53, vk::kRight},        {0xff54, vk::kDown},       {0xff50, vk::kHome},
      {0xff57, vk::kEnd},
  };
  for (const auto& e : kTable) {
    if (e.sym == sym) return e.code;
  }
  return vk::kOtherKey;
}

// The key that also stands for a key by side, as the sided codes come with a common one.
uint8_t common_code(uint8_t code) {
  switch (code) {
    case vk::kLeftShift:
    case vk::kRightShift:
      return vk::kShift;
    case vk::kLeftControl:
    case vk::kRightControl:
      return vk::kControl;
    case vk::kLeftMenu:
    case vk::kRightMenu:
      return vk::kMenu;
    default:
      return 0;
  }
}

uint8_t code_of_button(uint32_t button) {
  switch (button) {
    case 1:
      return vk::kLeftButton;
    case 2:
      return vk::kMiddleButton;
    case 3:
      return vk::kRightButton;
    case 8:
      return vk::kXButton1;
    case 9:
      return vk::kXButton2;
    default:
      return 0;  // the wheel: not a key
  }
}

void read_keyboard_mapping(Display& d) {
  const xcb_setup_t* setup = d.x.get_setup(d.c);
  const int first = setup->min_keycode, last = setup->max_keycode;
  if (last < first) return;
  auto* r = reply<xcb_get_keyboard_mapping_reply_t>(
      d, d.x.get_keyboard_mapping(d.c, static_cast<uint8_t>(first),
                                  static_cast<uint8_t>(last - first + 1)));
  if (r == nullptr) return;
  const auto* syms = reinterpret_cast<const uint32_t*>(r + 1);
  const int per = r->keysyms_per_keycode;
  const size_t count = r->length;  // in 4-byte units: the key symbols
  for (int k = first; k <= last && per > 0; ++k) {
    const size_t at = static_cast<size_t>(k - first) * static_cast<size_t>(per);
    if (at >= count) break;
    d.codes[k] = code_of_keysym(syms[at]);
  }
  free(r);
}

// Every request checks the connection first: a reply that did not come in time has closed it.
void select_events(Display& d, uint32_t window, uint32_t mask) {
  if (d.c != nullptr) d.x.change_window_attributes(d.c, window, kCwEventMask, &mask);
}

// What is asked about a window to learn whose it is; both requests go out together.
struct OwnerQuery {
  xcb_cookie_t pid_property{};
  xcb_cookie_t client{};
};

OwnerQuery ask_owner(Display& d, uint32_t window) {
  OwnerQuery q;
  if (d.c == nullptr) return q;
  q.pid_property = d.x.get_property(d.c, 0, window, d.pid_atom, kAtomCardinal, 0, 1);
  if (d.has_res) {
    const xcb_res_client_id_ask_t pid_of_maker{window, kLocalClientPid};
    q.client = d.x.res_query_client_ids(d.c, 1, &pid_of_maker);
  }
  return q;
}

enum class Owner { Ours, Theirs, Unnamed };

// Ours when the server says this process made the window, or the window names this process
// in _NET_WM_PID (a client over ssh -X reaches the server through another process).
// Unnamed: neither says so, and the window names no pid (yet).
Owner owner_of(Display& d, const OwnerQuery& q) {
  const auto self = static_cast<uint32_t>(getpid());
  bool named = false, ours = false;
  auto* property = reply<xcb_get_property_reply_t>(d, q.pid_property);
  if (property == nullptr) return Owner::Theirs;  // gone already, or the display with it
  if (property->format == 32 && property->value_len == 1) {
    uint32_t pid = 0;
    std::memcpy(&pid, property + 1, sizeof pid);
    named = true;
    ours = pid == self;
  }
  free(property);
  if (d.has_res) {
    if (auto* r = reply<xcb_res_query_client_ids_reply_t>(d, q.client)) {
      // Each id: what was asked (client, mask), the value's length in bytes, then the value.
      const auto* at = reinterpret_cast<const uint32_t*>(r + 1);
      const uint32_t* end = at + r->length;
      for (uint32_t i = 0; i < r->num_ids && at + 3 <= end; ++i) {
        const uint32_t mask = at[1], bytes = at[2];
        if (mask == kLocalClientPid && bytes == 4 && at + 4 <= end && at[3] == self) ours = true;
        at += 3 + bytes / 4;
      }
      free(r);
    }
  }
  return ours ? Owner::Ours : named ? Owner::Theirs : Owner::Unnamed;
}

uint32_t parent_of(Display& d, uint32_t window) {
  if (d.c == nullptr) return 0;
  auto* r = reply<xcb_query_tree_reply_t>(d, d.x.query_tree(d.c, window));
  if (r == nullptr) return 0;
  const uint32_t parent = r->parent;
  free(r);
  return parent;
}

// Starts watching windows of this process: their focus changes come from the next request
// on, and the focus as it stands then says where each begins.
void watch(Display& d, const std::vector<uint32_t>& windows) {
  if (windows.empty() || d.c == nullptr) return;
  for (uint32_t w : windows) select_events(d, w, kFocusChange | kStructureNotify);
  const xcb_cookie_t asked = d.x.get_input_focus(d.c);
  auto* focus = reply<xcb_get_input_focus_reply_t>(d, asked);
  if (focus == nullptr) return;
  // The focus window and the windows it lies within, up to the root. Focus None (0) and
  // PointerRoot (1) are no window.
  std::vector<uint32_t> around;
  for (uint32_t w = focus->focus; w > 1 && w != d.root && around.size() < 32; w = parent_of(d, w)) {
    around.push_back(w);
  }
  free(focus);
  if (d.c == nullptr) return;
  for (uint32_t w : windows) {
    bool inside = false;
    for (uint32_t a : around) inside = inside || a == w;
    bool known = false;
    for (Watched& e : d.watched) {
      if (e.window == w) {
        e = Watched{w, inside, asked.sequence};
        known = true;
      }
    }
    if (!known) d.watched.push_back(Watched{w, inside, asked.sequence});
  }
}

// This process's windows as the connection opens: the root's children and, below windows of
// other clients (a window manager's frames), their children, three levels down.
void find_own_windows(Display& d) {
  std::vector<uint32_t> level{d.root}, ours;
  for (int depth = 0; depth < 3 && !level.empty() && d.c != nullptr; ++depth) {
    std::vector<xcb_cookie_t> trees;
    for (uint32_t w : level) trees.push_back(d.x.query_tree(d.c, w));
    std::vector<uint32_t> children;
    for (const xcb_cookie_t& t : trees) {
      auto* r = reply<xcb_query_tree_reply_t>(d, t);
      if (r == nullptr) continue;
      const auto* list = reinterpret_cast<const uint32_t*>(r + 1);
      children.insert(children.end(), list, list + r->children_len);
      free(r);
    }
    if (d.c == nullptr) return;
    std::vector<OwnerQuery> queries;
    for (uint32_t w : children) queries.push_back(ask_owner(d, w));
    level.clear();
    for (size_t i = 0; i < children.size() && d.c != nullptr; ++i) {
      (owner_of(d, queries[i]) == Owner::Ours ? ours : level).push_back(children[i]);
    }
  }
  watch(d, ours);
}

void forget(Display& d, uint32_t window) {
  for (size_t i = 0; i < d.watched.size(); ++i) {
    if (d.watched[i].window == window) d.watched.erase(d.watched.begin() + static_cast<long>(i));
  }
  for (size_t i = 0; i < d.candidates.size(); ++i) {
    if (d.candidates[i] == window) d.candidates.erase(d.candidates.begin() + static_cast<long>(i));
  }
}

// A new top-level window: watched when it is ours; one that names no pid yet is asked again
// when it does.
void on_new_window(Display& d, uint32_t window) {
  const Owner owner = owner_of(d, ask_owner(d, window));
  if (owner == Owner::Ours) {
    watch(d, {window});
  } else if (owner == Owner::Unnamed && d.c != nullptr) {
    if (d.candidates.size() >= kMaxCandidates) {
      select_events(d, d.candidates.front(), 0);
      d.candidates.erase(d.candidates.begin());
    }
    d.candidates.push_back(window);
    select_events(d, window, kPropertyChange);
    // The pid may have come between the question and the selection.
    if (d.c != nullptr && owner_of(d, ask_owner(d, window)) == Owner::Ours) {
      forget(d, window);
      watch(d, {window});
    }
  }
}

void on_property(Display& d, const xcb_property_notify_event_t& e) {
  if (e.atom != d.pid_atom) return;
  bool candidate = false;
  for (uint32_t w : d.candidates) candidate = candidate || w == e.window;
  if (!candidate) return;
  forget(d, e.window);
  if (d.c == nullptr) return;
  if (owner_of(d, ask_owner(d, e.window)) == Owner::Ours) {
    watch(d, {e.window});
  } else if (d.c != nullptr) {
    select_events(d, e.window, 0);
  }
}

bool after(uint32_t sequence, uint32_t from) {
  return static_cast<int32_t>(sequence - from) >= 0;
}

void on_focus(Display& d, const xcb_focus_event_t& e, uint32_t sequence) {
  for (Watched& w : d.watched) {
    if (w.window != e.event || !after(sequence, w.known_from)) continue;
    // Focus moving between the window and a window within it stays inside.
    if ((e.response_type & 0x7F) == kFocusIn) {
      w.inside = true;
    } else if (e.detail != kNotifyInferior) {
      w.inside = false;
    }
  }
}

bool focus_ours_at(const Display& d, uint32_t sequence) {
  for (const Watched& w : d.watched) {
    if (w.inside && after(sequence, w.known_from)) return true;
  }
  return false;
}

// An atom by its name; 0 when the display did not answer.
uint32_t atom_of(Display& d, const char* name) {
  if (d.c == nullptr) return 0;
  auto* atom = reply<xcb_intern_atom_reply_t>(
      d, d.x.intern_atom(d.c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  if (atom == nullptr) return 0;
  const uint32_t value = atom->atom;
  free(atom);
  return value;
}

// The connection with what telling whose a window is needs: the root, _NET_WM_PID and the
// X-Resource extension where the server has it. No events are asked for yet.
bool connect_plain(Display& d) {
  const char* name = getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0' || x_display_stalls() || !load_xcb(d.x)) return false;
  d.c = d.x.connect(name, nullptr);
  if (d.c == nullptr || d.x.connection_has_error(d.c)) return false;
  if (d.x.res != nullptr) {
    const auto* res = d.x.get_extension_data(d.c, d.x.res_id);
    d.has_res = res != nullptr && res->present;
  }
  d.root = d.x.setup_roots_iterator(d.x.get_setup(d.c)).data->root;
  d.pid_atom = atom_of(d, "_NET_WM_PID");
  return d.pid_atom != 0;
}

bool connect_display(Display& d) {
  if (!connect_plain(d)) return false;
  const auto* ext = d.x.get_extension_data(d.c, d.x.input_id);
  if (ext == nullptr || !ext->present) return false;
  d.xi_opcode = ext->major_opcode;
  // The server sends XInput2 events only to a client that announced its version.
  void* version = reply<void>(d, d.x.xi_query_version(d.c, 2, 0));
  if (version == nullptr) return false;
  free(version);
  const xcb_input_event_mask_t mask{kAllMasterDevices, 1,
                                    (1u << kRawKeyPress) | (1u << kRawKeyRelease) |
                                        (1u << kRawButtonPress) | (1u << kRawButtonRelease)};
  d.x.xi_select_events(d.c, d.root, 1, &mask);
  // New top-level windows, so that the program's windows made later are watched too.
  select_events(d, d.root, kSubstructureNotify);
  read_keyboard_mapping(d);
  if (d.c == nullptr) return false;
  find_own_windows(d);
  return d.c != nullptr && d.x.connection_has_error(d.c) == 0;
}

// The full sequence number xcb stores after the event's 32 bytes.
uint32_t sequence_of(const void* event) {
  uint32_t s = 0;
  std::memcpy(&s, static_cast<const uint8_t*>(event) + 32, sizeof s);
  return s;
}

void on_raw(Display& d, KeyTable& keys, const xcb_input_raw_event_t& raw, uint32_t sequence) {
  const bool key = raw.event_type == kRawKeyPress || raw.event_type == kRawKeyRelease;
  const bool press = raw.event_type == kRawKeyPress || raw.event_type == kRawButtonPress;
  const bool button = raw.event_type == kRawButtonPress || raw.event_type == kRawButtonRelease;
  uint8_t code = 0;
  if (key && raw.detail < 256) code = d.codes[raw.detail];
  if (button) code = code_of_button(raw.detail);
  if (code == 0) return;
  const uint8_t common = common_code(code);
  if (!press) {
    // A release always clears the down bit, so that no key stays down.
    mark_release(keys, code);
    if (common != 0) mark_release(keys, common);
  } else if (focus_ours_at(d, sequence)) {
    mark_press(keys, code);
    if (common != 0) mark_press(keys, common);
  }
}

bool is_ours(Display& d, uint32_t window) {
  return window > 1 && d.c != nullptr && owner_of(d, ask_owner(d, window)) == Owner::Ours;
}

// The window manager's active window where it says one and the window is this process's;
// else the outermost window of this process that the input focus lies in.
uint32_t active_window(Display& d) {
  if (const uint32_t active = atom_of(d, "_NET_ACTIVE_WINDOW"); active != 0) {
    auto* r = reply<xcb_get_property_reply_t>(
        d, d.x.get_property(d.c, 0, d.root, active, kAtomWindow, 0, 1));
    uint32_t window = 0;
    if (r != nullptr && r->format == 32 && r->value_len == 1) std::memcpy(&window, r + 1, 4);
    free(r);
    if (is_ours(d, window)) return window;
  }
  if (d.c == nullptr) return 0;
  auto* focus = reply<xcb_get_input_focus_reply_t>(d, d.x.get_input_focus(d.c));
  if (focus == nullptr) return 0;
  uint32_t outermost = 0;
  int depth = 0;
  for (uint32_t w = focus->focus; w > 1 && w != d.root && depth < 32; w = parent_of(d, w)) {
    if (is_ours(d, w)) outermost = w;
    ++depth;
  }
  free(focus);
  return outermost;
}

}  // namespace

void read_display(KeyTable& keys, bool may_connect) {
  Display& d = the_display();
  if (d.c != nullptr && d.owner != getpid()) return;
  if (d.c == nullptr) {
    if (!may_connect || d.tried) return;
    d.tried = true;
    if (!connect_display(d)) {
      close_display(d);
      return;
    }
    d.owner = getpid();
  }
  if (d.x.connection_has_error(d.c)) {
    close_display(d);  // the server went away; not asked again
    return;
  }
  while (d.c != nullptr) {
    void* event = d.x.poll_for_event(d.c);
    if (event == nullptr) break;
    const uint32_t sequence = sequence_of(event);
    const uint8_t type = *static_cast<const uint8_t*>(event) & 0x7F;
    if (type == kGenericEvent) {
      const auto* raw = static_cast<const xcb_input_raw_event_t*>(event);
      if (raw->extension == d.xi_opcode) on_raw(d, keys, *raw, sequence);
    } else if (type == kFocusIn || type == kFocusOut) {
      on_focus(d, *static_cast<const xcb_focus_event_t*>(event), sequence);
    } else if (type == kCreateNotify) {
      const auto* e = static_cast<const xcb_create_notify_event_t*>(event);
      if (e->parent == d.root) on_new_window(d, e->window);
    } else if (type == kDestroyNotify) {
      forget(d, static_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (type == kPropertyNotify) {
      on_property(d, *static_cast<const xcb_property_notify_event_t*>(event));
    }
    free(event);
  }
}

void release_display() {
  Display& d = the_display();
  if (d.c != nullptr && d.owner != getpid()) return;
  close_display(d);
  d = Display{};
}

}  // namespace volmik::platform::keys

namespace volmik::platform {

uint32_t x_active_window() {
  // A connection for the one question, closed again: the key pump's own would queue every
  // key press on the display until the program next polls.
  keys::Display d;
  const uint32_t window = keys::connect_plain(d) ? keys::active_window(d) : 0;
  keys::close_display(d);
  return window;
}

}  // namespace volmik::platform
