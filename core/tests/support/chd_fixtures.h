#pragma once
// Test images for the CHD reader: a small ISO 9660 disc, CHDs made from it by chdman, and hand-built
// CHDs for the cases chdman never writes (damaged maps, odd entries, codecs the tool lacks).
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/image/chd.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane::chd_test {

namespace fs = std::filesystem;
using fixture::deflate_raw;

inline std::vector<u8> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::vector<u8>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A folder for this process's files, removed at exit.
inline const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "tovrane-chd-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    return fs::path(templ);
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remover;
  return dir;
}

inline bool have_chdman() {
  static const bool found = std::system("command -v chdman >/dev/null 2>&1") == 0;
  return found;
}

/// Sectors of the test disc: 603, so the last DVD hunk (2 sectors) and the last CD hunk (8 frames) are
/// partly beyond the data.
constexpr u32 kDiscSectors = 603;

/// The test game's ISO 9660 volume, then blocks of eight sectors that compress differently:
/// zeros, text, noise (stored as is), 4-bit noise, repeats of an earlier block (hunk copies) and a
/// smooth 16-bit wave (suits FLAC).
inline std::vector<u8> make_disc(u32 sectors = kDiscSectors) {
  std::vector<u8> d(std::size_t{sectors} * 2048);
  u32 seed = 0x12345678;
  auto rnd = [&] {
    seed = seed * 1664525 + 1013904223;
    return seed >> 8;
  };
  for (u32 s = 0; s < sectors; ++s) {
    u8* p = &d[std::size_t{s} * 2048];
    switch ((s / 8) % 6) {
      case 0:
        break;
      case 1:
        for (u32 i = 0; i < 2048; ++i) p[i] = static_cast<u8>("sector data, more data "[(i + s) % 23]);
        break;
      case 2:
        for (u32 i = 0; i < 2048; ++i) p[i] = static_cast<u8>(rnd());
        break;
      case 3:
        for (u32 i = 0; i < 2048; ++i) p[i] = static_cast<u8>(rnd() & 15);
        break;
      case 4:
        std::copy_n(&d[std::size_t{s - 24} * 2048], 2048, p);
        break;
      case 5:
        for (u32 i = 0; i < 2048; i += 2) {
          u32 t = s * 1024 + i / 2;
          u16 v = static_cast<u16>(((t * 37) % 4000) * ((t / 2000) % 2 ? 1 : 3));
          p[i] = static_cast<u8>(v);
          p[i + 1] = static_cast<u8>(v >> 8);
        }
        break;
    }
  }
  // The shared test game's volume from sector 16 on.
  const std::vector<u8> iso = fixture::write_iso(fixture::game_tree());
  std::copy(iso.begin() + 16 * 2048, iso.begin() + std::min(iso.size(), d.size()), d.begin() + 16 * 2048);
  return d;
}

/// Runs chdman; true on success.
inline bool chdman(const std::string& args) {
  return std::system(("chdman " + args + " >/dev/null 2>&1").c_str()) == 0;
}

/// A CHD made by chdman from the test disc, built once per process and kept by name.
inline const fs::path& chdman_image(const std::string& name, const std::string& args) {
  static std::map<std::string, fs::path> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const fs::path iso = scratch_dir() / "disc.iso";
  if (!fs::exists(iso)) write_file(iso, make_disc());
  const fs::path out = scratch_dir() / (name + ".chd");
  std::string cmd = args;
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"{in}", iso.string()}, {"{out}", out.string()}}) {
    cmd.replace(cmd.find(from), from.size(), "'" + to + "'");
  }
  if (!chdman(cmd + " -f")) return made[name] = fs::path();
  return made[name] = out;
}

/// A DVD-style CHD (2048-byte units, 4096-byte hunks) with the given codecs.
inline const fs::path& dvd_image(const std::string& codecs) {
  return chdman_image("dvd-" + codecs, "createraw -i {in} -o {out} -us 2048 -hs 4096 -c " + codecs);
}

/// A CD CHD of one MODE1 track (2048 bytes a frame) with the given codecs.
inline const fs::path& cd_image(const std::string& codecs) {
  return chdman_image("cd-" + codecs, "createcd -i {in} -o {out} -c " + codecs);
}

// Bytes that deflate well, different per seed.
inline std::vector<u8> compressible(std::size_t n, u32 seed) {
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i % 97) * seed + i / 512);
  return v;
}

/// Writes bit fields most significant bit first.
struct BitWriter {
  std::vector<u8> bytes;
  int used = 8;
  void put(u64 value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= static_cast<u8>(((value >> i) & 1) << (7 - used));
      ++used;
    }
  }
};

inline void put_be(std::vector<u8>& v, std::size_t at, u64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<u8>(value >> (8 * (bytes - 1 - i)));
}

/// One hunk of a hand-built image. Kinds 0-3 carry compressed bytes, 4 the stored hunk, 5 a copy of
/// hunk `ref`, 6 a parent reference; `length` overrides the recorded length of kinds 0-3.
struct SynthHunk {
  u8 kind;
  std::vector<u8> data;
  u64 ref = 0;
  std::optional<u32> length;
  std::optional<u16> crc;  // defaults to the CRC of `plain`
  std::vector<u8> plain;   // the decoded hunk, for its checksum
};

struct SynthImage {
  std::array<u32, 4> codecs{chd::kCodecZlib, 0, 0, 0};
  u32 hunk_bytes = 4096;
  u32 unit_bytes = 2048;
  u64 logical_bytes = 0;  // default: hunks × hunk_bytes
  std::vector<SynthHunk> hunks;
  std::vector<std::pair<u32, std::string>> metadata;  // tag, value (a zero byte is appended)
};

/// Lays out header, hunk data, compressed map (every kind symbol 4 bits wide) and metadata.
inline std::vector<u8> build_chd(const SynthImage& img) {
  std::vector<u8> f(124);
  std::copy_n("MComprHD", 8, f.begin());
  put_be(f, 8, 124, 4);
  put_be(f, 12, 5, 4);
  for (int i = 0; i < 4; ++i) put_be(f, 16 + 4 * i, img.codecs[i], 4);
  const u64 logical = img.logical_bytes ? img.logical_bytes : u64{img.hunk_bytes} * img.hunks.size();
  put_be(f, 32, logical, 8);
  put_be(f, 56, img.hunk_bytes, 4);
  put_be(f, 60, img.unit_bytes, 4);

  const u64 first = f.size();
  std::vector<u8> raw;  // the decoded map, for its checksum
  BitWriter bits;
  bits.put(1, 4), bits.put(4, 4), bits.put(13, 4);  // all 16 kind symbols 4 bits long
  for (const SynthHunk& h : img.hunks) bits.put(h.kind, 4);
  u64 offset = first;
  for (const SynthHunk& h : img.hunks) {
    u64 entry_offset = h.kind == 5 || h.kind == 6 ? h.ref : offset;
    u32 length = h.kind < 4    ? h.length.value_or(static_cast<u32>(h.data.size()))
                 : h.kind == 4 ? img.hunk_bytes
                               : 0;
    u16 crc = h.kind <= 4 ? h.crc.value_or(chd::crc16(h.plain)) : 0;
    if (h.kind < 4) bits.put(length, 24), bits.put(crc, 16);
    if (h.kind == 4) bits.put(crc, 16);
    if (h.kind == 5 || h.kind == 6) bits.put(h.ref, 32);
    if (h.kind <= 4) offset += length;
    f.insert(f.end(), h.data.begin(), h.data.end());
    std::vector<u8> e(12);
    e[0] = h.kind;
    put_be(e, 1, length, 3);
    put_be(e, 4, entry_offset, 6);
    put_be(e, 10, crc, 2);
    raw.insert(raw.end(), e.begin(), e.end());
  }
  const u64 map_offset = f.size();
  std::vector<u8> mh(16);
  put_be(mh, 0, bits.bytes.size(), 4);
  put_be(mh, 4, first, 6);
  put_be(mh, 10, chd::crc16(raw), 2);
  mh[12] = 24, mh[13] = 32, mh[14] = 32;
  f.insert(f.end(), mh.begin(), mh.end());
  f.insert(f.end(), bits.bytes.begin(), bits.bytes.end());
  put_be(f, 40, map_offset, 8);

  u64 prev = 48;  // where the link to the next entry goes
  for (const auto& [tag, value] : img.metadata) {
    const u64 at = f.size();
    put_be(f, prev, at, 8);
    std::vector<u8> e(16);
    put_be(e, 0, tag, 4);
    put_be(e, 4, value.size() + 1, 4);
    e[4] = 0;  // flags
    f.insert(f.end(), e.begin(), e.end());
    f.insert(f.end(), value.begin(), value.end());
    f.push_back(0);
    prev = at + 8;
  }
  return f;
}

/// What chdman would make of a disc with the zlib codec alone: DVD hunks of 2 sectors, or CD hunks of 8
/// MODE1 frames (sector bytes first, the rest zero) with their track metadata. Hunks that do not shrink
/// are stored, and repeats become copies.
inline SynthImage synth_from_disc(const std::vector<u8>& disc, bool cd) {
  SynthImage img;
  const u32 sectors = static_cast<u32>(disc.size() / 2048);
  img.unit_bytes = cd ? chd::kCdFrameBytes : 2048;
  img.hunk_bytes = img.unit_bytes * (cd ? 8 : 2);
  img.logical_bytes = u64{sectors} * img.unit_bytes;
  if (cd) {
    img.metadata = {
        {chd::make_tag("CHT2"), "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(sectors)}};
  }
  const u32 per_hunk = img.hunk_bytes / img.unit_bytes;
  for (u32 h = 0; h * per_hunk < sectors; ++h) {
    std::vector<u8> plain(img.hunk_bytes);
    for (u32 k = 0; k < per_hunk && h * per_hunk + k < sectors; ++k) {
      std::copy_n(&disc[std::size_t{h * per_hunk + k} * 2048], 2048, &plain[std::size_t{k} * img.unit_bytes]);
    }
    auto same = std::find_if(img.hunks.begin(), img.hunks.end(),
                             [&](const SynthHunk& o) { return o.plain == plain; });
    std::vector<u8> packed = deflate_raw(plain);
    if (same != img.hunks.end()) {
      img.hunks.push_back({5, {}, static_cast<u64>(same - img.hunks.begin()), {}, {}, plain});
    } else if (packed.size() >= plain.size()) {
      img.hunks.push_back({4, plain, 0, {}, {}, plain});
    } else {
      img.hunks.push_back({0, std::move(packed), 0, {}, {}, plain});
    }
  }
  return img;
}

}  // namespace tovrane::chd_test
