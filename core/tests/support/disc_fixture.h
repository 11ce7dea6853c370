#pragma once
// Test-side makers of disc images: a small ISO 9660 writer, a CSO writer over it, an in-memory sector
// reader with injectable failures, and temporary files.

#include <zlib.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/image/image.h"

namespace tovrane::fixture {

/// A node of the tree write_iso lays out. `id` is the identifier as recorded (with any ";1").
struct IsoNode {
  std::string id;
  bool dir = false;
  std::vector<u8> data;
  std::vector<IsoNode> children;
};

IsoNode iso_dir(std::string id, std::vector<IsoNode> children);
IsoNode iso_file(std::string id, std::vector<u8> data);

/// One directory record, padded to an even length.
std::vector<u8> iso_record(const std::string& id, u32 lba, u32 size, bool dir);

/// Lays out the tree: volume descriptors at 16 and 17, directories from 18, then the files, each on whole
/// sectors. Each directory gets "." and ".." first.
std::vector<u8> write_iso(const IsoNode& root);

/// Bytes 0..n-1 of a repeating pattern that differs per seed, so misplaced sectors show.
std::vector<u8> pattern(size_t n, u32 seed);

/// The small game-shaped tree most tests use.
IsoNode game_tree();

struct CsoOptions {
  u32 block_size = 0x800;
  u8 shift = 0;
  u8 version = 1;
  std::set<u32> stored;  ///< blocks kept uncompressed
};

/// Compresses an image into CSO bytes (raw deflate per block, offsets aligned to 1 << shift).
std::vector<u8> write_cso(const std::vector<u8>& iso, const CsoOptions& opt);

/// A SectorReader over bytes in memory that records its hints and can be told to fail sectors.
class MemReader final : public SectorReader {
 public:
  explicit MemReader(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}
  u32 sector_count() override { return static_cast<u32>(bytes_.size() / SECTOR_SIZE); }
  bool read_sector(u32 n, SectorBuf out) override;
  void prefetch(u32 first, u32 count) override { hints.emplace_back(first, count); }

  std::set<u32> failing;
  std::vector<std::pair<u32, u32>> hints;
  u64 reads = 0;

 private:
  std::vector<u8> bytes_;
};

/// One PARAM.SFO entry as written: key, format word and value bytes.
struct Raw {
  std::string key;
  u16 format;
  std::vector<u8> data;
};

/// Writes a PARAM.SFO the way a console tool lays it out: index, keys, then values padded to 4 bytes.
std::vector<u8> write_psf(const std::vector<Raw>& entries);

/// An EBOOT package holding a PARAM.SFO (section 0) and an executable (section 6); the other
/// sections are empty.
std::vector<u8> write_pbp(const std::vector<u8>& param_sfo, const std::vector<u8>& exe);

/// Raw deflate of `in` (no zlib or gzip wrapper), ended with `flush`.
std::vector<u8> deflate_raw(const std::vector<u8>& in, int flush = Z_FINISH);

/// The error text of image::open on a path, or "opened".
std::string open_error(const std::string& path);

/// A file in the test's temporary folder holding `bytes`; removed when dropped.
class TempFile {
 public:
  explicit TempFile(const std::vector<u8>& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void put_u32(std::vector<u8>& b, size_t at, u32 v);
void put_u16(std::vector<u8>& b, size_t at, u16 v);
u32 get_u32(const std::vector<u8>& b, size_t at);

}  // namespace tovrane::fixture
