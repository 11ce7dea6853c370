/*
 * Draws the save-states screen. Eight slots appear as frames on three tilted film strips holding
 * three, three and two frames, with a red pencil ring round the selected frame. Beside them are a
 * round loupe showing that slot's thumbnail at three times size, a details column with Load, Save
 * over and Delete, and a delete dialog. Strips are drawn into one offscreen canvas, composited
 * over a shadow made once, and cached in the screen with a SlotKey per slot, so they are redrawn
 * only when a key changes. draw writes back the scroll and every rect that input needs, and the
 * loupe reads the frame and view rects set earlier in the same draw.
 */
#include "frontend/screens/states.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "veskel-ui/text.h"
#include "veskel-ui/widgets.h"

namespace tovrane {
namespace {

using canvas::Canvas;
using screens::colour;
using screens::Rect;
using text::TextStyle;

// Colours as 0xRRGGBB, turned into canvas colours by colour().
constexpr u32 kPaper = 0xF4EFE3;
constexpr u32 kCard = 0xE7E0CF;
constexpr u32 kInk = 0x1A1A1A;
constexpr u32 kMuted = 0x5A5448;
constexpr u32 kAccent = 0xC8322A;
constexpr u32 kStrip = 0x161616;
constexpr u32 kEmptyFrame = 0x222222;
constexpr u32 kFrameText = 0xCFC6B4;
constexpr u32 kEmptyText = 0x9C958A;

// The strip image is 768 × 194; the shadow image is 24 larger each way so the shadow can spread
// round the strip.
constexpr u32 kStripWidth = 768;
constexpr u32 kStripHeight = 194;
constexpr u32 kShadowWidth = 792;
constexpr u32 kShadowHeight = 218;

constexpr std::string_view kRing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="201">
  <!-- A pencil ring round a 240 x 136 frame centred at (150, 100), open at the upper right. -->
  <path d="M 256 19 C 190 11 96 12 40 19 C 19 22 13 40 14 100 C 15 158 20 178 44 183
           C 108 191 200 190 259 182 C 282 178 287 160 286 101 C 285 64 283 42 271 31"
        fill="none" stroke="#C8322A" stroke-width="3.5" stroke-linecap="round"/>
</svg>
)";

// Arguments come in a different order from TextStyle: size, font, colour, then spacing and upper
// case.
TextStyle style(float size, u8 font, u32 rrggbb, float spacing = 0, bool upper = false) {
  return TextStyle{size, spacing, colour(rrggbb), font, upper};
}

// Baseline for text whose top is at y.
float top(Canvas& c, const TextStyle& s, float y) {
  return y + c.fonts().ascent(s.font, s.size);
}

bool inside(const Rect& r, float x, float y) {
  return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// n is 1-based; 0, a number past the span or an empty slot gives null.
const Slot* slot_at(std::span<const std::optional<Slot>> slots, u8 n) {
  if (n == 0 || n > slots.size() || !slots[n - 1]) return nullptr;
  return &*slots[n - 1];
}

std::string play_time(const Slot& slot) {
  // A slot that failed to load and has no play time shows an en dash instead of a zero duration.
  if (slot.problem && slot.play_secs == 0) return "\u2013";
  return text::format_duration(slot.play_secs);
}

std::vector<i16> indices(std::span<const u16> thumbnail) {
  std::vector<i16> out(thumbnail.size());
  // Drops the top bit so each value is a 15-bit colour index for rgb15_table, which also fits a
  // non-negative i16.
  for (size_t i = 0; i < thumbnail.size(); ++i) out[i] = static_cast<i16>(thumbnail[i] & 0x7FFF);
  return out;
}

// Strip r (0-2) with its frames for slots 3r + 1 .. 3r + 3, at most 8.
void draw_strip(Canvas& c, u8 r, std::span<const std::optional<Slot>> slots) {
  // Clears to transparent so the strip's rounded corners stay see-through after compositing.
  std::fill(c.pixmap().begin(), c.pixmap().end(), 0);
  c.fill_round_rect(0, 0, kStripWidth, kStripHeight, {2, 2, 2, 2}, colour(kStrip));
  // Sprocket holes every 30 px while a 12 px hole ends by 762: 25 holes from x 9 to 729, along the
  // top and bottom edges.
  for (float x = 9; x + 12 <= 762; x += 30) {
    c.fill_round_rect(x, 5, 12, 8, {1.5f, 1.5f, 1.5f, 1.5f}, colour(kPaper));
    c.fill_round_rect(x, 181, 12, 8, {1.5f, 1.5f, 1.5f, 1.5f}, colour(kPaper));
  }
  const TextStyle label = style(10.5f, 4, kFrameText);
  for (u8 m = 0; m < 3; ++m) {
    const u8 n = static_cast<u8>(3 * r + m + 1);
    // Strip 2 would reach slot 9, so it stops after two frames.
    if (n > 8) break;
    // Frames are 240 × 136 at y 18, spaced 252 apart from x 12.
    const float x = 12 + 252.0f * m;
    const Slot* slot = slot_at(slots, n);
    std::string left, right;
    if (!slot) {
      c.fill_rect(x, 18, 240, 136, colour(kEmptyFrame));
      c.draw_text_centered(x + 120, 64, "EMPTY", style(22, 0, kEmptyText, 0.3f, true));
      c.draw_text_centered(x + 120, 92, "F5 saves here", style(10.5f, 4, kEmptyText));
      left = "FR \u2013";
      right = "\u2013";
    } else {
      c.fill_rect(x, 18, 240, 136, colour(0x000000));
      // Slots that failed to load show their thumbnail greyed.
      const std::vector<u16> grey =
          slot->problem ? screens::grey_thumbnail(slot->thumbnail) : std::vector<u16>{};
      const std::span<const u16> thumb = slot->problem ? std::span<const u16>(grey) : slot->thumbnail;
      // A thumbnail with too few pixels leaves the frame black.
      if (thumb.size() >= slots::kThumbPixels) {
        c.blit_indexed(indices(thumb.first(slots::kThumbPixels)), 240, 136, screens::rgb15_table(),
                       static_cast<i32>(x), 18, 1);
      }
      left = slot->problem ? "CAN'T LOAD" : "FR " + text::group_thousands(slot->frames);
      right = play_time(*slot);
    }
    canvas::PathBuilder b;
    // A small triangle before the slot number marks each caption.
    b.move_to(x + 1, 162.5f);
    b.line_to(x + 6, 166);
    b.line_to(x + 1, 169.5f);
    b.close();
    if (auto path = b.finish()) c.fill_path(*path, colour(kFrameText));
    // Captions share a baseline with their top at 160: number at left, frame count or CAN'T LOAD
    // centred, play time flush with the frame's right edge.
    const float baseline = top(c, label, 160);
    c.draw_text(x + 11, baseline, std::to_string(n), label);
    c.draw_text_centered(x + 120, 160, left, label);
    c.draw_text(x + 240 - c.fonts().measure(label, right), baseline, right, label);
  }
}

// Six nested rectangles of black at alpha 6/255, composited in turn.
RgbaImage make_shadow() {
  // Only alpha bytes are written, so the shadow is premultiplied black.
  RgbaImage img{std::vector<u8>(size_t{kShadowWidth} * kShadowHeight * 4, 0), kShadowWidth, kShadowHeight};
  u8 alpha[7] = {0};
  // alpha[n] is n layers of alpha 6 laid over each other: 6 plus the previous value times 249/255,
  // rounded, giving 6, 12, 18 and so on.
  for (int n = 1; n <= 6; ++n) alpha[n] = static_cast<u8>(6 + (alpha[n - 1] * 249 + 127) / 255);
  for (u32 y = 0; y < kShadowHeight; ++y) {
    for (u32 x = 0; x < kShadowWidth; ++x) {
      int layers = 0;
      for (u32 i = 0; i < 6; ++i) {
        // Layer i covers the rect inset 2 + 2i on each side, so the outer 2 px are clear and each
        // 2 px further in adds a layer, up to six.
        if (x >= 2 + 2 * i && x < 790 - 2 * i && y >= 2 + 2 * i && y < 216 - 2 * i) ++layers;
      }
      img.rgba[(size_t{y} * kShadowWidth + x) * 4 + 3] = alpha[layers];
    }
  }
  return img;
}

// The strip (premultiplied RGBA) over a copy of the shadow, shifted so that the shadow shows 3 units right
// of and 6 below it: both share one transform, so they are composited once here instead of every frame.
RgbaImage over_shadow(std::span<const u8> strip, const RgbaImage& shadow) {
  // Strip pixels land at (9, 6) in the copy; the strip span must hold 768 × 194 RGBA pixels.
  RgbaImage out = shadow;
  for (u32 v = 0; v < kStripHeight; ++v) {
    const u8* src = strip.data() + size_t{v} * kStripWidth * 4;
    u8* dst = out.rgba.data() + ((size_t{v} + 6) * kShadowWidth + 9) * 4;
    for (u32 u = 0; u < kStripWidth * 4; u += 4) {
      const u32 keep = 255 - src[u + 3];
      // Premultiplied over: each channel is the strip's value plus the shadow's scaled by one
      // minus the strip's alpha, rounded.
      for (u32 i = 0; i < 4; ++i) dst[u + i] = static_cast<u8>(src[u + i] + (dst[u + i] * keep + 127) / 255);
    }
  }
  return out;
}

// Strip space to canvas: scaled by k and turned by `degrees` about the strip's centre, its unturned
// corner at (40, top).
canvas::Transform strip_transform(float k, float degrees, float top_y) {
  // (384, 97) is the strip's centre. The translation puts the turned centre where the centre of an
  // unturned strip scaled by k with its corner at (40, top) would be; at 0 degrees this reduces to
  // a translation of (40, top).
  const float a = degrees * std::numbers::pi_v<float> / 180;
  const float cs = std::cos(a), sn = std::sin(a);
  canvas::Transform t;
  t.sx = k * cs;
  t.kx = -k * sn;
  t.ky = k * sn;
  t.sy = k * cs;
  t.tx = 40 + 384 * k - k * (cs * 384 - sn * 97);
  t.ty = top_y + 97 * k - k * (sn * 384 + cs * 97);
  return t;
}

canvas::Point apply(const canvas::Transform& t, float x, float y) {
  return {t.sx * x + t.kx * y + t.tx, t.ky * x + t.sy * y + t.ty};
}

// The ring's shapes scaled by k about the drawing's origin, then placed at (tx, ty).
void draw_ring(Canvas& c, const drawings::Drawing& ring, float k, float tx, float ty) {
  // Scale and translation only, no rotation, so the ring stays level over the tilted strips.
  const canvas::Transform t{k, 0, 0, k, tx, ty};
  for (const drawings::Shape& shape : ring.shapes) {
    const auto* p = std::get_if<drawings::Shape::Path>(&shape.geometry);
    // Only path shapes are drawn, fill before stroke.
    if (!p) continue;
    auto path = drawings::build_path(p->cmds);
    if (!path) continue;
    if (shape.paint.fill) c.fill_path(*path, shape.paint.fill->value(), t);
    if (shape.paint.stroke) {
      c.stroke_path(*path, shape.paint.stroke_width, shape.paint.stroke->value(), shape.paint.round_cap, {},
                    t);
    }
  }
}

void draw_loupe(Canvas& c, const Slot& slot, const Rect& frame, const StatesScreen& screen, float lcx,
                float lcy, float rho) {
  const float w = static_cast<float>(c.width()), h = static_cast<float>(c.height());
  // fx, fy is the thumbnail point under the loupe's centre: the frame's centre unless the mouse is
  // on the frame inside the view.
  float fx = 120, fy = 68;
  const float mx = screen.mouse[0], my = screen.mouse[1];
  if (frame.w > 0 && mx >= 0 && mx < w && my >= 0 && my < h && inside(screen.view_rect, mx, my) &&
      inside(frame, mx, my)) {
    // Both axes divide by frame.w, since the frame is 240k × 136k and 240 / frame.w is 1/k either
    // way.
    fx = (mx - frame.x) * 240 / frame.w;
    fy = (my - frame.y) * 240 / frame.w;
  }
  // The loupe shows rho/3 thumbnail pixels each side of its centre, so the point is kept that far
  // from the edges; if that exceeds half the thumbnail, the centre is held. For rho 125, rho/3 is
  // about 41.7 and fy stays within 41.7 to 94.3.
  fx = std::clamp(fx, std::min(rho / 3, 120.0f), std::max(240 - rho / 3, 120.0f));
  fy = std::clamp(fy, std::min(rho / 3, 68.0f), std::max(136 - rho / 3, 68.0f));
  // Screen origin of the thumbnail magnified three times, rounded so its pixels fall on whole
  // screen pixels.
  const float ox = std::round(lcx - 3 * fx), oy = std::round(lcy - 3 * fy);
  const std::vector<u16> grey = slot.problem ? screens::grey_thumbnail(slot.thumbnail) : std::vector<u16>{};
  const std::span<const u16> thumb = slot.problem ? std::span<const u16>(grey) : slot.thumbnail;
  // A short thumbnail leaves the loupe's card face bare.
  if (thumb.size() < slots::kThumbPixels) return;
  const std::span<const u32> table = screens::rgb15_table();
  // Only the loupe's bounding box, cut to the canvas, is visited.
  const i64 x0 = std::max<i64>(0, static_cast<i64>(std::floor(lcx - rho)));
  const i64 x1 = std::min<i64>(c.width(), static_cast<i64>(std::ceil(lcx + rho)) + 1);
  const i64 y0 = std::max<i64>(0, static_cast<i64>(std::floor(lcy - rho)));
  const i64 y1 = std::min<i64>(c.height(), static_cast<i64>(std::ceil(lcy + rho)) + 1);
  u8* bytes = c.pixmap().data();
  for (i64 y = y0; y < y1; ++y) {
    for (i64 x = x0; x < x1; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - lcx, static_cast<float>(y) + 0.5f - lcy);
      if (d > rho) continue;
      // Each screen pixel shows the thumbnail pixel three times smaller under it.
      const i64 tx = static_cast<i64>(std::floor((static_cast<float>(x) - ox) / 3));
      const i64 ty = static_cast<i64>(std::floor((static_cast<float>(y) - oy) / 3));
      if (tx < 0 || tx >= 240 || ty < 0 || ty >= 136) continue;
      const u32 p = table[thumb[static_cast<size_t>(ty * 240 + tx)] & 0x7FFF];
      // Coverage from the distance to the rim: full more than one pixel inside, fading over the
      // last pixel, which smooths the edge.
      const u32 a = static_cast<u32>(255 * std::clamp(rho - d, 0.0f, 1.0f));
      if (a == 0) continue;
      u8* out = bytes + (y * c.width() + x) * 4;
      // The table entry's top byte goes to byte 0, the next to byte 1 and the low byte to byte 2,
      // blended by hand into the pixmap.
      const u8 src[3] = {static_cast<u8>(p >> 16), static_cast<u8>(p >> 8), static_cast<u8>(p)};
      for (int i = 0; i < 3; ++i)
        out[i] = a == 255 ? src[i] : static_cast<u8>((src[i] * a + out[i] * (255 - a)) / 255);
      out[3] = 255;
    }
  }
}

}  // namespace

// A fingerprint of what a strip shows for the slot; an empty slot gives the default key.
SlotKey SlotKey::of(const std::optional<Slot>& slot) {
  SlotKey key;
  if (!slot) return key;
  key.state = slot->problem ? 1 : 0;
  key.frames = slot->frames;
  key.play_seconds = slot->play_secs;
  // << binds tighter than ^, so this is the modified time shifted 17 bits, xored with the file
  // size.
  key.stamp = static_cast<u64>(slot->modified) << 17 ^ slot->size;
  const std::vector<u16>& t = slot->thumbnail;
  if (!t.empty()) {
    u64 h = t[0];
    // Samples pixel 0 and every 97th pixel after it with a multiply-by-31 hash; pixels between
    // samples do not change the key.
    for (size_t j = 97; j < t.size(); j += 97) h = 31 * h + t[j];
    key.thumb_hash = h;
  }
  return key;
}

bool SlotKey::operator==(const SlotKey& o) const {
  // Two keys with state 2 are equal whatever their other fields.
  if (state == 2 && o.state == 2) return true;
  return state == o.state && frames == o.frames && play_seconds == o.play_seconds && stamp == o.stamp &&
         thumb_hash == o.thumb_hash;
}

StatesScreen StatesScreen::open(u8 slot) {
  StatesScreen s;
  s.ring = drawings::parse(screens::states::ring_svg());
  // A slot number outside 1..8 is clamped: 0 opens slot 1, 9 opens slot 8.
  s.selected = std::clamp<u8>(slot, 1, 8);
  return s;
}

namespace screens::states {

std::string_view ring_svg() {
  return kRing;
}

std::string header_text(std::span<const std::optional<Slot>> slots) {
  u64 present = 0, total = 0;
  // Counts filled slots 1 to 8 and adds their sizes; three filled slots give "3 of 8 slots · "
  // followed by the formatted total.
  for (u8 n = 1; n <= 8; ++n) {
    if (const Slot* s = slot_at(slots, n)) {
      ++present;
      total += s->size;
    }
  }
  return std::to_string(present) + " of 8 slots \u00b7 " + text::format_size(total);
}

Layout layout(float width) {
  // The side column is 300 when a 360 column would leave under 768 px for the strips, that is
  // below 1252 px wide; k scales the strips into what remains, between 0.3 and 1. At 1000 px: side
  // 300, k = 576/768 = 0.75; at 1280 px: side 360, k clamps to 1.
  const float side = width - 124 - 360 < 768 ? 300 : 360;
  return {side, std::clamp((width - 124 - side) / 768, 0.3f, 1.0f)};
}

void draw(StatesScreen& screen, Canvas& c, const StatesView& view) {
  const float w = static_cast<float>(c.width()), h = static_cast<float>(c.height());
  const widgets::Theme& theme = widgets::kLightTheme;
  c.set_clip(std::nullopt);
  canvas::fill_pixels(c.pixmap(), colour(kPaper));

  // Layout and scroll.
  const auto [side, k] = layout(w);
  // The view runs from y 56 to 44 above the bottom, and is at least 1 high.
  const float ah = std::max(h - 100, 1.0f);
  // Content height is 28 above, three strips 220k apart each 194k high, and 28 below: 56 + 634k.
  const float max_scroll = std::max(56 + 634 * k - ah, 0.0f);
  const u8 selected = std::clamp<u8>(screen.selected, 1, 8);
  // Revealing keeps the selected row fully in view with 24 px to spare: lo is the least scroll
  // that shows its bottom, hi the most that shows its top, and a row too tall to fit shows its
  // top.
  if (screen.reveal) {
    const int row = (selected - 1) / 3;
    const float row_top = 28 + 220 * k * static_cast<float>(row);
    const float lo = row_top + 194 * k + 24 - ah;
    const float hi = row == 0 ? 0 : row_top - 24;
    screen.scroll = hi >= lo ? std::clamp(screen.scroll, lo, hi) : hi;
  }
  screen.scroll = std::clamp(screen.scroll, 0.0f, max_scroll);

  // The strips, redrawn only when a slot changed.
  std::vector<SlotKey> keys(8);
  // Slots past the end of the view's list get empty keys.
  for (u8 n = 1; n <= 8; ++n) {
    keys[n - 1] = n <= view.slots.size() ? SlotKey::of(view.slots[n - 1]) : SlotKey{};
  }
  if (!screen.shadow) screen.shadow = make_shadow();
  // Any changed key redraws all three strips; the single strip canvas is reused, which works
  // because over_shadow copies each strip out before the next is drawn.
  if (screen.strips.empty() || screen.strip_keys != keys) {
    if (!screen.strip_canvas) screen.strip_canvas.emplace(kStripWidth, kStripHeight);
    screen.strips.assign(3, {});
    for (u8 r = 0; r < 3; ++r) {
      draw_strip(*screen.strip_canvas, r, view.slots);
      screen.strips[r] = over_shadow(screen.strip_canvas->pixmap(), *screen.shadow);
    }
    screen.strip_keys = keys;
  }

  // The strips in their view, and where each frame landed.
  screen.view_rect = {0, 56, w, ah};
  c.set_clip(canvas::ClipRect{0, 56, static_cast<i32>(w), static_cast<i32>(ah)});
  for (u8 r = 0; r < 3; ++r) {
    // Strip tops in canvas space: 56 for the header plus the content offset 28 + 220k·r, less
    // scroll.
    const float strip_top = 84 + 220 * k * r - screen.scroll;
    // The middle strip turns 0.3°, the others −0.4°.
    const canvas::Transform t = strip_transform(k, r == 1 ? 0.3f : -0.4f, strip_top);
    // Strips wholly outside the view, with 12 px slack for the tilt, are not drawn, but their
    // frame rects are still set below.
    if (strip_top < 56 + ah + 12 && strip_top + 194 * k > 44) {
      // The image holds the strip at (9, 6) over its shadow.
      canvas::Transform st = t;
      // Moves the image origin to (−9, −6) in strip space, since the image holds the strip at (9,
      // 6).
      st.tx += t.sx * -9 + t.kx * -6;
      st.ty += t.ky * -9 + t.sy * -6;
      c.draw_image({screen.strips[r].rgba, kShadowWidth, kShadowHeight}, 0, 0, st);
    }
    for (u8 m = 0; m < 3 && 3 * r + m < 8; ++m) {
      // Frame centre in strip space is (12 + 120 + 252m, 18 + 68); the stored rect is axis-aligned
      // round it and ignores the tilt.
      const canvas::Point centre = apply(t, 132 + 252.0f * m, 86);
      screen.slot_rects[3 * r + m] = {centre.x - 120 * k, centre.y - 68 * k, 240 * k, 136 * k};
    }
  }
  const Rect& frame = screen.slot_rects[selected - 1];
  const float cx = frame.x + frame.w / 2, cy = frame.y + frame.h / 2;
  // The ring drawing is centred at (150, 100), so this lands it on the selected frame's centre.
  draw_ring(c, screen.ring, k, cx - 150 * k, cy - 100 * k);
  c.set_clip(std::nullopt);

  // Header and footer.
  const std::string right = header_text(view.slots);
  widgets::header(c, "03", "Save states", view.title, widgets::HeaderRight{right, true}, theme);
  std::vector<widgets::KeyHint> hints{{{"\u2190", "\u2192"}, "Choose"}, {{"F7"}, "Load"}};
  // Save over is offered only in game.
  if (view.in_game) hints.push_back({{"F5"}, "Save over"});
  hints.push_back({{"Del"}, "Delete"});
  widgets::footer(c, hints, widgets::FooterRight{"Z", "Back"}, theme);

  // The loupe.
  const float cx_col = w - 40 - side;
  const Slot* slot = slot_at(view.slots, selected);
  const bool usable = slot && !slot->problem;
  // Space kept under the loupe for the details, more when a problem paragraph must fit.
  const float reserve = slot && slot->problem ? 322 : 268;
  // Diameter is what the view leaves after that, held between 180 and 276. With h 800 and a usable
  // slot: 700 − 15 − 268 = 417, so radius 138.
  const float radius = std::min(std::max(ah - 15 - reserve, 180.0f), 276.0f) / 2;
  const float lcx = cx_col + side / 2, lcy = 71 + radius;
  c.fill_circle(lcx, lcy, radius, colour(0x3A3A3A));
  // Outer grey rim, dark bezel, then the card face of radius − 13 that the thumbnail fills.
  c.fill_circle(lcx, lcy, radius - 2, colour(0x1C1C1C));
  c.fill_circle(lcx, lcy, radius - 13, colour(kCard));
  if (slot) draw_loupe(c, *slot, frame, screen, lcx, lcy, radius - 13);

  // Details.
  const float yd = 93 + 2 * radius;
  const TextStyle big = style(34, 0, kInk, 0.3f, true);
  c.draw_text(cx_col, top(c, big, yd), "Slot " + std::to_string(selected), big);
  if (slot && slot->modified > 0) {
    const TextStyle s = style(10.5f, 4, kMuted);
    const std::string when = text::format_when(slot->modified);
    c.draw_text(cx_col + side - c.fonts().measure(s, when), top(c, s, yd + 18), when, s);
  }
  c.fill_rect(cx_col, yd + 41, side, 1.5f, colour(kInk));
  float y = yd + 53;
  if (!slot) {
    // When no slot at all is filled, a first-time message replaces the per-slot ones.
    const bool none =
        std::none_of(view.slots.begin(), view.slots.end(), [](const auto& s) { return s.has_value(); });
    std::string_view para = none ? "No saved states for this game yet. Press F5 while you play to keep a "
                                   "moment here."
                            : view.in_game
                                ? "Nothing saved in this slot. Press F5 to save the game as it is now."
                                : "Nothing saved in this slot. Start the game, then press F5 to save here.";
    const float ph = c.draw_paragraph(cx_col, y + 2, side, para, style(13.5f, 3, kMuted), 1.45f, 4);
    // At least 72 px are kept for the message.
    y += std::max(ph, 72.0f) + 6;
  } else {
    const std::string frames =
        slot->problem && slot->frames == 0 ? "\u2013" : text::group_thousands(slot->frames);
    const std::string name = slot->path.has_filename() ? slot->path.filename().string() : std::string();
    // The file name is cut in the middle to fit beside the 104 px label column.
    const std::string file = text::ellipsize_middle(c.fonts(), style(12.5f, 4, kInk), name, side - 104);
    widgets::label_value(c, cx_col, y, 104, "FRAME", frames, true, theme);
    widgets::label_value(c, cx_col, y + 24, 104, "PLAY TIME", play_time(*slot), true, theme);
    widgets::label_value(c, cx_col, y + 48, 104, "SIZE", text::format_size(slot->size), true, theme);
    widgets::label_value(c, cx_col, y + 72, 104, "FILE", file, true, theme);
    y += 96;
    if (slot->problem) {
      y += c.draw_paragraph(cx_col, y + 2, side, *slot->problem, style(13.5f, 3, kAccent), 1.45f, 3) + 6;
    }
  }
  y += 16;

  // Buttons and the delete link.
  widgets::Theme load_theme = theme;
  // Load is drawn muted when the slot is empty or failed to load.
  if (!usable) load_theme.ink = theme.muted;
  // With Save over beside it, Load takes 69% of the row less the 10 px gap.
  const float load_w = view.in_game ? std::round((side - 10) * 0.69f) : side;
  widgets::button_with_hint(c, cx_col, y, load_w, "Load", "F7", load_theme);
  screen.load_rect = Rect{cx_col, y, load_w, 44};
  if (view.in_game) {
    const float save_w = side - load_w - 10;
    widgets::button(c, cx_col + load_w + 10, y, save_w, "Save over", theme);
    screen.save_over_rect = Rect{cx_col + load_w + 10, y, save_w, 44};
  } else {
    // Cleared when absent so no rect from an earlier draw is left set.
    screen.save_over_rect.reset();
  }
  if (slot) {
    const TextStyle link = style(13, 2, kAccent);
    const float baseline = top(c, link, y + 60);
    const float adv = c.draw_text(cx_col, baseline, "Delete this state", link);
    c.fill_rect(cx_col, baseline + 2, adv, 1, colour(kAccent));
    screen.delete_rect = Rect{cx_col, y + 56, adv, 24};
  } else {
    screen.delete_rect.reset();
  }

  // The delete dialog.
  if (screen.confirm != 2) {
    fill_translucent(c, 0, 0, w, h, kPaper, 140);
    const float dx = std::round((w - 440) / 2), dy = std::round((h - 172) / 2);
    // Six translucent layers offset by (3, 6), each 2 px larger all round, shadow the 440 × 172
    // dialog.
    for (int i = 0; i < 6; ++i) {
      const float fi = static_cast<float>(i);
      fill_translucent(c, dx + 3 - 2 * fi, dy + 6 - 2 * fi, 440 + 4 * fi, 172 + 4 * fi, 0x000000, 9);
    }
    c.fill_rect(dx, dy, 440, 172, colour(kInk));
    c.fill_rect(dx + 1.5f, dy + 1.5f, 437, 169, colour(kPaper));
    c.draw_paragraph(dx + 28, dy + 28, 384,
                     "Delete slot " + std::to_string(screen.confirm_slot) + "? This cannot be undone.",
                     style(15, 3, kInk), 1.45f, 2);
    c.fill_rect(dx + 28, dy + 100, 128, 44, colour(kAccent));
    c.draw_text_centered(dx + 28 + 64, dy + 113.6f, "Delete", style(14, 2, kPaper));
    widgets::button(c, dx + 170, dy + 100, 128, "Keep", theme);
    screen.dialog_delete_rect = {dx + 28, dy + 100, 128, 44};
    screen.dialog_keep_rect = {dx + 170, dy + 100, 128, 44};
    const Rect& focused = screen.confirm == 0 ? screen.dialog_delete_rect : screen.dialog_keep_rect;
    // The focus outline sits 4 px outside the 128 × 44 button.
    c.outline_rect(focused.x - 4, focused.y - 4, 136, 52);
  }
}

}  // namespace screens::states
}  // namespace tovrane
