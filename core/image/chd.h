#pragma once
// CHD ("compressed hunks of data") images: a header, a hunk map, a metadata chain and hunks compressed one
// by one with up to four codecs. This is the container and its codecs; the disc reader sits on top.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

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
  static Chd open(std::FILE* file);

  Chd(Chd&&) noexcept;
  Chd& operator=(Chd&&) noexcept;
  ~Chd();

  const Header& header() const { return header_; }
  /// A version-5 map of 12-byte entries; otherwise the map has one u32 per hunk.
  bool map_compressed() const { return map_compressed_; }
  /// The decoded map: 12 big-endian bytes a hunk (kind, 24-bit length, 48-bit offset, CRC-16) when
  /// compressed, else 4 (the hunk's offset in hunk units, 0 for a hunk of zeros).
  std::span<const u8> raw_map() const { return map_; }

  /// The metadata chain in image order.
  std::vector<MetaEntry> metadata();
  /// The value bytes of one metadata entry.
  std::vector<u8> read_metadata(const MetaEntry& entry);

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
  void close();

  std::FILE* file_ = nullptr;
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

}  // namespace tovrane::chd
