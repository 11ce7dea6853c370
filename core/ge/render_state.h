#pragma once
// The draw parameters of one primitive, condensed from the command registers. The drawers read only this
// record; it is a plain value, copied whole wherever a primitive waits, so later register writes never
// reach it.

#include <array>
#include <optional>

#include "base/types.h"
#include "core/ge/texture.h"

namespace tovrane {

/// Fields of a switched-off group (alpha test, stencil test, blending, fog, dithering) are left unset:
/// readers test the group's flag first.
struct RenderState {
  u32 clear_mode = 0;
  u32 clear_flags = 0;  ///< bits 8-10 of ClearMode as bits 0-2: colour, stencil, depth
  u32 alpha_test = 0;
  u32 alpha_func = 0;
  u32 alpha_ref = 0;
  u32 alpha_mask = 0;
  u32 color_test = 0;
  u32 color_func = 0;
  u32 color_ref = 0;
  u32 color_mask = 0;
  u32 stencil_test = 0;
  u32 stencil_func = 0;
  u32 stencil_ref = 0;
  u32 stencil_mask = 0;
  u32 stencil_ops = 0;  ///< on stencil failure bits 0-2, on depth failure 8-10, on pass 16-18
  u32 depth_test = 0;
  u32 depth_func = 0;
  u32 blend = 0;
  u32 blend_src = 0;
  u32 blend_dst = 0;
  u32 blend_op = 0;
  u32 blend_fix_src = 0;
  u32 blend_fix_dst = 0;
  u32 fog = 0;
  u32 fog_r = 0, fog_g = 0, fog_b = 0;
  u32 logic_op_enable = 0;
  u32 logic_op = 0;
  u32 dither = 0;
  std::array<std::array<i32, 4>, 4> dither_matrix{};  ///< [row][column], -8..7
  std::optional<TexLevel> texture;                    ///< absent without texturing and in clear mode
  u32 fb_address = 0;
  u32 fb_width = 0;
  u32 fb_format = 0;
  u32 depth_address = 0;
  u32 depth_width = 0;
  u32 scissor_x1 = 0, scissor_y1 = 0;
  u32 scissor_x2 = 0, scissor_y2 = 0;  ///< inclusive
  float depth_min = 0;
  float depth_max = 0;
  u32 tex_func = 0;
  u32 tex_env_r = 0, tex_env_g = 0, tex_env_b = 0;
  u32 write_mask = 0;  ///< a set bit protects a pixel bit: red 0-7, green 8-15, blue 16-23, alpha 24-31
  float viewport_x_scale = 0;
  float viewport_x_center = 0;
  float viewport_y_scale = 0;
  float viewport_y_center = 0;
  float viewport_z_scale = 0;
  float viewport_z_center = 0;
  float offset_x = 0;
  float offset_y = 0;
  u8 through = 0;
  u8 depth_write = 0;
  u8 flat = 0;
  u8 cull = 0;  ///< 0 or 1: the front face's winding; 2: no culling
  bool operator==(const RenderState&) const = default;
};

}  // namespace tovrane
