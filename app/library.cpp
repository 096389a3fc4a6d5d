/*
 * Loads the serial library on first use and hands out its functions by name. LibraryFunction asks
 * Library for the handle; Library tries the paths from LibraryCandidates in order, keeps the first
 * that opens and checks the whole function list before it returns. Handle and path stay in
 * variables of this namespace for later calls. A missing library or function ends in Fail, so a
 * caller never gets a null address.
 */
#include "library.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

#include <QStringList>

#include "fatal.h"

namespace vindrel {

namespace {

constexpr const char* kLibrary = "libvolmik.so.1";
#define VINDREL_NAME(name) #name,
constexpr const char* kFunctions[] = {VINDREL_LIBRARY_FUNCTIONS(VINDREL_NAME)};
#undef VINDREL_NAME

void* g_handle = nullptr;
std::string g_path;

void* Library() {
  if (g_handle != nullptr) return g_handle;
  QStringList reasons;
  const std::vector<std::string> candidates = LibraryCandidates(ProgramDir());
  for (const std::string& path : candidates) {
    const bool bare = path.find('/') == std::string::npos;
    // An absent file is passed over without a reason. The bare name has no path to test and goes
    // straight to dlopen.
    if (!bare && !std::filesystem::exists(path)) continue;
    // Clears older error text, so that the reason read below belongs to this dlopen.
    dlerror();
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      g_handle = h;
      break;
    }
    const char* why = dlerror();
    reasons << QString::fromLocal8Bit(why != nullptr ? why : path.c_str());
  }
  if (g_handle == nullptr) {
    Fail(QStringLiteral("the library %1 cannot be loaded (looked for %2, %3 and on the system's "
                        "library path): %4")
             .arg(QLatin1String(kLibrary), QString::fromStdString(candidates[0]),
                  QString::fromStdString(candidates[1]), reasons.join(QStringLiteral("; "))));
  }
  const link_map* map = nullptr;
  // Asks the loader for the path it really used, which the bare name does not tell.
  g_path = dlinfo(g_handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_name : kLibrary;
  // Every function is looked for now, so that one missing is reported before the window shows.
  QStringList missing;
  for (const char* name : kFunctions) {
    if (dlsym(g_handle, name) == nullptr) missing << QLatin1String(name);
  }
  if (!missing.isEmpty()) {
    Fail(QStringLiteral("the library %1 has no function %2")
             .arg(QString::fromStdString(g_path), missing.join(QStringLiteral(", "))));
  }
  return g_handle;
}

}  // namespace

std::vector<std::string> LibraryCandidates(const std::string& program_dir) {
  const std::filesystem::path dir(program_dir);
  // For /opt/app/bin this gives /opt/app/lib/libvolmik.so.1, then /opt/app/bin/libvolmik.so.1.
  // Library quotes the first two entries by index in its failure text.
  return {(dir / ".." / "lib" / kLibrary).lexically_normal().string(),
          (dir / kLibrary).lexically_normal().string(), kLibrary};
}

std::string LoadedLibraryPath() {
  return g_path;
}

void* LibraryFunction(const char* name) {
  void* fn = dlsym(Library(), name);
  if (fn == nullptr) {
    Fail(QStringLiteral("the library %1 has no function %2")
             .arg(QString::fromStdString(g_path), QLatin1String(name)));
  }
  return fn;
}

}  // namespace vindrel
