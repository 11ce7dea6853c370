/*
 * Reads version 5 CHD images: the header, the hunk map, the codecs it names, hunk data and the
 * metadata chain. Chd::open reads the header first because read_map needs its hunk count and codec
 * list, then creates one decompressor per named codec. A compressed map is decoded in two passes
 * into 12-byte entries that read_hunk and source_of read back through entry, while an uncompressed
 * map stays one 4-byte unit number per hunk. All file access goes through read_at, which refuses
 * ranges past the end. The free functions at the end pick key:value pairs out of metadata text.
 */
#include "core/image/chd.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/utf8.h"
#include "core/image/chd_huffman.h"
#include "core/image/image.h"

namespace tovrane::chd {
namespace {

// Big-endian readers and writers. be48 takes two bytes then four, so bytes 00 01 00 00 00 02 give
// 0x100000002.
u16 be16(const u8* p) {
  return static_cast<u16>(p[0] << 8 | p[1]);
}
u32 be24(const u8* p) {
  return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
}
u32 be32(const u8* p) {
  return u32(p[0]) << 24 | be24(p + 1);
}
u64 be48(const u8* p) {
  return u64(be16(p)) << 32 | be32(p + 2);
}
u64 be64(const u8* p) {
  return u64(be32(p)) << 32 | be32(p + 4);
}
void put_be16(u8* p, u16 v) {
  p[0] = u8(v >> 8), p[1] = u8(v);
}
void put_be24(u8* p, u32 v) {
  p[0] = u8(v >> 16), p[1] = u8(v >> 8), p[2] = u8(v);
}
void put_be48(u8* p, u64 v) {
  for (int i = 0; i < 6; ++i) p[i] = u8(v >> (40 - 8 * i));
}

// Header lengths of versions 1..5.
constexpr u32 kHeaderLength[6] = {0, 76, 80, 120, 108, 124};

// Wraps the message in an error that names the hunk.
[[noreturn]] void hunk_error(u32 n, const std::string& what) {
  throw Error("hunk " + std::to_string(n), Error(what));
}

// High byte first; bytes outside printable ASCII show as '?'.
std::string tag_text(u32 tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>(tag >> shift);
    s += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return s;
}

// Symbols of the compressed map's first pass: the stored kinds plus run-length and shorthand codes.
enum MapSymbol : u32 {
  // Both run symbols repeat the previous kind, and the run length follows as further symbols.
  kSymRleSmall = 7,
  kSymRleLarge = 8,
  kSymSelf0 = 9,   // copy of the same hunk as the last copy
  kSymSelf1 = 10,  // copy of the hunk after it
  kSymParentSelf = 11,
  kSymParent0 = 12,
  kSymParent1 = 13,
};

}  // namespace

// Table-driven and most significant bit first, with polynomial 0x1021, starting from 0xffff and no
// final xor. The table is built once, on first use.
u16 crc16(std::span<const u8> data) {
  static const auto table = [] {
    std::array<u16, 256> t{};
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i << 8;
      for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
      t[i] = static_cast<u16>(c);
    }
    return t;
  }();
  u16 crc = 0xffff;
  for (u8 b : data) crc = static_cast<u16>(crc << 8) ^ table[(crc >> 8) ^ b];
  return crc;
}

Chd::Chd(Chd&&) noexcept = default;
Chd& Chd::operator=(Chd&&) noexcept = default;
Chd::~Chd() = default;

// Codec slots whose tag is 0 stay empty, and read_hunk rejects a hunk that names one.
Chd Chd::open(std::unique_ptr<HostFile> file) {
  Chd chd;
  chd.file_ = std::move(file);
  chd.file_size_ = chd.file_->size();
  chd.read_header();
  chd.read_map();
  for (std::size_t i = 0; i < 4; ++i) {
    u32 tag = chd.header_.codecs[i];
    if (tag == 0) continue;
    chd.codecs_[i] = make_decompressor(tag, chd.header_.hunk_bytes);
    if (!chd.codecs_[i]) throw Error("unsupported codec '" + tag_text(tag) + "'");
  }
  return chd;
}

bool Chd::read_at(u64 offset, std::span<u8> dst) {
  // Compares the size against the bytes left after offset, so offset plus size is never computed
  // and cannot wrap.
  if (offset > file_size_ || dst.size() > file_size_ - offset) return false;
  return file_->read_exact(offset, dst);
}

void Chd::read_header() {
  u8 h[124] = {};
  // The first 16 bytes hold the magic, length and version. The whole header, at most 124 bytes, is
  // read only once the length matches the version.
  if (!read_at(0, std::span(h, 16))) throw Error("file too short for a header");
  if (std::memcmp(h, "MComprHD", 8) != 0) throw Error("not a CHD image");
  Header& hd = header_;
  hd.length = be32(h + 8);
  hd.version = be32(h + 12);
  if (hd.version < 1 || hd.version > 5) throw Error("unsupported version " + std::to_string(hd.version));
  if (hd.length != kHeaderLength[hd.version]) {
    throw Error("header length " + std::to_string(hd.length) + " does not match version " +
                std::to_string(hd.version));
  }
  if (!read_at(0, std::span(h, hd.length))) throw Error("file too short for a header");
  // Older versions are rejected only after their length checks out, so a damaged header reports
  // the length first.
  if (hd.version < 5) throw Error("version " + std::to_string(hd.version) + " images are not supported");
  for (int i = 0; i < 4; ++i) hd.codecs[i] = be32(h + 16 + 4 * i);
  hd.logical_bytes = be64(h + 32);
  hd.map_offset = be64(h + 40);
  hd.meta_offset = be64(h + 48);
  hd.hunk_bytes = be32(h + 56);
  hd.unit_bytes = be32(h + 60);
  if (hd.hunk_bytes == 0) throw Error("hunk size is 0");
  if (hd.hunk_bytes > kMaxHunkBytes)
    throw Error("hunk of " + std::to_string(hd.hunk_bytes) + " bytes is too large");
  // Rounded up: 10000 logical bytes in 4096-byte hunks make 3 hunks.
  const u64 hunks = hd.logical_bytes / hd.hunk_bytes + (hd.logical_bytes % hd.hunk_bytes != 0);
  if (hunks > kMaxHunks) throw Error(std::to_string(hunks) + " hunks are too many");
  hd.hunk_count = static_cast<u32>(hunks);
}

void Chd::read_map() {
  const Header& hd = header_;
  // A first codec of 0 means the map is stored plain, as one big-endian 32-bit unit number per
  // hunk.
  if (hd.codecs[0] != 0) {
    map_compressed_ = true;
    read_compressed_map();
    return;
  }
  map_.resize(std::size_t{hd.hunk_count} * 4);
  if (!read_at(hd.map_offset, map_)) throw Error("truncated hunk map");
}

void Chd::read_compressed_map() {
  const Header& hd = header_;
  u8 mh[16];
  if (!read_at(hd.map_offset, mh)) throw Error("truncated hunk map");
  // The map header holds the packed length, the 48-bit file offset of the first compressed hunk, a
  // checksum, and the bit widths of lengths, copy targets and parent offsets.
  const u32 map_bytes = be32(mh);
  const u64 first_offset = be48(mh + 4);
  const u16 map_crc = be16(mh + 10);
  const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
  if (length_bits > 24 || self_bits > 32 || parent_bits > 48) throw Error("bad hunk map header");
  // The min keeps the subtraction from wrapping when the map header itself reaches past the end of
  // the file.
  if (map_bytes > file_size_ - std::min(file_size_, hd.map_offset + 16)) throw Error("truncated hunk map");
  std::vector<u8> packed(map_bytes);
  if (!read_at(hd.map_offset + 16, packed)) throw Error("truncated hunk map");

  BitReader in(packed.data(), packed.size());
  HuffmanDecoder kinds(16, 8);
  if (!kinds.import_tree_rle(in)) throw Error("bad hunk map tree");

  // First pass: one kind symbol per hunk, with runs repeating the last kind.
  map_.assign(std::size_t{hd.hunk_count} * 12, 0);
  u8 last = 0;
  u32 repeat = 0;
  for (u32 n = 0; n < hd.hunk_count; ++n) {
    u8* e = &map_[std::size_t{n} * 12];
    if (repeat > 0) {
      e[0] = last;
      --repeat;
      continue;
    }
    u32 sym = kinds.decode_one(in);
    if (sym == kSymRleSmall) {
      e[0] = last;
      // The current hunk plus repeat more take the last kind, so symbol 3 makes 6 hunks in all. A
      // large run adds 18 plus a two-symbol count, so symbols 1 and 2 give 36 more.
      repeat = 2 + kinds.decode_one(in);
    } else if (sym == kSymRleLarge) {
      e[0] = last;
      repeat = 2 + 16 + (kinds.decode_one(in) << 4);
      repeat += kinds.decode_one(in);
    } else {
      e[0] = last = static_cast<u8>(sym);
    }
  }

  // Second pass: the fields of each kind, turning the shorthand kinds into plain copies and references.
  u64 offset_next = first_offset;
  u64 last_self = 0, last_parent = 0;
  // A unit size of 0 makes every parent offset 0.
  const u64 units_per_hunk = hd.unit_bytes ? hd.hunk_bytes / hd.unit_bytes : 0;
  for (u32 n = 0; n < hd.hunk_count; ++n) {
    u8* e = &map_[std::size_t{n} * 12];
    u64 offset = offset_next;
    u32 length = 0;
    u16 crc = 0;
    switch (e[0]) {
      case 0:
      case 1:
      case 2:
      case 3:
        length = in.read(length_bits);
        offset_next += length;
        crc = static_cast<u16>(in.read(16));
        break;
      case kMapStored:
        length = hd.hunk_bytes;
        offset_next += length;
        crc = static_cast<u16>(in.read(16));
        break;
      case kMapSelf:
        // A copy's offset is the number of the hunk it copies; a parent reference's offset counts
        // parent units.
        offset = last_self = in.read_wide(self_bits);
        break;
      case kMapParent:
        offset = last_parent = in.read_wide(parent_bits);
        break;
      // One past the last copy source, while kSymSelf0 repeats it.
      case kSymSelf1:
        ++last_self;
        [[fallthrough]];
      case kSymSelf0:
        e[0] = kMapSelf;
        offset = last_self;
        break;
      case kSymParentSelf:
        e[0] = kMapParent;
        // The same position in the parent, measured in units.
        offset = last_parent = u64{n} * units_per_hunk;
        break;
      case kSymParent1:
        last_parent += units_per_hunk;
        [[fallthrough]];
      case kSymParent0:
        e[0] = kMapParent;
        offset = last_parent;
        break;
      default:
        throw Error("bad hunk map entry " + std::to_string(n));
    }
    put_be24(e + 1, length);
    put_be48(e + 4, offset);
    put_be16(e + 10, crc);
  }
  // Overrun is checked once after both passes, so the entries are already written when a short map
  // is rejected.
  if (in.overrun()) throw Error("truncated hunk map");
  // The checksum covers the expanded 12-byte entries, not the packed bits.
  if (crc16(map_) != map_crc) throw Error("hunk map checksum mismatch");
}

// Only meaningful for a compressed map, whose entries are 12 bytes.
MapEntry Chd::entry(u32 n) const {
  const u8* e = &map_[std::size_t{n} * 12];
  return {e[0], be24(e + 1), be48(e + 4), be16(e + 10)};
}

u32 Chd::source_of(u32 n) const {
  if (n >= header_.hunk_count) hunk_error(n, "beyond the map");
  if (!map_compressed_) return n;
  // Copies name an earlier hunk, so following them always ends.
  for (MapEntry e = entry(n); e.kind == kMapSelf; e = entry(n)) {
    if (e.offset >= n) hunk_error(n, "bad copy of hunk " + std::to_string(e.offset));
    n = static_cast<u32>(e.offset);
  }
  return n;
}

void Chd::read_hunk(u32 n, std::span<u8> dst, std::vector<u8>& scratch) {
  const u32 hunk_bytes = header_.hunk_bytes;
  // A wrong buffer size is a caller error and stops the program, while damage in the file throws.
  if (dst.size() != hunk_bytes) fatal("a CHD hunk read into a buffer of another size");
  if (n >= header_.hunk_count) hunk_error(n, "beyond the map");
  if (!map_compressed_) {
    // Unit 0 stands for a hunk of zeros; any other unit is multiplied by the hunk size to give the
    // file offset. No checksum is kept for this map.
    const u64 unit = be32(&map_[std::size_t{n} * 4]);
    if (unit == 0) {
      std::memset(dst.data(), 0, dst.size());
    } else if (!read_at(unit * hunk_bytes, dst)) {
      hunk_error(n, "read failed");
    }
    return;
  }
  // Copies are resolved first, so errors and the checksum refer to the hunk that holds the data.
  n = source_of(n);
  const MapEntry e = entry(n);
  const u32 length = e.length;
  const u64 offset = e.offset;
  switch (e.kind) {
    case 0:
    case 1:
    case 2:
    case 3: {
      Decompressor* codec = codecs_[e.kind].get();
      if (!codec) hunk_error(n, "no codec " + std::to_string(e.kind));
      // Compressed hunks are never larger than stored ones: a bigger length is damage, not a reason to
      // allocate up to 16 MiB.
      if (length > hunk_bytes) hunk_error(n, "bad length " + std::to_string(length));
      // scratch is reused across calls and grows only as far as the longest compressed hunk read.
      scratch.resize(length);
      if (!read_at(offset, scratch)) hunk_error(n, "read failed");
      if (!codec->decompress(scratch, dst)) hunk_error(n, "decompression failed");
      break;
    }
    case kMapStored:
      if (!read_at(offset, dst)) hunk_error(n, "read failed");
      break;
    case kMapParent:
      // hunk_error never returns, so this case does not reach default.
      hunk_error(n, "needs the parent image");
    default:
      hunk_error(n, "bad map entry");
  }
  // Every kind that gets here, compressed or stored, is checked against the map checksum.
  if (crc16(dst) != e.crc) hunk_error(n, "checksum mismatch");
}

// Each entry has a 16-byte header: tag at 0, 24-bit length at 5, and the next entry's offset at 8,
// where 0 ends the chain. The value follows the header.
std::vector<MetaEntry> Chd::metadata() {
  std::vector<MetaEntry> list;
  u64 offset = header_.meta_offset;
  while (offset != 0) {
    // Every entry takes at least 16 bytes of the file, so a longer chain must loop.
    if (list.size() >= file_size_ / 16) throw Error("metadata chain loops");
    u8 h[16];
    if (!read_at(offset, h)) throw Error("truncated metadata");
    MetaEntry m{be32(h), offset, be24(h + 5)};
    // read_at has already shown that offset + 16 is inside the file, so this subtraction cannot
    // wrap.
    if (m.length > file_size_ - offset - 16) throw Error("truncated metadata");
    list.push_back(m);
    offset = be64(h + 8);
  }
  return list;
}

std::vector<u8> Chd::read_metadata(const MetaEntry& entry) {
  std::vector<u8> value(entry.length);
  if (!read_at(entry.offset + 16, value)) throw Error("truncated metadata");
  return value;
}

// Text ends at the first NUL or the end of the value, and invalid UTF-8 is converted lossily.
std::string metadata_text(std::span<const u8> value) {
  std::size_t end = 0;
  while (end < value.size() && value[end] != 0) ++end;
  return utf8::from_lossy(value.first(end));
}

// Splits at ASCII and Unicode white space. Runs of it collapse, so no token is empty, and tokens
// are views into text.
std::vector<std::string_view> split_white_space(std::string_view text) {
  // Length of the Unicode white-space character at i, 0 when there is none (the text is valid UTF-8).
  auto space_at = [&](std::size_t i) -> std::size_t {
    const u8 b = static_cast<u8>(text[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
    if (b < 0x80) return 0;
    u32 cp = 0;
    std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    if (i + len > text.size()) return 0;
    // The lead byte keeps its payload bits: for a 3-byte lead the mask is 0x0f, so E3 80 80
    // decodes to 0x3000.
    cp = b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<u8>(text[i + k]) & 0x3f);
    const bool space = cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
    return space ? len : 0;
  };
  std::vector<std::string_view> tokens;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    std::size_t len = space_at(i);
    if (len == 0) {
      ++i;
      continue;
    }
    if (i > start) tokens.push_back(text.substr(start, i - start));
    i += len;
    start = i;
  }
  if (i > start) tokens.push_back(text.substr(start, i - start));
  return tokens;
}

// Returns the text after the colon of the first token that starts with key followed by ':'.
// "TYPE:MODE1" with key "TYPE" gives "MODE1", and "TYPE:" gives an empty string.
std::optional<std::string> metadata_value(std::string_view text, std::string_view key) {
  for (std::string_view token : split_white_space(text)) {
    if (token.size() > key.size() && token.starts_with(key) && token[key.size()] == ':') {
      return std::string(token.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace tovrane::chd
