// The Controls half of the settings screen's first page: the handheld drawn like a manual's figure with a
// keyboard and a gamepad keycap at every button, and the emulator's own keys below it.

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/screens/settings.h"
#include "frontend/screens/settings_style.h"
#include "veskel-ui/widgets.h"

namespace tovrane {

// Parses the handheld figure once, at construction; draw_controls then draws screen.drawing's
// shapes every frame without parsing the SVG text again.
SettingsScreen::SettingsScreen() : drawing(drawings::parse(screens::settings::controls_svg())) {}

namespace screens::settings {
namespace {

using canvas::Canvas;
using input::BindingTarget;
namespace button = input::button;

// The right-hand callouts from the top, at these drawing rows.
constexpr std::array<u16, 7> kRightButtons{button::R,      button::TRIANGLE, button::CIRCLE, button::CROSS,
                                           button::SQUARE, button::START,    button::SELECT};
// Drawing-space y of each callout row's keycap top, one per entry of kRightButtons. Each is the
// matching leader's end y in the figure minus 11, so a 22 px keycap centres on the leader's tip.
// draw_controls scales these by s and then pushes rows apart.
constexpr std::array<float, 7> kRightRows{20, 56, 92, 128, 164, 200, 236};
// The d-pad keycaps are laid out left to right in this order, per_row at a time.
constexpr std::array<u16, 4> kDpad{button::UP, button::DOWN, button::LEFT, button::RIGHT};

std::string_view button_name(u16 bit) {
  return input::PSP_BUTTON_NAMES[input::PSP_LAYOUT.index_of(bit)];
}

// Label for one binding slot, taken from the keyboard, gamepad and hotkey bindings and from the
// screen's capture state.
std::string_view label_of(const SettingsScreen& screen, const SettingsContext& context,
                          BindingTarget target) {
  return input::binding_label(target, screen.capture, context.key_bindings, context.pad_bindings,
                              context.hotkeys);
}

// Keycap width is the text width plus 12 px of padding, at least 22, rounded to a whole pixel; a
// 15 px label gives 27 and a 6 px one gives 22.
float label_width(Canvas& canvas, std::string_view label) {
  return std::round(std::max(canvas.fonts().measure(style::keycap_text(), label) + 12, 22.0f));
}

// A keycap of the emulator keys, its label and the dotted leader between them.
struct EmulatorKeyEntry {
  std::string_view label;
  // The binding slot that the keycap edits and reports in its hit.
  BindingTarget target;
};

}  // namespace

// Source of the figure that the SettingsScreen constructor parses. Its coordinates are the drawing
// units that draw_controls scales by s, and its callout leaders end at x 378.
std::string_view controls_svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="504" height="264" viewBox="0 0 504 264" fill="none" stroke="#1A1A1A" stroke-width="1.5">
<rect x="146" y="62" width="60" height="10" rx="4" fill="#E7E0CF"/>
<rect x="298" y="62" width="60" height="10" rx="4" fill="#E7E0CF"/>
<rect x="132" y="68" width="240" height="112" rx="44" fill="#F4EFE3"/>
<rect x="186" y="80" width="132" height="75" rx="3" fill="#E7E0CF"/>
<path d="M153 102h10v9h9v10h-9v9h-10v-9h-9v-10h9z" fill="#E7E0CF"/>
<circle cx="160" cy="154" r="7" fill="#E7E0CF"/>
<circle cx="160" cy="154" r="3.5" stroke-width="1.2"/>
<circle cx="346" cy="103" r="6.5"/>
<path d="M346 99.5L349.5 105.5L342.5 105.5Z" stroke-width="1.2"/>
<circle cx="359" cy="116" r="6.5"/>
<circle cx="359" cy="116" r="3" stroke-width="1.2"/>
<circle cx="346" cy="129" r="6.5"/>
<path d="M343.3 126.3L348.7 131.7M348.7 126.3L343.3 131.7" stroke-width="1.2"/>
<circle cx="333" cy="116" r="6.5"/>
<rect x="330.3" y="113.3" width="5.4" height="5.4" stroke-width="1.2"/>
<rect x="268" y="163" width="14" height="6" rx="3"/>
<rect x="290" y="163" width="14" height="6" rx="3"/>
<path d="M176 66L126 31" stroke-width="1"/>
<path d="M158 112L126 157" stroke-width="1"/>
<path d="M328 66L378 31" stroke-width="1"/>
<path d="M351 99L378 67" stroke-width="1"/>
<path d="M365 116L378 103" stroke-width="1"/>
<path d="M351 133L378 139" stroke-width="1"/>
<path d="M333 124L378 175" stroke-width="1"/>
<path d="M297 166L378 211" stroke-width="1"/>
<path d="M275 166L378 247" stroke-width="1"/>
<circle cx="176" cy="66" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="158" cy="112" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="328" cy="66" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="351" cy="99" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="365" cy="116" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="351" cy="133" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="333" cy="124" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="297" cy="166" r="2.6" fill="#C8322A" stroke="none"/>
<circle cx="275" cy="166" r="2.6" fill="#C8322A" stroke="none"/>
</svg>
)";
}

// Width that draw_controls_row uses for a button's pair of keycaps: the wider of the two when
// stacked, else both side by side with a 4 px gap. Widths of 40 and 30 give 40 stacked or 74
// inline. This must stay in step with draw_controls_row.
float keycap_width(const SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, u16 bit,
                   bool stacked) {
  const float kk = label_width(canvas, label_of(screen, context, {BindingTarget::kKey, 0, bit}));
  const float kp = label_width(canvas, label_of(screen, context, {BindingTarget::kPad, 0, bit}));
  return stacked ? std::max(kk, kp) : kk + 4 + kp;
}

// Draws one 22 px high keycap and returns its width; x is its left edge, or its right edge when
// right_aligned. It also records an Activate hit for the slot's binding row and, when that row is
// selected, makes the keycap the scroll target.
float draw_keycap(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context,
                  BindingTarget target, float x, float y, bool right_aligned, Instant now) {
  const std::string_view label = label_of(screen, context, target);
  const float w = label_width(canvas, label);
  if (right_aligned) x -= w;
  // Only the first flash on the same slot that is still younger than kFlashTime paints the
  // backdrop. A flash stamped later than now counts as age zero, so it still shows.
  for (const SettingsFlash& flash : screen.flashes) {
    if (!flash.target.same_slot(target)) continue;
    const Duration age = flash.time > now ? Duration::zero() : now - flash.time;
    if (age >= kFlashTime) continue;
    // The backdrop reaches 3 px beyond the keycap on every side: 28 = 22 + 2 × 3.
    canvas.fill_round_rect(x - 3, y - 3, w + 6, 28, {6, 6, 6, 6}, style::kFlash.value());
    break;
  }
  const SettingsRow row = SettingsRow::binding(target);
  const bool selected = screen.selected && screen.selected->same(row);
  // A slot that is being captured is highlighted, as well as the selected one.
  const bool highlighted = screen.capture.same_slot(target) || selected;
  widgets::keycap(canvas, x, y, label, style::kTheme, highlighted ? 1 : 0);
  screen.hits.push_back({SettingsHit::Activate, 0, row, {x, y, w, 22}, 0});
  if (selected) screen.scroll_target = std::pair{u8{0}, SettingsRect{x, y, w, 22}};
  return w;
}

// Draws the keyboard and gamepad keycaps of one button and returns their total width. Stacked puts
// the pad keycap 26 px under the key one, each aligned on x by itself. Inline keeps them 4 px
// apart as one block, placed left of x when right_aligned.
float draw_controls_row(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, u16 bit,
                        float x, float y, bool right_aligned, bool stacked, Instant now) {
  const float kk = label_width(canvas, label_of(screen, context, {BindingTarget::kKey, 0, bit}));
  const float kp = label_width(canvas, label_of(screen, context, {BindingTarget::kPad, 0, bit}));
  const float total = stacked ? std::max(kk, kp) : kk + 4 + kp;
  const BindingTarget key{BindingTarget::kKey, 0, bit}, pad{BindingTarget::kPad, 0, bit};
  if (stacked) {
    draw_keycap(screen, canvas, context, key, right_aligned ? x - kk : x, y, false, now);
    draw_keycap(screen, canvas, context, pad, right_aligned ? x - kp : x, y + 26, false, now);
  } else {
    const float left = right_aligned ? x - total : x;
    draw_keycap(screen, canvas, context, key, left, y, false, now);
    draw_keycap(screen, canvas, context, pad, left + kk + 4, y, false, now);
  }
  return total;
}

// Lays out the Controls page from y top and returns the y of its bottom. The figure is scaled by s
// so that the right-hand callouts (the widest keycap pair plus its name) fit beside it. Below s
// 0.75 the keycaps stack and the rows spread out.
float draw_controls(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px,
                    float pw, float top, Instant now) {
  text::Fonts& fonts = canvas.fonts();
  const float cx = px + 38, cw = pw - 66;
  style::draw_top(canvas, cx, top, "Controls", style::page_title());
  const float para = canvas.draw_paragraph(
      cx, top + 46, std::min(cw, 440.0f),
      "Click a keycap, then press the new key or pad button. The first keycap is the keyboard's, the second "
      "every gamepad's. The analog nub is the gamepad's left stick.",
      style::explanation(), 1.45f, 3);
  // First y below the paragraph, 30 px under it; no row starts above it.
  const float base = top + 46 + para + 30;

  const text::TextStyle callout = style::callout();
  float rc = 0;
  // rc is the widest callout of the right column: its keycaps, 8 px, then the button's name.
  for (u16 b : kRightButtons) {
    rc = std::max(
        rc, keycap_width(screen, canvas, context, b, false) + 8 + fonts.measure(callout, button_name(b)));
  }
  // 378 is the drawing's x where the callouts start, so s makes 378 × s + rc fit in cw, clamped to
  // 0.5 to 1. cw 600 with rc 222 gives 1; cw 400 with rc 222 gives 0.47, which is clamped to 0.5
  // and counts as small.
  const float s = std::min(std::max((cw - rc) / 378, 0.5f), 1.0f);
  const bool small = s < 0.75f;
  // The figure is raised by 10 px when small and by 30 otherwise, so its top overlaps the space
  // above base.
  const float oy = small ? base - 10 : base - 30;

  // At scale 1 the shapes go straight to the canvas; otherwise each one is turned into a path and
  // drawn through the scaling transform.
  if (std::abs(s - 1) < 0.001f) {
    canvas.draw_shapes(screen.drawing.shapes, cx, oy);
  } else {
    const canvas::Transform t{s, 0, 0, s, cx, oy};
    for (const drawings::Shape& shape : screen.drawing.shapes) {
      std::optional<canvas::Path> path;
      if (const auto* r = std::get_if<drawings::Shape::Rect>(&shape.geometry)) {
        path = canvas::round_rect_path(r->x, r->y, r->w, r->h, {r->rx, r->rx, r->rx, r->rx});
      } else if (const auto* c = std::get_if<drawings::Shape::Circle>(&shape.geometry)) {
        path = canvas::PathBuilder::from_circle(c->cx, c->cy, c->r);
      } else {
        path = drawings::build_path(std::get<drawings::Shape::Path>(shape.geometry).cmds);
      }
      // A shape whose path cannot be built is skipped.
      if (!path) continue;
      if (shape.paint.fill) canvas.fill_path(*path, shape.paint.fill->value(), t);
      if (shape.paint.stroke) {
        canvas.stroke_path(*path, shape.paint.stroke_width, shape.paint.stroke->value(),
                           shape.paint.round_cap, {}, t);
      }
    }
  }

  // A stacked row is two keycaps, 22 + 26 = 48 px tall, so stacked rows must be at least 50 apart.
  // Inline rows are 22 tall and 24 apart.
  const float step = small ? 50 : 24, rh = small ? 48 : 22;
  std::array<float, 7> ys{};
  // Each row sits at its scaled drawing row. The first is never above base, and each later one is
  // never nearer than step to the row above, so rows only move down.
  for (size_t k = 0; k < ys.size(); ++k) {
    ys[k] =
        k == 0 ? std::max(oy + kRightRows[0] * s, base) : std::max(oy + kRightRows[k] * s, ys[k - 1] + step);
  }
  const float y0 = ys[0];
  // Scaled x of the left leaders' ends and of the right leaders' ends. Left keycaps are
  // right-aligned to xl, and right ones start at xr.
  const float xl = cx + 126 * s, xr = cx + 378 * s;

  const float lw = draw_controls_row(screen, canvas, context, button::L, xl, y0, true, small, now);
  const float lname = fonts.measure(callout, "L");
  // The L name sits 8 px left of its keycaps, but no further left than 30 px before cx.
  style::draw_centred(canvas, std::max(xl - lw - 8 - lname, cx - 30), y0, 22, "L", callout);

  // The d-pad block starts at its scaled drawing row, but below base + 24 and at least 30 px under
  // the L row.
  const float d = std::max({oy + 146 * s, base + 24, y0 + rh + 30});
  const size_t per_row = small ? 2 : 4;
  float row_y = d;
  // Keyboard keycaps come first, then gamepad ones. Each group fills rows of per_row keycaps,
  // right-aligned to xl and 26 px apart: four rows in all when small, two otherwise.
  for (u8 side : {BindingTarget::kKey, BindingTarget::kPad}) {
    for (size_t first = 0; first < kDpad.size(); first += per_row) {
      float width = 0;
      for (size_t i = first; i < first + per_row; ++i) {
        width += label_width(canvas, label_of(screen, context, {side, 0, kDpad[i]})) + (i > first ? 4 : 0);
      }
      float x = xl - width;
      for (size_t i = first; i < first + per_row; ++i) {
        x += draw_keycap(screen, canvas, context, {side, 0, kDpad[i]}, x, row_y, false, now) + 4;
      }
      row_y += 26;
    }
  }
  // Bottom of the last d-pad row, 22 px below its top.
  const float db = row_y - 26 + 22;
  const float dname = fonts.measure(callout, "D-pad");
  // The D-pad name is right-aligned to xl, 24 px above the block.
  style::draw_centred(canvas, xl - dname, d - 24, 22, "D-pad", callout);

  for (size_t k = 0; k < kRightButtons.size(); ++k) {
    const float w =
        draw_controls_row(screen, canvas, context, kRightButtons[k], xr, ys[k], false, small, now);
    style::draw_centred(canvas, xr + w + 8, ys[k], 22, button_name(kRightButtons[k]), callout);
  }

  // The Emulator keys section starts 18 px under whichever ends lower: the d-pad block or the last
  // right-hand row.
  const float e = std::max(db, ys[6] + rh) + 18;
  style::draw_top(canvas, cx, e, "Emulator keys", style::label());
  // Two columns with a 32 px gap between them; each keycap is right-aligned to its column's right
  // edge at x + kc.
  const float kc = std::floor((cw - 32) / 2);
  const auto action = [](u8 a) { return BindingTarget{BindingTarget::kEmulatorKey, a, 0}; };
  // The second column lists four entries; its last two entries are value-initialised with empty
  // labels, and the loop skips them.
  const std::array<std::array<EmulatorKeyEntry, 6>, 2> columns{{
      {{{"Fast forward (on/off)", {BindingTarget::kFastForwardKey, 0, 0}},
        {"Pause", action(0)},
        {"Advance one frame", action(1)},
        {"Screenshot", action(3)},
        {"Save states", action(6)},
        {"Rewind (hold)", action(8)}}},
      {{{"Save state", action(4)},
        {"Load state", action(5)},
        {"Reset", action(7)},
        {"Full screen", action(9)}}},
  }};
  // Dotted leader pattern: 1 px on, 3 px off.
  static constexpr std::array<float, 2> kDash{1, 3};
  for (size_t c = 0; c < columns.size(); ++c) {
    const float x = cx + static_cast<float>(c) * (kc + 32);
    for (size_t r = 0; r < columns[c].size(); ++r) {
      const EmulatorKeyEntry& entry = columns[c][r];
      if (entry.label.empty()) continue;
      const float y = e + 24 + 26 * static_cast<float>(r);
      const float kw = draw_keycap(screen, canvas, context, entry.target, x + kc, y, true, now);
      const float kx = x + kc - kw;
      const float tw = style::draw_centred(canvas, x, y, 22, entry.label, style::action());
      // On a page too narrow for both, the keycap covers the label's end and no leader is drawn.
      if (kx - 8 <= x + tw + 8) continue;
      canvas::PathBuilder leader;
      leader.move_to(x + tw + 8, y + 15);
      leader.line_to(kx - 8, y + 15);
      if (auto path = leader.finish()) {
        canvas.stroke_path(*path, 1.05f, style::kMuted.value(), false, kDash);
      }
    }
  }
  // The bottom is a fixed 190 px below the section heading's y, however many rows are drawn.
  return e + 24 + 166;
}

}  // namespace screens::settings
}  // namespace tovrane
