/*
 * Turns vertex records in emulated memory into float vertices. Ge::vertex_layout splits the
 * vertex-type word into formats and byte offsets. ge::decode_vertex reads one record, either from
 * a direct byte view when Memory can give the whole record at once or through guarded accessors
 * otherwise. Ge::fetch_vertex resolves an index, finds the record and blends morph targets. Both
 * record readers expose the same raw and component members, so one decode template serves both.
 */
#include "core/ge/vertex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/mem.h"

namespace tovrane {

namespace {

// Rounds x up to a multiple of a, which must be nonzero: align_up(5, 4) is 8 and align_up(8, 4)
// stays 8.
constexpr u32 align_up(u32 x, u32 a) {
  return (x + a - 1) / a * a;
}

// Repeats the top bits into the low ones so the full range maps onto 0..255: 31 gives 255 and 16
// gives 132. widen6 maps 63 to 255 the same way, and widen4 multiplies by 17 so that 15 gives 255.
float widen5(u32 x) {
  return float((x << 3) | (x >> 2));
}
float widen6(u32 x) {
  return float((x << 2) | (x >> 4));
}
float widen4(u32 x) {
  return float(x * 17);
}

/// Reads a record through the guarded accessors: any field may be unreadable.
struct GuardedRecord {
  const Memory& mem;
  u32 addr;
  template <class T>
  T raw(u32 offset) const {
    return mem.peek<T>(addr + offset);
  }
  // Every field goes through the memory map, so a record that straddles regions or lies partly
  // outside memory still decodes.
  float component(u32 offset, u32 format, u32 k, bool is_unsigned, bool raw) const {
    return mem.read_vertex_component(addr + offset, format, k, is_unsigned, raw);
  }
};

/// Reads a record that lies whole inside one memory region, straight from its bytes.
struct DirectRecord {
  const u8* p;
  template <class T>
  T raw(u32 offset) const {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
  }
  // Component k lies at offset plus k times the component size; format 0 yields 0.
  float component(u32 offset, u32 format, u32 k, bool is_unsigned, bool raw_value) const {
    switch (format) {
      case 1:
        return Memory::vertex_component_value(raw<u8>(offset + k), format, is_unsigned, raw_value);
      case 2:
        return Memory::vertex_component_value(raw<u16>(offset + 2 * k), format, is_unsigned, raw_value);
      case 3:
        return Memory::vertex_component_value(raw<u32>(offset + 4 * k), format, is_unsigned, raw_value);
      default:
        return 0.0f;
    }
  }
};

// Channels come from the low bits upward. RGB565 has no alpha and gives 255, and RGBA5551 turns
// its single top bit into 255 or 0. Any other format leaves c unchanged.
template <class Record>
void decode_color(const Record& rec, u32 format, u32 offset, std::array<float, 4>& c) {
  switch (format) {
    case 7: {
      const u32 v = rec.template raw<u32>(offset);
      c = {float(v & 0xFF), float((v >> 8) & 0xFF), float((v >> 16) & 0xFF), float(v >> 24)};
      break;
    }
    case 4: {
      const u32 v = rec.template raw<u16>(offset);
      c = {widen5(v & 0x1F), widen6((v >> 5) & 0x3F), widen5(v >> 11), 255.0f};
      break;
    }
    case 5: {
      const u32 v = rec.template raw<u16>(offset);
      c = {widen5(v & 0x1F), widen5((v >> 5) & 0x1F), widen5((v >> 10) & 0x1F), (v & 0x8000) ? 255.0f : 0.0f};
      break;
    }
    case 6: {
      const u32 v = rec.template raw<u16>(offset);
      c = {widen4(v & 0xF), widen4((v >> 4) & 0xF), widen4((v >> 8) & 0xF), widen4(v >> 12)};
      break;
    }
    default:
      break;
  }
}

template <class Record>
Vertex decode(const Record& rec, const VertexLayout& l, u32 material_ambient, u32 material_alpha) {
  Vertex v;
  // Through mode sets the raw flag for every component except the weights.
  const bool raw = l.through != 0;
  if (l.weight_format != 0) {
    const u32 n = std::min(l.weight_count, 8u);
    for (u32 i = 0; i < n; ++i) v.weights[i] = rec.component(0, l.weight_format, i, true, false);
  }
  if (l.tex_format != 0) {
    for (u32 k = 0; k < 2; ++k) v.uv[k] = rec.component(l.tex_offset, l.tex_format, k, true, raw);
  }
  if (l.color_format != 0) {
    decode_color(rec, l.color_format, l.color_offset, v.color);
  } else {
    // Without a colour attribute the vertex takes the material ambient bytes and the low byte of
    // the material alpha, in the same 0..255 range as decoded colours.
    v.color = {float(material_ambient & 0xFF), float((material_ambient >> 8) & 0xFF),
               float((material_ambient >> 16) & 0xFF), float(material_alpha & 0xFF)};
  }
  if (l.normal_format != 0) {
    // Normals are read as signed, while texture coordinates and weights are read as unsigned.
    for (u32 k = 0; k < 3; ++k) v.normal[k] = rec.component(l.normal_offset, l.normal_format, k, false, raw);
  }
  v.pos[0] = rec.component(l.pos_offset, l.pos_format, 0, false, raw);
  v.pos[1] = rec.component(l.pos_offset, l.pos_format, 1, false, raw);
  // Through mode reads depth as unsigned: 16-bit z runs 0 to 65535 while x and y stay signed.
  v.pos[2] = rec.component(l.pos_offset, l.pos_format, 2, raw, raw);
  return v;
}

}  // namespace

// Bits 0-1 give tex, 2-4 colour (below 4 means none), 5-6 normal, 7-8 position, 9-10 weights and
// 11-12 index. Bits 14-16 hold the weight count minus 1, 18-20 the morph count minus 1, and bit 23
// is through. Weights sit at offset 0, and weight_offset is not set here.
VertexLayout Ge::vertex_layout(u32 vt) {
  VertexLayout l;
  l.tex_format = vt & 3;
  const u32 color = (vt >> 2) & 7;
  l.color_format = color >= 4 ? color : 0;
  l.normal_format = (vt >> 5) & 3;
  l.pos_format = (vt >> 7) & 3;
  l.weight_format = (vt >> 9) & 3;
  l.index_format = (vt >> 11) & 3;
  l.weight_count = ((vt >> 14) & 7) + 1;
  l.morph_count = ((vt >> 18) & 7) + 1;
  l.through = (vt >> 23) & 1;

  const u32 weight_size = format_size(l.weight_format);
  u32 end = l.weight_count * weight_size;
  u32 align = std::max(weight_size, 1u);
  // Each attribute starts at a multiple of its component size; the record is padded to the largest one.
  const auto place = [&](u32 size, u32 components, u32& offset) {
    if (size == 0) return;
    offset = align_up(end, size);
    end = offset + components * size;
    align = std::max(align, size);
  };
  // For a 16-bit uv, RGBA8888 colour and f32 position: uv at 0 ending at 4, colour at 4 ending at
  // 8, and position at 8 ending at 20. The stride is 20 because the largest size is 4.
  place(format_size(l.tex_format), 2, l.tex_offset);
  // RGBA8888 takes 4 bytes, and the three 16-bit colour formats take 2.
  place(l.color_format == 0 ? 0 : l.color_format == 7 ? 4 : 2, 1, l.color_offset);
  place(format_size(l.normal_format), 3, l.normal_offset);
  place(format_size(l.pos_format), 3, l.pos_offset);
  l.stride = align_up(end, align);
  return l;
}

Vertex ge::decode_vertex(const Memory& mem, const VertexLayout& l, u32 addr, u32 material_ambient,
                         u32 material_alpha) {
  // Almost every record lies inside one region: read it from its bytes, not field by field through the map.
  if (l.stride != 0) {
    // fit gives a pointer only when all stride bytes are readable in one place. A layout with
    // stride 0 always takes the guarded path.
    if (const u8* p = mem.fit(addr, l.stride))
      return decode(DirectRecord{p}, l, material_ambient, material_alpha);
  }
  return decode(GuardedRecord{mem, addr}, l, material_ambient, material_alpha);
}

Vertex Ge::fetch_vertex(const Memory& mem, const VertexLayout& l, u32 i) const {
  u32 index = i;
  // Without an index format, i is the vertex number itself; otherwise it selects an entry of the
  // index buffer.
  switch (l.index_format) {
    case 1:
      index = mem.peek<u8>(index_addr + i);
      break;
    case 2:
      index = mem.peek<u16>(index_addr + 2 * i);
      break;
    case 3:
      index = mem.peek<u32>(index_addr + 4 * i);
      break;
    default:
      break;
  }
  const u32 ambient = regs[ge_reg::MaterialAmbient];
  const u32 alpha = regs[ge_reg::MaterialAlpha];
  // A vertex holds morph_count consecutive records. With stride 20, two targets and index 3, the
  // first is at vertex_addr + 120 and the second at + 140.
  const u32 addr = vertex_addr + l.stride * index * l.morph_count;
  Vertex v = ge::decode_vertex(mem, l, addr, ambient, alpha);
  // A single target is returned unweighted.
  if (l.morph_count == 1) return v;

  // Colour, uv, position and normal are blended; the skinning weights stay those of the first target.
  const auto weight = [&](u32 k) { return ge_float(regs[ge_reg::MorphWeight0 + k]); };
  const auto scale = [](auto& dst, float w) {
    for (float& x : dst) x *= w;
  };
  const auto add = [](auto& dst, const auto& src, float w) {
    for (size_t j = 0; j < dst.size(); ++j) dst[j] += src[j] * w;
  };
  // Target 0 is scaled by weight 0 and every later target is added with its own weight. x values 4
  // and 8 with weights 0.25 and 0.75 give 1 + 6 = 7.
  const float w0 = weight(0);
  scale(v.color, w0);
  scale(v.uv, w0);
  scale(v.pos, w0);
  scale(v.normal, w0);
  for (u32 k = 1; k < l.morph_count; ++k) {
    const Vertex t = ge::decode_vertex(mem, l, addr + k * l.stride, ambient, alpha);
    const float wk = weight(k);
    add(v.color, t.color, wk);
    add(v.uv, t.uv, wk);
    add(v.pos, t.pos, wk);
    add(v.normal, t.normal, wk);
  }
  return v;
}

}  // namespace tovrane
