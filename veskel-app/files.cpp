/*
 * Replaces a file's content by writing it to a sibling temporary file, forcing that file to disk
 * and renaming it over the target, so the target holds either the old bytes or the new ones.
 * write_synced does the open, the write loop, the fsync and the close, and reports an errno.
 * write_atomic turns those failures into Errors that show the paths through display.
 */
#include "veskel-app/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/utf8.h"

namespace tovrane::files {

namespace fs = std::filesystem;

namespace {

Error system_error(int err) {
  return Error(std::strerror(err));
}

// Writes everything or returns the errno of the first failure (0 on success).
int write_synced(const fs::path& path, std::span<const u8> content) {
  // O_TRUNC overwrites a .tmp left behind by an earlier failure. The mode 0666 is still narrowed
  // by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // An interrupted write is retried from the same offset.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename makes it the target, or a crash could leave an empty file.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // An interrupted close is taken as success.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace

std::string display(const fs::path& path) {
  const std::string& s = path.native();
  return utf8::from_lossy({reinterpret_cast<const u8*>(s.data()), s.size()});
}

fs::path temporary_path(const fs::path& target) {
  fs::path name = target.filename();
  // A target with no last component, such as "dir/", gets "dir/.tmp"; "save/a.cfg" gets
  // "save/a.cfg.tmp".
  if (name.empty()) return target / ".tmp";
  return target.parent_path() / (name.native() + ".tmp");
}

void write_atomic(const fs::path& target, std::span<const u8> content) {
  const fs::path tmp = temporary_path(target);
  if (const int err = write_synced(tmp, content)) {
    throw Error("writing " + display(tmp), system_error(err));
  }
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    throw Error("renaming " + display(tmp) + " -> " + display(target), system_error(errno));
  }
}

void write_atomic(const fs::path& target, std::string_view content) {
  write_atomic(target, std::span<const u8>(reinterpret_cast<const u8*>(content.data()), content.size()));
}

}  // namespace tovrane::files
