// The library's Windows layer, under Wine: a plain runner started by wine_test.py once for
// each group, printing "N passed, N failed". It binds VOLMIK32.DLL at run time, by name and
// by ordinal, through pointers declared as a BASIC caller declares the functions.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const char* what, int line) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED line %d: %s\n", line, what);
  }
}
#define CHECK(x) check((x), #x, __LINE__)

// The 83 exports in ordinal order, as callers rely on them.
const char* const kExports[] = {"CLEARERROR",
                                "PARAMETER3",
                                "OPENCOM",
                                "CLOSECOM",
                                "FLUSHIN",
                                "FLUSHOUT",
                                "SENDBYTE",
                                "READBYTE",
                                "SENDSTRING",
                                "READSTRING",
                                "TIMEOUT",
                                "CTS",
                                "DCD",
                                "DSR",
                                "RI",
                                "TXD",
                                "RTS",
                                "DTR",
                                "STRLENGTH",
                                "STRREAD",
                                "IX_OPENCOM",
                                "IX_CLOSECOM",
                                "IX_STRLENGTH",
                                "IX_STRREAD",
                                "IX_TIMEOUT",
                                "IX_SENDBYTE",
                                "IX_READBYTE",
                                "IX_SENDSTRING",
                                "IX_READSTRING",
                                "IX_RTS",
                                "IX_DTR",
                                "IX_TXD",
                                "IX_CTS",
                                "IX_DCD",
                                "IX_DSR",
                                "IX_RI",
                                "SETHARD",
                                "GETHARD",
                                "INIT",
                                "INITSIOS",
                                "INITCOMPULAB",
                                "INITZELLE",
                                "GETCOM",
                                "DOUT",
                                "DIN",
                                "AIN",
                                "AOUT",
                                "FINDHARD",
                                "KBRESET",
                                "KBHIT",
                                "TASTE",
                                "UBAT",
                                "TASTER",
                                "STAUS",
                                "STEIN",
                                "SYSTEMRESET",
                                "REGAUS",
                                "REGEIN",
                                "RAMAUS",
                                "RAMEIN",
                                "BLOCKDEF",
                                "BLOCKSTART",
                                "BLOCKTRIGGER",
                                "MESSUNGEN",
                                "KANALZAHL",
                                "ZEITINTERVALL",
                                "BLOCKINFO",
                                "BLOCKZAHL",
                                "DATENMENGE",
                                "BLOCKEIN",
                                "PROLADEN",
                                "PROSTART",
                                "DATENSPEICHERN",
                                "DATENLADEN",
                                "TABELLESPEICHERN",
                                "DELAY",
                                "TIMEREAD",
                                "TIMEINIT",
                                "TIME",
                                "VERSION",
                                "RC",
                                "PROGSAVE",
                                "PROGLOAD"};
static_assert(sizeof kExports / sizeof kExports[0] == 83);

// As a BASIC program declares them: Long results, ByVal Long and String arguments.
using Fn0 = int32_t(WINAPI*)();
using Fn1 = int32_t(WINAPI*)(int32_t);
using Fn2 = int32_t(WINAPI*)(int32_t, int32_t);
using Fn3 = int32_t(WINAPI*)(int32_t, int32_t, int32_t);
using FnS = int32_t(WINAPI*)(const char*);
using FnB = int32_t(WINAPI*)(char*);
using FnIS = int32_t(WINAPI*)(int32_t, const char*);
using FnIB = int32_t(WINAPI*)(int32_t, char*);
using FnSB = int32_t(WINAPI*)(const char*, uint8_t*);
using FnD = double(WINAPI*)();

HMODULE g_library = nullptr;

template <class F>
F bind(const char* name) {
  auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
  if (f == nullptr) {
    std::printf("FAILED: %s not found\n", name);
    std::exit(2);
  }
  return f;
}

// The stack pointer, to see that a call removed its own arguments.
#if defined(__i386__)
#define STACK_POINTER(v) asm volatile("mov %%esp, %0" : "=r"(v))
#else
#define STACK_POINTER(v) asm volatile("mov %%rsp, %0" : "=r"(v))
#endif

template <class F, class... A>
auto call_checked(const char* name, F f, A... args) {
  uintptr_t before = 0, after = 0;
  STACK_POINTER(before);
  auto result = f(args...);
  STACK_POINTER(after);
  if (before != after) std::printf("stack moved by %s: %ld\n", name, long(after - before));
  check(before == after, name, __LINE__);
  return result;
}

// ---- groups ----

void exports() {
  // Printed for the comparison with objdump -p.
  for (size_t i = 0; i < 83; ++i) {
    FARPROC by_name = GetProcAddress(g_library, kExports[i]);
    FARPROC by_ordinal = GetProcAddress(g_library, MAKEINTRESOURCEA(i + 1));
    CHECK(by_name != nullptr);
    CHECK(by_name == by_ordinal);
    std::printf("export %zu %s\n", i + 1, kExports[i]);
  }
  CHECK(GetProcAddress(g_library, MAKEINTRESOURCEA(84)) == nullptr);
  CHECK(GetProcAddress(g_library, "DllMain") == nullptr);
  // Decorated or lower-case names are not there.
  CHECK(GetProcAddress(g_library, "_OPENCOM@4") == nullptr);
  CHECK(GetProcAddress(g_library, "OPENCOM@4") == nullptr);
  CHECK(GetProcAddress(g_library, "opencom") == nullptr);

  // The version record: 1.10.
  char path[MAX_PATH];
  GetModuleFileNameA(g_library, path, sizeof path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  CHECK(size > 0);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  CHECK(GetFileVersionInfoA(path, 0, size, info.data()) &&
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  if (fixed != nullptr) {
    CHECK(HIWORD(fixed->dwFileVersionMS) == 1 && LOWORD(fixed->dwFileVersionMS) == 10);
  }
  char* name = nullptr;
  CHECK(VerQueryValueA(info.data(), "\\StringFileInfo\\040704E4\\OriginalFilename",
                       reinterpret_cast<void**>(&name), &length) &&
        std::strcmp(name, "VOLMIK32.DLL") == 0);
}

void calls() {
  CHECK(call_checked("VERSION", bind<Fn1>("VERSION"), 0) == 110);
  CHECK(call_checked("SETHARD", bind<Fn1>("SETHARD"), 8) == 0);
  CHECK(call_checked("GETHARD", bind<Fn0>("GETHARD")) == 8);
  CHECK(call_checked("STRLENGTH", bind<Fn1>("STRLENGTH"), 5) == 14);
  CHECK(call_checked("IX_STRLENGTH", bind<Fn2>("IX_STRLENGTH"), 2, 7) == 14);
  CHECK(call_checked("IX_STRLENGTH", bind<Fn2>("IX_STRLENGTH"), 2, 9) == 7);
  CHECK(call_checked("BLOCKDEF", bind<Fn3>("BLOCKDEF"), 10, 3, 20) == 0);
  // No such device (and no file of that name is taken for one).
  CHECK(call_checked("OPENCOM", bind<FnS>("OPENCOM"), "XYZ1:9600,N,8,1") == 0);
  // Nor a drive or folder in the first four characters.
  CHECK(call_checked("OPENCOM", bind<FnS>("OPENCOM"), "Z:\\x") == 0);
  CHECK(call_checked("OPENCOM", bind<FnS>("OPENCOM"), "./XY") == 0);
  CHECK(call_checked("GETCOM", bind<Fn0>("GETCOM")) == 0);
  CHECK(call_checked("DSR", bind<Fn0>("DSR")) == -1);
  CHECK(call_checked("CLEARERROR", bind<Fn0>("CLEARERROR")) == -1);
  CHECK(call_checked("FLUSHIN", bind<Fn0>("FLUSHIN")) == 0);
  CHECK(call_checked("IX_OPENCOM", bind<FnIS>("IX_OPENCOM"), 9, "COM1:9600,N,8,1") == 0);
  uint8_t header[16] = {2, 0, 1, 0, 3, 0, 20, 0, 1, 0};
  using FnP = int32_t(WINAPI*)(const uint8_t*);
  CHECK(call_checked("KANALZAHL", bind<FnP>("KANALZAHL"), header) == 2);
  // The stopwatch and its floating-point result.
  call_checked("TIMEINIT", bind<Fn0>("TIMEINIT"));
  call_checked("DELAY", bind<Fn1>("DELAY"), 30);
  const int32_t elapsed = call_checked("TIMEREAD", bind<Fn0>("TIMEREAD"));
  const double seconds = call_checked("TIME", bind<FnD>("TIME"));
  CHECK(elapsed >= 30 && elapsed < 2000);
  CHECK(seconds >= 0.030 && seconds < 2.0);
  // Null pointers give the failure results.
  CHECK(call_checked("OPENCOM", bind<FnS>("OPENCOM"), nullptr) == 0);
  CHECK(call_checked("SENDSTRING", bind<FnS>("SENDSTRING"), nullptr) == -1);
  CHECK(call_checked("DATENSPEICHERN", bind<FnSB>("DATENSPEICHERN"), nullptr, header) == -1);
  CHECK(call_checked("PROGSAVE", bind<FnB>("PROGSAVE"), nullptr) == 0);
  // The key status table: a watched code set in the thread's table is seen and cleared; a
  // lock key and a mouse button are kept.
  BYTE keys[256] = {};
  keys[65] = 0x81;
  keys[VK_CAPITAL] = 0x01;
  keys[VK_LBUTTON] = 0x80;
  SetKeyboardState(keys);
  CHECK(call_checked("KBHIT", bind<Fn0>("KBHIT")) == -1);
  GetKeyboardState(keys);
  CHECK(keys[65] == 0 && keys[VK_CAPITAL] == 0x01 && keys[VK_LBUTTON] == 0x80);
  Sleep(20);
  CHECK(call_checked("KBHIT", bind<Fn0>("KBHIT")) == 0);
  keys[66] = 0x01;
  SetKeyboardState(keys);
  CHECK(call_checked("KBRESET", bind<Fn0>("KBRESET")) == 0);
  CHECK(call_checked("KBHIT", bind<Fn0>("KBHIT")) == 0);
  // The pump dispatches the thread's messages.
  static int posted = 0;
  HWND window =
      CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetWindowLongPtrA(window, GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                      if (m == WM_USER + 1) ++posted;
                      return DefWindowProcA(w, m, wp, lp);
                    }));
  PostMessageA(window, WM_USER + 1, 0, 0);
  Sleep(20);
  call_checked("KBHIT", bind<Fn0>("KBHIT"));
  CHECK(posted == 1);
  DestroyWindow(window);
}

// Over COM1 and COM2, pseudo-terminals whose other ends the harness echoes.
void serial() {
  auto OPENCOM = bind<FnS>("OPENCOM");
  auto CLOSECOM = bind<Fn0>("CLOSECOM");
  auto GETCOM = bind<Fn0>("GETCOM");
  auto SENDBYTE = bind<Fn1>("SENDBYTE");
  auto READBYTE = bind<Fn0>("READBYTE");
  auto SENDSTRING = bind<FnS>("SENDSTRING");
  auto READSTRING = bind<FnB>("READSTRING");
  auto TIMEOUT = bind<Fn1>("TIMEOUT");
  auto FLUSHIN = bind<Fn0>("FLUSHIN");
  auto FLUSHOUT = bind<Fn0>("FLUSHOUT");
  auto CLEARERROR = bind<Fn0>("CLEARERROR");
  auto DSR = bind<Fn0>("DSR");
  auto DTR = bind<Fn1>("DTR");
  auto TXD = bind<Fn1>("TXD");
  auto IX_OPENCOM = bind<FnIS>("IX_OPENCOM");
  auto IX_CLOSECOM = bind<Fn1>("IX_CLOSECOM");
  auto IX_SENDBYTE = bind<Fn2>("IX_SENDBYTE");
  auto IX_READBYTE = bind<Fn1>("IX_READBYTE");
  auto IX_SENDSTRING = bind<FnIS>("IX_SENDSTRING");
  auto IX_READSTRING = bind<FnIB>("IX_READSTRING");

  CHECK(OPENCOM("COM1:19200,N,8,2") == 1);
  const int32_t handle = GETCOM();
  CHECK(handle != 0);
  // The handle is the system's: its settings are those of the configuration string.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), &dcb));
  CHECK(dcb.BaudRate == 19200);
  CHECK(dcb.ByteSize == 8 && dcb.StopBits == TWOSTOPBITS && dcb.Parity == NOPARITY);
  CHECK(dcb.fBinary && !dcb.fAbortOnError);
  // fDtrControl and fRtsControl are not read back: Wine reports them from the lines, which a
  // pseudo-terminal does not have.
  COMMTIMEOUTS t{};
  CHECK(GetCommTimeouts(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), &t));
  CHECK(t.ReadIntervalTimeout == 200 && t.ReadTotalTimeoutMultiplier == 10 &&
        t.ReadTotalTimeoutConstant == 200 && t.WriteTotalTimeoutMultiplier == 10 &&
        t.WriteTotalTimeoutConstant == 20);
  // A port held is not opened again, as an indexed port nor in another spelling.
  CHECK(IX_OPENCOM(0, "COM1:9600,N,8,1") == 0);
  CHECK(IX_OPENCOM(1, "com1:9600,N,8,1") == 0);
  CHECK(OPENCOM("COM1:9600,Q,8,1") == 0);  // rejected by the string service: stays open
  CHECK(GETCOM() != 0);
  CHECK(OPENCOM("COM1:19200,N,8,2") == 1);

  // Bytes both ways through the echo.
  CHECK(FLUSHIN() != 0);
  CHECK(SENDBYTE(0x55) != 0);
  CHECK(READBYTE() == 0x55);
  CHECK(SENDBYTE(0x1FF) != 0);  // the low 8 bits
  CHECK(READBYTE() == 0xFF);
  CHECK(SENDSTRING("hello") == 5);
  char text[6] = "xxxxx";
  CHECK(READSTRING(text) == 5);
  CHECK(std::strcmp(text, "hello") == 0);
  // Nothing comes: the open time-outs end the read (210 ms for one byte), TIMEOUT replaces
  // them.
  DWORD start = GetTickCount();
  CHECK(READBYTE() == -1);
  DWORD took = GetTickCount() - start;
  CHECK(took >= 150 && took < 2000);
  CHECK(TIMEOUT(50) == 30);
  start = GetTickCount();
  CHECK(READBYTE() == -1);
  took = GetTickCount() - start;
  CHECK(took >= 30 && took < 1500);
  // Echoed bytes discarded by the purge.
  SENDSTRING("purge me");
  Sleep(300);
  CHECK(FLUSHIN() != 0);
  CHECK(READBYTE() == -1);
  CHECK(FLUSHOUT() != 0);
  CHECK(CLEARERROR() != 0);
  // A pseudo-terminal has no modem lines: status reads fail and the inputs read 0.
  CHECK(DSR() == 0);
  DTR(1);
  TXD(0);
  TXD(1);

  // An indexed port beside it.
  const int32_t second = IX_OPENCOM(3, "COM2:9600,N,8,1");
  CHECK(second != 0 && second != GETCOM());
  CHECK(IX_SENDBYTE(3, 'Z') != 0);
  CHECK(IX_READBYTE(3) == 'Z');
  CHECK(IX_SENDSTRING(3, "abc") == 3);
  char three[4] = "---";
  CHECK(IX_READSTRING(3, three) == 3 && std::strcmp(three, "abc") == 0);
  CHECK(OPENCOM("COM2:9600,N,8,1") == 0);  // held under index 3
  CHECK(IX_CLOSECOM(3) == 0);
  CLOSECOM();
  CHECK(GETCOM() == 0);
  CHECK(READBYTE() == -1);
}

// A Sios on COM3 behind the harness's bridge to volmik-sim.
void interface() {
  auto INITSIOS = bind<Fn1>("INITSIOS");
  auto DOUT = bind<Fn1>("DOUT");
  auto DIN = bind<Fn0>("DIN");
  auto AIN = bind<Fn1>("AIN");
  auto RAMAUS = bind<Fn2>("RAMAUS");
  auto RAMEIN = bind<Fn1>("RAMEIN");
  auto REGAUS = bind<Fn2>("REGAUS");
  auto REGEIN = bind<Fn1>("REGEIN");
  auto CLOSECOM = bind<Fn0>("CLOSECOM");
  CHECK(INITSIOS(3) == 3);
  CHECK(bind<Fn0>("GETHARD")() == 4);
  CHECK(DOUT(300) == 1);
  CHECK(DIN() == 167);
  CHECK(AIN(3) == 77);
  CHECK(RAMAUS(7, 300) == 1);
  CHECK(RAMEIN(300) == 7);
  CHECK(REGAUS(3, 9) == 1);
  CHECK(REGEIN(3) == 9);
  CLOSECOM();
}

// Writes the data and table files of one buffer into dir, for the comparison with the Linux
// build; and the Windows side of the files: the OEM name, a failed save keeping the file.
void files(const std::string& dir) {
  auto SETHARD = bind<Fn1>("SETHARD");
  auto DATENSPEICHERN = bind<FnSB>("DATENSPEICHERN");
  auto DATENLADEN = bind<FnSB>("DATENLADEN");
  using FnT = int32_t(WINAPI*)(char*, const uint8_t*);
  auto TABELLESPEICHERN = bind<FnT>("TABELLESPEICHERN");
  std::vector<uint8_t> buffer(30720);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
  // Zelle header: 3 measurements, channels 1 and 3, 20 ms, 2 blocks.
  const uint8_t zelle[10] = {0, 3, 1, 0, 3, 0, 0, 20, 0, 2};
  std::memcpy(buffer.data(), zelle, sizeof zelle);
  SETHARD(8);
  CHECK(DATENSPEICHERN((dir + "\\zelle.dat").c_str(), buffer.data()) == 6146);
  char table[MAX_PATH];
  std::snprintf(table, sizeof table, "%s\\zelle.txt", dir.c_str());
  CHECK(TABELLESPEICHERN(table, buffer.data()) == 1);
  SETHARD(4);
  CHECK(DATENSPEICHERN((dir + "\\sios.dat").c_str(), buffer.data()) == 30720);
  std::snprintf(table, sizeof table, "%s\\sios.txt", dir.c_str());
  CHECK(TABELLESPEICHERN(table, buffer.data()) == 1);
  std::vector<uint8_t> back(30720, 0xEE);
  CHECK(DATENLADEN((dir + "\\sios.dat").c_str(), back.data()) == 30720);
  CHECK(back == buffer);

  // Not a file on a disk: a folder, a port name.
  CHECK(DATENLADEN(dir.c_str(), back.data()) == -1);
  CHECK(DATENLADEN("COM1", back.data()) == -1);
  CHECK(DATENSPEICHERN(dir.c_str(), buffer.data()) == -1);
  CHECK(DATENSPEICHERN((dir + "\\missing\\x.dat").c_str(), buffer.data()) == -1);
  // A save that cannot replace the file (another opener holds it without sharing) leaves it
  // as it was, and nothing beside it.
  const std::string kept = dir + "\\kept.dat";
  DATENSPEICHERN(kept.c_str(), buffer.data());
  HANDLE holder = CreateFileA(kept.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  std::vector<uint8_t> other(30720, 1);
  CHECK(DATENSPEICHERN(kept.c_str(), other.data()) == -1);
  CloseHandle(holder);
  CHECK(DATENLADEN(kept.c_str(), back.data()) == 30720 && back == buffer);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*.part").c_str(), &found);
  CHECK(search == INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  // The table's name is converted to the OEM set in place, and the file has that name.
  std::snprintf(table, sizeof table, "%s\\t\xE4g.txt", dir.c_str());
  char expected[MAX_PATH];
  CharToOemA(table, expected);
  CHECK(TABELLESPEICHERN(table, buffer.data()) == 1);
  CHECK(std::strcmp(table, expected) == 0);
  CHECK(GetFileAttributesA(expected) != INVALID_FILE_ATTRIBUTES);
  // A name that stays the same may be in read-only memory (the harness starts this program
  // in dir).
  CHECK(TABELLESPEICHERN(const_cast<char*>("plain.txt"), buffer.data()) == 1);
  CHECK(GetFileAttributesA((dir + "\\plain.txt").c_str()) != INVALID_FILE_ATTRIBUTES);
}

// Why a call failed, in the thread's last-error value, which every caller can read: the code
// for the errno the call left (the table in volmik.h), or the system's own where Windows
// refused the device or the file. COM1 and COM2 as for serial(); files in dir.
void reasons(const std::string& dir) {
  auto OPENCOM = bind<FnS>("OPENCOM");
  auto IX_OPENCOM = bind<FnIS>("IX_OPENCOM");
  auto DATENLADEN = bind<FnSB>("DATENLADEN");
  auto DATENSPEICHERN = bind<FnSB>("DATENSPEICHERN");
  using FnT = int32_t(WINAPI*)(char*, const uint8_t*);
  auto TABELLESPEICHERN = bind<FnT>("TABELLESPEICHERN");
  auto PROLADEN = bind<FnS>("PROLADEN");
  std::vector<uint8_t> buffer(30720);
  const std::string none = dir + "\\none.dat", folder_gone = dir + "\\gone\\x.dat";
  const std::string held = dir + "\\held.dat";
  char no_name[1] = "";
  bind<Fn1>("SETHARD")(4);
  CHECK(DATENSPEICHERN(held.c_str(), buffer.data()) == 30720);
  // Another opener holds it without sharing: it cannot be replaced, and the files made for
  // the save are removed after the failure.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Held at an index: an OPENCOM closes the single port first.
  CHECK(IX_OPENCOM(2, "COM1:9600,N,8,1") != 0);

  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t failed;  // the call's failure result
    DWORD code;
  };
  const Case cases[] = {
      {"OPENCOM(NULL)", [&] { return OPENCOM(nullptr); }, 0, ERROR_INVALID_PARAMETER},
      {"an index out of range", [&] { return IX_OPENCOM(8, "COM2:9600,N,8,1"); }, 0,
       ERROR_INVALID_PARAMETER},
      {"a folder in the port's name", [&] { return OPENCOM("Z:\\x"); }, 0, ERROR_BAD_UNIT},
      {"a port that is not there", [&] { return OPENCOM("COM7:9600,N,8,1"); }, 0,
       ERROR_FILE_NOT_FOUND},
      {"a port this program holds", [&] { return OPENCOM("com1:9600,N,8,1"); }, 0,
       ERROR_ACCESS_DENIED},
      {"settings refused", [&] { return OPENCOM("COM2:9600,Q,8,1"); }, 0, ERROR_INVALID_PARAMETER},
      {"a file that is not there", [&] { return DATENLADEN(none.c_str(), buffer.data()); }, -1,
       ERROR_FILE_NOT_FOUND},
      {"a folder to read", [&] { return DATENLADEN(dir.c_str(), buffer.data()); }, -1, 336},
      {"a folder to write", [&] { return DATENSPEICHERN(dir.c_str(), buffer.data()); }, -1, 336},
      {"a folder that is not there",
       [&] { return DATENSPEICHERN(folder_gone.c_str(), buffer.data()); }, -1,
       ERROR_PATH_NOT_FOUND},
      {"a file held by another opener", [&] { return DATENSPEICHERN(held.c_str(), buffer.data()); },
       -1, ERROR_ACCESS_DENIED},
      {"an empty file name", [&] { return TABELLESPEICHERN(no_name, buffer.data()); }, -1,
       ERROR_FILE_NOT_FOUND},
      {"a program image named NULL", [&] { return PROLADEN(nullptr); }, -1,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Nothing left over from an earlier call: the library must set it.
    SetLastError(ERROR_SUCCESS);
    const int32_t result = c.call();
    const DWORD code = GetLastError();
    if (result == c.failed && code == c.code) {
      ++g_passed;
    } else {
      ++g_failed;
      std::printf("FAILED: %s: result %d, last error %lu (expected %d, %lu)\n", c.what,
                  static_cast<int>(result), code, static_cast<int>(c.failed), c.code);
    }
  }
  CloseHandle(holder);
  bind<Fn1>("IX_CLOSECOM")(2);
  bind<Fn0>("CLOSECOM")();
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  g_library = LoadLibraryA("VOLMIK32.DLL");
  if (mode == "refused") {
    // Another process holds the library: this load fails, and says why.
    CHECK(g_library == nullptr);
    CHECK(GetLastError() == ERROR_DLL_INIT_FAILED);
  } else if (g_library == nullptr) {
    std::printf("FAILED: VOLMIK32.DLL not loaded (%lu)\n", GetLastError());
    return 2;
  } else if (mode == "exports") {
    exports();
  } else if (mode == "calls") {
    calls();
  } else if (mode == "serial") {
    serial();
  } else if (mode == "interface") {
    interface();
  } else if (mode == "files" && argc > 2) {
    files(argv[2]);
  } else if (mode == "reasons" && argc > 2) {
    reasons(argv[2]);
  } else if (mode == "hold") {
    // Holds the library with a port open until a line comes on stdin.
    CHECK(bind<FnS>("OPENCOM")("COM1:9600,N,8,1") == 1);
    std::printf("holding\n");
    char line[16];
    std::fgets(line, sizeof line, stdin);
    CHECK(bind<Fn0>("GETCOM")() != 0);
  } else if (mode == "load") {
    // A new holder starts from the initial values.
    CHECK(bind<Fn1>("STRLENGTH")(3) == 14);
    CHECK(bind<Fn0>("GETCOM")() == 0);
  } else {
    std::printf(
        "usage: wintest exports|calls|serial|interface|files DIR|reasons DIR|hold|refused|load\n");
    return 2;
  }
  if (g_library != nullptr) FreeLibrary(g_library);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
