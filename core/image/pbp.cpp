/*
 * Splits a PBP package into eight sections using the start offsets in its 40-byte header. The
 * file's bytes are kept, so section() hands out spans into them rather than copies.
 */
#include "core/image/pbp.h"

#include <cstring>

#include "base/error.h"

namespace tovrane {

std::optional<Pbp> Pbp::parse(std::vector<u8> bytes) {
  static constexpr size_t kHeader = 40;
  if (bytes.size() < kHeader) return std::nullopt;
  u32 word[10];
  std::memcpy(word, bytes.data(), sizeof word);
  if (word[0] != MAGIC) return std::nullopt;
  const u32* o = word + 2;
  for (int i = 1; i < 8; ++i) {
    if (o[i] < o[i - 1] || o[i] > bytes.size()) return std::nullopt;
  }
  Pbp pbp;
  // Each section ends where the next one starts, and the last runs to the end of the file.
  for (int i = 0; i < 8; ++i) pbp.sections[i] = {o[i], i < 7 ? size_t{o[i + 1]} : bytes.size()};
  pbp.bytes = std::move(bytes);
  return pbp;
}

namespace pbp {

std::span<const u8> section(const Pbp& pbp, u32 i) {
  if (i >= pbp.sections.size()) fatal("a PBP has eight sections");
  const auto [start, end] = pbp.sections[i];
  return std::span(pbp.bytes).subspan(start, end - start);
}

}  // namespace pbp
}  // namespace tovrane
