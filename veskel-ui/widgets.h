#pragma once
// The screens' shared controls: header and footer bars, keycaps and key hints, buttons, labelled values
// and input lines. Stateless drawing functions; each returns the width the caller needs to place the next
// element. Text styles follow the house look: small labels in Archivo Bold spaced and upper-cased,
// keycaps in IBM Plex Mono SemiBold, titles in Archivo ExtraCondensed Black.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "veskel-ui/canvas.h"

namespace tovrane::widgets {

using canvas::Canvas;
using canvas::Rgb;

/// The colours handed to the widgets, in this order.
struct Theme {
  Rgb paper;   // page, bars, button and keycap insides, label of a filled button
  Rgb panel;   // not used by the widgets
  Rgb ink;     // text, frames, header rule, filled-button background, keycap border
  Rgb muted;   // small labels, header trail and right text, placeholders
  Rgb rule;    // footer rule, unfocused input underline
  Rgb accent;  // header section number, caret, the second keycap variant
};

/// The light theme of the library, settings and save-states screens.
inline constexpr Theme kLightTheme{
    {0xF4, 0xEF, 0xE3}, {0xE7, 0xE0, 0xCF}, {0x1A, 0x1A, 0x1A},
    {0x5A, 0x54, 0x48}, {0xD6, 0xCD, 0xB9}, {0xC8, 0x32, 0x2A},
};

/// One footer entry: its keycaps and the text after them.
struct KeyHint {
  std::vector<std::string> keys;
  std::string label;
};

/// The header's right-hand text, in the small-label style or in monospace.
struct HeaderRight {
  std::string_view text;
  bool monospace = false;
};

/// The footer's right-hand hint: one keycap and its text, ending at the right margin.
struct FooterRight {
  std::string_view key;
  std::string_view label;
};

/// The 56 px top bar: section number, title, optional trail (shortened in the middle) and right text.
/// Returns the x just after the title, or after the trail when there is one.
float header(Canvas& canvas, std::string_view number, std::string_view title,
             std::optional<std::string_view> trail, std::optional<HeaderRight> right, const Theme& theme);

/// The 44 px bottom bar with key hints from the left, 22 px apart, and an optional right hint.
void footer(Canvas& canvas, std::span<const KeyHint> hints, std::optional<FooterRight> right,
            const Theme& theme);

/// Keycaps 4 px apart, then the label 8 px after the last one; returns the total width.
float key_hint(Canvas& canvas, float x, float y, std::span<const std::string> keys, std::string_view label,
               const Theme& theme);

/// A 22 px high keycap, at least 22 px wide; variant 0 in ink, 1 in accent. Returns its width.
float keycap(Canvas& canvas, float x, float y, std::string_view label, const Theme& theme, u8 variant);

/// A 24 px high open key box centred on cy, at least 26 px wide, all in one colour. Returns its width.
float outline_key(Canvas& canvas, float x, float cy, std::string_view label, u32 colour);

/// A 44 px high framed button with its label centred. Returns w.
float button(Canvas& canvas, float x, float y, float w, std::string_view label, const Theme& theme);

/// A 44 px high filled button: the label and, after it, a dimmer hint, centred together. Returns w.
float button_with_hint(Canvas& canvas, float x, float y, float w, std::string_view label,
                       std::optional<std::string_view> hint, const Theme& theme);

/// A small label at x and its value at x + dx. Returns the value's width.
float label_value(Canvas& canvas, float x, float y, float dx, std::string_view label, std::string_view value,
                  bool monospace, const Theme& theme);

/// An input line: small label, then the value (or the placeholder, muted) over an underline that turns
/// ink when focused; a caret follows a focused value. Fixed colours, no theme. Returns w.
float text_field(Canvas& canvas, float x, float y, float w, std::string_view label, std::string_view value,
                 std::string_view placeholder, bool focused);

}  // namespace tovrane::widgets
