#pragma once
// The per-pixel pipeline as an inline template, shared by plot_pixel and the point drawer: the texture's
// colour comes from a callable, so a caller that knows its level of detail for a whole primitive samples
// without choosing the level again at every pixel.

#include <array>

#include "core/ge/ge.h"
#include "core/ge/pixel.h"
#include "core/ge/render_state.h"
#include "core/ge/texture.h"
#include "core/mem.h"

namespace tovrane::plot {

inline raster::Rgba read_target(const Memory& mem, u32 address, u32 format) {
  const u32 raw = format == raster::FbFormat::Rgba8888 ? mem.peek<u32>(address) : mem.peek<u16>(address);
  return raster::unpack(format, raw);
}

/// One pixel through the whole pipeline; `texel()` gives the texture's colour at the pixel and is called
/// only when the state is textured. Gives whether the pixel counts as drawn.
template <class Texel>
[[gnu::always_inline]] inline bool pixel(Memory& mem, const RenderState& rs, u32 x, u32 y, float z,
                                         const std::array<float, 4>& color, float fog, Texel&& texel) {
  using namespace raster;
  if (x >= 1024 || y >= 1024) return false;
  const float zc = clamp_keep_nan(z, 65535.0f);
  const u32 depth = depth_value(zc);
  // A NaN depth compares false both ways and passes.
  if (!rs.clear_mode && !rs.through && (rs.depth_min > zc || zc > rs.depth_max)) return false;
  const u32 color_addr = rs.fb_address + (y * rs.fb_width + x) * bytes_per_pixel(rs.fb_format);
  const u32 depth_addr = rs.depth_address + (y * rs.depth_width + x) * 2;
  Rgba c = primary_color(color);

  if (rs.clear_mode) {
    const Rgba dst = read_target(mem, color_addr, rs.fb_format);
    Rgba out = dst;
    if (rs.clear_flags & 1) out = {c[0], c[1], c[2], dst[3]};
    if (rs.clear_flags & 2) out[3] = c[3];
    write_pixel(mem, color_addr, rs.fb_format, out, 0);
    if (rs.clear_flags & 4) mem.write<u16>(depth_addr, static_cast<u16>(depth));
    return true;
  }

  if (rs.texture) c = texture_function(rs, c, texel());
  if (rs.fog) apply_fog(rs, fog, c);
  if (rs.alpha_test && !compare(rs.alpha_func, c[3] & rs.alpha_mask, rs.alpha_ref & rs.alpha_mask))
    return false;
  if (rs.color_test && !color_test(rs, c)) return false;

  const Rgba dst = read_target(mem, color_addr, rs.fb_format);
  const u32 s = dst[3];
  if (rs.stencil_test && !compare(rs.stencil_func, rs.stencil_ref & rs.stencil_mask, s & rs.stencil_mask)) {
    write_pixel(mem, color_addr, rs.fb_format,
                {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops, s, rs.stencil_ref)}, rs.write_mask);
    return false;
  }
  if (rs.depth_test && !compare(rs.depth_func, depth, mem.peek<u16>(depth_addr))) {
    if (rs.stencil_test) {
      write_pixel(mem, color_addr, rs.fb_format,
                  {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops >> 8, s, rs.stencil_ref)},
                  rs.write_mask);
    }
    return false;
  }
  if (rs.depth_write) mem.write<u16>(depth_addr, static_cast<u16>(depth));
  const u32 s_out = rs.stencil_test ? stencil_op(rs.stencil_ops >> 16, s, rs.stencil_ref) : s;

  if (rs.logic_op_enable) {
    for (u32 k = 0; k < 3; ++k) c[k] = logic_op(rs.logic_op, c[k], dst[k]);
  } else if (rs.blend) {
    blend(rs, c, dst);
  }
  if (rs.dither) apply_dither(rs, x, y, c);
  write_pixel(mem, color_addr, rs.fb_format, {c[0], c[1], c[2], s_out}, rs.write_mask);
  return true;
}

/// A texture sampled in level-0 texels under one level of detail for every pixel of a primitive: the level
/// choice, the level views and where each level's bytes lie are worked out once. Gives the texels of
/// texture::sample_lod.
class FixedLodSampler {
 public:
  FixedLodSampler(const TexLevel& texture, const Ge& ge, const Memory& mem, float lod);

  u32 operator()(float u, float v) const {
    if (!choice_.mipmapped) return sample(levels_[0], u, v);
    const u32 t0 = sample(levels_[0], u, v);
    if (!choice_.mix) return t0;
    return fast::mix_texels(t0, choice_.frac, sample(levels_[1], u, v));
  }

 private:
  struct Level {
    TexLevel view;
    bool scaled = false;  ///< u, v go from level-0 texels to this level's
    float width = 0, height = 0, width0 = 0, height0 = 0;
    std::optional<std::span<const u8>> direct;
  };

  u32 sample(const Level& l, float u, float v) const {
    if (l.scaled) {
      u = u * l.width / l.width0;
      v = v * l.height / l.height0;
    }
    if (!l.direct) return texture::sample(l.view, ge_, mem_, u, v, choice_.filter);
    const std::span<const u8> bytes = *l.direct;
    return texture::filtered(l.view, u, v, choice_.filter,
                             [&](u32 x, u32 y) { return l.view.fetch_texel(ge_.clut, bytes, x, y); });
  }

  const Ge& ge_;
  const Memory& mem_;
  texture::LevelChoice choice_;
  std::array<Level, 2> levels_;
};

}  // namespace tovrane::plot
