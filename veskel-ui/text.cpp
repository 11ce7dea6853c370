/*
 * Fits text into widths by decoding UTF-8 into code points, building candidate strings and
 * measuring each one. Measurement goes through the upper-case form when the style asks for it, so
 * a candidate fits exactly when its drawn form does. wrap fills lines greedily from a word queue
 * and passes the last allowed line to the end-ellipsis search; fit_wrapped reruns wrap at each
 * size. Canvas then draws single lines by blending cached glyph coverage into its RGBA pixmap, and
 * draws paragraphs from wrap's lines.
 */
#include "veskel-ui/text.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "veskel-ui/canvas.h"
#include "veskel-ui/unicase.h"

namespace tovrane::text {
namespace {

constexpr char32_t kEllipsisChar = U'\u2026';

// Upper-casing can add characters ("ß" becomes two), so the stored text can measure narrower than
// what is drawn.
float width_of(Fonts& fonts, const TextStyle& style, std::u32string_view chars) {
  return style.upper ? fonts.measure_chars(style, unicase::to_upper(chars))
                     : fonts.measure_chars(style, chars);
}

bool fits(Fonts& fonts, const TextStyle& style, std::u32string_view chars, float max_width) {
  return width_of(fonts, style, chars) <= max_width;
}

// Tries prefixes of length size − 1 down to 0. Trailing white space is dropped from each prefix
// before "…" is added. At 18 px, "ab cd" gives "ab c…" (30 px, too wide), then "ab " → "ab…" (18
// px, fits).
std::u32string ellipsize_end_chars(Fonts& fonts, const TextStyle& style, std::u32string_view chars,
                                   float max_width) {
  if (fits(fonts, style, chars, max_width)) return std::u32string(chars);
  for (size_t k = chars.size(); k-- > 0;) {
    size_t end = k;
    while (end > 0 && unicase::is_white_space(chars[end - 1])) --end;
    std::u32string candidate(chars.substr(0, end));
    candidate.push_back(kEllipsisChar);
    if (fits(fonts, style, candidate, max_width)) return candidate;
  }
  // Reached only when "…" alone is wider than max_width, e.g. width 0; the result then overflows
  // it.
  return std::u32string(1, kEllipsisChar);
}

// Rounds halves away from zero, saturating to i32; NaN gives 0.
i64 round_to_pixel(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  // 2147483648 is 2^31, exact as a float, so anything at or beyond it clamps to the i32 bounds.
  if (r >= 2147483648.0f) return std::numeric_limits<i32>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<i32>::min();
  return static_cast<i64>(r);
}

}  // namespace

std::vector<std::string> wrap(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width,
                              size_t max_lines) {
  const std::u32string chars = unicase::decode(text);
  std::deque<std::u32string> words;
  // Any run of white space only separates words, so leading, trailing and repeated spaces, tabs
  // and no-break spaces disappear.
  for (size_t i = 0; i < chars.size();) {
    if (unicase::is_white_space(chars[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < chars.size() && !unicase::is_white_space(chars[j])) ++j;
    words.emplace_back(chars.substr(i, j - i));
    i = j;
  }

  std::vector<std::string> lines;
  std::u32string current;
  // The deque lets a word that did not fit, or the rest of a cut word, go back to the front for
  // the next line.
  while (!words.empty()) {
    std::u32string word = std::move(words.front());
    words.pop_front();
    std::u32string candidate = current.empty() ? word : current + U' ' + word;
    if (fits(fonts, style, candidate, max_width)) {
      current = std::move(candidate);
      continue;
    }
    // The word is put back and the current line is closed below.
    if (!current.empty()) {
      words.push_front(std::move(word));
    } else {
      // A word wider than the line: take characters while they fit, always at least the first.
      size_t taken = 0;
      while (taken < word.size()) {
        const std::u32string_view piece = std::u32string_view(word).substr(0, taken + 1);
        // Skipping the fit test for the first character makes each line take at least one
        // character, so width 0 still advances: "ab" becomes "a", "b".
        if (taken > 0 && !fits(fonts, style, piece, max_width)) break;
        ++taken;
      }
      current = word.substr(0, taken);
      if (taken < word.size()) words.push_front(word.substr(taken));
    }
    // This line is the last one allowed, so the remaining words are joined onto it and shortened
    // together. "aaaa bbbb cccc dddd" at 24 px, max 2: line one is "aaaa"; the tail "bbbb cccc
    // dddd" becomes "bbb…".
    if (max_lines != 0 && lines.size() + 1 == max_lines) {
      // The last allowed line takes everything left, shortened to fit.
      std::u32string tail = std::move(current);
      for (const std::u32string& w : words) tail += U' ' + w;
      lines.push_back(unicase::encode(ellipsize_end_chars(fonts, style, tail, max_width)));
      return lines;
    }
    lines.push_back(unicase::encode(current));
    current.clear();
  }
  // A text with no words still yields one empty line.
  if (!current.empty() || lines.empty()) lines.push_back(unicase::encode(current));
  return lines;
}

std::string ellipsize_end(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width) {
  return unicase::encode(ellipsize_end_chars(fonts, style, unicase::decode(text), max_width));
}

// Returns the original bytes when the text fits.
std::string ellipsize_middle(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width) {
  const std::u32string chars = unicase::decode(text);
  if (fits(fonts, style, chars, max_width)) return std::string(text);
  const size_t n = chars.size();
  // k is the number of characters kept, from n − 1 down to 1. The tail gets k / 2 and the head the
  // rest. "abcdefghij" at 48 px reaches k = 7: head 4 and tail 3 give "abcd…hij". No white space
  // is trimmed. The n > 1 guard keeps n − 1 from wrapping for an empty string.
  if (n > 1) {
    for (size_t k = n - 1; k >= 1; --k) {
      const size_t tail = k / 2, head = k - tail;
      std::u32string candidate = chars.substr(0, head);
      candidate.push_back(kEllipsisChar);
      candidate += chars.substr(n - tail);
      if (fits(fonts, style, candidate, max_width)) return unicase::encode(candidate);
    }
  }
  // Even one character plus "…" is too wide.
  return std::string(kEllipsis);
}

Fitted fit_wrapped(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width,
                   size_t max_lines, std::span<const float> sizes) {
  TextStyle sized = style;
  for (float size : sizes) {
    sized.size = size;
    std::vector<std::string> lines = wrap(fonts, sized, text, max_width, max_lines);
    // A text that itself ends in "…" is never clean.
    const bool clean =
        std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(kEllipsis); });
    if (clean) return {size, std::move(lines)};
  }
  // No size gave a clean result: the last listed size is used, or the style's own size when the
  // list is empty.
  sized.size = sizes.empty() ? style.size : sizes.back();
  return {sized.size, wrap(fonts, sized, text, max_width, max_lines)};
}

}  // namespace tovrane::text

namespace tovrane::canvas {

// The colour's low byte is red, the next byte green and bits 16–23 blue. Each glyph sits at the
// rounded pen x plus xmin, its top at baseline − ymin − height. Columns are clipped once per glyph
// and rows one by one. Full coverage overwrites, partial coverage blends linearly, and alpha
// becomes 255. Kerning and spacing go only between characters; the return is the pen advance, 0
// for empty text.
float Canvas::draw_text(float x, float baseline, std::string_view text, const text::TextStyle& style) {
  std::u32string chars = unicase::decode(text);
  if (style.upper) chars = unicase::to_upper(chars);
  const Bounds b = bounds();
  const i64 by = text::round_to_pixel(baseline);
  const u8 cr = style.colour & 0xFF, cg = (style.colour >> 8) & 0xFF, cb = (style.colour >> 16) & 0xFF;
  float pen = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) pen += fonts_.kern(style.font, style.size, chars[i - 1], chars[i]) + style.spacing;
    const text::Glyph& g = fonts_.cached(style.font, style.size, chars[i]);
    const i64 top = by - g.ymin - static_cast<i64>(g.height);
    const i64 left = text::round_to_pixel(x + pen) + g.xmin;
    // A glyph wholly outside the bounds leaves j0 ≥ j1, and its rows are skipped.
    const i64 j0 = std::max<i64>(0, b.x0 - left);
    const i64 j1 = std::min<i64>(static_cast<i64>(g.width), b.x1 - left);
    for (size_t row = 0; row < g.height && j0 < j1; ++row) {
      const i64 y = top + static_cast<i64>(row);
      if (y < b.y0 || y >= b.y1) continue;
      const u8* cov = g.coverage.data() + row * g.width;
      u8* dst = pixmap_.data() + (static_cast<size_t>(y) * width_ + static_cast<size_t>(left + j0)) * 4;
      for (i64 j = j0; j < j1; ++j, dst += 4) {
        const u32 k = cov[j];
        if (k == 0) continue;
        if (k == 255) {
          dst[0] = cr;
          dst[1] = cg;
          dst[2] = cb;
        } else {
          dst[0] = static_cast<u8>((dst[0] * (255 - k) + k * cr) / 255);
          dst[1] = static_cast<u8>((dst[1] * (255 - k) + k * cg) / 255);
          dst[2] = static_cast<u8>((dst[2] * (255 - k) + k * cb) / 255);
        }
        dst[3] = 255;
      }
    }
    pen += g.advance;
  }
  return chars.empty() ? 0 : pen;
}

// y is the top of the text; adding the ascent turns it into a baseline.
float Canvas::draw_text_centered(float cx, float y, std::string_view text, const text::TextStyle& style) {
  const float w = fonts_.measure(style, text);
  return draw_text(cx - w / 2, y + fonts_.ascent(style.font, style.size), text, style);
}

// Baselines are line_factor × size apart, the first at y + ascent. The return is that spacing
// times the line count: size 10 and factor 1.3 give 13 px, so three lines return 39.
float Canvas::draw_paragraph(float x, float y, float width, std::string_view text,
                             const text::TextStyle& style, float line_factor, size_t max_lines) {
  const std::vector<std::string> lines = text::wrap(fonts_, style, text, width, max_lines);
  const float line_height = line_factor * style.size;
  const float ascent = fonts_.ascent(style.font, style.size);
  for (size_t m = 0; m < lines.size(); ++m) {
    draw_text(x, y + static_cast<float>(m) * line_height + ascent, lines[m], style);
  }
  return line_height * static_cast<float>(lines.size());
}

}  // namespace tovrane::canvas
