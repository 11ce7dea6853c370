#pragma once
// The batch queue: consecutive small triangles that draw into one colour (and depth) buffer in video memory
// wait here and are drawn together on the worker pool. A flush first sets every triangle up in parallel,
// then cuts the target into bands of whole rows; each thread draws every queued triangle, in queue order,
// into its own band, so the pixels are those of drawing the triangles one after the other.
//
// The queue keeps its target inside the 2 MB of video memory, its colour and depth regions apart, and
// every queued texture that lies in video memory clear of both; the flush relies on it and stops the
// program when it finds otherwise.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/types.h"
#include "core/ge/binding.h"
#include "core/ge/raster.h"
#include "core/ge/render_state.h"

namespace tovrane {

/// One render state shared by the consecutive queued triangles drawn under it.
struct BatchEntry {
  RenderState state;
  TextureBinding binding;  ///< holds its reference to the shared level table
  u64 generation = 0;      ///< the render-state generation the entry was made under
  u64 clut_index = 0;      ///< its snapshot in Batch::cluts
};

/// One queued triangle as the rasteriser received it.
struct BatchTriangle {
  std::array<float, 4> flat_color{};
  std::array<RasterVertex, 3> vertices{};
  u32 entry = 0;  ///< set by Batch::push
  float lod = 0;  ///< the Ge's lod when queued; untextured triangles only
};

/// What setup gave for the queued triangle at the same index, beside its Triangle::Setup in Batch::setups.
struct PreparedTriangle {
  i32 y_start = 0, y_end = 0;  ///< rows drawn; empty when culled, degenerate or outside the scissor
  u8 filter = 0;               ///< single-level textures: 0 nearest, 1 linear
};

/// A copy of the Ge's expanded CLUT.
using ClutSnapshot = std::array<u32, 512>;

/// The buffers the queued triangles draw into, as VRAM offsets; the rows are counted apart.
struct BatchTarget {
  static constexpr u64 COLOR = 0;
  static constexpr u64 COLOR_AND_DEPTH = 1;
  static constexpr u64 NONE = 2;

  u64 target = NONE;
  u64 depth_offset = 0;
  u64 depth_width = 0;  ///< pixels per row
  u64 color_offset = 0;
  u64 color_width = 0;  ///< pixels per row
  u64 color_bytes = 0;  ///< 4 for 8888, else 2

  bool has_depth() const { return target == COLOR_AND_DEPTH; }
  u64 color_end(u64 rows) const { return color_offset + color_width * color_bytes * rows; }
  u64 depth_end(u64 rows) const { return depth_offset + depth_width * 2 * rows; }
};

struct Batch : BatchTarget {
  static constexpr size_t MAX_TRIANGLES = 32768;
  static constexpr size_t SETUP_CHUNK = 256;
  /// A triangle's setup, counted as pixels of work when the flush weighs waking the pool for it.
  static constexpr u64 TRIANGLE_WORK = 32;

  std::vector<BatchEntry> entries;
  std::vector<BatchTriangle> triangles;  ///< drawing order
  // Working space of a flush, kept between flushes so that a large queue does not build it again.
  std::vector<PreparedTriangle> prepared;
  std::vector<Triangle::Setup> setups;  ///< grown, never shrunk; only the first triangles.size() count
  std::vector<u32> band_first;          ///< per band, its first index into band_triangles; one past
  std::vector<u32> band_triangles;      ///< per band, the queue indices of the triangles on its rows
  std::vector<ClutSnapshot> cluts;
  u64 rows = 0;              ///< target rows from row 0 that the queued triangles may touch
  u64 state_generation = 0;  ///< render states built so far; an entry of the current one is reused
  bool clut_stale = false;   ///< the next new entry copies the CLUT afresh

  /// Appends `t` under the last entry when it was made for the current generation, else under a new entry
  /// holding `rs`, `binding` and a CLUT snapshot (a new one when stale or none yet).
  void push(std::span<const u32> clut, const RenderState& rs, TextureBinding binding, BatchTriangle t);
  /// Appends a triangle under the last entry, built in place; only when current_entry().
  void push_current(const std::array<float, 4>& flat_color, const std::array<RasterVertex, 3>& v, float lod) {
    triangles.push_back(BatchTriangle{flat_color, v, static_cast<u32>(entries.size() - 1), lod});
  }
  /// Whether the last entry was made under the current render state, so a new triangle joins it.
  bool current_entry() const { return !entries.empty() && entries.back().generation == state_generation; }

  bool empty() const { return triangles.empty(); }
};

namespace batch {

/// A texture's bound guest range; absent for an untextured primitive.
struct TextureRange {
  bool present = false;
  u32 address = 0;
  u64 length = 0;
};

TextureRange texture_range(const TextureBinding& b);

/// True when the texture does not meet the target's colour or depth region of `rows` rows. Only textures
/// in the VRAM window can meet it; one that runs past the 2 MB never counts as clear.
bool texture_clear_of_target(const BatchTarget& target, u64 rows, const TextureRange& texture);

/// True when the texture of every entry is clear of the target of `rows` rows.
bool target_clear_of_textures(std::span<const BatchEntry> entries, const BatchTarget& target, u64 rows);

/// True when the bound range lies wholly in main RAM or the scratchpad, or starts in the VRAM window, where
/// the flush can borrow it; untextured bindings always qualify.
bool texture_borrowable(const TextureBinding& b);

}  // namespace batch

}  // namespace tovrane
