#pragma once
// What the game and save-states screens share: the one place where their 0xRRGGBB colours become the
// canvas's, the picture and thumbnail scalers, the grey form of an unusable slot's thumbnail, a
// translucent fill and the header block of the game screen's panels.

#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "veskel-ui/canvas.h"

namespace tovrane::screens {

/// A colour written 0xRRGGBB as the canvas takes it. Every screen colour goes through here.
constexpr u32 colour(u32 rrggbb) {
  return (rrggbb >> 16 & 0xFF) | (rrggbb & 0xFF00) | (rrggbb & 0xFF) << 16;
}

/// f32 to i32, saturating at the ends; NaN gives 0.
i32 saturate_i32(float v);

/// A rectangle in canvas pixels: top-left corner and size.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

/// 0x00RRGGBB of every 15-bit thumbnail pixel (red in the low bits), each channel widened as
/// c << 3 | c >> 2; built once on first use.
std::span<const u32> rgb15_table();

/// The thumbnail of a slot that cannot be loaded: each pixel its rounded luma, in all three fields.
std::vector<u16> grey_thumbnail(std::span<const u16> thumbnail);

/// Four filled strips of thickness t along the inside edges of the rectangle (colour 0xRRGGBB).
void frame_rect(canvas::Canvas& canvas, Rect r, float t, u32 colour);

namespace game {

/// Nearest-neighbour copy of a width × height picture (0x00RRGGBB) into the rectangle, cut to the canvas
/// only: callers paint over what must not show. Pixels beyond a short list are black.
void blit_picture(canvas::Canvas& canvas, std::span<const u32> pixels, u32 width, u32 height, Rect dest);

/// A 240 × 136 15-bit thumbnail through the table (bit 15 ignored), scaled into the rectangle.
void blit_thumbnail(canvas::Canvas& canvas, std::span<const u16> thumbnail, std::span<const u32> table,
                    Rect dest);

/// The panels' header block from the text column x: the wordmark, the badge and one line of text
/// shortened to 350 px.
void draw_pause_header(canvas::Canvas& canvas, float x, std::string_view text);

}  // namespace game

namespace states {

/// The rectangle in colour 0xRRGGBB at alpha / 255, anti-aliased, ignoring the clip; nothing for a
/// rectangle that is not finite or has a negative size.
void fill_translucent(canvas::Canvas& canvas, float x, float y, float w, float h, u32 colour, u8 alpha);

}  // namespace states
}  // namespace tovrane::screens
