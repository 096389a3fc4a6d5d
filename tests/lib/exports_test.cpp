// The shared library shows exactly the names of its export list, and they can be bound by
// name at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// Takes the text between "global:" and "local:" in the map file and collects each run of capitals,
// digits and underscores, so semicolons and white space only separate names.
std::set<std::string> export_list() {
  std::ifstream in(VOLMIK_MAP_FILE);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto global = text.find("global:"), local = text.find("local:");
  // 7 is the length of "global:", so the cut starts just after its colon.
  std::string names = text.substr(global + 7, local - global - 7);
  std::set<std::string> out;
  std::regex name("[A-Z_0-9]+");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
       it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

TEST(Exports, TheLibraryShowsExactlyItsExportList) {
  std::set<std::string> visible;
  FILE* nm = popen("nm -D --defined-only " VOLMIK_LIBRARY_FILE, "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    std::string s(line);
    // The name is nm's last column: "0000 T KBHIT\n" gives "KBHIT" once the line end is trimmed.
    auto sp = s.find_last_of(' ');
    std::string sym = s.substr(sp + 1);
    sym.erase(sym.find_last_not_of("\r\n") + 1);
    visible.insert(sym);
  }
  // A failed nm could leave the set empty or partial, so its exit status is checked before
  // comparing.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(visible, export_list());
}

TEST(Exports, EachExportBindsByNameFromTheSoname) {
  // RTLD_NOW resolves the library's function references here, so an unresolved one fails the load
  // rather than a later call.
  void* lib = dlopen(VOLMIK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& name : export_list()) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  dlclose(lib);
}

}  // namespace
