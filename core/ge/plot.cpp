// The per-pixel plotter: the whole pipeline for one pixel anywhere in guest memory, every read guarded and
// every store tracked. It alone has clear mode, the colour test and the logic operation; elsewhere it gives
// the span drawer's pixels, through the same operations.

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

namespace {

raster::Rgba read_target(const Memory& mem, u32 address, u32 format) {
  const u32 raw = format == raster::FbFormat::Rgba8888 ? mem.peek<u32>(address) : mem.peek<u16>(address);
  return raster::unpack(format, raw);
}

}  // namespace

void Ge::plot_pixel(Memory& mem, const RenderState& rs, u32 x, u32 y, float z,
                    const std::array<float, 4>& color, float u, float v, float fog) {
  using namespace raster;
  if (x >= 1024 || y >= 1024) return;
  const float zc = clamp_keep_nan(z, 65535.0f);
  const u32 depth = depth_value(zc);
  // A NaN depth compares false both ways and passes.
  if (!rs.clear_mode && !rs.through && (rs.depth_min > zc || zc > rs.depth_max)) return;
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
    ++pixels;
    return;
  }

  if (rs.texture) {
    const TexLevel& tex = *rs.texture;
    const float lambda = texture::level_of_detail(tex, lod, lod_scale);
    c = texture_function(rs, c, texture::sample_lod(tex, *this, mem, u, v, lambda));
  }
  if (rs.fog) apply_fog(rs, fog, c);
  if (rs.alpha_test && !compare(rs.alpha_func, c[3] & rs.alpha_mask, rs.alpha_ref & rs.alpha_mask)) return;
  if (rs.color_test && !color_test(rs, c)) return;

  const Rgba dst = read_target(mem, color_addr, rs.fb_format);
  const u32 s = dst[3];
  if (rs.stencil_test && !compare(rs.stencil_func, rs.stencil_ref & rs.stencil_mask, s & rs.stencil_mask)) {
    write_pixel(mem, color_addr, rs.fb_format,
                {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops, s, rs.stencil_ref)}, rs.write_mask);
    return;
  }
  if (rs.depth_test && !compare(rs.depth_func, depth, mem.peek<u16>(depth_addr))) {
    if (rs.stencil_test) {
      write_pixel(mem, color_addr, rs.fb_format,
                  {dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops >> 8, s, rs.stencil_ref)},
                  rs.write_mask);
    }
    return;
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
  ++pixels;
}

}  // namespace tovrane
