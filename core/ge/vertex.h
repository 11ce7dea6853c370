#pragma once
// Vertex records as the vertex-type register describes them, and one vertex decoded into floats.

#include <array>

#include "base/types.h"

namespace tovrane {

/// The vertex-type word taken apart: formats (0 none, 1 8-bit, 2 16-bit, 3 f32; colour 4-7 or 0) and byte
/// offsets within one record.
struct VertexLayout {
  u32 stride = 0;
  u32 weight_format = 0;
  u32 weight_count = 1;  ///< 1-8, also when there are no weights
  u32 weight_offset = 0;
  u32 tex_format = 0;
  u32 tex_offset = 0;
  u32 color_format = 0;  ///< 4 RGB565, 5 RGBA5551, 6 RGBA4444, 7 RGBA8888; 0 none
  u32 color_offset = 0;
  u32 normal_format = 0;
  u32 normal_offset = 0;
  u32 pos_format = 0;
  u32 pos_offset = 0;
  u32 morph_count = 1;
  u32 index_format = 0;  ///< 0 none, 1 u8, 2 u16, 3 u32
  u8 through = 0;        ///< coordinates are screen coordinates; no transform
  bool operator==(const VertexLayout&) const = default;
};

/// One decoded model-space vertex: 20 floats.
struct Vertex {
  std::array<float, 8> weights{};  ///< beyond the layout's weight count, 0
  std::array<float, 4> color{};    ///< r, g, b, a, 0 to 255
  std::array<float, 2> uv{};
  std::array<float, 3> pos{};
  std::array<float, 3> normal{};
  bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 20 * sizeof(float));

/// Bytes of one vertex component or index of format 0 (none), 1, 2, 3: 0, 1, 2, 4.
constexpr u32 format_size(u32 format) {
  return format == 3 ? 4 : format;
}

class Memory;

namespace ge {

/// Decodes the record at `addr`; a record without colour takes `material_ambient` (RGB) and the low byte of
/// `material_alpha`. Unreadable values give 0.
Vertex decode_vertex(const Memory& mem, const VertexLayout& layout, u32 addr, u32 material_ambient,
                     u32 material_alpha);

}  // namespace ge

}  // namespace tovrane
