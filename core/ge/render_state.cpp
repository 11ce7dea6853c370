/*
 * Condenses the command registers into a RenderState for one primitive. build_render_state first
 * brings the 512-entry colour table `clut` up to date from `clut_raw` through refresh_clut, then
 * bumps the batch's state generation and decodes each register field with `bits`. The texture
 * description comes from texture_level only when texturing is on outside clear mode. refresh_clut
 * remembers the palette format it last decoded in `clut_key` and marks `batch.clut_stale` whenever
 * it rebuilds the table.
 */
#include "core/ge/render_state.h"

#include <algorithm>

#include "core/ge/ge.h"
#include "core/ge/regs.h"

namespace tovrane {

namespace {

// Register numbers read here; they only store, so GeCommand does not name them.
namespace reg = ge_reg;

// The n-bit field starting at bit lo; n must stay below 32. Example: bits(0x1234, 8, 4) is 2.
constexpr u32 bits(u32 v, u32 lo, u32 n) {
  return (v >> lo) & ((1u << n) - 1);
}

/// A buffer width of 0 is read as 1.
constexpr u32 buffer_width(u32 v) {
  // Only the low 11 bits count, so 0x800 masks to 0 and is also read as 1.
  return std::max<u32>(v & 0x7FF, 1);
}

/// Colour and depth buffers always lie in video memory.
constexpr u32 vram_address(u32 v) {
  // Drops the low four bits and anything above bit 20: 0x88013 gives 0x04088010.
  return (v & 0x1FFFF0) | 0x04000000;
}

constexpr u32 texel_bits(u32 format) {
  constexpr u8 table[8] = {16, 16, 16, 32, 4, 8, 16, 32};
  // Formats past the table's eight entries are read as 4 bits per texel.
  return format < 8 ? table[format] : 4;
}

// Repeats the top bits in the low bits so the full range maps onto 0-255: 31 gives 248 | 7 = 255,
// and widen6 gives 255 for 63.
constexpr u32 widen5(u32 x) {
  return (x << 3) | (x >> 2);
}
constexpr u32 widen6(u32 x) {
  return (x << 2) | (x >> 4);
}
constexpr u32 widen4(u32 x) {
  return x * 17;
}
// Red lands in the low byte, alpha in the top byte.
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

TexLevel texture_level(const std::array<u32, 256>& r) {
  TexLevel t;
  for (u32 i = 0; i < 8; ++i) {
    const u32 bw = r[reg::TexBufWidth0 + i];
    const u32 size = r[reg::TexSize0 + i];
    LevelEntry& e = t.levels[i];
    e.address = (r[reg::TexAddr0 + i] & 0xFFFFF0) | ((bw << 8) & 0x0F000000);
    e.buffer_width = buffer_width(bw);
    // The exponent is capped at 10, so a side is at most 1024; a TexSize of 0x0908 gives 256 by
    // 512.
    e.width = 1u << std::min<u32>(bits(size, 0, 4), 10);
    e.height = 1u << std::min<u32>(bits(size, 8, 4), 10);
  }
  t.base = t.levels[0];
  t.format = bits(r[reg::TexFormat], 0, 4);
  const u32 clut = r[reg::ClutFormat];
  t.clut_shift = bits(clut, 2, 5);
  t.clut_mask = bits(clut, 8, 8);
  t.clut_start = bits(clut, 16, 5);
  t.max_level = bits(r[reg::TexMode], 16, 3);
  t.min_filter = bits(r[reg::TexFilter], 0, 3);
  t.bits_per_texel = texel_bits(t.format);
  t.level_mode = bits(r[reg::TexLevelMode], 0, 2);
  // A signed byte in sixteenths: 0xF0 is -16, a bias of -1.0.
  t.lod_bias = static_cast<float>(static_cast<i8>(bits(r[reg::TexLevelMode], 16, 8))) * 0.0625f;
  t.slope = ge_float(r[reg::TexSlope]);
  t.swizzle = static_cast<u8>(bits(r[reg::TexMode], 0, 1));
  t.clamp_u = static_cast<u8>(bits(r[reg::TexWrap], 0, 1));
  t.clamp_v = static_cast<u8>(bits(r[reg::TexWrap], 8, 1));
  t.mag_linear = static_cast<u8>(bits(r[reg::TexFilter], 8, 1));
  return t;
}

}  // namespace

void Ge::refresh_clut() {
  // Decodes only while texturing is on and TexFormat bits 2-3 hold 1, that is formats 4 to 7.
  if (!bits(regs[reg::TextureEnable], 0, 1) || bits(regs[reg::TexFormat], 2, 2) != 1) return;
  const u32 f = bits(regs[reg::ClutFormat], 0, 2);
  // The table is rebuilt only when the palette format differs from clut_key, the one last decoded.
  if (clut_key == f) return;
  // Little-endian 16-bit entry j from bytes 2j and 2j+1; 512 entries span 1024 bytes.
  const auto raw16 = [&](u32 j) { return u32{clut_raw[2 * j]} | (u32{clut_raw[2 * j + 1]} << 8); };
  switch (f) {
    case 0:
      for (u32 j = 0; j < 512; ++j) {
        const u32 x = raw16(j);
        clut[j] = rgba(widen5(bits(x, 0, 5)), widen6(bits(x, 5, 6)), widen5(bits(x, 11, 5)), 255);
      }
      break;
    case 1:
      for (u32 j = 0; j < 512; ++j) {
        const u32 x = raw16(j);
        clut[j] =
            rgba(widen5(bits(x, 0, 5)), widen5(bits(x, 5, 5)), widen5(bits(x, 10, 5)), bits(x, 15, 1) * 255);
      }
      break;
    case 2:
      for (u32 j = 0; j < 512; ++j) {
        const u32 x = raw16(j);
        clut[j] =
            rgba(widen4(bits(x, 0, 4)), widen4(bits(x, 4, 4)), widen4(bits(x, 8, 4)), widen4(bits(x, 12, 4)));
      }
      break;
    default:
      // 256 entries fill the raw bytes; the upper half repeats them so an index of up to 511 needs no mask.
      for (u32 j = 0; j < 512; ++j) {
        // Entry 300 reads bytes 176-179, the same as entry 44.
        const u32 k = (j & 255) * 4;
        clut[j] = u32{clut_raw[k]} | (u32{clut_raw[k + 1]} << 8) | (u32{clut_raw[k + 2]} << 16) |
                  (u32{clut_raw[k + 3]} << 24);
      }
      break;
  }
  clut_key = f;
  // Set only after a rebuild, so holders of the table know to refresh their copies.
  batch.clut_stale = true;
}

RenderState Ge::build_render_state(bool through) {
  // Before the clear-mode test: a textured clear still brings the table up to date.
  refresh_clut();
  // Increments on every call, even when the decoded state matches the previous one.
  ++batch.state_generation;
  const std::array<u32, 256>& r = regs;
  RenderState s;
  s.clear_mode = bits(r[reg::ClearMode], 0, 1);
  s.clear_flags = bits(r[reg::ClearMode], 8, 3);
  s.alpha_test = bits(r[reg::AlphaTestEnable], 0, 1);
  if (s.alpha_test) {
    s.alpha_func = bits(r[reg::AlphaTest], 0, 3);
    s.alpha_ref = bits(r[reg::AlphaTest], 8, 8);
    s.alpha_mask = bits(r[reg::AlphaTest], 16, 8);
  }
  s.color_test = bits(r[reg::ColorTestEnable], 0, 1);
  s.color_func = bits(r[reg::ColorTestFunc], 0, 2);
  s.color_ref = r[reg::ColorTestRef] & 0xFFFFFF;
  s.color_mask = r[reg::ColorTestMask] & 0xFFFFFF;
  s.stencil_test = bits(r[reg::StencilTestEnable], 0, 1);
  if (s.stencil_test) {
    s.stencil_func = bits(r[reg::StencilTest], 0, 3);
    s.stencil_ref = bits(r[reg::StencilTest], 8, 8);
    s.stencil_mask = bits(r[reg::StencilTest], 16, 8);
    s.stencil_ops = r[reg::StencilOp] & 0xFFFFFF;
  }
  s.depth_test = bits(r[reg::DepthTestEnable], 0, 1);
  s.depth_func = bits(r[reg::DepthTestFunc], 0, 3);
  s.blend = bits(r[reg::BlendEnable], 0, 1);
  if (s.blend) {
    s.blend_src = bits(r[reg::BlendMode], 0, 4);
    s.blend_dst = bits(r[reg::BlendMode], 4, 4);
    s.blend_op = bits(r[reg::BlendMode], 8, 3);
    s.blend_fix_src = r[reg::BlendFixSrc] & 0xFFFFFF;
    s.blend_fix_dst = r[reg::BlendFixDst] & 0xFFFFFF;
  }
  // Through mode never fogs.
  s.fog = bits(r[reg::FogEnable], 0, 1) && !through;
  if (s.fog) {
    s.fog_r = bits(r[reg::FogColor], 0, 8);
    s.fog_g = bits(r[reg::FogColor], 8, 8);
    s.fog_b = bits(r[reg::FogColor], 16, 8);
  }
  s.logic_op_enable = bits(r[reg::LogicOpEnable], 0, 1);
  s.logic_op = bits(r[reg::LogicOp], 0, 4);
  s.fb_format = bits(r[reg::FrameBufFormat], 0, 2);
  // 8888 targets are never dithered.
  s.dither = bits(r[reg::DitherEnable], 0, 1) && s.fb_format != 3;
  if (s.dither) {
    for (u32 row = 0; row < 4; ++row) {
      for (u32 c = 0; c < 4; ++c) {
        // XOR with 8 then subtracting 8 sign-extends the nibble: 0xF gives -1, 0x8 gives -8, 0x7
        // gives 7.
        s.dither_matrix[row][c] = static_cast<i32>(bits(r[reg::DitherRow0 + row], 4 * c, 4) ^ 8) - 8;
      }
    }
  }
  if (bits(r[reg::TextureEnable], 0, 1) && !s.clear_mode) s.texture = texture_level(r);
  s.fb_address = vram_address(r[reg::FrameBufAddr]);
  s.fb_width = buffer_width(r[reg::FrameBufWidth]);
  s.depth_address = vram_address(r[reg::DepthBufAddr]);
  s.depth_width = buffer_width(r[reg::DepthBufWidth]);
  // Ten-bit coordinates, x in bits 0-9 and y in bits 10-19; the end corner is inclusive.
  s.scissor_x1 = bits(r[reg::ScissorStart], 0, 10);
  s.scissor_y1 = bits(r[reg::ScissorStart], 10, 10);
  s.scissor_x2 = bits(r[reg::ScissorEnd], 0, 10);
  s.scissor_y2 = bits(r[reg::ScissorEnd], 10, 10);
  s.depth_min = static_cast<float>(bits(r[reg::DepthMin], 0, 16));
  s.depth_max = static_cast<float>(bits(r[reg::DepthMax], 0, 16));
  s.tex_func = r[reg::TexFunc] & 0xFFFFFF;
  s.tex_env_r = bits(r[reg::TexEnvColor], 0, 8);
  s.tex_env_g = bits(r[reg::TexEnvColor], 8, 8);
  s.tex_env_b = bits(r[reg::TexEnvColor], 16, 8);
  // The low byte of AlphaWriteMask lands in bits 24-31, above the 24 colour bits.
  s.write_mask = (r[reg::AlphaWriteMask] << 24) | (r[reg::ColorWriteMask] & 0xFFFFFF);
  s.viewport_x_scale = ge_float(r[reg::ViewportXScale]);
  s.viewport_x_center = ge_float(r[reg::ViewportXCenter]);
  s.viewport_y_scale = ge_float(r[reg::ViewportYScale]);
  s.viewport_y_center = ge_float(r[reg::ViewportYCenter]);
  s.viewport_z_scale = ge_float(r[reg::ViewportZScale]);
  s.viewport_z_center = ge_float(r[reg::ViewportZCenter]);
  s.offset_x = static_cast<float>(bits(r[reg::ScreenOffsetX], 0, 16)) * 0.0625f;
  s.offset_y = static_cast<float>(bits(r[reg::ScreenOffsetY], 0, 16)) * 0.0625f;
  s.through = through;
  s.depth_write = s.depth_test && !bits(r[reg::DepthWriteMask], 0, 1);
  s.flat = !bits(r[reg::ShadeMode], 0, 1);
  // 2 means no culling, chosen when culling is off or in through mode; otherwise FrontFace bit 0
  // picks the winding.
  s.cull = (!bits(r[reg::CullEnable], 0, 1) || through) ? 2 : static_cast<u8>(bits(r[reg::FrontFace], 0, 1));
  return s;
}

}  // namespace tovrane
