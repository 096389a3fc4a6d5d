/*
 * Saves bytes through platform::OutputFile, translating Saved into its access mode; can_save
 * probes with the same mode as save_file.
 */
#include "ext/safe_save.h"

#include "platform/files.h"

namespace volmik::ext {

namespace {

platform::OutputFile::Access access_of(Saved saved) {
  using Access = platform::OutputFile::Access;
  return saved == Saved::private_ ? Access::private_to_owner : Access::shared;
}

}  // namespace

bool save_file(const std::string& path, std::string_view bytes, Saved saved) {
  platform::OutputFile out(path.c_str(), access_of(saved));
  // The chain stops at the first failure, so commit is reached only after the whole write
  // succeeded.
  return out.is_open() && out.write(bytes.data(), bytes.size()) && out.commit();
}

bool can_save(const std::string& path, Saved saved) {
  return platform::OutputFile::would_open(path.c_str(), access_of(saved));
}

}  // namespace volmik::ext
