/*
 * Drawing helpers shared by the game and save-states screens. They cover float-to-integer
 * saturation for the picture scaler and the clip, a 15-bit colour table and a grey variant for
 * thumbnails, nearest-neighbour blitting straight into the canvas pixmap, frame strips, the
 * panels' header and a translucent fill. blit_thumbnail widens each thumbnail pixel through
 * rgb15_table and hands the result to blit_picture. blit_picture writes RGBA bytes itself rather
 * than going through canvas drawing calls.
 */
#include "frontend/screens/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "frontend/screens/pixelfont.h"
#include "veskel-ui/text.h"

namespace tovrane::screens {
namespace {

// The badge beside the wordmark: the version, five characters, 58 px at s = 2.
constexpr std::string_view kBadge = "1.0.0";

}  // namespace

i32 saturate_i32(float v) {
  // NaN is tested first because every comparison with NaN is false and converting it to i32 is
  // undefined.
  if (std::isnan(v)) return 0;
  // 2^31 is exact in f32; i32's largest value is not.
  if (v >= 2147483648.0f) return std::numeric_limits<i32>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<i32>::min();
  return static_cast<i32>(v);
}

std::span<const u32> rgb15_table() {
  // Built on the first call only; a function-local static is initialised once, even with
  // concurrent callers. Widening by c << 3 | c >> 2 maps 0 to 0, 16 to 132 and 31 to 255.
  static const std::vector<u32> table = [] {
    std::vector<u32> t(32768);
    for (u32 i = 0; i < t.size(); ++i) {
      const u32 r = i & 31, g = i >> 5 & 31, b = i >> 10 & 31;
      t[i] = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }
    return t;
  }();
  return table;
}

std::vector<u16> grey_thumbnail(std::span<const u16> thumbnail) {
  std::vector<u16> out(thumbnail.size());
  for (size_t i = 0; i < thumbnail.size(); ++i) {
    const u32 p = thumbnail[i];
    const u32 r5 = p & 31, g5 = p >> 5 & 31, b5 = p >> 10 & 31;
    const u32 r = r5 << 3 | r5 >> 2, g = g5 << 3 | g5 >> 2, b = b5 << 3 | b5 >> 2;
    // The luma weights sum to 1000, so dividing by 8000 after adding 500 gives a 5-bit value;
    // white (255, 255, 255) gives 31.
    const u32 grey = (299 * r + 587 * g + 114 * b + 500) / 8000;
    // 0x421 is 1 + 32 + 1024, which copies the 5-bit grey into each 5-bit field; grey 31 gives
    // 0x7FFF.
    out[i] = static_cast<u16>(grey * 0x421);
  }
  return out;
}

void frame_rect(canvas::Canvas& canvas, Rect r, float t, u32 rrggbb) {
  const u32 c = colour(rrggbb);
  // The top and bottom strips span the full width, and the side strips fit between them, so each
  // corner is painted once.
  canvas.fill_rect(r.x, r.y, r.w, t, c);
  canvas.fill_rect(r.x, r.y + r.h - t, r.w, t, c);
  canvas.fill_rect(r.x, r.y + t, t, r.h - 2 * t, c);
  canvas.fill_rect(r.x + r.w - t, r.y + t, t, r.h - 2 * t, c);
}

namespace game {

void blit_picture(canvas::Canvas& canvas, std::span<const u32> pixels, u32 width, u32 height, Rect dest) {
  // The destination size is at least 1 pixel, and positions are saturated to i32 before widening,
  // so the i64 offsets below work on bounded values.
  const i32 dw = saturate_i32(std::fmax(dest.w, 1.0f));
  const i32 dh = saturate_i32(std::fmax(dest.h, 1.0f));
  const i64 x0 = saturate_i32(dest.x), y0 = saturate_i32(dest.y);
  if (dw < 1 || dh < 1 || width == 0 || height == 0) return;
  const i64 cw = canvas.width(), ch = canvas.height();
  // Only the destination columns and rows that land on the canvas.
  const i64 i_begin = std::max<i64>(0, -x0), i_end = std::min<i64>(dw, cw - x0);
  const i64 j_begin = std::max<i64>(0, -y0), j_end = std::min<i64>(dh, ch - y0);
  if (i_begin >= i_end || j_begin >= j_end) return;
  std::vector<u32> col(static_cast<size_t>(i_end - i_begin));
  for (i64 i = i_begin; i < i_end; ++i) {
    // Source column for each destination column, computed once for all rows: i × width / dw,
    // capped at width - 1. A width of 480 drawn into dw 240 maps i 1 to source column 2.
    col[i - i_begin] = static_cast<u32>(std::min<u64>(u64(i) * width / u64(dw), width - 1));
  }
  u8* bytes = canvas.pixmap().data();
  for (i64 j = j_begin; j < j_end; ++j) {
    const u64 row = std::min<u64>(u64(j) * height / u64(dh), height - 1);
    const u64 base = row * width;
    // Each canvas pixel is 4 bytes, R G B A; the row offset starts at the first visible column.
    u8* out = bytes + ((y0 + j) * cw + x0 + i_begin) * 4;
    // When the whole source row is present it is read directly; otherwise each pixel is
    // bounds-checked, and missing ones are black.
    if (base + width <= pixels.size()) {
      const u32* src = pixels.data() + base;
      for (u32 c : col) {
        const u32 p = src[c];
        out[0] = static_cast<u8>(p >> 16);
        out[1] = static_cast<u8>(p >> 8);
        out[2] = static_cast<u8>(p);
        out[3] = 255;
        out += 4;
      }
    } else {
      for (u32 c : col) {
        const u32 p = base + c < pixels.size() ? pixels[base + c] : 0;
        out[0] = static_cast<u8>(p >> 16);
        out[1] = static_cast<u8>(p >> 8);
        out[2] = static_cast<u8>(p);
        out[3] = 255;
        out += 4;
      }
    }
  }
}

void blit_thumbnail(canvas::Canvas& canvas, std::span<const u16> thumbnail, std::span<const u32> table,
                    Rect dest) {
  std::vector<u32> pixels(thumbnail.size());
  for (size_t i = 0; i < thumbnail.size(); ++i) {
    // Bit 15 is masked off so the index stays below 32768.
    const size_t index = thumbnail[i] & 0x7FFF;
    pixels[i] = index < table.size() ? table[index] : 0;
  }
  blit_picture(canvas, pixels, 240, 136, dest);
}

void draw_pause_header(canvas::Canvas& canvas, float x, std::string_view text) {
  pixelfont::draw_text(canvas, x, 84, "TOVRANE", 3, 0xEDE6D6);
  // Drawn twice, one pixel apart, to thicken the wordmark's strokes.
  pixelfont::draw_text(canvas, x + 1, 84, "TOVRANE", 3, 0xEDE6D6);
  pixelfont::draw_text(canvas, x + 292, 89, kBadge, 2, 0xE5483C);
  const text::TextStyle style{12, 0, colour(0xA39D90), 4, false};
  const std::string line = text::ellipsize_end(canvas.fonts(), style, text, 350);
  // The text's top is at y 109; adding the ascent turns that into a baseline.
  canvas.draw_text(x, 109 + canvas.fonts().ascent(4, 12), line, style);
}

}  // namespace game

namespace states {

void fill_translucent(canvas::Canvas& canvas, float x, float y, float w, float h, u32 rrggbb, u8 alpha) {
  // Rectangles that are not finite or have a negative size are dropped before they reach the
  // canvas.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  if (w < 0 || h < 0) return;
  canvas.fill_round_rect_paint(x, y, w, h, 0, canvas::Paint::solid(colour(rrggbb), alpha));
}

}  // namespace states
}  // namespace tovrane::screens
