#pragma once
// A texture as the GE sees it: the geometry of its mip levels and how its texels are stored and filtered.

#include <array>
#include <optional>

#include "types.h"

namespace tovrane {

/// The geometry of one mip level.
struct LevelEntry {
  u32 address = 0;       ///< guest address of the first texel, 16-byte aligned
  u32 buffer_width = 0;  ///< texels per row in memory
  u32 width = 0;         ///< texels per row shown: a power of two
  u32 height = 0;        ///< rows: a power of two
  bool operator==(const LevelEntry&) const = default;
};

/// A texture seen through one of its levels (`base`).
struct TexLevel {
  std::array<LevelEntry, 8> levels{};
  LevelEntry base{};
  u32 format = 0;  ///< texel format code 0-15
  u32 clut_shift = 0;
  u32 clut_mask = 0;
  u32 clut_start = 0;
  u32 max_level = 0;
  u32 min_filter = 0;  ///< bit 0 linear in a level, bit 1 linear between levels, bit 2 mipmapping
  u32 bits_per_texel = 0;
  u32 level_mode = 0;  ///< 0 auto, 1 constant, 2 slope (3 acts as auto)
  float lod_bias = 0;
  float slope = 0;
  u8 swizzle = 0;
  u8 clamp_u = 0;
  u8 clamp_v = 0;
  u8 mag_linear = 0;  ///< 0 nearest, 1 linear
  bool operator==(const TexLevel&) const = default;
};

}  // namespace tovrane
