#pragma once
// What the fast path fixes about a primitive's texture before it draws: which guest bytes the texture
// occupies, where each mip level starts inside them, the filter of a single-level texture, or a refusal
// that sends the primitive to the per-pixel path. The bytes themselves are never copied.

#include <array>
#include <memory>
#include <span>
#include <utility>

#include "base/types.h"
#include "core/ge/texture.h"

namespace tovrane {

struct Ge;
struct RenderState;

struct TextureBinding {
  static constexpr u8 REFUSED = 2;
  /// `filter` of an empty cache slot.
  static constexpr u8 EMPTY = 255;
  /// Longest bound range of a mipmapped texture.
  static constexpr u64 MAX_LEN = 0x2000000;
  /// `mag_linear` of `texture` for an untextured primitive.
  static constexpr u8 UNTEXTURED = 2;

  /// Mipmapped textures only; shared by every copy of the binding.
  std::shared_ptr<const std::array<BoundLevel, 8>> levels;
  u32 base = 0;  ///< guest address of the bound range
  u64 len = 0;
  TexLevel texture = untextured();  ///< the render state's texture; mag_linear UNTEXTURED when absent
  float prim_w = 1.0f;              ///< the primitive's mean w, for the slope level mode
  u8 filter = 0;                    ///< single level: 0 nearest, 1 linear; REFUSED; EMPTY in the cache

  bool refused() const { return filter == REFUSED; }
  bool textured() const { return texture.mag_linear != UNTEXTURED; }
  /// Whether the fast path draws the same under this binding at every level of detail: untextured, or one
  /// level whose filter the level of detail cannot change.
  bool lod_free() const;
  /// A single-level texture's filter at this level of detail and the binding's w.
  u8 filter_at(float lod) const;

  /// The binding for a primitive with this render state, from the Ge's fast_path_off, lod and lod_scale.
  static TextureBinding capture(const Ge& ge, const RenderState& rs);
  /// The same from the fast-path switch, a level of detail and a w.
  static TextureBinding capture(const RenderState& rs, bool fast_path_off, float lod, float prim_w);
  /// (lowest address, highest end) of the views; (max u64, 0) when there are none.
  static std::pair<u64, u64> range(std::span<const TexLevel> views);
  static std::array<BoundLevel, 8> bind_levels(const std::array<TexLevel, 8>& views, u64 base);

  static TexLevel untextured() {
    TexLevel t;
    t.mag_linear = UNTEXTURED;
    return t;
  }
};

/// The Ge's one cached capture, keyed by the render-state generation it was made for.
struct TextureCache {
  u64 key = 0;
  TextureBinding binding = empty();

  static TextureBinding empty() {
    TextureBinding b;
    b.filter = TextureBinding::EMPTY;
    return b;
  }
};

}  // namespace tovrane
