// The per-pixel plotter: the whole pipeline for one pixel anywhere in guest memory, every read guarded and
// every store tracked. It alone has clear mode, the colour test and the logic operation; elsewhere it gives
// the span drawer's pixels, through the same operations.

#include "core/ge/plot.h"

#include "core/ge/ge.h"
#include "core/ge/pixel.h"
#include "core/mem.h"

namespace tovrane {

namespace raster {

void write_pixel(Memory& mem, u32 address, u32 format, const Rgba& c, u32 mask) {
  u32 value = pack(format, c);
  if (format == FbFormat::Rgba8888) {
    if (mask != 0) value = apply_mask(value, mem.peek<u32>(address), mask);
    mem.write<u32>(address, value);
    return;
  }
  const u32 m16 = packed_mask(format, mask);
  if (m16 != 0) value = apply_mask(value, mem.peek<u16>(address), m16);
  mem.write<u16>(address, static_cast<u16>(value));
}

}  // namespace raster

namespace plot {

FixedLodSampler::FixedLodSampler(const TexLevel& texture, const Ge& ge, const Memory& mem, float lod)
    : ge_(ge), mem_(mem), choice_(texture::choose_level(texture, lod)) {
  const auto prepare = [&](Level& l, u32 i) {
    l.view = texture;
    if (choice_.mipmapped) {
      l.view.base = texture.levels[i];
      l.scaled = i != 0;
      l.width = static_cast<float>(l.view.base.width);
      l.height = static_cast<float>(l.view.base.height);
      l.width0 = static_cast<float>(texture.base.width);
      l.height0 = static_cast<float>(texture.base.height);
    }
    // As texture::sample finds it at every call: the level's bytes when they all lie in one region.
    if (l.view.format < TexFormat::BlockColor) {
      const u32 extent = l.view.extent();
      u32 remainder = 0;
      if (const u8* p = mem.locate(l.view.base.address, remainder); p && remainder >= extent) {
        l.direct = std::span<const u8>(p, extent);
      }
    }
  };
  prepare(levels_[0], choice_.level0);
  if (choice_.mix) prepare(levels_[1], choice_.level1);
}

}  // namespace plot

void Ge::plot_pixel(Memory& mem, const RenderState& rs, u32 x, u32 y, float z,
                    const std::array<float, 4>& color, float u, float v, float fog) {
  const auto texel = [&] {
    const TexLevel& tex = *rs.texture;
    return texture::sample_lod(tex, *this, mem, u, v, texture::level_of_detail(tex, lod, lod_scale));
  };
  if (plot::pixel(plot::GuardedTarget{mem}, rs, x, y, z, color, fog, texel)) ++pixels;
}

}  // namespace tovrane
