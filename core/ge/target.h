#pragma once
// The pieces of guest memory a fast-path draw holds at once: the texture bytes it reads and the colour and
// depth rows it writes. A draw that cannot have them all, disjoint, falls back to a slower path.

#include <optional>

#include "base/types.h"
#include "core/mem.h"

namespace tovrane {

/// A texture's bound guest range.
struct TextureRange {
  u32 address = 0;
  u64 len = 0;
};

namespace fast {

/// The texture range (none for an untextured draw, whose texture piece is then empty) beside the colour
/// and depth pieces of VRAM; none when any piece cannot be had or two overlap.
std::optional<TargetSlices> target_slices(Memory& mem, std::optional<TextureRange> texture, TargetRange color,
                                          TargetRange depth);

}  // namespace fast

}  // namespace tovrane
