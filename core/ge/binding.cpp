#include "core/ge/binding.h"

#include <algorithm>
#include <limits>

#include "core/ge/ge.h"
#include "core/ge/render_state.h"

namespace tovrane {

namespace {

TextureBinding refusal() {
  TextureBinding b;
  b.filter = TextureBinding::REFUSED;
  return b;
}

/// The within-level filter of a single-level texture: the magnification filter up to a level of detail of 0.
u8 single_level_filter(const TexLevel& t, float lod, float prim_w) {
  return texture::choose_level(t, texture::level_of_detail(t, lod, prim_w)).filter;
}

bool mipmapped(const TexLevel& t) {
  return (t.min_filter & 4) && t.max_level > 0;
}

}  // namespace

TextureBinding TextureBinding::capture(const Ge& ge, const RenderState& rs) {
  return capture(rs, ge.fast_path_off, ge.lod, ge.lod_scale);
}

TextureBinding TextureBinding::capture(const RenderState& rs, bool fast_path_off, float lod, float prim_w) {
  // Only the per-pixel path knows these stages.
  if (fast_path_off || rs.clear_mode || rs.color_test || rs.logic_op_enable) return refusal();
  TextureBinding b;
  b.prim_w = prim_w;
  if (!rs.texture) return b;
  const TexLevel& t = *rs.texture;
  // Block-compressed and undefined formats are sampled by the per-pixel path alone.
  if (t.format > TexFormat::Clut32) return refusal();
  b.texture = t;
  if (mipmapped(t)) {
    const std::array<TexLevel, 8> views = t.level_views();
    const auto [low, high] = range(std::span<const TexLevel>(views).first(std::min<u32>(t.max_level, 7) + 1));
    if (high - low > MAX_LEN) return refusal();
    b.levels = std::make_shared<const std::array<BoundLevel, 8>>(bind_levels(views, low));
    b.base = static_cast<u32>(low);
    b.len = high - low;
    return b;
  }
  b.base = t.base.address;
  b.len = t.extent();
  b.filter = single_level_filter(t, lod, b.prim_w);
  return b;
}

bool TextureBinding::lod_free() const {
  if (refused()) return false;
  if (!textured()) return true;
  if (levels) return false;
  // Level modes 1 and 2 ignore the level of detail; else it only picks between two filters.
  const TexLevel& t = texture;
  return t.level_mode == 1 || t.level_mode == 2 || t.mag_linear == (t.min_filter & 1);
}

u8 TextureBinding::filter_at(float lod) const {
  return single_level_filter(texture, lod, prim_w);
}

std::pair<u64, u64> TextureBinding::range(std::span<const TexLevel> views) {
  u64 low = std::numeric_limits<u64>::max();
  u64 high = 0;
  for (const TexLevel& v : views) {
    low = std::min<u64>(low, v.base.address);
    high = std::max<u64>(high, u64{v.base.address} + v.extent());
  }
  return {low, high};
}

std::array<BoundLevel, 8> TextureBinding::bind_levels(const std::array<TexLevel, 8>& views, u64 base) {
  std::array<BoundLevel, 8> out;
  for (size_t i = 0; i < 8; ++i) out[i] = {views[i], views[i].base.address - base};
  return out;
}

TextureBinding Ge::texture_binding(const RenderState& rs) {
  const u64 key = batch.state_generation;
  if (texture_cache.binding.filter == TextureBinding::EMPTY || texture_cache.key != key) {
    texture_cache.binding = TextureBinding::capture(*this, rs);
    texture_cache.key = key;
  }
  const TextureBinding& cached = texture_cache.binding;
  if (cached.refused()) return refusal();
  // One capture serves the whole render state; w and a single level's filter are each triangle's own.
  TextureBinding b = cached;
  b.prim_w = lod_scale;
  if (b.textured() && !b.levels) b.filter = single_level_filter(b.texture, lod, lod_scale);
  return b;
}

}  // namespace tovrane
