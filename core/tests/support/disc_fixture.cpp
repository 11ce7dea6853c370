/*
 * Builds disc-shaped test inputs as byte vectors. write_iso lays an IsoNode tree out as an ISO
 * 9660 image in two passes: sector numbers and sizes first, then records and file bytes.
 * write_cso, write_psf, write_pbp and deflate_raw wrap or compress bytes further. MemReader serves
 * an image sector by sector from memory, and TempFile puts bytes on disk. The put_/get_ helpers
 * are little-endian and write into vectors that must already be long enough.
 */
#include "core/tests/support/disc_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>

#include "base/error.h"

namespace tovrane::fixture {

void put_u32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}
void put_u16(std::vector<u8>& b, size_t at, u16 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
// u32{b[at + 3]} widens the top byte before the 24-bit shift, so it never shifts into the sign bit
// of an int.
u32 get_u32(const std::vector<u8>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | u32{b[at + 3]} << 24;
}

namespace {

// ISO 9660 both-byte-order field: the little-endian copy at `at`, then the big-endian copy at at +
// 4, eight bytes in all.
void put_both32(std::vector<u8>& b, size_t at, u32 v) {
  put_u32(b, at, v);
  for (int i = 0; i < 4; ++i) b[at + 4 + i] = static_cast<u8>(v >> (24 - 8 * i));
}

}  // namespace

IsoNode iso_dir(std::string id, std::vector<IsoNode> children) {
  return IsoNode{std::move(id), true, {}, std::move(children)};
}
IsoNode iso_file(std::string id, std::vector<u8> data) {
  return IsoNode{std::move(id), false, std::move(data), {}};
}

// The length rounds 33 + id size up to even: a 1-byte id gives 34, and "BOOT.BIN;1" gives 44.
// Extent sector is at 2, data length at 10, flags at 25 (0x02 marks a directory), and identifier
// length at 32.
std::vector<u8> iso_record(const std::string& id, u32 lba, u32 size, bool dir) {
  const size_t len = (33 + id.size() + 1) & ~size_t{1};
  std::vector<u8> r(len, 0);
  r[0] = static_cast<u8>(len);
  put_both32(r, 2, lba);
  put_both32(r, 10, size);
  r[25] = dir ? 0x02 : 0x00;
  r[28] = 1;  // volume sequence number, both byte orders
  r[31] = 1;
  r[32] = static_cast<u8>(id.size());
  std::memcpy(&r[33], id.data(), id.size());
  return r;
}

// The seed is scrambled first, so nearby seeds start far apart. Each byte is then bits 16..23 of a
// linear congruential step, so equal n and seed always give equal bytes.
std::vector<u8> pattern(size_t n, u32 seed) {
  std::vector<u8> v(n);
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<u8>(x >> 16);
  }
  return v;
}

namespace {

// Where write_iso puts one node: its first sector and its byte size. For a directory the size is
// whole packed sectors; for a file it is the exact data length.
struct Laid {
  const IsoNode* node;
  u32 lba = 0;
  u32 size = 0;
};

// Directory records packed into sectors; a record never straddles a sector boundary.
std::vector<u8> pack_records(const std::vector<std::vector<u8>>& records) {
  std::vector<u8> out;
  size_t in_sector = 0;
  for (const auto& r : records) {
    // A record that would cross the boundary starts the next sector instead, and the gap stays
    // zero. E.g. after 60 records of 34 bytes (2040), a 44-byte record pads 8 zeros first.
    if (in_sector + r.size() > SECTOR_SIZE) {
      out.resize(out.size() + (SECTOR_SIZE - in_sector), 0);
      in_sector = 0;
    }
    out.insert(out.end(), r.begin(), r.end());
    // The modulo resets in_sector to 0 when a record ends exactly on the boundary.
    in_sector = (in_sector + r.size()) % SECTOR_SIZE;
  }
  // Rounds up to whole sectors, so a directory's recorded size is a multiple of SECTOR_SIZE.
  out.resize((out.size() + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE, 0);
  return out;
}

// 0 bytes take 0 sectors, so an empty file shares its sector number with whatever is laid out
// next.
u32 sectors(size_t bytes) {
  return static_cast<u32>((bytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
}

}  // namespace

std::vector<u8> write_iso(const IsoNode& root) {
  // Pass 1: directory sizes depend only on the names, so lay out directories, then files.
  std::map<const IsoNode*, Laid> at;
  // Breadth-first walk: dirs grows while it is walked, so every level is reached. The stored
  // pointers point into root, which must stay alive and unchanged.
  std::vector<const IsoNode*> dirs{&root}, files;
  for (size_t i = 0; i < dirs.size(); ++i) {
    for (const auto& c : dirs[i]->children) (c.dir ? dirs : files).push_back(&c);
  }
  // Sectors 16 and 17 hold the volume descriptors. For game_tree: directories at 18..21,
  // UMD_DATA.BIN 22, PARAM.SFO 23, BOOT.BIN 24 (3 sectors), EBOOT.BIN 27, EMPTY.DAT and BIG.DAT
  // both at 29, ending at 39.
  u32 next = 18;
  for (const IsoNode* d : dirs) {
    // Zero sector numbers and sizes suffice here, because a record's length depends only on its
    // identifier. Identifiers 0 and 1 are the "." and ".." entries.
    std::vector<std::vector<u8>> recs{iso_record(std::string(1, '\0'), 0, 0, true),
                                      iso_record(std::string(1, '\1'), 0, 0, true)};
    for (const auto& c : d->children) recs.push_back(iso_record(c.id, 0, 0, c.dir));
    const u32 size = static_cast<u32>(pack_records(recs).size());
    at[d] = {d, next, size};
    next += sectors(size);
  }
  for (const IsoNode* f : files) {
    at[f] = {f, next, static_cast<u32>(f->data.size())};
    next += sectors(f->data.size());
  }

  // Pass 2: write.
  std::vector<u8> img(size_t{next} * SECTOR_SIZE, 0);
  // The root is its own parent, so its ".." record repeats its own sector and size.
  std::map<const IsoNode*, const IsoNode*> parent{{&root, &root}};
  for (const IsoNode* d : dirs) {
    for (const auto& c : d->children) parent[&c] = d;
  }
  for (const IsoNode* d : dirs) {
    const Laid& self = at[d];
    const Laid& up = at[parent[d]];
    std::vector<std::vector<u8>> recs{iso_record(std::string(1, '\0'), self.lba, self.size, true),
                                      iso_record(std::string(1, '\1'), up.lba, up.size, true)};
    for (const auto& c : d->children) recs.push_back(iso_record(c.id, at[&c].lba, at[&c].size, c.dir));
    const auto bytes = pack_records(recs);
    std::memcpy(&img[size_t{self.lba} * SECTOR_SIZE], bytes.data(), bytes.size());
  }
  for (const IsoNode* f : files) {
    std::copy(f->data.begin(), f->data.end(), img.begin() + size_t{at[f].lba} * SECTOR_SIZE);
  }

  // Primary volume descriptor: type 1, "CD001", version 1. The root record goes at byte 156 and is
  // 34 bytes, since its identifier is one byte.
  u8* pvd = &img[16 * SECTOR_SIZE];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  const auto rootrec = iso_record(std::string(1, '\0'), at[&root].lba, at[&root].size, true);
  std::memcpy(pvd + 156, rootrec.data(), 34);
  // Type 255 ends the descriptor set.
  u8* term = &img[17 * SECTOR_SIZE];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
  return img;
}

IsoNode game_tree() {
  return iso_dir("", {
                         iso_dir("PSP_GAME", {iso_file("PARAM.SFO;1", pattern(300, 1)),
                                              iso_dir("SYSDIR", {iso_file("BOOT.BIN;1", pattern(5000, 2)),
                                                                 iso_file("EBOOT.BIN;1", pattern(4096, 3))}),
                                              iso_dir("USRDIR", {iso_file("EMPTY.DAT;1", {}),
                                                                 iso_file("BIG.DAT;1", pattern(20000, 4))})}),
                         iso_file("UMD_DATA.BIN;1", pattern(60, 5)),
                     });
}

// Header: "CISO", header size 24, the 64-bit image size at 8 and 12, block size, version and
// shift. Then blocks + 1 index words follow, each a data offset >> shift. E.g. a 39-sector image
// in 0x800-byte blocks has 40 words, and its data starts at byte 184.
std::vector<u8> write_cso(const std::vector<u8>& iso, const CsoOptions& opt) {
  const u64 blocks = (iso.size() + opt.block_size - 1) / opt.block_size;
  std::vector<u8> out(24 + (blocks + 1) * 4, 0);
  std::memcpy(out.data(), "CISO", 4);
  put_u32(out, 4, 24);
  put_u32(out, 8, static_cast<u32>(iso.size()));
  put_u32(out, 12, static_cast<u32>(u64{iso.size()} >> 32));
  put_u32(out, 16, opt.block_size);
  out[20] = opt.version;
  out[21] = opt.shift;
  const u32 align = 1u << opt.shift;
  auto pad = [&] { out.resize((out.size() + align - 1) / align * align, 0); };
  // Each pass pads to 1 << shift before recording the position, so block b's word also marks where
  // block b - 1 ends. The last pass writes only the end word, without the stored bit. E.g. with
  // shift 2, 185 bytes pad to 188, which is written as 47.
  for (u64 b = 0; b <= blocks; ++b) {
    pad();
    const bool stored = opt.stored.count(static_cast<u32>(b)) != 0;
    put_u32(out, 24 + b * 4,
            static_cast<u32>(out.size() >> opt.shift) | (stored && b < blocks ? 0x80000000 : 0));
    if (b == blocks) break;
    // A short last block is zero-filled and then kept or compressed as a full block.
    std::vector<u8> block(opt.block_size, 0);
    const size_t from = b * opt.block_size;
    std::memcpy(block.data(), &iso[from], std::min<size_t>(opt.block_size, iso.size() - from));
    if (stored) {
      out.insert(out.end(), block.begin(), block.end());
      continue;
    }
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header. EXPECT_EQ records a failure in
    // the calling test but does not stop it.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<u8> packed(deflateBound(&z, opt.block_size));
    z.next_in = block.data();
    z.avail_in = opt.block_size;
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Index entries hold the key offset, format, value length, room (length rounded up to 4) and value
// offset. E.g. values of 5 and 8 bytes both get room 8, at offsets 0 and 8.
std::vector<u8> write_psf(const std::vector<Raw>& entries) {
  std::vector<u8> keys, data;
  std::vector<u8> out(20 + 16 * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const size_t at = 20 + 16 * i;
    put_u16(out, at, static_cast<u16>(keys.size()));
    put_u16(out, at + 2, e.format);
    put_u32(out, at + 4, static_cast<u32>(e.data.size()));
    const size_t room = (e.data.size() + 3) & ~size_t{3};
    put_u32(out, at + 8, static_cast<u32>(room));
    put_u32(out, at + 12, static_cast<u32>(data.size()));
    keys.insert(keys.end(), e.key.begin(), e.key.end());
    keys.push_back(0);
    data.insert(data.end(), e.data.begin(), e.data.end());
    data.resize(data.size() + room - e.data.size(), 0);
  }
  // Padding the key table to 4 bytes keeps the value table, whose offset is written at 12,
  // aligned.
  keys.resize((keys.size() + 3) & ~size_t{3}, 0);
  std::memcpy(out.data(), "\0PSF", 4);
  put_u32(out, 4, 0x101);
  put_u32(out, 8, static_cast<u32>(out.size()));
  put_u32(out, 12, static_cast<u32>(out.size() + keys.size()));
  put_u32(out, 16, static_cast<u32>(entries.size()));
  out.insert(out.end(), keys.begin(), keys.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Each of the eight section offsets is the length written so far, so an empty section shares the
// next one's offset. With a 100-byte PARAM.SFO, section 0 starts at 40, sections 1..6 at 140, and
// section 7 at 140 plus the executable's size.
std::vector<u8> write_pbp(const std::vector<u8>& param_sfo, const std::vector<u8>& exe) {
  std::vector<u8> out(40, 0);
  std::memcpy(out.data(), "\0PBP", 4);
  put_u32(out, 4, 0x10000);
  for (u32 i = 0; i < 8; ++i) {
    put_u32(out, 8 + 4 * i, static_cast<u32>(out.size()));
    const std::vector<u8>* section = i == 0 ? &param_sfo : i == 6 ? &exe : nullptr;
    if (section) out.insert(out.end(), section->begin(), section->end());
  }
  return out;
}

// Every call is counted in reads, failing ones too. A sector past the end, or one listed in
// failing, returns false and leaves out untouched.
bool MemReader::read_sector(u32 n, SectorBuf out) {
  ++reads;
  if (n >= sector_count() || failing.count(n)) return false;
  std::memcpy(out.data(), &bytes_[size_t{n} * SECTOR_SIZE], SECTOR_SIZE);
  return true;
}

std::vector<u8> deflate_raw(const std::vector<u8>& in, int flush) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<u8> out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<u8*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A single deflate call. With a flush other than Z_FINISH, the data ends without a final block.
  deflate(&z, flush);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Only Error is caught; any other exception from image::open reaches the caller.
std::string open_error(const std::string& path) {
  try {
    image::open(path);
  } catch (const Error& e) {
    return e.text();
  }
  return "opened";
}

TempFile::TempFile(const std::vector<u8>& bytes) {
  // The process id separates parallel test processes, and the atomic counter separates the files
  // of one process, even across threads.
  static std::atomic<u32> counter{0};
  path_ = ::testing::TempDir() + "tovrane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::ofstream f(path_, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A throw here skips the destructor, so the partly written file stays on disk.
  if (!f) throw Error("writing " + path_);
}

TempFile::~TempFile() {
  // The result of std::remove is ignored, so a file that is already gone is not an error.
  std::remove(path_.c_str());
}

}  // namespace tovrane::fixture
