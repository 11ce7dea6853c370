/*
 * Reads and writes the PSF table of named values. parse walks the 16-byte index entries after the
 * 20-byte header. It resolves each key through the key table and each value through the data
 * table, and fails as a whole on any offset past the end. build lays the index, padded keys and
 * padded values back out in that order and fills the header offsets from their sizes.
 */
#include "core/kernel/files/psf.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace tovrane::psf {
namespace {

// Copies sizeof(T) bytes from `at` with memcpy, so unaligned offsets are fine. It checks no
// bounds, so each caller must have made sure at + sizeof(T) fits first.
template <class T>
T le(std::span<const u8> f, u64 at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

}  // namespace

std::optional<Psf> parse(std::span<const u8> file) {
  static constexpr u64 kHeader = 20, kEntry = 16;
  const u64 size = file.size();
  // Requiring 20 bytes keeps the header words at 0, 8, 12 and 16 inside the file.
  if (size < kHeader || le<u32>(file, 0) != MAGIC) return std::nullopt;
  const u64 key_table = le<u32>(file, 8), data_table = le<u32>(file, 12);
  const u32 count = le<u32>(file, 16);
  Psf psf;
  for (u32 i = 0; i < count; ++i) {
    const u64 at = kHeader + kEntry * i;
    // Index entries follow the header back to back: with count 3 they sit at 20, 36 and 52, so the
    // third needs a file of at least 68 bytes.
    if (at + kEntry > size) return std::nullopt;
    const u64 key_at = key_table + le<u16>(file, at);
    const u16 format = le<u16>(file, at + 2);
    const u64 len = le<u32>(file, at + 4);
    // The data maximum at offset 8 of the entry is not read; only the length bounds the value.
    const u64 data_at = data_table + le<u32>(file, at + 12);
    if (key_at >= size) return std::nullopt;
    const auto key_bytes = file.subspan(key_at);
    const auto nul = std::find(key_bytes.begin(), key_bytes.end(), u8{0});
    if (nul == key_bytes.end()) return std::nullopt;
    // Both terms come from 32-bit fields widened to u64, so the sum cannot wrap.
    if (data_at + len > size) return std::nullopt;
    const auto data = file.subspan(data_at, len);

    PsfEntry e;
    e.key = utf8::from_lossy(std::span(key_bytes.begin(), nul));
    if (format == FORMAT_TEXT) {
      // Text stops at its first NUL within the stored length, so padding zeros are dropped.
      e.value = utf8::from_lossy(std::span(data.begin(), std::find(data.begin(), data.end(), u8{0})));
    } else if (format == FORMAT_INTEGER && len >= 4) {
      // An integer entry shorter than 4 bytes falls through to the Bytes branch and keeps its raw
      // data.
      e.value = le<u32>(data, 0);
    } else {
      e.value = std::vector<u8>(data.begin(), data.end());
    }
    psf.entries.push_back(std::move(e));
  }
  return psf;
}

std::vector<u8> build(const Psf& psf) {
  const u32 count = static_cast<u32>(psf.entries.size());
  auto put32 = [](std::vector<u8>& v, size_t at, u32 x) {
    for (int b = 0; b < 4; ++b) v[at + b] = static_cast<u8>(x >> (8 * b));
  };
  std::vector<u8> keys;
  std::vector<u8> data;
  std::vector<u8> index(16 * count);
  for (u32 i = 0; i < count; ++i) {
    const PsfEntry& e = psf.entries[i];
    const u32 key_off = static_cast<u32>(keys.size());
    keys.insert(keys.end(), e.key.begin(), e.key.end());
    keys.push_back(0);
    std::vector<u8> value;
    u16 format = FORMAT_BYTES;
    if (const auto* t = std::get_if<std::string>(&e.value)) {
      value.assign(t->begin(), t->end());
      value.push_back(0);
      format = FORMAT_TEXT;
    } else if (const auto* n = std::get_if<u32>(&e.value)) {
      value.resize(4);
      put32(value, 0, *n);
      format = FORMAT_INTEGER;
    } else {
      value = std::get<std::vector<u8>>(e.value);
    }
    const u32 len = static_cast<u32>(value.size());
    // Rounds the length up to a multiple of 4: "MS" stored with its NUL is 3 bytes, giving maximum
    // 4 and one padding zero.
    const u32 max = (len + 3) & ~3u;
    const u32 at = 16 * i;
    index[at] = static_cast<u8>(key_off);
    index[at + 1] = static_cast<u8>(key_off >> 8);
    index[at + 2] = static_cast<u8>(format);
    index[at + 3] = static_cast<u8>(format >> 8);
    put32(index, at + 4, len);
    put32(index, at + 8, max);
    // The data offset counts from the start of the data table and is taken before this value is
    // appended.
    put32(index, at + 12, static_cast<u32>(data.size()));
    data.insert(data.end(), value.begin(), value.end());
    data.resize(data.size() + (max - len), 0);
  }
  keys.resize((keys.size() + 3) & ~size_t{3}, 0);
  // 20 header bytes plus 16 per entry: with 7 entries the key table starts at 132, and the data
  // table follows the padded keys.
  const u32 key_table = 20 + 16 * count;
  std::vector<u8> out(20);
  put32(out, 0, MAGIC);
  put32(out, 4, 0x101);
  put32(out, 8, key_table);
  put32(out, 12, key_table + static_cast<u32>(keys.size()));
  put32(out, 16, count);
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), keys.begin(), keys.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace tovrane::psf
