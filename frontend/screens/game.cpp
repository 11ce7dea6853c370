/*
 * Draws the game screen each frame from a GameView. It clears the canvas and the hit list, then
 * places and blits the emulator picture into the area left of any open panel, dimming it when a
 * panel is open. After that it draws the header, the status line, the pause panel or resume
 * prompt, and the footer. Each drawn control pushes a rectangle and a HitKind onto screen.hits, so
 * the hits describe the layout last drawn. screen.focus picks which control gets the cream ring,
 * and screen.panel picks the panel and the footer hints.
 */
#include "frontend/screens/game.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "veskel-ui/text.h"
#include "veskel-ui/widgets.h"

namespace tovrane::screens::game {
namespace {

using canvas::Canvas;
using text::TextStyle;

// Colours are written 0xRRGGBB and converted through colour() wherever they are used.
constexpr u32 kInk = 0x141414;
constexpr u32 kCream = 0xEDE6D6;
constexpr u32 kDim = 0xA39D90;
constexpr u32 kRule = 0x3A3733;
constexpr u32 kPanel = 0x1C1B19;
constexpr u32 kMuted = 0x8C8679;

// Header and footer heights; h - 100 throughout is the space between them.
constexpr float kHeader = 56;
constexpr float kFooter = 44;
// The panel fills the right 400 px. Its text column starts 26 px in, at w - 374, and is 350 px
// wide.
constexpr float kPanelWidth = 400;
constexpr float kColumn = 350;  // the panels' text width

// Parameters run size, font, colour, spacing, upper, which is not the order of TextStyle's fields.
TextStyle style(float size, u8 font, u32 rrggbb, float spacing = 0, bool upper = false) {
  return TextStyle{size, spacing, colour(rrggbb), font, upper};
}

// Baseline of a line of the style centred on y.
float centred(Canvas& c, const TextStyle& s, float y) {
  // Without metrics, the ascent and descent are taken as 0.8 and 0.2 of the size, so at size 20
  // the baseline sits 6 px below y. With metrics, half their sum, scaled from font units to the
  // size, is added to y.
  const auto metrics = c.fonts().line_metrics(s.font);
  if (!metrics) return std::round(y + (0.8f * s.size - 0.2f * s.size) / 2);
  const float upem = static_cast<float>(c.fonts().units_per_em(s.font));
  return std::round(y + static_cast<float>(metrics->ascent + metrics->descent) * s.size / upem / 2);
}

// Baseline of a line of the style with its top at y.
float top(Canvas& c, const TextStyle& s, float y) {
  return y + c.fonts().ascent(s.font, s.size);
}

float advance(Canvas& c, const TextStyle& s, std::string_view text) {
  return c.fonts().measure(s, text);
}

// The width `widgets::outline_key` gives a key box.
float key_width(Canvas& c, std::string_view label) {
  // Used to place key boxes before they are drawn, so it has to give the same width as
  // widgets::outline_key: font 4 at 12 px plus 12 px of padding, at least 26, rounded.
  return std::round(std::max(advance(c, style(12, 4, 0), label) + 12, 26.0f));
}

void fill(Canvas& c, float x, float y, float w, float h, u32 rrggbb) {
  c.fill_rect(x, y, w, h, colour(rrggbb));
}

void ring(Canvas& c, float x, float y, float w, float h) {
  frame_rect(c, {x, y, w, h}, 3, kCream);
}

// The first point starts the path and each later point adds a segment; if the builder cannot
// finish a path, nothing is drawn. Strokes are 1.8 px wide with round caps.
void polyline(Canvas& c, std::initializer_list<canvas::Point> points, u32 rrggbb) {
  canvas::PathBuilder b;
  bool first = true;
  for (canvas::Point p : points) {
    if (first) {
      b.move_to(p.x, p.y);
      first = false;
    } else {
      b.line_to(p.x, p.y);
    }
  }
  if (auto path = b.finish()) c.stroke_path(*path, 1.8f, colour(rrggbb), true);
}

u32 saturate_u32(float v) {
  // Negative values, zero and NaN all give 0, because !(v > 0) is also true for NaN.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<u32>::max();
  return static_cast<u32>(v);
}

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

const Slot* slot_at(const GameView& view, u8 n) {
  // Slots are numbered from 1; 0, a number past the list or an empty entry gives null.
  if (n == 0 || n > view.slots.size() || !view.slots[n - 1]) return nullptr;
  return &*view.slots[n - 1];
}

// The label, then a key box 12 px after it, centred together in the panel column on cy.
void label_with_key(Canvas& c, float px, float cy, std::string_view label, std::string_view key) {
  const TextStyle s = style(18, 2, kInk);
  const float t = advance(c, s, label);
  const float k = key_width(c, key);
  // The label, a 12 px gap and the key box are centred as one block in the 350 px column; a 70 px
  // label and a 40 px key give x = px + 114.
  const float x = px + (kColumn - t - 12 - k) / 2;
  c.draw_text(x, centred(c, s, cy), label, s);
  widgets::outline_key(c, x + t + 12, cy, key, colour(kInk));
}

void draw_panel_background(Canvas& c, float w, float h) {
  // The panel spans h - 100 down from the header's bottom, with a 2 px cream rule along its left
  // edge.
  fill(c, w - kPanelWidth, kHeader, kPanelWidth, h - 100, kPanel);
  fill(c, w - kPanelWidth, kHeader, 2, h - 100, kCream);
}

// Lays the panel out from the top, each block g below the last: Resume, the 2 × 2 grid, four slot
// thumbnails, the fit row and the quit link. PauseEntry args are 0 for Resume, 1 to 4 for the grid
// and 7 for quit. Focus values 0 to 7 follow the same numbers, with 5 for the slots and 6 for the
// fit row.
void draw_pause_panel(GameScreen& screen, Canvas& c, const GameView& view, std::string_view fit_label,
                      float w, float h) {
  const float ph = h - 100;
  const float px = w - 374;
  // Panels at least 640 px tall get wider gaps (g) and a taller fit row (r).
  const bool tall = ph >= 640;
  const float g = tall ? 16 : 8;
  const float r = tall ? 52 : 44;
  auto hit = [&](float x, float y, float hw, float hh, HitKind kind, u8 arg) {
    screen.hits.push_back({x, y, hw, hh, kind, arg});
  };

  draw_panel_background(c, w, h);
  draw_pause_header(c, px, std::string("paused \u00b7 ").append(view.title));

  // Resume.
  const float yr = 125 + g;
  fill(c, px, yr, kColumn, 52, kCream);
  label_with_key(c, px, yr + 26, "Resume", "Esc");
  hit(px, yr, kColumn, 52, HitKind::PauseEntry, 0);
  // Rings sit 6 px outside the focused control: 350 + 12 = 362.
  if (screen.focus == 0) ring(c, px - 6, yr - 6, 362, 64);

  // The four-button grid.
  const float yg = yr + 52 + g;
  const std::string ff = std::string("Fast forward ").append(view.ff_label);
  struct Button {
    std::string_view label, key;
  };
  const Button buttons[4] = {
      {"Save state", "F5"}, {"Load state\u2026", "F7"}, {ff, "Tab"}, {"Controls\u2026", ""}};
  for (u8 i = 0; i < 4; ++i) {
    // Two columns 179 px apart with 171 px buttons leave an 8 px gap; rows are 52 px apart.
    const float x = px + (i % 2) * 179;
    const float y = yg + (i / 2) * 52;
    const u8 number = i + 1;
    // Only the fast-forward button, number 3, is filled, and only while fast forward is on.
    const bool filled = number == 3 && view.ff_active;
    if (filled) {
      fill(c, x, y, 171, 44, kCream);
    } else {
      frame_rect(c, {x, y, 171, 44}, 1.5f, kCream);
    }
    const TextStyle s = style(14, 1, filled ? kInk : kCream);
    c.draw_text(x + 12, centred(c, s, y + 22), buttons[i].label, s);
    // The Controls button has no key, so no key box is drawn for it.
    if (!buttons[i].key.empty()) {
      const float k = key_width(c, buttons[i].key);
      widgets::outline_key(c, x + 171 - 12 - k, y + 22, buttons[i].key, colour(filled ? kInk : kDim));
    }
    hit(x, y, 171, 44, HitKind::PauseEntry, number);
    if (screen.focus == number) ring(c, x - 6, y - 6, 183, 56);
  }

  // The first slots.
  const float ys = yg + 96 + g;
  const TextStyle small_caps = style(11, 2, kDim, 1.8f, true);
  c.draw_text(px, top(c, small_caps, ys), "States", small_caps);
  const float yt = ys + 22;
  // The four thumbnails show the page of four that holds the selected slot.
  const u8 first = first_shown_slot(view.selected_slot);
  // Current time in whole seconds, which format_clock_or_day compares with each slot's modified
  // time.
  const i64 now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (u8 k = 0; k < 4; ++k) {
    const u8 n = first + k;
    // Thumbnails are 81 × 46 and 89 px apart, close to the 240 × 136 source ratio.
    const float x = px + 89 * k;
    const bool selected = n == view.selected_slot;
    const Slot* slot = slot_at(view, n);
    std::string label = std::to_string(n) + " \u00b7 ";
    u32 label_colour;
    if (!slot) {
      c.dashed_rect(x, yt, 81, 46, colour(selected ? kCream : kRule));
      label += "empty";
      label_colour = kMuted;
    } else {
      // A slot with a problem shows its thumbnail in grey.
      if (slot->problem) {
        blit_thumbnail(c, grey_thumbnail(slot->thumbnail), rgb15_table(), {x, yt, 81, 46});
      } else {
        blit_thumbnail(c, slot->thumbnail, rgb15_table(), {x, yt, 81, 46});
      }
      if (selected) {
        frame_rect(c, {x - 2, yt - 2, 85, 50}, 2, kCream);
      } else {
        frame_rect(c, {x - 1, yt - 1, 83, 48}, 1, kRule);
      }
      label += text::format_clock_or_day(slot->modified, now);
      label_colour = kDim;
    }
    const TextStyle s = style(10, 4, selected ? kCream : label_colour);
    c.draw_text(x, top(c, s, yt + 52), label, s);
    // The hit is 66 px tall so that it includes the label under the thumbnail.
    hit(x, yt, 81, 66, HitKind::SlotThumb, n);
  }
  if (screen.focus == 5) ring(c, px - 6, yt - 6, 362, 78);

  // The picture-fit row between two rules.
  const float yu = yt + 66 + g;
  fill(c, px, yu, kColumn, 1, kRule);
  c.draw_text(px, centred(c, small_caps, yu + r / 2), "Screen", small_caps);
  std::string integer = "Integer";
  if (view.fit == ScreenFit::Integer) {
    // With an integer fit, the segment gets the part of the placement label before " integer", so
    // "3× integer" gives "Integer · 3×". If that text is not found, substr keeps the whole label.
    const size_t cut = fit_label.find(" integer");
    integer += " \u00b7 ";
    integer += fit_label.substr(0, cut);
  }
  const std::string_view segments[2] = {integer, "Fill"};
  const TextStyle seg = style(13, 1, kCream);
  const float w0 = advance(c, seg, segments[0]) + 24;
  const float w1 = advance(c, seg, segments[1]) + 24;
  // The width is both segments plus 1.5 px of frame on each side; the control is right-aligned to
  // the column and centred on the row.
  const float total = w0 + w1 + 3;
  const float fx = std::round(px + kColumn - total);
  const float fy = std::round(yu + r / 2 - 19.5f);
  frame_rect(c, {fx, fy, total, 39}, 1.5f, kCream);
  // Segment 0 is Integer and segment 1 is Fill; the current one is filled cream with ink text.
  const u8 current = view.fit == ScreenFit::Fill ? 1 : 0;
  float sx = fx + 1.5f;
  const float sy = fy + 1.5f;
  for (u8 i = 0; i < 2; ++i) {
    const float sw = i == 0 ? w0 : w1;
    TextStyle s = seg;
    if (i == current) {
      fill(c, sx, sy, sw, 36, kCream);
      s.colour = colour(kInk);
    }
    c.draw_text(sx + 12, centred(c, s, sy + 18), segments[i], s);
    hit(sx, sy, sw, 36, HitKind::FitSegment, i);
    sx += sw;
  }
  if (screen.focus == 6) ring(c, fx + 1.5f - 6, sy - 6, (sx - (fx + 1.5f)) + 12, 48);
  fill(c, px, yu + r - 1, kColumn, 1, kRule);

  // The way out, and the game's code beside it.
  const float yq = std::max(h - kFooter - (tall ? 46 : 22), yu + r + 22);
  const TextStyle quit = style(15, 1, kDim);
  const float qa = c.draw_text(px, centred(c, quit, yq), "Quit to library", quit);
  // The underline is 9 px under the text's centre and as wide as the text.
  fill(c, px, yq + 9, qa, 1, kDim);
  // The hit is 44 px tall, centred on the link, which makes it taller than the text.
  hit(px, yq - 22, qa, 44, HitKind::PauseEntry, 7);
  if (screen.focus == 7) ring(c, px - 10, yq - 20, qa + 20, 40);
  if (!view.code.empty()) {
    const TextStyle s = style(11, 4, kMuted);
    // The game's code is right-aligned to the column, on the quit row.
    c.draw_text(px + kColumn - advance(c, s, view.code), centred(c, s, yq), view.code, s);
  }
}

// Uses the same column and header as the pause panel and records ResumeButton and StartOverButton
// hits.
void draw_resume_prompt(GameScreen& screen, Canvas& c, const GameView& view, float w, float h) {
  const float px = w - 374;
  draw_panel_background(c, w, h);
  draw_pause_header(c, px, std::string(view.title).append(" \u00b7 where you left off"));
  const TextStyle big = style(34, 0, kCream, 0.3f, true);
  c.draw_text(px, top(c, big, 137), "Resume?", big);
  const float hp = c.draw_paragraph(
      px, 189, kColumn,
      "The picture is where you quit last time. Resume from there, or start the game from the beginning.",
      style(15, 3, kDim), 1.45f, 4);
  // The buttons follow the paragraph's measured height, so a paragraph that wraps to more lines
  // pushes them down.
  const float y = 189 + hp + 16;
  fill(c, px, y, kColumn, 52, kCream);
  label_with_key(c, px, y + 26, "Resume", "Enter");
  screen.hits.push_back({px, y, kColumn, 52, HitKind::ResumeButton, 0});
  frame_rect(c, {px, y + 60, kColumn, 44}, 1.5f, kCream);
  const TextStyle s = style(14, 1, kCream);
  c.draw_text(px + 12, centred(c, s, y + 82), "Start over", s);
  widgets::outline_key(c, px + kColumn - 12 - key_width(c, "Esc"), y + 82, "Esc", colour(kDim));
  screen.hits.push_back({px, y + 60, kColumn, 44, HitKind::StartOverButton, 0});
}

void draw_footer(Canvas& c, const GameView& view, GamePanel panel, float w, float h) {
  fill(c, 0, h - kFooter, w, kFooter, kInk);
  fill(c, 0, h - kFooter, w, 1, kRule);
  const float yf = h - 21.5f;
  struct Pair {
    std::string_view key, label;
  };
  static constexpr Pair kPlaying[] = {
      {"Esc", "Pause"}, {"F5", "Save state"}, {"F7", "Load state"}, {"Tab", "Fast forward"}};
  static constexpr Pair kPaused[] = {{"Esc", "Resume"}, {"\u2191\u2193", "Move"}, {"Enter", "Choose"}};
  static constexpr Pair kPrompt[] = {{"Enter", "Resume"}, {"Esc", "Start over"}};
  // NoPanel gets the playing hints and PauseMenu the paused ones; any other panel falls through to
  // the prompt hints.
  std::span<const Pair> pairs = panel == GamePanel::NoPanel     ? std::span<const Pair>(kPlaying)
                                : panel == GamePanel::PauseMenu ? std::span<const Pair>(kPaused)
                                                                : std::span<const Pair>(kPrompt);
  const TextStyle s = style(13, 1, kDim);
  float x = 24;
  float end = x;
  for (const Pair& p : pairs) {
    // Each pair is a key box, 8 px, then the label, with 20 px before the next pair; end is the
    // right edge of the last label.
    x += widgets::outline_key(c, x, yf, p.key, colour(kDim)) + 8;
    x += c.draw_text(x, centred(c, s, yf), p.label, s);
    end = x;
    x += 20;
  }
  std::string right = "tovrane 1.0.0";
  if (panel == GamePanel::NoPanel && !view.code.empty()) right.append(" \u00b7 ").append(view.code);
  const TextStyle rs = style(11, 4, kMuted);
  const float rx = w - 24 - advance(c, rs, right);
  // The right-hand text is drawn only when it starts more than 20 px past the hints.
  if (rx > end + 20) c.draw_text(rx, centred(c, rs, yf), right, rs);
}

}  // namespace

// Unlimited, and any value not listed, gives "max".
std::string_view ff_label(FfLimit limit) {
  switch (limit) {
    case FfLimit::X2:
      return "2\u00d7";
    case FfLimit::X4:
      return "4\u00d7";
    case FfLimit::Unlimited:
      break;
  }
  return "max";
}

// Places a 480 × 272 picture in an aw × ah area below the header. Fill scales by the smaller
// ratio, at least 0.25, and floors the size. Integer uses the largest whole multiple that fits,
// capped at a requested scale but never below 1, so the picture can exceed the area; aw 1000, ah
// 600 and scale 3 give 2.
Placement place_picture(float aw, float ah, ScreenFit fit, std::optional<u32> scale) {
  Placement out;
  float pw, ph;
  if (fit == ScreenFit::Fill) {
    const float across = aw / 480, down = ah / 272;
    // A NaN height ratio falls back to the width ratio alone.
    float s = std::isnan(down) ? across : std::min(across, down);
    s = std::fmax(s, 0.25f);
    pw = std::floor(480 * s);
    ph = std::floor(272 * s);
    out.label = "fill";
  } else {
    const u32 fits = saturate_u32(std::min(std::floor(aw / 480), std::floor(ah / 272)));
    u32 s = scale ? std::min(std::max(fits, 1u), *scale) : fits;
    s = std::max(s, 1u);
    pw = std::round(480.0f * static_cast<float>(s));
    ph = 272.0f * static_cast<float>(s);
    out.label = std::to_string(s) + "\u00d7 integer";
  }
  // The picture is centred in the area and moved down by the header height.
  out.rect = {std::floor((aw - pw) / 2), std::floor((ah - ph) / 2 + kHeader), pw, ph};
  return out;
}

// A notice shows after the title in the pause menu, and any other open panel shows "paused". While
// playing, a notice replaces the line; otherwise it is the title, fps, fit, source size and any
// fast-forward state.
std::string status_text(const GameView& view, GamePanel panel, std::string_view fit_label) {
  std::string title(view.title);
  if (panel == GamePanel::PauseMenu && view.notice) return title + " \u00b7 " + std::string(*view.notice);
  if (panel != GamePanel::NoPanel) return title + " \u00b7 paused";
  if (view.notice) return std::string(*view.notice);
  std::string line = title + " \u00b7 " + fixed1(view.fps) + " fps \u00b7 " + std::string(fit_label) +
                     " \u00b7 " + std::to_string(view.width) + "\u00d7" + std::to_string(view.height);
  if (view.ff_active) line.append(" \u00b7 fast forward ").append(view.ff_label);
  return line;
}

StatusPlace place_status(text::Fonts& fonts, std::string_view line, float width, float left, float right) {
  const TextStyle s = style(12, 4, 0);
  StatusPlace out;
  // The line is shortened to fit between left and right, with never less than 40 px of room.
  out.text = text::ellipsize_end(fonts, s, line, std::max(right - left, 40.0f));
  const float t = fonts.measure(s, out.text);
  // The text is centred on the whole width, then kept between left and right - t; width 1000, t
  // 200, left 150 and right 700 keep x at 400. Text wider than the room starts at left.
  out.x = std::clamp((width - t) / 2, left, std::max(right - t, left));
  return out;
}

u8 first_shown_slot(u8 selected) {
  if (selected == 0) return 1;
  // Pages of four counted from 1: selected 6 gives 5, 4 gives 1, and 0 gives 1.
  return static_cast<u8>((selected - 1) / 4 * 4 + 1);
}

void draw(GameScreen& screen, Canvas& c, const GameView& view) {
  const float w = static_cast<float>(c.width());
  const float h = static_cast<float>(c.height());
  const GamePanel panel = screen.panel;
  const bool open = panel != GamePanel::NoPanel;
  canvas::fill_pixels(c.pixmap(), colour(kInk));
  // Hits are rebuilt from nothing each frame, so no hit from an earlier layout stays live.
  screen.hits.clear();

  // The picture, cut to its area; the bars drawn next cover whatever overflows.
  const float aw = open ? std::max(w - kPanelWidth, 160.0f) : w;
  const float ah = std::max(h - 100, 1.0f);
  const Placement place = place_picture(aw, ah, view.fit, view.scale);
  screen.picture_rect = place.rect;
  // The clip starts at y 56, the header height, matching place_picture's offset.
  c.set_clip(canvas::ClipRect{0, 56, saturate_i32(aw), saturate_i32(ah)});
  // The u64 source sizes are clamped to u32 for blit_picture.
  blit_picture(c, view.pixels, static_cast<u32>(std::min<u64>(view.width, std::numeric_limits<u32>::max())),
               static_cast<u32>(std::min<u64>(view.height, std::numeric_limits<u32>::max())), place.rect);
  c.set_clip(std::nullopt);
  if (open) {
    const float right = std::min(std::max(w - kPanelWidth, 160.0f), w);
    // Dims the picture area left of the panel with black at alpha 158.
    states::fill_translucent(c, 0, kHeader, right, std::min(ah, h - kHeader), 0x000000, 158);
  }

  // Header.
  fill(c, 0, 0, w, kHeader, kInk);
  fill(c, 0, 55, w, 1, kRule);
  // Back chevron at the left of the header.
  polyline(c, {{35.25f, 22.25f}, {30, 27.5f}, {35.25f, 32.75f}}, kDim);
  const TextStyle back = style(15, 1, kDim);
  const float library = c.draw_text(48, centred(c, back, 27.5f), "Library", back);
  screen.hits.push_back({20, 5.5f, 32 + library, 44, HitKind::BackLink, 0});

  float right_limit = w - 24;
  // The full-screen, pause and save buttons appear only while playing, each 16 px left of the one
  // before; the status line then ends 16 px before the save button.
  if (!open) {
    const float x1 = w - 68;
    const u32 toggle = view.is_full_screen ? kCream : kRule;
    frame_rect(c, {x1, 5.5f, 44, 44}, 1.5f, toggle);
    // Four corner marks in a 24-unit box, scaled by 0.8333 (20/24) into a 20 px icon. Placed at x1
    // + 12 and y 17.5, the icon centres in the 44 px button: 12 + 20 + 12 = 44 and 5.5 + 12 =
    // 17.5.
    static constexpr canvas::Point kCorners[4][3] = {{{4, 9}, {4, 4}, {9, 4}},
                                                     {{20, 9}, {20, 4}, {15, 4}},
                                                     {{4, 15}, {4, 20}, {9, 20}},
                                                     {{20, 15}, {20, 20}, {15, 20}}};
    const u32 icon = view.is_full_screen ? kCream : kDim;
    for (const auto& corner : kCorners) {
      auto map = [&](canvas::Point p) {
        return canvas::Point{x1 + 12 + 0.8333f * p.x, 17.5f + 0.8333f * p.y};
      };
      polyline(c, {map(corner[0]), map(corner[1]), map(corner[2])}, icon);
    }
    screen.hits.push_back({x1, 5.5f, 44, 44, HitKind::FullScreenToggle, 0});

    const float x2 = x1 - 16 - 44;
    frame_rect(c, {x2, 5.5f, 44, 44}, 1.5f, kCream);
    fill(c, x2 + 17.5f, 22.25f, 3, 10.5f, kCream);
    fill(c, x2 + 23.5f, 22.25f, 3, 10.5f, kCream);
    screen.hits.push_back({x2, 5.5f, 44, 44, HitKind::PauseButton, 0});

    const TextStyle s = style(14, 1, kCream);
    const float bw = advance(c, s, "Save state") + 28;
    const float x3 = x2 - 16 - bw;
    frame_rect(c, {x3, 7.5f, bw, 40}, 1.5f, kCream);
    c.draw_text(x3 + 14, centred(c, s, 27.5f), "Save state", s);
    screen.hits.push_back({x3, 7.5f, bw, 40, HitKind::SaveButton, 0});
    right_limit = x3 - 16;
  }

  // Status line between the back link and the buttons.
  const bool bright = view.notice && panel != GamePanel::ResumePrompt;
  const TextStyle status = style(12, 4, bright ? kCream : kDim);
  const StatusPlace line =
      place_status(c.fonts(), status_text(view, panel, place.label), w, 48 + library + 16, right_limit);
  c.draw_text(line.x, centred(c, status, 27.5f), line.text, status);

  // The panels are drawn after the status line, and the footer is drawn last, over the bottom
  // strip.
  if (panel == GamePanel::PauseMenu) draw_pause_panel(screen, c, view, place.label, w, h);
  if (panel == GamePanel::ResumePrompt) draw_resume_prompt(screen, c, view, w, h);
  draw_footer(c, view, panel, w, h);
}

}  // namespace tovrane::screens::game
