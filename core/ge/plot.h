#pragma once
// The per-pixel pipeline as an inline template, shared by plot_pixel and the point drawer: the texture's
// colour comes from a callable, so a caller that knows its level of detail for a whole primitive samples
// without choosing the level again at every pixel.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

/// Reads and stores of colour and depth through guest memory, every one guarded and tracked.
struct GuardedTarget {
  Memory& mem;
  raster::Rgba color(u32 address, u32 format) const { return read_target(mem, address, format); }
  u32 depth(u32 address) const { return mem.peek<u16>(address); }
  void write_color(u32 address, u32 format, const raster::Rgba& c, u32 mask) const {
    raster::write_pixel(mem, address, format, c, mask);
  }
  void write_depth(u32 address, u32 value) const { mem.write<u16>(address, static_cast<u16>(value)); }
};

/// The same for a primitive whose every pixel inside the scissor lies in one region, colour and depth: the
/// host bytes are found once. Stores are still tracked; none can miss memory.
class DirectTarget {
 public:
  /// None when some pixel of the scissor rectangle's colour or depth would fall outside one region.
  static std::optional<DirectTarget> find(Memory& mem, const RenderState& rs) {
    const u64 x = std::min<u32>(rs.scissor_x2, 1023);
    const u64 y = std::min<u32>(rs.scissor_y2, 1023);
    const u64 bpp = raster::bytes_per_pixel(rs.fb_format);
    const u64 color_end = (y * rs.fb_width + x + 1) * bpp;
    const u64 depth_end = (y * rs.depth_width + x + 1) * 2;
    u32 color_left = 0, depth_left = 0;
    u8* color = mem.locate(rs.fb_address, color_left);
    u8* depth = mem.locate(rs.depth_address, depth_left);
    if (!color || !depth || color_end > color_left || depth_end > depth_left) return std::nullopt;
    return DirectTarget(mem, color, rs.fb_address, depth, rs.depth_address);
  }

  raster::Rgba color(u32 address, u32 format) const {
    const u8* p = color_ + (address - color_address_);
    u32 raw;
    if (format == raster::FbFormat::Rgba8888) {
      std::memcpy(&raw, p, 4);
    } else {
      u16 h;
      std::memcpy(&h, p, 2);
      raw = h;
    }
    return raster::unpack(format, raw);
  }
  u32 depth(u32 address) const {
    u16 d;
    std::memcpy(&d, depth_ + (address - depth_address_), 2);
    return d;
  }
  void write_color(u32 address, u32 format, const raster::Rgba& c, u32 mask) const {
    using namespace raster;
    u8* p = color_ + (address - color_address_);
    u32 value = pack(format, c);
    if (format == FbFormat::Rgba8888) {
      if (mask != 0) {
        u32 old;
        std::memcpy(&old, p, 4);
        value = apply_mask(value, old, mask);
      }
      mem_.note_write(address, 4);
      std::memcpy(p, &value, 4);
      return;
    }
    const u32 m16 = packed_mask(format, mask);
    if (m16 != 0) {
      u16 old;
      std::memcpy(&old, p, 2);
      value = apply_mask(value, old, m16);
    }
    const u16 h = static_cast<u16>(value);
    mem_.note_write(address, 2);
    std::memcpy(p, &h, 2);
  }
  void write_depth(u32 address, u32 value) const {
    const u16 d = static_cast<u16>(value);
    mem_.note_write(address, 2);
    std::memcpy(depth_ + (address - depth_address_), &d, 2);
  }

 private:
  DirectTarget(Memory& mem, u8* color, u32 color_address, u8* depth, u32 depth_address)
      : mem_(mem),
        color_(color),
        color_address_(color_address),
        depth_(depth),
        depth_address_(depth_address) {}

  Memory& mem_;
  u8* color_;
  u32 color_address_;
  u8* depth_;
  u32 depth_address_;
};

/// One pixel through the whole pipeline; `texel()` gives the texture's colour at the pixel and is called
/// only when the state is textured. Gives whether the pixel counts as drawn.
template <class Target, class Texel>
[[gnu::always_inline]] inline bool pixel(const Target& target, const RenderState& rs, u32 x, u32 y, float z,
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
    const Rgba dst = target.color(color_addr, rs.fb_format);
    Rgba out = dst;
    if (rs.clear_flags & 1) out = {c[0], c[1], c[2], dst[3]};
    if (rs.clear_flags & 2) out[3] = c[3];
    target.write_color(color_addr, rs.fb_format, out, 0);
    if (rs.clear_flags & 4) target.write_depth(depth_addr, depth);
    return true;
  }

  if (rs.texture) c = texture_function(rs, c, texel());
  if (rs.fog) apply_fog(rs, fog, c);
  if (rs.alpha_test && !compare(rs.alpha_func, c[3] & rs.alpha_mask, rs.alpha_ref & rs.alpha_mask))
    return false;
  if (rs.color_test && !color_test(rs, c)) return false;

  const Rgba dst = target.color(color_addr, rs.fb_format);
  const u32 s = dst[3];
  if (rs.stencil_test && !compare(rs.stencil_func, rs.stencil_ref & rs.stencil_mask, s & rs.stencil_mask)) {
    target.write_color(color_addr, rs.fb_format,
                       {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops, s, rs.stencil_ref)},
                       rs.write_mask);
    return false;
  }
  if (rs.depth_test && !compare(rs.depth_func, depth, target.depth(depth_addr))) {
    if (rs.stencil_test) {
      target.write_color(color_addr, rs.fb_format,
                         {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops >> 8, s, rs.stencil_ref)},
                         rs.write_mask);
    }
    return false;
  }
  if (rs.depth_write) target.write_depth(depth_addr, depth);
  const u32 s_out = rs.stencil_test ? stencil_op(rs.stencil_ops >> 16, s, rs.stencil_ref) : s;

  if (rs.logic_op_enable) {
    for (u32 k = 0; k < 3; ++k) c[k] = logic_op(rs.logic_op, c[k], dst[k]);
  } else if (rs.blend) {
    blend(rs, c, dst);
  }
  if (rs.dither) apply_dither(rs, x, y, c);
  target.write_color(color_addr, rs.fb_format, {c[0], c[1], c[2], s_out}, rs.write_mask);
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
