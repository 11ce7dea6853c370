/*
 * Draws into the canvas's RGBA pixmap in two ways: shapes, paths and image patterns go through
 * cairo, whose surface and context (the Raster) wrap the pixmap's bytes in place, while pixel
 * copies write those bytes directly, cut to bounds(). PathBuilder turns moves, lines and cubics
 * into a Path, which append_path replays into the cairo context when it is drawn. Each cairo
 * drawing call sets the matrix, appends its path, sets the source, paints and then calls done(),
 * which clears the path and matrix and flushes the surface. Context state that done() leaves
 * alone, such as dash, antialias or source, is put back by the call that changed it. The clip is
 * held twice, as clip_ and mask_ for the direct writers and as the cairo context's clip, and
 * set_clip keeps the two in step.
 */
#include "veskel-ui/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/error.h"

namespace tovrane::canvas {
namespace {

// The cubic handle of a quarter circle for the rounded corners.
constexpr float kCornerHandle = 0.5523f;
// The handle of the circle's four arcs.
constexpr float kCircleHandle = 0.5522847498f;
constexpr u32 kInk = 0x1A1A1A;

// True for an empty list as well, since std::all_of holds vacuously.
bool finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// cairo's red is the pixmap's third byte: red and blue trade places.
void set_colour(cairo_t* cr, u32 colour, u8 alpha) {
  // Example: colour 0x2A32C8 (red C8, blue 2A) gives cairo red 0x2A, which lands in ARGB32 byte 2,
  // the pixmap's blue byte, and cairo blue 0xC8, which lands in byte 0, the pixmap's red byte.
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                        (colour & 0xFF) / 255.0, alpha / 255.0);
}

cairo_matrix_t to_cairo(const Transform& t) {
  // The field order matches cairo_matrix_t's xx, yx, xy, yy, x0, y0, so both describe the same
  // map.
  return {t.sx, t.ky, t.kx, t.sy, t.tx, t.ty};
}

// A transform cairo accepts: finite and invertible (a singular one would put the context in error).
bool usable(const Transform& t) {
  if (!finite({t.sx, t.ky, t.kx, t.sy, t.tx, t.ty})) return false;
  // The inversion works on a copy; only its status is used.
  cairo_matrix_t m = to_cairo(t);
  return cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS;
}

// Replays the verbs against the points with a running index: Move and Line take one point, Cubic
// three, Close none. A Path from PathBuilder always has points to match its verbs. cairo_new_path
// drops whatever path the context held before.
void append_path(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  const std::span<const Point> p = path.points();
  size_t i = 0;
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move:
        cairo_move_to(cr, p[i].x, p[i].y);
        i += 1;
        break;
      case Verb::Line:
        cairo_line_to(cr, p[i].x, p[i].y);
        i += 1;
        break;
      case Verb::Cubic:
        cairo_curve_to(cr, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
        i += 3;
        break;
      case Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

// A cairo image over premultiplied RGBA bytes; cairo only reads it.
cairo_surface_t* image_surface(const ImageView& image) {
  // Refuses an empty image, a side above cairo's 32767 limit, a stride other than a packed width ×
  // 4, and a span shorter than width × height × 4 bytes (10 × 10 needs 400).
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width));
  if (image.width == 0 || image.height == 0 || image.width > 32767 || image.height > 32767 ||
      stride != static_cast<int>(image.width) * 4 ||
      image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  // The surface borrows the caller's bytes, so they must outlive it; both callers destroy it
  // before they return.
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<u8*>(image.rgba.data()),
                                                           CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
                                                           static_cast<int>(image.height), stride);
  // A surface in error still has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

}  // namespace

// ---- paths

void PathBuilder::open_subpath() {
  // Example: move_to(5, 5), line_to(10, 5), close(), then line_to(10, 10) first inserts Move(5,
  // 5). With no points yet, the start is (0, 0).
  if (!need_move_) return;
  const Point start = subpath_start_ < points_.size() ? points_[subpath_start_] : Point{0, 0};
  move_to(start.x, start.y);
}

void PathBuilder::move_to(float x, float y) {
  // A second move in a row replaces the first point; subpath_start_ already indexes it.
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    points_.back() = {x, y};
  } else {
    subpath_start_ = points_.size();
    verbs_.push_back(Verb::Move);
    points_.push_back({x, y});
  }
  need_move_ = false;
}

void PathBuilder::line_to(float x, float y) {
  open_subpath();
  verbs_.push_back(Verb::Line);
  points_.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  open_subpath();
  verbs_.push_back(Verb::Cubic);
  points_.insert(points_.end(), {{x1, y1}, {x2, y2}, {x, y}});
}

void PathBuilder::close() {
  // On an empty builder nothing is appended, yet the next segment still opens a subpath.
  if (!verbs_.empty() && verbs_.back() != Verb::Close) verbs_.push_back(Verb::Close);
  need_move_ = true;
}

std::optional<Path> PathBuilder::finish() {
  // On either refusal the builder keeps its verbs and points; only a successful finish resets it.
  if (points_.size() < 2) return std::nullopt;
  for (const Point& p : points_) {
    if (!finite({p.x, p.y})) return std::nullopt;
  }
  Path path;
  path.verbs_ = std::move(verbs_);
  path.points_ = std::move(points_);
  *this = PathBuilder{};
  return path;
}

std::optional<Path> PathBuilder::from_rect(float x, float y, float w, float h) {
  // x + w is checked too because the sum can overflow to infinity (3e38 + 3e38). Zero width or
  // height is allowed and gives a flat outline.
  if (!finite({x, y, w, h, x + w, y + h}) || w < 0 || h < 0) return std::nullopt;
  PathBuilder b;
  b.move_to(x, y);
  b.line_to(x + w, y);
  b.line_to(x + w, y + h);
  b.line_to(x, y + h);
  b.close();
  return b.finish();
}

std::optional<Path> PathBuilder::from_circle(float cx, float cy, float r) {
  // The negated test also refuses a NaN radius. A non-finite centre is caught by finish().
  if (!(r > 0)) return std::nullopt;
  const float k = kCircleHandle * r;
  PathBuilder b;
  b.move_to(cx + r, cy);
  // Runs from the rightmost point through the bottom, left and top back to the start: clockwise on
  // a y-down screen.
  b.cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  b.cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  b.cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  b.cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  b.close();
  return b.finish();
}

std::optional<Path> round_rect_path(float x, float y, float w, float h, std::array<float, 4> radii) {
  // fmin/fmax take the number when the other operand is NaN.
  const float t = std::fmin(w / 2, h / 2);
  // Example: w 290, h 136 gives t 68; radius 14 stays 14, 100 becomes 68, and a negative or NaN
  // radius becomes 0. A radius of 0 skips that corner's cubic, leaving a square corner.
  for (float& r : radii) r = std::fmin(std::fmax(r, 0.0f), t);
  const auto [tl, tr, br, bl] = radii;
  const float k = kCornerHandle;
  PathBuilder b;
  b.move_to(x + tl, y);
  b.line_to(x + w - tr, y);
  if (tr > 0) b.cubic_to(x + w - tr + k * tr, y, x + w, y + tr - k * tr, x + w, y + tr);
  b.line_to(x + w, y + h - br);
  if (br > 0) b.cubic_to(x + w, y + h - br + k * br, x + w - br + k * br, y + h, x + w - br, y + h);
  b.line_to(x + bl, y + h);
  if (bl > 0) b.cubic_to(x + bl - k * bl, y + h, x, y + h - bl + k * bl, x, y + h - bl);
  b.line_to(x, y + tl);
  if (tl > 0) b.cubic_to(x, y + tl - k * tl, x + tl - k * tl, y, x + tl, y);
  b.close();
  return b.finish();
}

void fill_pixels(std::span<u8> pixels, u32 colour) {
  // The top byte is forced to 0xFF for opaque alpha. On a little-endian machine the memcpy writes
  // the low byte first, so 0xE3EFF4 becomes bytes F4 EF E3 FF. Trailing bytes past a multiple of 4
  // are untouched.
  const u32 word = (colour & 0xFFFFFF) | 0xFF000000u;
  const size_t n = pixels.size() / 4;
  u8* p = pixels.data();
  for (size_t i = 0; i < n; ++i) std::memcpy(p + i * 4, &word, 4);
}

// ---- canvas

// cairo's view of the pixmap. The surface reads and writes the pixmap's bytes in place; the context
// carries the clip between calls.
struct Canvas::Raster {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

  Raster(u8* data, u32 width, u32 height) {
    // cairo refuses images beyond 32767 pixels a side; such a canvas only takes the direct writes.
    const u32 w = width <= 32767 && height <= 32767 ? width : 0;
    const u32 h = w == 0 ? 0 : height;
    surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                  static_cast<int>(h), static_cast<int>(w * 4));
    // One context for the canvas's whole life, so the clip set by set_clip persists between calls.
    cr = cairo_create(surface);
  }
  ~Raster() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  // Every call leaves the context as it found it: identity matrix, no path.
  void done() {
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    // The flush completes cairo's drawing into pixmap_ before the direct writers or readers of the
    // bytes touch them.
    cairo_surface_flush(surface);
  }
};

// raster_ starts null, so resize always builds the pixmap here, even for 0 × 0.
Canvas::Canvas(u32 width, u32 height) {
  resize(width, height);
}
Canvas::~Canvas() = default;
// Moving the vector carries its buffer over unchanged, so the moved Raster's pointer to the bytes
// stays valid.
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

void Canvas::resize(u32 width, u32 height) {
  if (raster_ && width == width_ && height == height_) return;
  // Each row is width × 4 bytes and cairo takes a 32-bit stride; the total size is computed in
  // size_t.
  if (width > std::numeric_limits<u32>::max() / 4) fatal("pixmap");
  // The old surface points into pixmap_, so it is destroyed before assign can reallocate the
  // buffer.
  raster_.reset();
  pixmap_.assign(static_cast<size_t>(width) * 4 * height, 0);
  width_ = width;
  height_ = height;
  clip_.reset();
  mask_.reset();
  // The new context starts unclipped, matching clip_ and mask_ reset above.
  raster_ = std::make_unique<Raster>(pixmap_.data(), width, height);
}

void Canvas::set_clip(std::optional<ClipRect> clip) {
  clip_ = clip;
  cairo_reset_clip(raster_->cr);
  if (!clip) {
    mask_.reset();
    return;
  }
  const Bounds b = bounds();
  // The max keeps the box from inverting when the clip lies off the canvas. Example: clip x 2000
  // on a 1280-wide canvas gives x0 2000 and x1 1280, raised to 2000, an empty box. A clip {-10,
  // 20, 100, 50} gives {0, 20, 90, 70}.
  mask_ = ClipMask{static_cast<i32>(b.x0), static_cast<i32>(b.y0), static_cast<i32>(std::max(b.x0, b.x1)),
                   static_cast<i32>(std::max(b.y0, b.y1))};
  cairo_rectangle(raster_->cr, mask_->x0, mask_->y0, mask_->x1 - mask_->x0, mask_->y1 - mask_->y0);
  cairo_clip(raster_->cr);
}

Canvas::Bounds Canvas::bounds() const {
  Bounds b{0, 0, width_, height_};
  if (clip_) {
    b.x0 = std::max<i64>(clip_->x, 0);
    b.y0 = std::max<i64>(clip_->y, 0);
    // The sums run in i64, so x + w cannot overflow i32.
    b.x1 = std::min<i64>(width_, i64{clip_->x} + clip_->w);
    b.y1 = std::min<i64>(height_, i64{clip_->y} + clip_->h);
  }
  return b;
}

void Canvas::fill_with(const Path& path, const Transform& transform, u32 colour, u8 alpha) {
  // An unusable transform draws nothing rather than putting the context in error.
  if (!usable(transform)) return;
  cairo_t* cr = raster_->cr;
  const cairo_matrix_t m = to_cairo(transform);
  cairo_set_matrix(cr, &m);
  append_path(cr, path);
  set_colour(cr, colour, alpha);
  cairo_fill(cr);
  raster_->done();
}

void Canvas::fill_rect(float x, float y, float w, float h, u32 colour) {
  if (!finite({x, y, w, h})) return;
  float x0 = std::max(x, 0.0f), x1 = std::min(x + w, static_cast<float>(width_));
  float y0 = std::max(y, 0.0f), y1 = std::min(y + h, static_cast<float>(height_));
  if (!(x1 > x0) || !(y1 > y0)) return;
  // A span that covers no whole pixel becomes at least one crisp pixel rather than a faint smear.
  const auto snap = [](float& a, float& b) {
    // ceil(a) >= floor(b) means no whole pixel lies inside the span. Example: 10.3 to 10.8 becomes
    // 10 to 11; 10.5 to 11.5 becomes 11 to 12; 10.2 to 12.7 covers pixel 11 and is left as it is.
    if (std::ceil(a) >= std::floor(b) && (a != std::trunc(a) || b != std::trunc(b))) {
      const float ra = std::round(a);
      b = std::max(std::round(b), ra + 1);
      a = ra;
    }
  };
  snap(x0, x1);
  snap(y0, y1);
  cairo_t* cr = raster_->cr;
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  set_colour(cr, colour, 255);
  cairo_fill(cr);
  raster_->done();
}

void Canvas::fill_round_rect(float x, float y, float w, float h, std::array<float, 4> radii, u32 colour) {
  if (auto path = round_rect_path(x, y, w, h, radii)) fill_path(*path, colour);
}

void Canvas::fill_path(const Path& path, u32 colour, const Transform& transform) {
  fill_with(path, transform, colour, 255);
}

void Canvas::stroke_path(const Path& path, float width, u32 colour, bool round_cap,
                         std::span<const float> dash, const Transform& transform) {
  // fmax turns a NaN width into 1.05, so only an infinite width is refused below.
  width = std::fmax(width, 1.05f);
  if (!std::isfinite(width) || !usable(transform)) return;
  // Only the first dash.size() entries are read; with no dash, cairo_set_dash gets a count of 0,
  // which turns dashing off.
  double lengths[16];
  if (!dash.empty()) {
    // cairo takes odd arrays and puts the context in error on bad ones; draw nothing for either.
    float sum = 0;
    for (float d : dash) {
      if (!(d >= 0) || !std::isfinite(d)) return;
      sum += d;
    }
    // Example: {4, 4} sums to 8 and passes; {4} is odd and {0, 0} sums to 0, so both draw nothing.
    if (dash.size() % 2 != 0 || dash.size() > 16 || !(sum > 0) || !std::isfinite(sum)) return;
    std::copy(dash.begin(), dash.end(), lengths);
  }
  cairo_t* cr = raster_->cr;
  const cairo_matrix_t m = to_cairo(transform);
  cairo_set_matrix(cr, &m);
  append_path(cr, path);
  cairo_set_line_width(cr, width);
  // Line state persists in the context, so every stroke sets all of it.
  cairo_set_miter_limit(cr, 4);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, round_cap ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_dash(cr, lengths, static_cast<int>(dash.size()), 0);
  set_colour(cr, colour, 255);
  cairo_stroke(cr);
  // Dash is context state that done() leaves alone; clearing it keeps later strokes solid.
  cairo_set_dash(cr, nullptr, 0, 0);
  raster_->done();
}

void Canvas::fill_circle(float cx, float cy, float r, u32 colour) {
  if (auto path = PathBuilder::from_circle(cx, cy, r)) fill_path(*path, colour);
}

void Canvas::outline_rect(float x, float y, float w, float h) {
  if (auto path = PathBuilder::from_rect(x, y, w, h)) stroke_path(*path, 1.5f, kInk, false);
}

void Canvas::dashed_rect(float x, float y, float w, float h, u32 colour) {
  static constexpr float kDash[] = {4, 4};
  if (auto path = PathBuilder::from_rect(x, y, w, h))
    stroke_path(*path, 1.5f, colour & 0xFFFFFF, false, kDash);
}

void Canvas::fill_round_rect_paint(float x, float y, float w, float h, float radius, const Paint& paint) {
  auto path = round_rect_path(x, y, w, h, {radius, radius, radius, radius});
  if (!path) return;
  cairo_t* cr = raster_->cr;
  cairo_surface_t* image = nullptr;
  if (paint.kind == Paint::Kind::Pattern) {
    image = image_surface(paint.image);
    if (image == nullptr || !usable(paint.transform)) {
      if (image != nullptr) cairo_surface_destroy(image);
      return;
    }
  }
  // Saving before dropping the clip lets cairo_restore bring back the clip set_clip installed. It
  // also restores the source, so the context keeps no reference to the image afterwards.
  cairo_save(cr);
  cairo_reset_clip(cr);
  append_path(cr, *path);
  if (image != nullptr) {
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    // The pattern matrix maps canvas space to image space: the inverse of where the image lands.
    cairo_matrix_t m = to_cairo(paint.transform);
    // usable() has already shown the inverse exists. Example: translate(100, 40) becomes
    // translate(-100, -40), so canvas pixel (100, 40) samples image pixel (0, 0).
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    // The pattern holds its own reference to the surface until it is destroyed, so the order of
    // these two calls does not matter.
    cairo_surface_destroy(image);
  } else {
    set_colour(cr, paint.colour, paint.alpha);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  raster_->done();
}

void Canvas::draw_image(const ImageView& image, float x, float y, const Transform& transform) {
  // Truncation toward zero, saturating to i32 (NaN gives 0).
  const auto trunc = [](float v) -> i64 {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<i32>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<i32>::min();
    return static_cast<i64>(v);
  };
  // Example: 12.9 gives 12, -3.7 gives -3, 3e9 gives 2147483647.
  const i64 ix = trunc(x), iy = trunc(y);
  cairo_surface_t* surface = image_surface(image);
  if (surface == nullptr) return;
  // The surface is still destroyed below when the transform is refused.
  if (usable(transform)) {
    cairo_t* cr = raster_->cr;
    const cairo_matrix_t m = to_cairo(transform);
    cairo_set_matrix(cr, &m);
    cairo_rectangle(cr, static_cast<double>(ix), static_cast<double>(iy), image.width, image.height);
    // The rectangle and the source share the offset, so image pixel (0, 0) lands at (ix, iy);
    // nearest sampling with no antialiasing gives hard pixel edges.
    cairo_set_source_surface(cr, surface, static_cast<double>(ix), static_cast<double>(iy));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(cr);
    // Antialias is context state that done() leaves alone.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Drop the context's reference to the caller's bytes.
    cairo_set_source_rgb(cr, 0, 0, 0);
    raster_->done();
  }
  cairo_surface_destroy(surface);
}

void Canvas::blit_rgb(std::span<const u8> rgb, u32 w, u32 h, i32 x, i32 y) {
  // Division avoids overflowing w × h × 3. Example: w 4, h 2 needs 24 bytes; with 23, 23 / 3 / 4
  // is 1, below 2, so the program stops. A zero w or h draws nothing.
  if (w > 0 && h > 0 && rgb.size() / 3 / w < h) fatal("blit_rgb: source smaller than its size");
  const Bounds b = bounds();
  for (u32 i = 0; i < h; ++i) {
    const i64 row = i64{y} + i;
    if (row < b.y0 || row >= b.y1) continue;
    // Source columns are cut so x + j stays inside [x0, x1); x -5 against x0 0 skips the first 5
    // columns.
    const i64 j0 = std::max<i64>(0, b.x0 - x), j1 = std::min<i64>(w, b.x1 - x);
    for (i64 j = j0; j < j1; ++j) {
      const u8* src = rgb.data() + (static_cast<size_t>(i) * w + j) * 3;
      u8* dst = pixmap_.data() + (static_cast<size_t>(row) * width_ + (x + j)) * 4;
      // RGB bytes copy in order because the pixmap's bytes are red, green, blue, alpha.
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
    }
  }
}

void Canvas::blit_indexed(std::span<const i16> indices, u32 w, u32 h, std::span<const u32> palette, i32 x,
                          i32 y, u32 scale) {
  if (w > 0 && h > 0 && indices.size() / w < h) fatal("blit_indexed: fewer indices than its size");
  const Bounds b = bounds();
  // columns widens each index for scale 2 or 3; the k loop below repeats each source row scale
  // times.
  const u32 columns = scale == 2 || scale == 3 ? scale : 1;
  for (u32 r = 0; r < h; ++r) {
    for (u32 k = 0; k < scale; ++k) {
      const i64 row = i64{y} + i64{r} * scale + k;
      if (row < b.y0 || row >= b.y1) continue;
      u8* line = pixmap_.data() + static_cast<size_t>(row) * width_ * 4;
      for (u32 j = 0; j < w; ++j) {
        const i16 index = indices[static_cast<size_t>(r) * w + j];
        if (index < 0) continue;
        // The palette bound is checked per index, so an index past the palette stops the program.
        if (static_cast<size_t>(index) >= palette.size()) fatal("blit_indexed: index beyond the palette");
        const u32 c = palette[static_cast<size_t>(index)];
        const i64 u = i64{x} + i64{j} * scale;
        for (u32 d = 0; d < columns; ++d) {
          if (u + d < b.x0 || u + d >= b.x1) continue;
          u8* p = line + static_cast<size_t>(u + d) * 4;
          // Palette entries are 0x00RRGGBB, not the canvas's 0xBBGGRR, so red comes from bits
          // 16-23: 0xC8322A gives bytes C8, 32, 2A.
          p[0] = (c >> 16) & 0xFF;
          p[1] = (c >> 8) & 0xFF;
          p[2] = c & 0xFF;
          p[3] = 255;
        }
      }
    }
  }
}

}  // namespace tovrane::canvas
