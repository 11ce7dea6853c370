/*
 * Draws the shared controls onto a Canvas at fixed pixel sizes, with colours from a Theme and
 * fonts by index from the canvas's Fonts. Text is measured and drawn with TextStyle values built
 * by style(). Vertical placement uses font ascent and descent to centre lines in fixed-height
 * boxes. footer builds on key_hint, which builds on keycap, and the returned widths let callers
 * place elements from left to right.
 */
#include "veskel-ui/widgets.h"

#include <algorithm>
#include <cmath>

#include "veskel-ui/text.h"

namespace tovrane::widgets {
namespace {

using text::TextStyle;

// Font indices of the built-in faces.
constexpr u8 kDisplay = 0;   // Archivo ExtraCondensed Black
constexpr u8 kSans = 1;      // Archivo SemiBold
constexpr u8 kSansBold = 2;  // Archivo Bold
constexpr u8 kSerif = 3;     // Source Serif 4
constexpr u8 kMono = 4;      // IBM Plex Mono Regular
constexpr u8 kMonoBold = 6;  // IBM Plex Mono SemiBold

constexpr Rgb kFieldInk{0x1A, 0x1A, 0x1A};
constexpr Rgb kFieldMuted{0x5A, 0x54, 0x48};
constexpr Rgb kFieldRule{0xD6, 0xCD, 0xB9};
constexpr Rgb kFieldAccent{0xC8, 0x32, 0x2A};

// Packs the arguments into a TextStyle in field order, turning the Rgb into its packed value.
TextStyle style(float size, float spacing, Rgb colour, u8 font, bool upper) {
  return {size, spacing, colour.value(), font, upper};
}

// The ascent and descent (negative) at a size; 0.8 and -0.2 of the size for a font without metrics.
std::pair<float, float> extent(text::Fonts& fonts, u8 font, float size) {
  const auto m = fonts.line_metrics(font);
  if (!m) return {0.8f * size, -0.2f * size};
  // Converts font units to pixels. With ascent 800, descent -200, 1000 units per em and size 20,
  // the result is 16 and -4.
  const float k = size / static_cast<float>(fonts.units_per_em(font));
  return {k * static_cast<float>(m->ascent), k * static_cast<float>(m->descent)};
}

// The baseline's offset from the top of a box of height h that centres the font's line in it.
float centred(text::Fonts& fonts, u8 font, float size, float h) {
  const auto [a, d] = extent(fonts, font, size);
  // With a = 16, d = -4 and h = 22, the baseline is at 17. The line spans 1 to 21, leaving 1 px
  // above and below.
  return (h + a + d) / 2;
}

// round() of a width: halves away from zero.
float round_width(float v) {
  return std::round(v);
}

}  // namespace

float header(Canvas& canvas, std::string_view number, std::string_view title,
             std::optional<std::string_view> trail, std::optional<HeaderRight> right, const Theme& theme) {
  text::Fonts& fonts = canvas.fonts();
  const float w = static_cast<float>(canvas.width());
  canvas.fill_rect(0, 0, w, 56, theme.paper.value());
  // The 1.5 px rule starts at 54.5, so it ends exactly at the bar's 56 px bottom.
  canvas.fill_rect(40, 54.5f, w - 80, 1.5f, theme.ink.value());

  // g is the one baseline shared by the number and the title, derived from the display font's
  // ascent at size 30.
  const float g = 27.25f + 0.36f * fonts.ascent(kDisplay, 30);
  const float t = 40 + canvas.draw_text(40, g, number, style(30, 0.3f, theme.accent, kDisplay, true)) + 14;
  // 14 px follow the number; 18 px follow the title before the trail.
  float x = t + canvas.draw_text(t, g, title, style(22, 0.3f, theme.ink, kDisplay, true)) + 14 + 4;

  float result = x;
  if (trail) {
    const TextStyle s = style(10.5f, 1.8f, theme.muted, kSansBold, true);
    // 260 px at the right are kept for the right text, but the trail gets at least 80 px.
    const float room = std::max(w - 40 - x - 260, 80.0f);
    const std::string shown = text::ellipsize_middle(fonts, s, *trail, room);
    // The trail sits 1 px above the title's baseline. The result moves past the trail plus a 14 px
    // gap.
    result = x + canvas.draw_text(x, g - 1, shown, s) + 14;
  }

  if (right) {
    const TextStyle s = right->monospace ? style(11, 0, theme.muted, kMono, false)
                                         : style(10.5f, 1.8f, theme.muted, kSansBold, true);
    const float line = right->monospace ? 13.2f : 12.6f;
    // The right text's line box is centred in the 54.5 px above the rule and nudged down 1 px. It
    // is right-aligned to the 40 px margin.
    const float top = (54.5f - line) / 2 + 1;
    const float width = fonts.measure(s, right->text);
    canvas.draw_text(w - 40 - width, top + fonts.ascent(s.font, s.size), right->text, s);
  }
  return result;
}

void footer(Canvas& canvas, std::span<const KeyHint> hints, std::optional<FooterRight> right,
            const Theme& theme) {
  const float w = static_cast<float>(canvas.width());
  // The footer takes the bottom 44 px, with its rule along the top edge.
  const float top = static_cast<float>(canvas.height()) - 44;
  canvas.fill_rect(0, top, w, 44, theme.paper.value());
  canvas.fill_rect(40, top, w - 80, 1, theme.rule.value());

  float x = 40;
  // Hints are laid out from the left, each followed by 22 px. Nothing here keeps them clear of the
  // right hint.
  for (const KeyHint& hint : hints) x += key_hint(canvas, x, top + 12, hint.keys, hint.label, theme) + 22;

  if (right) {
    text::Fonts& fonts = canvas.fonts();
    const float lw = fonts.measure(style(13, 0, theme.ink, kSans, false), right->label);
    // kw repeats keycap's width rule. x = w - 40 - lw - 8 - kw then makes the label end at the
    // right margin.
    const float kw = round_width(
        std::max(fonts.measure(style(11, 0, theme.ink, kMonoBold, false), right->key) + 12, 22.0f));
    // key_hint takes a span of strings, so the view is copied into a string and passed as a
    // one-element span.
    const std::string key{right->key};
    key_hint(canvas, w - 40 - lw - 8 - kw, top + 12, std::span(&key, 1), right->label, theme);
  }
}

float key_hint(Canvas& canvas, float x, float y, std::span<const std::string> keys, std::string_view label,
               const Theme& theme) {
  float cursor = x;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Only the first keycap has no 4 px gap before it.
    if (i == 0) {
      cursor += keycap(canvas, cursor, y, keys[i], theme, 0);
    } else {
      cursor += 4 + keycap(canvas, cursor + 4, y, keys[i], theme, 0);
    }
  }
  const TextStyle s = style(13, 0, theme.ink, kSans, false);
  const float lw = canvas.draw_text(cursor + 8, y + centred(canvas.fonts(), s.font, s.size, 22), label, s);
  // The width runs from x to the end of the label.
  return cursor + 8 + lw - x;
}

float keycap(Canvas& canvas, float x, float y, std::string_view label, const Theme& theme, u8 variant) {
  // Any nonzero variant uses the accent colour.
  const Rgb c = variant == 0 ? theme.ink : theme.accent;
  const TextStyle s = style(11, 0, c, kMonoBold, false);
  const float lw = canvas.fonts().measure(s, label);
  // The width is the label plus 6 px each side, at least 22, rounded to a whole number.
  const float w = round_width(std::max(lw + 12, 22.0f));
  // The face sits 1.5 px in at the top and sides and 3 px up from the bottom: a key with some depth.
  canvas.fill_round_rect(x, y, w, 22, {3, 3, 3, 3}, c.value());
  canvas.fill_round_rect(x + 1.5f, y + 1.5f, w - 3, 17.5f, {2, 2, 2, 2}, theme.paper.value());
  // The label is centred within the 17.5 px inner face, which starts 1.5 px below y.
  canvas.draw_text(x + (w - lw) / 2, y + 1.5f + centred(canvas.fonts(), s.font, s.size, 17.5f), label, s);
  return w;
}

float outline_key(Canvas& canvas, float x, float cy, std::string_view label, u32 colour) {
  const TextStyle s{12, 0, colour, kMono, false};
  const float lw = canvas.fonts().measure(s, label);
  const float w = round_width(std::max(lw + 12, 26.0f));
  // Four 1.5 px bars frame a box 24 px high, with its top rounded to cy - 12.
  const float top = std::round(cy - 12);
  canvas.fill_rect(x, top, w, 1.5f, colour);
  canvas.fill_rect(x, top + 22.5f, w, 1.5f, colour);
  canvas.fill_rect(x, top, 1.5f, 24, colour);
  canvas.fill_rect(x + w - 1.5f, top, 1.5f, 24, colour);
  const auto [a, d] = extent(canvas.fonts(), kMono, 12);
  // The baseline sits (a + d) / 2 below the box centre, rounded.
  canvas.draw_text(x + (w - lw) / 2, std::round(top + 12 + (a + d) / 2), label, s);
  return w;
}

float button(Canvas& canvas, float x, float y, float w, std::string_view label, const Theme& theme) {
  canvas.fill_rect(x, y, w, 44, theme.ink.value());
  // The paper fill is inset 1.5 px, so the ink shows as a frame.
  canvas.fill_rect(x + 1.5f, y + 1.5f, w - 3, 41, theme.paper.value());
  const TextStyle s = style(14, 0, theme.ink, kSansBold, false);
  const float lw = canvas.fonts().measure(s, label);
  canvas.draw_text(x + (w - lw) / 2, y + centred(canvas.fonts(), s.font, s.size, 44), label, s);
  return w;
}

float button_with_hint(Canvas& canvas, float x, float y, float w, std::string_view label,
                       std::optional<std::string_view> hint, const Theme& theme) {
  canvas.fill_rect(x, y, w, 44, theme.ink.value());
  // The hint sits 65 % of the way from the label's colour to the background.
  const auto mix = [](u8 p, u8 k) {
    const float v =
        std::round(static_cast<float>(p) + (static_cast<float>(k) - static_cast<float>(p)) * 0.65f);
    return static_cast<u8>(std::clamp(v, 0.0f, 255.0f));
  };
  // With paper F4 (244) and ink 1A (26), each channel is 244 + (26 - 244) × 0.65 = 102.3, which
  // rounds to 102.
  const Rgb dim{mix(theme.paper.r, theme.ink.r), mix(theme.paper.g, theme.ink.g),
                mix(theme.paper.b, theme.ink.b)};
  const TextStyle ls = style(14, 0, theme.paper, kSansBold, false);
  const TextStyle hs = style(12.5f, 0, dim, kMono, false);
  text::Fonts& fonts = canvas.fonts();
  const float lw = fonts.measure(ls, label);
  // hw includes the 10 px gap. It is zero without a hint, so the label is centred alone.
  const float hw = hint ? fonts.measure(hs, *hint) + 10 : 0;
  // Both texts use the bold 14 px baseline, so the hint aligns with the label.
  const float b = y + centred(fonts, kSansBold, 14, 44);
  const float x0 = x + (w - lw - hw) / 2;
  canvas.draw_text(x0, b, label, ls);
  if (hint) canvas.draw_text(x0 + lw + 10, b, *hint, hs);
  return w;
}

float label_value(Canvas& canvas, float x, float y, float dx, std::string_view label, std::string_view value,
                  bool monospace, const Theme& theme) {
  text::Fonts& fonts = canvas.fonts();
  canvas.draw_text(x, y + 2 + fonts.ascent(kSansBold, 10.5f), label,
                   style(10.5f, 1.8f, theme.muted, kSansBold, true));
  const TextStyle s =
      monospace ? style(12.5f, 0, theme.ink, kMono, false) : style(13.5f, 0, theme.ink, kSerif, false);
  // Only the value's width is returned, not the label's.
  return canvas.draw_text(x + dx, y + fonts.ascent(s.font, s.size), value, s);
}

float text_field(Canvas& canvas, float x, float y, float w, std::string_view label, std::string_view value,
                 std::string_view placeholder, bool focused) {
  text::Fonts& fonts = canvas.fonts();
  const float lw = canvas.draw_text(x, y + 3 + fonts.ascent(kSansBold, 10.5f), label,
                                    style(10.5f, 1.8f, kFieldMuted, kSansBold, true));
  // An empty value shows the placeholder in muted colour and draws no caret.
  const bool empty = value.empty();
  const TextStyle s = style(14, 0, empty ? kFieldMuted : kFieldInk, kSans, false);
  const float vx = x + lw + 12;
  // The value gets the width left after the label and a 12 px gap, shortened in the middle.
  const std::string shown = text::ellipsize_middle(fonts, s, empty ? placeholder : value, w - lw - 12);
  const float sw = canvas.draw_text(vx, y + fonts.ascent(kSans, 14), shown, s);
  if (focused && !empty) canvas.fill_rect(vx + sw + 1, y + 1, 1.5f, 16, kFieldAccent.value());
  // The underline runs from the value's start to the right edge x + w.
  canvas.fill_rect(vx, y + 20, x + w - vx, 1, (focused ? kFieldInk : kFieldRule).value());
  return w;
}

}  // namespace tovrane::widgets
