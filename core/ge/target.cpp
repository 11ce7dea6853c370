/*
 * Gathers the texture, colour and depth pieces of guest memory a fast-path draw holds at once, or
 * none when they clash.
 */
#include "core/ge/target.h"

namespace tovrane::fast {

std::optional<TargetSlices> target_slices(Memory& mem, std::optional<TextureRange> texture, TargetRange color,
                                          TargetRange depth) {
  if (texture) return mem.split_target_mut(texture->address, texture->len, color, depth);
  // Untextured draws split only VRAM, and the texture piece stays empty.
  const auto targets = mem::split_around(mem.vram, color, depth);
  if (!targets) return std::nullopt;
  return TargetSlices{{}, targets->first, targets->second};
}

}  // namespace tovrane::fast
