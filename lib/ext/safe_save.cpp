#include "ext/safe_save.h"

#include "platform/files.h"

namespace volmik::ext {

bool save_file(const std::string& path, std::string_view bytes, Saved saved) {
  using platform::OutputFile;
  OutputFile out(path.c_str(), saved == Saved::private_ ? OutputFile::Access::private_to_owner
                                                        : OutputFile::Access::shared);
  return out.is_open() && out.write(bytes.data(), bytes.size()) && out.commit();
}

}  // namespace volmik::ext
