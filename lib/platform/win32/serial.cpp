// The serial services on Windows: the port name goes to CreateFileA as it is, and every
// operation is the system's serial service on the handle.
#include <windows.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/failure.h"
#include "platform/lasting.h"
#include "platform/serial/ports.h"
#include "platform/win32/errors.h"
#include "protocol/port_name.h"

namespace volmik::platform {

// The status bits and the time-out record are the system's own.
static_assert(kStatusCts == MS_CTS_ON && kStatusDsr == MS_DSR_ON && kStatusRing == MS_RING_ON &&
              kStatusRlsd == MS_RLSD_ON);

namespace {

// The ports this library holds, by handle, with their device names in upper case. Windows
// keeps a port for one opener; this also holds where the system does not (Wine), so that
// the single port and an indexed port never share a device.
struct OpenPortsTag;
std::map<PortHandle, std::string>& open_ports() {
  return lasting<OpenPortsTag, std::map<PortHandle, std::string>>();
}

// Handles of kernel objects fit in 32 bits on 64-bit Windows too (they are sign-extended).
HANDLE to_handle(PortHandle h) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

// The handle of a port this library holds, or nullptr: nothing reaches the system with a
// handle that is not a port of ours.
HANDLE held(PortHandle h) {
  return h != 0 && open_ports().count(h) ? to_handle(h) : nullptr;
}

}  // namespace

PortHandle port_open(const std::string& name) {
  // A device name has no drive, folder or stream in it: such a name would reach a file.
  if (name.empty() || name.find_first_of(":\\/") != std::string::npos) {
    set_reason(ENODEV);
    return 0;
  }
  const std::string device = protocol::folded(name);
  for (const auto& [h, held_name] : open_ports()) {
    if (held_name == device) {
      set_reason(EBUSY);
      return 0;
    }
  }
  // In the device namespace, where COM1 to COM9 are found anyway: a name that is no device
  // is not taken for a file in the working folder.
  const std::string path = "\\\\.\\" + name;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A port another program holds is refused as access denied.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      set_reason(EBUSY);
    } else {
      set_reason_from_system();
    }
    return 0;
  }
  const auto h = static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle));
  // A handle that does not survive the round trip through 32 bits cannot be the port's: no
  // handle the library can give out was left.
  if (h == 0 || to_handle(h) != handle || open_ports().count(h)) {
    CloseHandle(handle);
    set_reason(EMFILE);
    return 0;
  }
  open_ports()[h] = device;
  return h;
}

void port_close(PortHandle h) {
  if (HANDLE handle = held(h)) {
    CloseHandle(handle);
    open_ports().erase(h);
  }
}

bool port_configure(PortHandle h, const char* config) {
  HANDLE handle = held(h);
  if (handle == nullptr || config == nullptr) return false;
  DWORD errors = 0;
  ClearCommError(handle, &errors, nullptr);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle, &dcb);
  // The lines only by explicit calls, bytes unaltered, line errors not stopping transfers.
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  if (!BuildCommDCBA(config, &dcb)) return false;
  // The string service turns the lines back to the driver's control along with the
  // handshake it clears: the lines stay with the library's explicit calls all the same.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  return SetCommState(handle, &dcb);
}

bool port_clear_errors(PortHandle h) {
  HANDLE handle = held(h);
  DWORD errors = 0;
  return handle != nullptr && ClearCommError(handle, &errors, nullptr);
}

bool port_set_timeouts(PortHandle h, const Timeouts& t) {
  HANDLE handle = held(h);
  if (handle == nullptr) return false;
  COMMTIMEOUTS record{t.read_interval, t.read_multiplier, t.read_constant, t.write_multiplier,
                      t.write_constant};
  return SetCommTimeouts(handle, &record);
}

namespace {
bool escape(PortHandle h, DWORD code) {
  HANDLE handle = held(h);
  return handle != nullptr && EscapeCommFunction(handle, code);
}
}  // namespace

bool port_set_dtr(PortHandle h, bool on) {
  return escape(h, on ? SETDTR : CLRDTR);
}

bool port_set_rts(PortHandle h, bool on) {
  return escape(h, on ? SETRTS : CLRRTS);
}

bool port_set_break(PortHandle h, bool on) {
  HANDLE handle = held(h);
  return handle != nullptr && (on ? SetCommBreak(handle) : ClearCommBreak(handle));
}

bool port_modem_status(PortHandle h, uint32_t& bits) {
  HANDLE handle = held(h);
  DWORD status = 0;
  if (handle == nullptr || !GetCommModemStatus(handle, &status)) return false;
  bits = status;
  return true;
}

bool port_purge(PortHandle h, Buffer buffer) {
  HANDLE handle = held(h);
  return handle != nullptr &&
         PurgeComm(handle, buffer == Buffer::Receive ? PURGE_RXCLEAR : PURGE_TXCLEAR);
}

bool port_transmit_char(PortHandle h, uint8_t byte) {
  HANDLE handle = held(h);
  return handle != nullptr && TransmitCommChar(handle, static_cast<char>(byte));
}

uint32_t port_read(PortHandle h, uint8_t* buffer, uint32_t n) {
  HANDLE handle = held(h);
  DWORD got = 0;
  if (handle == nullptr || n == 0) return 0;
  // Only the count matters: a read that fails part way has still taken what it counts.
  ReadFile(handle, buffer, n, &got, nullptr);
  return got;
}

uint32_t port_write(PortHandle h, const uint8_t* data, uint32_t n) {
  HANDLE handle = held(h);
  DWORD put = 0;
  if (handle == nullptr || n == 0 || !WriteFile(handle, data, n, &put, nullptr)) return 0;
  return put;
}

}  // namespace volmik::platform
