#pragma once
// The span drawer: one row's run of pixels of one primitive drawn straight into borrowed video-memory rows,
// through the depth range, texture, fog, alpha, stencil and depth stages, blending, dithering and the write
// mask. It never meets clear mode, the colour test or the logic operation: the binding refuses those.

#include <array>
#include <span>

#include "base/types.h"
#include "core/ge/binding.h"
#include "core/ge/raster.h"
#include "core/ge/render_state.h"

namespace tovrane {

/// The per-sprite values of the sprite form, in place of a triangle.
struct SpriteInputs {
  float depth = 0;
  std::array<float, 4> color{};
  std::span<const float> columns;  ///< u of column x is columns[x - first_column]
  i32 first_column = 0;
  float v = 0;  ///< v of the row being drawn
  float lod = 0;
  float fog = 0;
};

namespace fast {

/// What stays fixed for every span of one draw; shared read-only by the pool threads.
struct SpanSource {
  const TextureBinding& binding;
  u8 filter;  ///< single-level textures: 0 nearest, 1 bilinear
  float prim_w;
  std::span<const u32> clut;    ///< 512 expanded entries
  std::span<const u8> texture;  ///< the bound range; empty when untextured
  const RenderState& state;
};

/// Draws span.x0 .. span.x1 - 1 of row span.y into `color` (exactly the span's pixels) and `depth` (the
/// span's depth values, empty when depth is unused); gives the pixels that passed every test.
u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const Triangle& t, float row_center);
u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const SpriteInputs& sprite);

}  // namespace fast

}  // namespace tovrane
