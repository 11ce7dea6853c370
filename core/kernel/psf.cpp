/*
 * Parses a PSF key/value file: a 20-byte header with magic, key-table offset, data-table offset
 * and entry count, then 16-byte entries that each point at a key and a data span. The whole file
 * is rejected if an entry or key lies outside the file, a key has no terminating NUL, or data runs
 * past the end.
 */
#include "kernel/psf.h"

#include <algorithm>
#include <cstring>

#include "utf8.h"

namespace tovrane::psf {
namespace {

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
  if (size < kHeader || le<u32>(file, 0) != MAGIC) return std::nullopt;
  const u64 key_table = le<u32>(file, 8), data_table = le<u32>(file, 12);
  const u32 count = le<u32>(file, 16);
  Psf psf;
  for (u32 i = 0; i < count; ++i) {
    const u64 at = kHeader + kEntry * i;
    if (at + kEntry > size) return std::nullopt;
    const u64 key_at = key_table + le<u16>(file, at);
    const u16 format = le<u16>(file, at + 2);
    const u64 len = le<u32>(file, at + 4);
    const u64 data_at = data_table + le<u32>(file, at + 12);
    if (key_at >= size) return std::nullopt;
    const auto key_bytes = file.subspan(key_at);
    const auto nul = std::find(key_bytes.begin(), key_bytes.end(), u8{0});
    if (nul == key_bytes.end()) return std::nullopt;
    if (data_at + len > size) return std::nullopt;
    const auto data = file.subspan(data_at, len);

    PsfEntry e;
    e.key = utf8::from_lossy(std::span(key_bytes.begin(), nul));
    // Text stops at its first NUL. An integer entry shorter than 4 bytes is kept as raw bytes,
    // like any other format.
    if (format == FORMAT_TEXT) {
      e.value = utf8::from_lossy(std::span(data.begin(), std::find(data.begin(), data.end(), u8{0})));
    } else if (format == FORMAT_INTEGER && len >= 4) {
      e.value = le<u32>(data, 0);
    } else {
      e.value = std::vector<u8>(data.begin(), data.end());
    }
    psf.entries.push_back(std::move(e));
  }
  return psf;
}

}  // namespace tovrane::psf
