#pragma once
// The settings screen's colours, text styles and the two ways it places text: top at y, or centred in a
// box by the font's line metrics.

#include <string_view>

#include "veskel-ui/canvas.h"
#include "veskel-ui/fonts.h"
#include "veskel-ui/widgets.h"

namespace tovrane::screens::settings::style {

using canvas::Rgb;
using text::TextStyle;

inline constexpr Rgb kCream{0xF4, 0xEF, 0xE3};
inline constexpr Rgb kSand{0xE7, 0xE0, 0xCF};
inline constexpr Rgb kInk{0x1A, 0x1A, 0x1A};
inline constexpr Rgb kMuted{0x5A, 0x54, 0x48};
inline constexpr Rgb kRule{0xD6, 0xCD, 0xB9};
inline constexpr Rgb kRed{0xC8, 0x32, 0x2A};
inline constexpr Rgb kGutter{0xD7, 0xD0, 0xC1};
inline constexpr Rgb kFlash{0xE0, 0x9A, 0x90};
inline constexpr widgets::Theme kTheme{kCream, kSand, kInk, kMuted, kRule, kRed};

inline TextStyle make(float size, float spacing, Rgb colour, u8 font, bool upper) {
  return {size, spacing, colour.value(), font, upper};
}
inline TextStyle page_title() {
  return make(40, 0.3f, kInk, 0, true);
}
inline TextStyle section_number() {
  return make(15, 0, kRed, 2, false);
}
inline TextStyle section_title() {
  return make(13, 0.4f, kInk, 2, true);
}
inline TextStyle explanation() {
  return make(13.5f, 0, kMuted, 3, false);
}
inline TextStyle label() {
  return make(10.5f, 1.8f, kMuted, 2, true);
}
inline TextStyle path() {
  return make(12.5f, 0, kInk, 4, false);
}
inline TextStyle choice() {
  return make(13, 0, kInk, 1, false);
}
inline TextStyle tab(bool current) {
  return make(13, 0, current ? kInk : kMuted, 2, false);
}
inline TextStyle folio() {
  return make(11, 0, kMuted, 4, false);
}
inline TextStyle tick() {
  return make(8.5f, 0, kMuted, 4, false);
}
inline TextStyle note() {
  return make(13.5f, 0, kInk, 3, false);
}
inline TextStyle note_tag() {
  return make(10.5f, 1.8f, kCream, 2, true);
}
inline TextStyle prompt() {
  return make(13, 0, kInk, 1, false);
}
inline TextStyle callout() {
  return make(13, 0, kInk, 2, false);
}
inline TextStyle action() {
  return make(13.5f, 0, kInk, 3, false);
}
inline TextStyle keycap_text() {
  return make(11, 0, kInk, 6, false);
}

/// The style's descent in pixels (negative); -0.2 × size for a font without line metrics.
inline float descent(text::Fonts& fonts, const TextStyle& s) {
  if (auto m = fonts.line_metrics(s.font); m && fonts.units_per_em(s.font) != 0) {
    return static_cast<float>(m->descent) * s.size / static_cast<float>(fonts.units_per_em(s.font));
  }
  return -0.2f * s.size;
}

/// Text with its top at y; returns its width.
inline float draw_top(canvas::Canvas& canvas, float x, float y, std::string_view text, const TextStyle& s) {
  return canvas.draw_text(x, y + canvas.fonts().ascent(s.font, s.size), text, s);
}

/// Text centred in the box of top y and height h; returns its width.
inline float draw_centred(canvas::Canvas& canvas, float x, float y, float h, std::string_view text,
                          const TextStyle& s) {
  text::Fonts& fonts = canvas.fonts();
  return canvas.draw_text(x, y + (h + fonts.ascent(s.font, s.size) + descent(fonts, s)) / 2, text, s);
}

}  // namespace tovrane::screens::settings::style
