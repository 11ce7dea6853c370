#pragma once
// The seven built-in fonts over FreeType, their glyph cache, and measuring a run of text.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane::text {

/// The built-in fonts in index order: Archivo ExtraCondensed Black, Archivo SemiBold, Archivo Bold,
/// Source Serif 4 Regular, IBM Plex Mono Regular, Medium and SemiBold.
inline constexpr u8 kFontCount = 7;

/// The TrueType file of built-in font `index`.
std::span<const u8> font_data(u8 index);

/// The style of every text call.
struct TextStyle {
  float size = 0;     // em height in pixels
  float spacing = 0;  // letter spacing in pixels, between characters only
  u32 colour = 0;     // 0xBBGGRR, as the canvas takes colours
  u8 font = 0;
  bool upper = false;  // measure and draw the full upper-case form
};

/// A cache key: the size is held in tenths of a pixel, so sizes that round to one tenth share glyphs.
struct GlyphKey {
  u8 font;
  u32 size_tenths;
  char32_t c;

  /// round(size × 10), halves away from zero, saturated to u32; negative and NaN sizes give 0.
  static u32 tenths(float size);
  bool operator==(const GlyphKey&) const = default;
};

/// One rasterised character: an unhinted coverage bitmap and its placement.
struct Glyph {
  std::vector<u8> coverage;  // width × height, top row first
  size_t width = 0;
  size_t height = 0;
  i32 xmin = 0;  // left column's offset from the pen
  i32 ymin = 0;  // bottom row's height above the baseline (negative for descenders)
  float advance = 0;
};

/// A font's horizontal line metrics in font units (ascent above the baseline positive, descent negative).
struct LineMetrics {
  i32 ascent;
  i32 descent;
  i32 line_gap;
};

class Fonts {
 public:
  /// Parses the built-in fonts; a font that does not parse stops the program ("bundled font parses").
  Fonts();
  ~Fonts();
  Fonts(Fonts&&) noexcept;
  Fonts& operator=(Fonts&&) noexcept;

  /// The glyph of c at size, rasterised on the first use of its key and kept for the whole run.
  std::shared_ptr<const Glyph> glyph(u8 font, float size, char32_t c);
  /// Pair kerning in pixels; 0 for fonts without a legacy kerning table (the built-in ones keep theirs
  /// in OpenType positioning only).
  float kern(u8 font, float size, char32_t left, char32_t right);
  /// The ascent in pixels at size; 0.8 × size for a font without line metrics.
  float ascent(u8 font, float size) const;
  std::optional<LineMetrics> line_metrics(u8 font) const;
  u32 units_per_em(u8 font) const;

  /// The width of a run: advances, plus kerning and spacing between characters.
  float measure(const TextStyle& style, std::string_view text);
  /// The same for characters already decoded (and already upper-cased when the style says so).
  float measure_chars(const TextStyle& style, std::u32string_view chars);

  /// The cache entry for a key, rasterised on a miss; stays valid as long as the fonts.
  const Glyph& cached(u8 font, float size, char32_t c);
  size_t cache_size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrane::text
