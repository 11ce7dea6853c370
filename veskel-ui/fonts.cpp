/*
 * Loads every bundled font into a FreeType face when a Fonts object is made, rasterises glyphs on
 * demand into a cache, and reports advances, kerning, ascent and text widths. Impl owns the
 * library, the faces and the cache; cached and glyph both go through entry, which rasterises a
 * glyph only on its first request. Glyphs are cached by font, size in tenths and character.
 * measure decodes UTF-8, optionally upper-cases the text and sums advances, kerning and spacing. A
 * font that fails to load, or an out-of-range font index, is fatal.
 */
#include "veskel-ui/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "veskel-ui/unicase.h"

namespace tovrane::assets {
extern const unsigned char font_0[], font_1[], font_2[], font_3[], font_4[], font_5[], font_6[];
extern const unsigned long font_0_size, font_1_size, font_2_size, font_3_size, font_4_size, font_5_size,
    font_6_size;
}  // namespace tovrane::assets

namespace tovrane::text {
namespace {

struct FontFace {
  FT_Face face = nullptr;
  u32 units_per_em = 0;
  bool has_kerning = false;
  std::optional<LineMetrics> metrics;
  FT_F26Dot6 char_size = 0;  // the size last set on the face, so a run of misses sets it once
};

// The character takes the low 21 bits, the font bits 21 to 28 and the tenths bits 29 up. A u32
// ends at bit 60, so no field overlaps another.
u64 pack(u8 font, u32 tenths, char32_t c) {
  return static_cast<u64>(c) | static_cast<u64>(font) << 21 | static_cast<u64>(tenths) << 29;
}

struct KeyHash {
  size_t operator()(u64 k) const {
    // Shifts and multiplies mix the high bits into the low ones, so keys that differ only in size
    // or font still spread across buckets.
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ULL;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebULL;
    return static_cast<size_t>(k ^ (k >> 31));
  }
};

}  // namespace

std::span<const u8> font_data(u8 index) {
  using namespace tovrane::assets;
  static const std::span<const u8> table[kFontCount] = {
      {font_0, font_0_size}, {font_1, font_1_size}, {font_2, font_2_size}, {font_3, font_3_size},
      {font_4, font_4_size}, {font_5, font_5_size}, {font_6, font_6_size},
  };
  // Indexing past the table would read outside it, so the error is fatal instead.
  if (index >= kFontCount) {
    fatal("font index " + std::to_string(index) + " out of range (" + std::to_string(kFontCount) + " fonts)");
  }
  return table[index];
}

u32 GlyphKey::tenths(float size) {
  const float t = std::round(size * 10.0f);
  // Zero, negative and NaN sizes all give 0. 12.34 gives 123, so sizes that round to the same
  // tenth share one cache entry, which keeps the glyph of whichever size was asked for first.
  if (!(t > 0)) return 0;
  if (t >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<u32>(t);
}

struct Fonts::Impl {
  FT_Library library = nullptr;
  FontFace faces[kFontCount];
  std::unordered_map<u64, std::shared_ptr<const Glyph>, KeyHash> cache;

  Impl() {
    if (FT_Init_FreeType(&library) != 0) fatal("bundled font parses");
    for (u8 i = 0; i < kFontCount; ++i) {
      const std::span<const u8> data = font_data(i);
      FontFace& f = faces[i];
      // Only scalable faces with a non-zero em are kept, because advances and kerning are divided
      // by units_per_em.
      if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), 0, &f.face) != 0 ||
          !FT_IS_SCALABLE(f.face) || f.face->units_per_EM == 0) {
        fatal("bundled font parses");
      }
      f.units_per_em = f.face->units_per_EM;
      f.has_kerning = FT_HAS_KERNING(f.face);
      if (f.face->ascender != 0 || f.face->descender != 0) {
        // FreeType's descender is negative, so the third value is the extra line space: height
        // 1200, ascender 900 and descender -250 give 50.
        f.metrics = LineMetrics{f.face->ascender, f.face->descender,
                                f.face->height - f.face->ascender + f.face->descender};
      }
    }
  }

  ~Impl() {
    // Faces are released before the library that made them.
    for (FontFace& f : faces) FT_Done_Face(f.face);
    FT_Done_FreeType(library);
  }

  FontFace& face(u8 font) {
    if (font >= kFontCount) {
      fatal("font index " + std::to_string(font) + " out of range (" + std::to_string(kFontCount) +
            " fonts)");
    }
    return faces[font];
  }

  const std::shared_ptr<const Glyph>& entry(u8 font, float size, char32_t c) {
    FontFace& f = face(font);
    const u64 key = pack(font, GlyphKey::tenths(size), c);
    auto it = cache.find(key);
    // Failed glyphs are cached as empty ones, so a failure is not retried. The map's elements keep
    // their place across rehashing, so the returned reference stays valid as the cache grows.
    if (it == cache.end()) it = cache.emplace(key, rasterise(f, size, c)).first;
    return it->second;
  }

  std::shared_ptr<const Glyph> rasterise(FontFace& f, float size, char32_t c) {
    auto g = std::make_shared<Glyph>();
    if (!(size > 0)) return g;
    // A character the font lacks gets glyph index 0.
    const FT_UInt index = FT_Get_Char_Index(f.face, c);
    // The advance is the font's own, scaled by the exact size rather than the 1/64 px the outline gets.
    FT_Fixed units = 0;
    if (FT_Get_Advance(f.face, index, FT_LOAD_NO_SCALE, &units) == 0) {
      // With an advance of 600 units, an em of 1000 and size 16, the advance is 9.6.
      g->advance = static_cast<float>(units) * size / static_cast<float>(f.units_per_em);
    }
    // The size is in 26.6 fixed point, at least 1/64. At 72 dpi one point is one pixel.
    const FT_F26Dot6 char_size = std::max<FT_F26Dot6>(1, std::lround(static_cast<double>(size) * 64.0));
    if (char_size != f.char_size) {
      if (FT_Set_Char_Size(f.face, 0, char_size, 72, 72) != 0) {
        // Resetting the stored size makes the next call try to set it again.
        f.char_size = 0;
        return g;
      }
      f.char_size = char_size;
    }
    // No hinting keeps outlines true to the requested size, and embedded bitmaps are skipped.
    if (FT_Load_Glyph(f.face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return g;
    }
    const FT_GlyphSlot slot = f.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // Only 8-bit grey bitmaps are copied. A blank glyph such as a space keeps its advance with an
    // empty bitmap.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return g;
    g->width = bm.width;
    g->height = bm.rows;
    g->xmin = slot->bitmap_left;
    // ymin is the bitmap's bottom, measured upward from the baseline: a top of 10 with 14 rows
    // gives -4.
    g->ymin = slot->bitmap_top - static_cast<i32>(bm.rows);
    g->coverage.resize(g->width * g->height);
    for (size_t row = 0; row < g->height; ++row) {
      // The pitch can exceed the width because of row padding, so rows are copied one at a time.
      const u8* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
      std::copy(src, src + g->width, g->coverage.begin() + static_cast<std::ptrdiff_t>(row * g->width));
    }
    return g;
  }
};

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}
Fonts::~Fonts() = default;
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;

const Glyph& Fonts::cached(u8 font, float size, char32_t c) {
  return *impl_->entry(font, size, c);
}

std::shared_ptr<const Glyph> Fonts::glyph(u8 font, float size, char32_t c) {
  return impl_->entry(font, size, c);
}

size_t Fonts::cache_size() const {
  return impl_->cache.size();
}

float Fonts::kern(u8 font, float size, char32_t left, char32_t right) {
  FontFace& f = impl_->face(font);
  if (!f.has_kerning) return 0;
  FT_Vector v{};
  if (FT_Get_Kerning(f.face, FT_Get_Char_Index(f.face, left), FT_Get_Char_Index(f.face, right),
                     FT_KERNING_UNSCALED, &v) != 0) {
    return 0;
  }
  // Unscaled kerning is in font units, so it is scaled the same way as the advance.
  return static_cast<float>(v.x) * size / static_cast<float>(f.units_per_em);
}

float Fonts::ascent(u8 font, float size) const {
  const FontFace& f = impl_->face(font);
  // Without face metrics, the ascent is taken as 0.8 of the size.
  if (!f.metrics) return 0.8f * size;
  return size / static_cast<float>(f.units_per_em) * static_cast<float>(f.metrics->ascent);
}

std::optional<LineMetrics> Fonts::line_metrics(u8 font) const {
  return impl_->face(font).metrics;
}

u32 Fonts::units_per_em(u8 font) const {
  return impl_->face(font).units_per_em;
}

float Fonts::measure_chars(const TextStyle& style, std::u32string_view chars) {
  float width = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    // Kerning and spacing fall only between neighbours: "AV" is advance(A) + kern(A, V) + spacing
    // + advance(V).
    if (i > 0) width += kern(style.font, style.size, chars[i - 1], chars[i]) + style.spacing;
    width += cached(style.font, style.size, chars[i]).advance;
  }
  return width;
}

float Fonts::measure(const TextStyle& style, std::string_view text) {
  std::u32string chars = unicase::decode(text);
  // Upper-casing comes before measuring, so the width matches upper-cased text.
  if (style.upper) chars = unicase::to_upper(chars);
  return measure_chars(style, chars);
}

}  // namespace tovrane::text
