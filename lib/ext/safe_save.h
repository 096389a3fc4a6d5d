// The library's safe save, for every file a program writes: the new content is written beside
// the old file, synced, renamed into its place and the folder synced, so that a reader sees the
// old file or the new one whole, and a failure leaves the old one as it was.
#pragma once

#include <string>
#include <string_view>

namespace volmik::ext {

enum class Saved {
  shared,   // a new file gets 0666 less the umask; an old one keeps its mode
  private_  // 0600 whatever was there, and a symbolic link in its place is replaced, not followed
};

// Puts bytes in place of path. False with errno set when it could not; then an earlier file
// is whole.
bool save_file(const std::string& path, std::string_view bytes, Saved saved = Saved::shared);

// Whether save_file would take path now, for a program to ask before it spends time on the
// content: the save's own checks and opening, nothing written (a file made beside the old one
// is removed again). False with errno as the save would fail: EISDIR for a folder, EINVAL for
// a FIFO, a device or anything else that is not a regular file, EACCES for a file the caller
// may not write, and the folder's own reason (ENOENT, ENOTDIR, EACCES, EROFS, ENOSPC...) when
// no file can be made there.
bool can_save(const std::string& path, Saved saved = Saved::shared);

}  // namespace volmik::ext
