#pragma once
// Disc images: every kind (plain ISO, CSO, CHD) is opened behind one `SectorReader` that knows nothing
// but 2048-byte sectors, and wrapped in a `Disc` that understands the ISO 9660 volume on it.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane {

inline constexpr u32 SECTOR_SIZE = 2048;
using SectorBuf = std::span<u8, SECTOR_SIZE>;

/// The sectors of a disc image. A reader owns its host file and is mutated by reads (position, caches).
class SectorReader {
 public:
  virtual ~SectorReader() = default;
  /// Whole 2048-byte sectors of the disc.
  virtual u32 sector_count() = 0;
  /// Fills `out` with sector n; false when it cannot be delivered (out's content is then unspecified).
  virtual bool read_sector(u32 n, SectorBuf out) = 0;
  /// Hint: these sectors will be read in order next.
  virtual void prefetch(u32 first, u32 count) = 0;
};

/// A host file opened for reading; positioned reads, so no seek state to keep.
class HostFile {
 public:
  /// Throws Error with the host's error text.
  explicit HostFile(const std::string& path);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  /// Reads exactly out.size() bytes at `offset`; false on an error or a short read.
  bool read_exact(u64 offset, std::span<u8> out);
  /// Reads up to out.size() bytes at `offset`; the count read, or -1 on an error (errno set).
  i64 read_some(u64 offset, std::span<u8> out);
  /// The file's size in bytes; throws Error with the host's error text.
  u64 size();

 private:
  int fd_ = -1;
};

/// A plain ISO image: sector n is bytes n * 2048 .. of the file; a trailing partial sector is dropped.
class IsoReader final : public SectorReader {
 public:
  /// Takes over an open file; throws Error when its size cannot be found.
  explicit IsoReader(std::unique_ptr<HostFile> file);
  u32 sector_count() override { return sectors_; }
  bool read_sector(u32 n, SectorBuf out) override;
  void prefetch(u32, u32) override {}

 private:
  std::unique_ptr<HostFile> file_;
  u32 sectors_ = 0;
};

/// One ISO 9660 directory entry.
struct IsoEntry {
  std::string name;  ///< identifier cut before its first ';'
  u32 lba = 0;       ///< first sector of the extent
  u32 size = 0;      ///< data length in bytes
  bool is_dir = false;

  bool operator==(const IsoEntry&) const = default;
};

template <class Ar>
void fields(Ar& ar, IsoEntry& e) {
  ar(e.name, e.lba, e.size, e.is_dir);
}

/// A directory extent larger than this is damage: it lists as empty, and opening a game refuses it. Real
/// directories stay far below; at 34 bytes a record it still holds 120,000 entries, a listing of a few MiB.
inline constexpr u32 MAX_DIR_BYTES = 4u << 20;

/// The entries of one directory extent, as a Disc keeps them.
struct DirListing {
  u32 lba = 0, size = 0;
  std::vector<IsoEntry> entries;
};

/// An opened disc: its root directory, its reader and the one sector cache every disc read goes through.
struct Disc {
  IsoEntry root;
  std::unique_ptr<SectorReader> reader;
  std::array<u8, SECTOR_SIZE> sector{};
  /// Sector held in `sector`, -1 when none. Wider than a sector number so that no sector aliases "none".
  i64 cached = -1;
  /// The image file, for the errors of reads made while a game opens.
  std::string host_path;
  /// The directories listed last, newest first: a lookup lists every directory on its way, and opening a
  /// game looks up three files in the same ones.
  std::vector<std::shared_ptr<const DirListing>> listings;

  /// Makes `sector` hold sector n; false (and nothing cached) when it cannot be read.
  bool read_cached(u32 n);
  /// The entries of a directory extent in disc order, without "." and ".."; stops at an unreadable sector.
  /// Empty for an extent larger than MAX_DIR_BYTES.
  std::vector<IsoEntry> read_dir(u32 lba, u32 size);
  /// read_dir's entries, shared with the listings kept.
  std::shared_ptr<const DirListing> listing(u32 lba, u32 size);
  /// The entry at a path ('/' or '\\' separated, ASCII case ignored); the root for an empty path.
  std::optional<IsoEntry> lookup(std::string_view path);
  /// A file's bytes; none for a missing path or a directory; short when a sector cannot be read.
  std::optional<std::vector<u8>> read_file(std::string_view path);
  /// read_file for the files read while a game opens, whose sizes a damaged disc must not make the host
  /// read or reserve. Throws Error "{host_path}: {path} is {n} bytes; {reason}" when the file is larger
  /// than `max_bytes`, and an Error naming the directory when one on the way is larger than MAX_DIR_BYTES.
  std::optional<std::vector<u8>> read_file_at_most(std::string_view path, u32 max_bytes,
                                                   std::string_view reason);
};

namespace image {

/// Opens an ISO, CSO or CHD image as a Disc; throws Error with "{path}: ..." texts.
Disc open(const std::string& path);

/// Wraps a reader in a Disc after checking that sector 16 holds an ISO 9660 primary volume descriptor.
/// Throws Error "{path}: not an ISO 9660 image" otherwise.
Disc make_disc(const std::string& path, std::unique_ptr<SectorReader> reader);

}  // namespace image
}  // namespace tovrane
