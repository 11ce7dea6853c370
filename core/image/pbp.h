#pragma once
// PBP packages (EBOOT files): a header of eight start offsets over one file; section 0 is the PARAM.SFO,
// section 6 the executable.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/types.h"

namespace tovrane {

struct Pbp {
  static constexpr u32 MAGIC = 0x50425000;

  std::vector<u8> bytes;
  std::array<std::pair<size_t, size_t>, 8> sections{};  ///< (start, end) byte offsets

  /// Takes over the file's bytes; none when the header is not a PBP or its offsets are out of order.
  static std::optional<Pbp> parse(std::vector<u8> bytes);
};

namespace pbp {

/// The bytes of section i (0 .. 7).
std::span<const u8> section(const Pbp& pbp, u32 i);

}  // namespace pbp
}  // namespace tovrane
