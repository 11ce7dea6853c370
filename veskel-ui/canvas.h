#pragma once
// The drawing surface of every screen: an RGBA pixmap drawn by cairo (shapes, paths, image patterns) and
// written directly by the pixel copies and the text blender.
//
// Colours are 0xBBGGRR: red in bits 0-7, green 8-15, blue 16-23, so a colour's low three bytes in memory
// order are the pixel's red, green and blue bytes. cairo sees the pixmap as ARGB32, whose little-endian
// bytes are B, G, R, A; every cairo paint therefore swaps red and blue, and image patterns, whose bytes
// are RGBA too, need no swap.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/types.h"
#include "veskel-ui/fonts.h"

namespace tovrane::drawings {
struct Shape;
}

namespace tovrane::canvas {

/// A colour as the bytes red, green, blue; `value()` is the form the canvas takes.
struct Rgb {
  u8 r = 0, g = 0, b = 0;

  constexpr u32 value() const { return u32{r} | u32{g} << 8 | u32{b} << 16; }
  bool operator==(const Rgb&) const = default;
};

/// A 2D affine transform: x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Transform {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static Transform translate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }
};

struct Point {
  float x, y;
};

enum class Verb : u8 { Move, Line, Cubic, Close };

/// A finished outline: at least two points, all finite. Cubic verbs take three points, Move and Line one.
class Path {
 public:
  std::span<const Verb> verbs() const { return verbs_; }
  std::span<const Point> points() const { return points_; }

 private:
  friend class PathBuilder;
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
};

/// Builds a `Path`. A segment with no open subpath opens one at the last subpath's start ((0, 0) at
/// first); two moves in a row keep the second; a close after a close is dropped.
class PathBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  /// The path, or none when it has fewer than two points or a non-finite coordinate.
  std::optional<Path> finish();

  /// The closed rectangle (x, y)-(x + w, y + h), corners clockwise from the top left; none when a value is
  /// not finite or w or h is negative.
  static std::optional<Path> from_rect(float x, float y, float w, float h);
  /// A circle of four cubic arcs; none when r is not positive.
  static std::optional<Path> from_circle(float cx, float cy, float r);

 private:
  void open_subpath();

  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  size_t subpath_start_ = 0;
  bool need_move_ = true;
};

/// Premultiplied RGBA pixels, rows of exactly width × 4 bytes.
struct ImageView {
  std::span<const u8> rgba;
  u32 width = 0;
  u32 height = 0;
};

/// The paint of `Canvas::fill_round_rect_paint`: a colour at any alpha, or an image pattern whose pixel
/// (0, 0) lands where the transform puts the origin (pad extension, bilinear sampling).
struct Paint {
  enum class Kind : u8 { Solid, Pattern };
  Kind kind = Kind::Solid;
  u32 colour = 0;
  u8 alpha = 255;
  ImageView image;
  Transform transform;

  static Paint solid(u32 colour, u8 alpha = 255) { return {Kind::Solid, colour, alpha, {}, {}}; }
  static Paint pattern(ImageView image, Transform transform) {
    return {Kind::Pattern, 0, 255, image, transform};
  }
};

/// A clip rectangle in whole pixels; callers give non-negative w and h.
struct ClipRect {
  i32 x = 0, y = 0, w = 0, h = 0;
};

/// The coverage of a `ClipRect` over the canvas: 255 on the pixel box [x0, x1) × [y0, y1), 0 elsewhere.
/// The rectangle has whole-pixel edges, so it has no partial coverage and the box holds the mask exactly.
struct ClipMask {
  i32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  u8 coverage(i32 x, i32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1 ? 255 : 0; }
};

/// Sets every 4-byte pixel of the buffer to the opaque colour (the screen clear).
void fill_pixels(std::span<u8> pixels, u32 colour);

/// A rectangle with corner radii [top-left, top-right, bottom-right, bottom-left], each clamped to
/// 0 .. half the shorter side; none when the outline is degenerate or not finite.
std::optional<Path> round_rect_path(float x, float y, float w, float h, std::array<float, 4> radii);

class Canvas {
 public:
  /// A transparent black pixmap, the built-in fonts and no clip. Stops the program with "pixmap" when a
  /// row's byte count does not fit 32 bits.
  Canvas(u32 width, u32 height);
  ~Canvas();
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;

  /// A new zero pixmap without clip when the size changes; nothing otherwise (called every frame).
  void resize(u32 width, u32 height);

  u32 width() const { return width_; }
  u32 height() const { return height_; }
  /// The pixels: rows from the top, bytes red, green, blue, alpha.
  std::span<u8> pixmap() { return pixmap_; }
  std::span<const u8> pixmap() const { return pixmap_; }
  text::Fonts& fonts() { return fonts_; }

  const std::optional<ClipRect>& clip() const { return clip_; }
  const std::optional<ClipMask>& mask() const { return mask_; }
  /// Clips later drawing to the rectangle, or removes the clip.
  void set_clip(std::optional<ClipRect> clip);

  /// A solid rectangle; a span thinner than a pixel, or straddling a pixel edge without covering a whole
  /// pixel, snaps to at least one whole pixel on that axis.
  void fill_rect(float x, float y, float w, float h, u32 colour);
  void fill_round_rect(float x, float y, float w, float h, std::array<float, 4> radii, u32 colour);
  void fill_path(const Path& path, u32 colour, const Transform& transform = {});
  /// Strokes at least 1.05 px wide, miter joins (limit 4), round or butt caps, dashed when given a dash
  /// array (an even count of non-negative lengths, not all zero; another array draws nothing).
  void stroke_path(const Path& path, float width, u32 colour, bool round_cap,
                   std::span<const float> dash = {}, const Transform& transform = {});
  void fill_circle(float cx, float cy, float r, u32 colour);
  /// The rectangle's outline, 1.5 px wide in ink 0x1A1A1A.
  void outline_rect(float x, float y, float w, float h);
  /// The rectangle's outline, 1.5 px wide, 4 px on and 4 px off clockwise from the top-left corner.
  void dashed_rect(float x, float y, float w, float h, u32 colour);
  /// A rounded rectangle with one radius in the given paint, ignoring the clip.
  void fill_round_rect_paint(float x, float y, float w, float h, float radius, const Paint& paint);
  /// The image unscaled at the truncated integer position, under the transform, not anti-aliased.
  void draw_image(const ImageView& image, float x, float y, const Transform& transform = {});
  /// Copies RGB bytes (w × h pixels) to (x, y), alpha 255, cut to the canvas and the clip.
  void blit_rgb(std::span<const u8> rgb, u32 w, u32 h, i32 x, i32 y);
  /// Copies palette colours (0x00RRGGBB) of w × h indices to (x, y), each a scale × scale block (scale 1
  /// to 3); negative indices are transparent. Cut to the canvas and the clip.
  void blit_indexed(std::span<const i16> indices, u32 w, u32 h, std::span<const u32> palette, i32 x, i32 y,
                    u32 scale);

  /// Draws a drawing's shapes translated by (tx, ty): each fill, then its stroke; shapes without a
  /// usable outline are skipped. Lives in drawings.cpp.
  void draw_shapes(std::span<const drawings::Shape> shapes, float tx, float ty);

  /// Draws a run of text from x on the baseline (rounded to a whole row); returns its width.
  float draw_text(float x, float baseline, std::string_view text, const text::TextStyle& style);
  /// Draws a run centred on cx with its top edge at y; returns its width.
  float draw_text_centered(float cx, float y, std::string_view text, const text::TextStyle& style);
  /// Wraps the text to the width and draws its lines from the top edge y, factor × size apart; returns the
  /// block height.
  float draw_paragraph(float x, float y, float width, std::string_view text, const text::TextStyle& style,
                       float line_factor, size_t max_lines);

 private:
  struct Raster;
  struct Bounds {
    i64 x0, y0, x1, y1;  // upper bounds exclusive
  };

  // The canvas cut to the clip rectangle: where pixel copies and text may write.
  Bounds bounds() const;
  void fill_with(const Path& path, const Transform& transform, u32 colour, u8 alpha);

  std::vector<u8> pixmap_;
  u32 width_ = 0;
  u32 height_ = 0;
  text::Fonts fonts_;
  std::optional<ClipRect> clip_;
  std::optional<ClipMask> mask_;
  std::unique_ptr<Raster> raster_;
};

}  // namespace tovrane::canvas
