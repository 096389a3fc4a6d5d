// The X display: a connection of the library's own, with libxcb and its XInput extension
// loaded at run time (the library does not depend on X). XInput2 raw key and button presses
// arrive whichever window has the focus; a press counts only while the input focus is on a
// window of this process (its _NET_WM_PID, or that of a window above it).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/keyboard/sources.h"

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

constexpr uint8_t kGenericEvent = 35;
constexpr uint16_t kRawKeyPress = 13, kRawKeyRelease = 14, kRawButtonPress = 15,
                   kRawButtonRelease = 16;
constexpr uint16_t kAllMasterDevices = 1;
constexpr uint32_t kAtomCardinal = 6;

struct Xcb {
  void* xcb = nullptr;
  void* xinput = nullptr;
  xcb_connection_t* (*connect)(const char*, int*);
  int (*connection_has_error)(xcb_connection_t*);
  void (*disconnect)(xcb_connection_t*);
  const xcb_setup_t* (*get_setup)(xcb_connection_t*);
  xcb_screen_iterator_t (*setup_roots_iterator)(const xcb_setup_t*);
  int (*flush)(xcb_connection_t*);
  void* (*poll_for_event)(xcb_connection_t*);
  const xcb_query_extension_reply_t* (*get_extension_data)(xcb_connection_t*, xcb_extension_t*);
  xcb_cookie_t (*get_input_focus)(xcb_connection_t*);
  xcb_get_input_focus_reply_t* (*get_input_focus_reply)(xcb_connection_t*, xcb_cookie_t,
                                                        xcb_generic_error_t**);
  xcb_cookie_t (*query_tree)(xcb_connection_t*, uint32_t);
  xcb_query_tree_reply_t* (*query_tree_reply)(xcb_connection_t*, xcb_cookie_t,
                                              xcb_generic_error_t**);
  xcb_cookie_t (*intern_atom)(xcb_connection_t*, uint8_t, uint16_t, const char*);
  xcb_intern_atom_reply_t* (*intern_atom_reply)(xcb_connection_t*, xcb_cookie_t,
                                                xcb_generic_error_t**);
  xcb_cookie_t (*get_property)(xcb_connection_t*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t);
  xcb_get_property_reply_t* (*get_property_reply)(xcb_connection_t*, xcb_cookie_t,
                                                  xcb_generic_error_t**);
  xcb_cookie_t (*get_keyboard_mapping)(xcb_connection_t*, uint8_t, uint8_t);
  xcb_get_keyboard_mapping_reply_t* (*get_keyboard_mapping_reply)(xcb_connection_t*, xcb_cookie_t,
                                                                  xcb_generic_error_t**);
  xcb_extension_t* input_id;
  xcb_cookie_t (*xi_query_version)(xcb_connection_t*, uint16_t, uint16_t);
  void* (*xi_query_version_reply)(xcb_connection_t*, xcb_cookie_t, xcb_generic_error_t**);
  xcb_cookie_t (*xi_select_events)(xcb_connection_t*, uint32_t, uint16_t,
                                   const xcb_input_event_mask_t*);
};

struct Display {
  bool tried = false;  // a display that cannot be reached is not asked again
  Xcb x{};
  xcb_connection_t* c = nullptr;
  pid_t owner = 0;  // a forked child must neither read nor close its parent's connection
  uint8_t xi_opcode = 0;
  uint32_t root = 0;
  uint32_t pid_atom = 0;
  uint8_t codes[256] = {};  // key code of each X keycode
  uint32_t focus = 0;       // the focus window last looked at, and whether it is ours
  bool focus_ours = false;
};
Display g_display;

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
  return bind(a, x.connect, "xcb_connect") &&
         bind(a, x.connection_has_error, "xcb_connection_has_error") &&
         bind(a, x.disconnect, "xcb_disconnect") && bind(a, x.get_setup, "xcb_get_setup") &&
         bind(a, x.setup_roots_iterator, "xcb_setup_roots_iterator") &&
         bind(a, x.flush, "xcb_flush") && bind(a, x.poll_for_event, "xcb_poll_for_event") &&
         bind(a, x.get_extension_data, "xcb_get_extension_data") &&
         bind(a, x.get_input_focus, "xcb_get_input_focus") &&
         bind(a, x.get_input_focus_reply, "xcb_get_input_focus_reply") &&
         bind(a, x.query_tree, "xcb_query_tree") &&
         bind(a, x.query_tree_reply, "xcb_query_tree_reply") &&
         bind(a, x.intern_atom, "xcb_intern_atom") &&
         bind(a, x.intern_atom_reply, "xcb_intern_atom_reply") &&
         bind(a, x.get_property, "xcb_get_property") &&
         bind(a, x.get_property_reply, "xcb_get_property_reply") &&
         bind(a, x.get_keyboard_mapping, "xcb_get_keyboard_mapping") &&
         bind(a, x.get_keyboard_mapping_reply, "xcb_get_keyboard_mapping_reply") &&
         bind(b, x.input_id, "xcb_input_id") &&
         bind(b, x.xi_query_version, "xcb_input_xi_query_version") &&
         bind(b, x.xi_query_version_reply, "xcb_input_xi_query_version_reply") &&
         bind(b, x.xi_select_events, "xcb_input_xi_select_events");
}

void unload_xcb(Xcb& x) {
  if (x.xinput != nullptr) dlclose(x.xinput);
  if (x.xcb != nullptr) dlclose(x.xcb);
  x = Xcb{};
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
  auto* reply = d.x.get_keyboard_mapping_reply(
      d.c,
      d.x.get_keyboard_mapping(d.c, static_cast<uint8_t>(first),
                               static_cast<uint8_t>(last - first + 1)),
      nullptr);
  if (reply == nullptr) return;
  const auto* syms = reinterpret_cast<const uint32_t*>(reply + 1);
  const int per = reply->keysyms_per_keycode;
  const size_t count = reply->length;  // in 4-byte units: the key symbols
  for (int k = first; k <= last && per > 0; ++k) {
    const size_t at = static_cast<size_t>(k - first) * static_cast<size_t>(per);
    if (at >= count) break;
    d.codes[k] = code_of_keysym(syms[at]);
  }
  free(reply);
}

bool connect_display(Display& d) {
  const char* name = getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0' || !load_xcb(d.x)) return false;
  d.c = d.x.connect(name, nullptr);
  if (d.c == nullptr || d.x.connection_has_error(d.c)) return false;
  const auto* ext = d.x.get_extension_data(d.c, d.x.input_id);
  if (ext == nullptr || !ext->present) return false;
  d.xi_opcode = ext->major_opcode;
  // The server sends XInput2 events only to a client that announced its version.
  void* version = d.x.xi_query_version_reply(d.c, d.x.xi_query_version(d.c, 2, 0), nullptr);
  if (version == nullptr) return false;
  free(version);
  d.root = d.x.setup_roots_iterator(d.x.get_setup(d.c)).data->root;
  const xcb_input_event_mask_t mask{kAllMasterDevices, 1,
                                    (1u << kRawKeyPress) | (1u << kRawKeyRelease) |
                                        (1u << kRawButtonPress) | (1u << kRawButtonRelease)};
  d.x.xi_select_events(d.c, d.root, 1, &mask);
  static constexpr char kPid[] = "_NET_WM_PID";
  auto* atom = d.x.intern_atom_reply(d.c, d.x.intern_atom(d.c, 0, sizeof kPid - 1, kPid), nullptr);
  if (atom == nullptr) return false;
  d.pid_atom = atom->atom;
  free(atom);
  read_keyboard_mapping(d);
  d.x.flush(d.c);
  return d.x.connection_has_error(d.c) == 0;
}

void close_display(Display& d) {
  if (d.c != nullptr) d.x.disconnect(d.c);
  d.c = nullptr;
  unload_xcb(d.x);
}

// The pid a window names in _NET_WM_PID; 0 when it names none.
uint32_t window_pid(Display& d, uint32_t window) {
  auto* reply = d.x.get_property_reply(
      d.c, d.x.get_property(d.c, 0, window, d.pid_atom, kAtomCardinal, 0, 1), nullptr);
  if (reply == nullptr) return 0;
  uint32_t pid = 0;
  if (reply->format == 32 && reply->value_len == 1) std::memcpy(&pid, reply + 1, sizeof pid);
  free(reply);
  return pid;
}

// Whether the input focus is on a window of this process, or inside one.
bool focus_is_ours(Display& d) {
  auto* focus = d.x.get_input_focus_reply(d.c, d.x.get_input_focus(d.c), nullptr);
  if (focus == nullptr) return false;
  const uint32_t window = focus->focus;
  free(focus);
  if (window == d.focus) return d.focus_ours;
  bool ours = false;
  const auto self = static_cast<uint32_t>(getpid());
  // Focus None (0) and PointerRoot (1) are no window; a toolkit may focus a child window.
  for (uint32_t w = window, depth = 0; w > 1 && w != d.root && depth < 32; ++depth) {
    if (window_pid(d, w) == self) {
      ours = true;
      break;
    }
    auto* tree = d.x.query_tree_reply(d.c, d.x.query_tree(d.c, w), nullptr);
    if (tree == nullptr) break;
    w = tree->parent;
    free(tree);
  }
  d.focus = window;
  d.focus_ours = ours;
  return ours;
}

}  // namespace

void read_display(KeyTable& keys, bool may_connect) {
  Display& d = g_display;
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
  int asked_focus = -1;  // looked up once a pump, at the first press
  while (void* event = d.x.poll_for_event(d.c)) {
    const auto* raw = static_cast<const xcb_input_raw_event_t*>(event);
    if ((raw->response_type & 0x7F) == kGenericEvent && raw->extension == d.xi_opcode) {
      const bool key = raw->event_type == kRawKeyPress || raw->event_type == kRawKeyRelease;
      const bool press = raw->event_type == kRawKeyPress || raw->event_type == kRawButtonPress;
      const bool button =
          raw->event_type == kRawButtonPress || raw->event_type == kRawButtonRelease;
      uint8_t code = 0;
      if (key && raw->detail < 256) code = d.codes[raw->detail];
      if (button) code = code_of_button(raw->detail);
      if (code != 0 && press) {
        if (asked_focus < 0) asked_focus = focus_is_ours(d) ? 1 : 0;
        if (asked_focus == 1) {
          mark_press(keys, code);
          if (uint8_t common = common_code(code)) mark_press(keys, common);
        }
      } else if (code != 0) {
        // A release always clears the down bit, so that no key stays down.
        mark_release(keys, code);
        if (uint8_t common = common_code(code)) mark_release(keys, common);
      }
    }
    free(event);
  }
}

void release_display() {
  if (g_display.c != nullptr && g_display.owner != getpid()) return;
  close_display(g_display);
  g_display = Display{};
}

}  // namespace volmik::platform::keys
