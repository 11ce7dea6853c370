/*
 * Opens an image file, uses its first eight bytes to pick a CHD, CSO or plain ISO sector reader,
 * and wraps that reader in a Disc once sector 16 proves to hold an ISO 9660 primary volume
 * descriptor. HostFile reads with pread at explicit offsets, so no file position is shared between
 * calls. Errors from each layer are rethrown with the image path in front.
 */
#include "core/image/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "core/image/chd.h"
#include "core/image/cso.h"
#include "core/image/iso9660.h"

namespace tovrane {

HostFile::HostFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(std::strerror(errno));
  struct stat st;
  // A directory opens for reading on POSIX but is not an image.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw Error(std::strerror(EISDIR));
  }
}

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread may return fewer bytes than asked, so the loop keeps going until the span is full. EINTR
// retries, and a zero return means end of file. The count is therefore short only at end of file:
// an 8-byte read of a 5-byte file returns 5.
i64 HostFile::read_some(u64 offset, std::span<u8> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<i64>(done);
}

bool HostFile::read_exact(u64 offset, std::span<u8> out) {
  // This keeps offset plus size inside a signed 64-bit offset, so the off_t cast in read_some
  // cannot overflow.
  if (offset > static_cast<u64>(INT64_MAX) - out.size()) return false;
  return read_some(offset, out) == static_cast<i64>(out.size());
}

u64 HostFile::size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw Error(std::strerror(errno));
  return static_cast<u64>(st.st_size);
}

IsoReader::IsoReader(std::unique_ptr<HostFile> file) : file_(std::move(file)) {
  // The shift by 11 divides by 2048 and drops a trailing partial sector; counts past the u32 range
  // are clamped.
  const u64 sectors = file_->size() >> 11;
  sectors_ = sectors > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<u32>(sectors);
}

bool IsoReader::read_sector(u32 n, SectorBuf out) {
  if (n >= sectors_) return false;
  return file_->read_exact(u64{n} * SECTOR_SIZE, out);
}

namespace image {

Disc make_disc(const std::string& path, std::unique_ptr<SectorReader> reader) {
  static constexpr u8 kStandardId[] = {'C', 'D', '0', '0', '1'};
  static constexpr u32 kPvdSector = 16, kRootRecordAt = 156;
  Disc disc;
  std::optional<IsoEntry> root;
  // Byte 0 must be descriptor type 1 and bytes 1 to 5 the standard identifier. A failed read also
  // ends in the error below.
  if (reader->read_sector(kPvdSector, disc.sector) && disc.sector[0] == 1 &&
      std::memcmp(&disc.sector[1], kStandardId, sizeof kStandardId) == 0) {
    root = iso9660::parse_record(std::span(disc.sector).subspan(kRootRecordAt, iso9660::ROOT_RECORD_SIZE));
  }
  if (!root) throw Error(path, Error("not an ISO 9660 image"));
  disc.root = std::move(*root);
  // The root record's one-byte identifier is not a name, so the root gets an empty one.
  disc.root.name.clear();
  disc.reader = std::move(reader);
  // The sector buffer still holds sector 16, but it is not marked as cached.
  disc.cached = -1;
  disc.host_path = path;
  return disc;
}

Disc open(const std::string& path) {
  std::unique_ptr<HostFile> file;
  try {
    file = std::make_unique<HostFile>(path);
  } catch (const Error& e) {
    throw Error(path, e);
  }
  std::array<u8, 8> magic{};
  // The result is ignored: a file shorter than eight bytes leaves zeros in magic and falls through
  // to the plain ISO reader.
  file->read_some(0, magic);

  std::unique_ptr<SectorReader> reader;
  if (std::memcmp(magic.data(), "MComprHD", 8) == 0) {
    // A second handle of its own; its failure is the host's text alone.
    auto chd_file = std::make_unique<HostFile>(path);
    try {
      reader = ChdReader::open(std::move(chd_file));
    } catch (const Error& e) {
      throw Error(path, e);
    }
  } else if (std::memcmp(magic.data(), "CISO", 4) == 0) {
    try {
      reader = std::make_unique<CsoReader>(std::move(file));
    } catch (const CsoError& e) {
      // CsoError's debug form becomes the message, e.g. Bad("not a CSO").
      throw Error(path, Error(e.debug()));
    }
  } else {
    reader = std::make_unique<IsoReader>(std::move(file));
  }
  return make_disc(path, std::move(reader));
}

}  // namespace image
}  // namespace tovrane
