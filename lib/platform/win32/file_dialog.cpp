// The file dialogs on Windows: the system's open and save dialogs, owned by the caller's
// active window.
#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <cstring>

#include "platform/file_dialog.h"

namespace volmik::platform {

namespace {
constexpr size_t kNameSize = 256;
}

std::optional<std::string> choose_file(const FileDialogRequest& r) {
  // The filter list: label, pattern, and the empty string that ends it.
  std::string filter = r.filter_label + '\0' + r.filter_pattern + '\0' + '\0';
  char file[kNameSize] = {};
  if (r.initial.size() < kNameSize) std::memcpy(file, r.initial.c_str(), r.initial.size() + 1);
  char title[kNameSize] = {};
  HWND owner = GetActiveWindow();
  OPENFILENAMEA record{};
  // The record of the classic dialogs, as callers of this library have always had it.
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record.hwndOwner = owner;
  record.hInstance =
      owner ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE)) : nullptr;
  record.lpstrFilter = filter.c_str();
  record.nFilterIndex = 1;
  record.lpstrFile = file;
  record.nMaxFile = kNameSize;
  record.lpstrFileTitle = title;
  record.nMaxFileTitle = kNameSize;
  record.lpstrTitle = r.title.c_str();
  record.Flags =
      r.save ? OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY : OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
  record.lpstrDefExt = r.suffix.c_str();
  const BOOL chosen = r.save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
  if (!chosen) return std::nullopt;
  file[kNameSize - 1] = '\0';
  return std::string(file);
}

}  // namespace volmik::platform
