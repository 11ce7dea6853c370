#pragma once
// CHD ("compressed hunks of data") images: a header, a hunk map, a metadata chain and hunks compressed one
// by one with up to four codecs. This is the container and its codecs; the disc reader sits on top.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "core/image/image.h"

namespace tovrane {
class GePool;
}

namespace tovrane::chd {

/// Codec tags of version-5 headers (four ASCII characters, big-endian).
constexpr u32 make_tag(const char (&s)[5]) {
  return u32(u8(s[0])) << 24 | u32(u8(s[1])) << 16 | u32(u8(s[2])) << 8 | u32(u8(s[3]));
}
constexpr u32 kCodecZlib = make_tag("zlib");
constexpr u32 kCodecLzma = make_tag("lzma");
constexpr u32 kCodecZstd = make_tag("zstd");
constexpr u32 kCodecHuff = make_tag("huff");
constexpr u32 kCodecFlac = make_tag("flac");
constexpr u32 kCodecCdZlib = make_tag("cdzl");
constexpr u32 kCodecCdLzma = make_tag("cdlz");
constexpr u32 kCodecCdZstd = make_tag("cdzs");
constexpr u32 kCodecCdFlac = make_tag("cdfl");

/// A CD frame: 2352 bytes of sector and 96 of subchannel.
constexpr u32 kCdSectorBytes = 2352;
constexpr u32 kCdSubcodeBytes = 96;
constexpr u32 kCdFrameBytes = kCdSectorBytes + kCdSubcodeBytes;

/// Largest hunk accepted: a read-ahead window of 128 hunks then stays within 128 MiB.
constexpr u32 kMaxHunkBytes = 1u << 20;
/// Largest hunk count accepted: the decoded map (12 bytes a hunk) stays within 192 MiB.
constexpr u64 kMaxHunks = u64{1} << 24;

/// Kinds of a version-5 map entry.
enum MapKind : u8 {
  kMapCodec0 = 0,  // 0..3: compressed with codec 0..3 of the header
  kMapStored = 4,  // stored uncompressed
  kMapSelf = 5,    // a copy of an earlier hunk (offset = its number)
  kMapParent = 6,  // lives in the parent image (offset = parent unit)
};

struct Header {
  u32 version = 0;
  u32 length = 0;
  std::array<u32, 4> codecs{};  // version 5 only
  u64 logical_bytes = 0;
  u64 map_offset = 0;
  u64 meta_offset = 0;
  u32 hunk_bytes = 0;
  u32 unit_bytes = 0;
  u32 hunk_count = 0;
};

/// One entry of a version-5 compressed map, decoded.
struct MapEntry {
  u8 kind = 0;  // MapKind
  u32 length = 0;
  u64 offset = 0;
  u16 crc = 0;
};

struct MetaEntry {
  u32 tag = 0;
  u64 offset = 0;  // of the 16-byte entry header; the value follows it
  u32 length = 0;
};

/// One codec: decompresses one hunk's bytes into a buffer of the hunk size it was made for.
/// Keeps its working state between calls; never shared between threads.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  virtual bool decompress(std::span<const u8> src, std::span<u8> dst) = 0;
};

/// The decompressor for a codec tag and a hunk size; none when the tag is unknown.
std::unique_ptr<Decompressor> make_decompressor(u32 tag, u32 hunk_bytes);

/// Fills in the sync header and the error-correction bytes (P and Q parity) of a Mode 1 CD sector.
void cd_regenerate_ecc(u8* sector);

/// An opened CHD image, without a parent image. Throws `Error` on damage; reads are not thread-safe.
class Chd {
 public:
  /// Takes over the open file.
  static Chd open(std::unique_ptr<HostFile> file);

  Chd(Chd&&) noexcept;
  Chd& operator=(Chd&&) noexcept;
  ~Chd();

  const Header& header() const { return header_; }
  /// A version-5 map of 12-byte entries; otherwise the map has one u32 per hunk.
  bool map_compressed() const { return map_compressed_; }
  /// The decoded map: 12 big-endian bytes a hunk (kind, 24-bit length, 48-bit offset, CRC-16) when
  /// compressed, else 4 (the hunk's offset in hunk units, 0 for a hunk of zeros).
  std::span<const u8> raw_map() const { return map_; }
  /// Entry n of a compressed map (n below the hunk count).
  MapEntry entry(u32 n) const;

  /// The metadata chain in image order.
  std::vector<MetaEntry> metadata();
  /// The value bytes of one metadata entry.
  std::vector<u8> read_metadata(const MetaEntry& entry);

  /// The hunk whose bytes hunk n holds: n, or the end of its chain of copies. Throws Error for a copy of a
  /// later hunk. Many hunks may copy one; decoding that one once serves them all.
  u32 source_of(u32 n) const;
  /// Decodes hunk n into `dst` (hunk bytes long), verifying its checksum. `scratch` holds compressed bytes.
  void read_hunk(u32 n, std::span<u8> dst, std::vector<u8>& scratch);

  /// Reads `dst.size()` bytes at an absolute file offset; false on a short read or an I/O error.
  bool read_at(u64 offset, std::span<u8> dst);
  u64 file_size() const { return file_size_; }

 private:
  Chd() = default;
  void read_header();
  void read_map();
  void read_compressed_map();

  std::unique_ptr<HostFile> file_;
  u64 file_size_ = 0;
  Header header_;
  bool map_compressed_ = false;
  std::vector<u8> map_;
  std::array<std::unique_ptr<Decompressor>, 4> codecs_;
};

/// CRC-16 (CCITT polynomial, start 0xFFFF) as the map and the hunks carry it.
u16 crc16(std::span<const u8> data);

/// A metadata value as text: the bytes before the first zero byte, invalid UTF-8 replaced.
std::string metadata_text(std::span<const u8> value);
/// Splits a text at Unicode white space, dropping empty parts.
std::vector<std::string_view> split_white_space(std::string_view text);
/// The value after "key:" of the first white-space separated token that starts with it.
std::optional<std::string> metadata_value(std::string_view text, std::string_view key);

/// What the read-ahead does with one hunk of a window.
struct HunkJob {
  enum Kind : u8 { Compressed, Stored, Serial } kind = Serial;
  u8 codec = 0;  // slot 0..3 of the header's codecs, for Compressed
  u16 crc = 0;   // of the decoded hunk, for Compressed and Stored
};

/// One window being decoded: shared by every thread that runs `decompress_hunks` on it.
struct WindowWork {
  std::span<const HunkJob> jobs;
  std::span<const std::vector<u8>> slots;  // compressed (or stored) bytes of each hunk
  std::array<u32, 4> codec_tags{};
  std::span<u8> window;  // jobs.size() hunks of hunk_bytes
  u32 hunk_bytes = 0;
  std::mutex lock;
  std::size_t next = 0;  // the next hunk to hand out, under `lock`
  std::atomic<bool> failed{false};
};

/// The decoding job of a window: takes hunks one at a time until none is left. Every thread keeps its own
/// decompressors, from window to window, for as long as it lives. Skips Serial hunks.
void decompress_hunks(WindowWork& work);

}  // namespace tovrane::chd

namespace tovrane {

/// A `SectorReader` over a CHD image of 2048-byte sectors or 2448-byte CD frames. Keeps one decoded hunk,
/// and after a `prefetch` hint decodes windows of up to 128 hunks ahead, in parallel on its own pool.
class ChdReader final : public SectorReader {
 public:
  static constexpr u32 kWindowHunks = 128;
  static constexpr u32 kMinWindowHunks = 4;

  /// Opens the image on an open file; throws Error with a "CHD: ..." text.
  static std::unique_ptr<ChdReader> open(std::unique_ptr<HostFile> file);
  ~ChdReader() override;

  u32 sector_count() override { return sector_count_; }
  bool read_sector(u32 n, SectorBuf out) override;
  void prefetch(u32 first, u32 count) override;

  u64 unit_bytes() const { return unit_bytes_; }
  u64 data_offset() const { return data_offset_; }
  u64 units_per_hunk() const { return units_per_hunk_; }
  std::optional<std::pair<u32, u32>> hint() const { return hint_; }
  u32 window_first() const { return window_first_; }
  u32 window_len() const { return window_len_; }
  /// Workers of the read-ahead pool; 0 before the first window or without one.
  std::size_t pool_workers() const;
  /// The processor count the pool is sized from (the host's by default).
  void set_processors(unsigned n) { processors_ = n; }

 private:
  ChdReader(chd::Chd chd, u32 sector_count, u64 data_offset);
  void build_window(u32 t, u32 last);
  bool fill_window(u32 t, u32 count);

  chd::Chd chd_;
  u32 sector_count_ = 0;
  u64 unit_bytes_ = 0;
  u64 data_offset_ = 0;
  u64 units_per_hunk_ = 0;
  std::optional<std::array<u32, 4>> codec_tags_;
  std::vector<u8> hunk_buf_;
  std::optional<u32> hunk_cached_;
  std::vector<u8> scratch_;
  std::optional<std::pair<u32, u32>> hint_;
  std::vector<u8> window_buf_;
  u32 window_first_ = 0;
  u32 window_len_ = 0;
  std::vector<std::vector<u8>> slot_bufs_;
  std::vector<chd::HunkJob> jobs_;
  std::unique_ptr<GePool> pool_;
  unsigned processors_;
};

}  // namespace tovrane
