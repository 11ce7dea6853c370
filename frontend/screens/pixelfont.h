#pragma once
// A 5 x 5 bitmap font drawn as solid squares, for captions that should look like the handheld's own
// low-resolution picture. No font file and no cache: every glyph is a constant.

#include <array>
#include <string_view>

#include "base/types.h"
#include "veskel-ui/canvas.h"

namespace tovrane::pixelfont {

/// Five row bytes, top row first; bit 4 is the leftmost column.
using Glyph = std::array<u8, 5>;

/// The glyph of c: a-z as their capitals, a hollow square for anything without a glyph of its own.
Glyph glyph(char32_t c);

/// Draws the text from its top-left corner (x, y), rounded to whole pixels, each cell an s × s square in
/// colour 0xRRGGBB, advancing 6 s per character. One line: a line feed is just another unknown character.
void draw_text(canvas::Canvas& canvas, float x, float y, std::string_view text, float s, u32 colour);

}  // namespace tovrane::pixelfont
