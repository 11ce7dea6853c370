/*
 * Tests for vertex decoding, from the layout a vertex-type word implies, through single component
 * reads at region edges and whole-vertex fetches, to Prim commands run by the display-list
 * interpreter. expected_layout is an independent reference that the exhaustive test compares
 * against Ge::vertex_layout for every field combination. The fixtures stack: VertexMemory writes
 * raw bytes, VertexFetch adds a Ge whose material colour and vertex address SetUp fixes, and
 * VertexPrim adds a list runner. Fetch tests decode one vertex directly, while Prim tests check
 * how vertex and index addresses advance and what lands in decoded_vertices and vertex_buffer.
 */
#include "core/ge/vertex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/mem.h"

namespace tovrane {

// googletest finds this overload by argument-dependent lookup in the type's namespace, so a failed
// Vertex comparison prints each array by name.
void PrintTo(const Vertex& v, std::ostream* os) {
  // Generic over any indexable with size(), so the one lambda serves the weight, colour, uv,
  // position and normal arrays of different lengths.
  const auto list = [os](const char* name, const auto& a) {
    *os << name << " (";
    for (size_t i = 0; i < a.size(); ++i) *os << (i ? ", " : "") << a[i];
    *os << ") ";
  };
  list("weights", v.weights);
  list("color", v.color);
  list("uv", v.uv);
  list("pos", v.pos);
  list("normal", v.normal);
}

// through is widened to int because as a u8 it would print as a character.
void PrintTo(const VertexLayout& l, std::ostream* os) {
  *os << "stride " << l.stride << " weights " << l.weight_format << "x" << l.weight_count << "@"
      << l.weight_offset << " tex " << l.tex_format << "@" << l.tex_offset << " color " << l.color_format
      << "@" << l.color_offset << " normal " << l.normal_format << "@" << l.normal_offset << " pos "
      << l.pos_format << "@" << l.pos_offset << " morphs " << l.morph_count << " index " << l.index_format
      << " through " << int{l.through};
}

namespace {

using C = GeCommand;

/// The vertex-type word from its fields; counts are 1-8.
struct Fmt {
  // The counts default to 1 because the word stores count minus one; a count of 0 would wrap to
  // all ones and spill into the higher fields.
  u32 tex = 0, color = 0, normal = 0, pos = 0, weight = 0, index = 0, weights = 1, morphs = 1;
  bool through = false;
};
// Example: tex 1, colour 7, normal 1, pos 2 gives 1 | 28 | 32 | 256 = 0x13D, the first worked
// example below.
constexpr u32 vtype(Fmt f) {
  return f.tex | f.color << 2 | f.normal << 5 | f.pos << 7 | f.weight << 9 | f.index << 11 |
         (f.weights - 1) << 14 | (f.morphs - 1) << 18 | u32{f.through} << 23;
}

// One past the last RAM byte, used to place records and index buffers that end exactly at the
// edge.
constexpr u32 RAM_END = Memory::RAM_BASE + Memory::RAM_SIZE;
constexpr u32 V = 0x08020000;  // where most test vertices lie

// Raw float bits for writing into memory; ge_arg keeps only the top 24 because a register argument
// holds 24 bits.
constexpr u32 f32(float f) {
  return std::bit_cast<u32>(f);
}
/// A float register argument: the top 24 bits.
constexpr u32 ge_arg(float f) {
  return std::bit_cast<u32>(f) >> 8;
}

// Layout, written as a generic walk over the attribute list: each attribute lands on the first offset at or
// past the previous one's end that is a multiple of its component size; the record is padded to a multiple
// of the widest component.
VertexLayout expected_layout(u32 vt) {
  // Formats 1, 2 and 3 are 1-, 2- and 4-byte components; 0 means the attribute is absent.
  const auto bytes = [](u32 f) { return f == 0 ? 0u : 1u << (f - 1); };
  // Colour is a 3-bit field, but only 4-7 take space: 4-6 are two bytes and 7 is four.
  const u32 c = (vt >> 2) & 7;
  VertexLayout l;
  l.tex_format = vt & 3;
  // Colour values 1-3 are reported as 0, the same as no colour.
  l.color_format = c < 4 ? 0 : c;
  l.normal_format = (vt >> 5) & 3;
  l.pos_format = (vt >> 7) & 3;
  l.weight_format = (vt >> 9) & 3;
  l.index_format = (vt >> 11) & 3;
  l.weight_count = 1 + ((vt >> 14) & 7);
  l.morph_count = 1 + ((vt >> 18) & 7);
  l.through = static_cast<u8>(vt >> 23 & 1);

  // Each attribute pairs its component size and count with where its computed offset goes.
  struct Attr {
    u32 size, count;
    u32* offset;
  };
  // Weights come first, so whenever present they start at 0; this local only gives the walk
  // somewhere to write, and l.weight_offset keeps its default.
  u32 weight_offset = 0;
  // The order is the record order: weights, uv, colour, normal, position.
  const Attr attrs[] = {
      {bytes(l.weight_format), l.weight_count, &weight_offset},
      {bytes(l.tex_format), 2, &l.tex_offset},
      {c == 7   ? 4u
       : c >= 4 ? 2u
                : 0u,
       1, &l.color_offset},
      {bytes(l.normal_format), 3, &l.normal_offset},
      {bytes(l.pos_format), 3, &l.pos_offset},
  };
  // widest starts at 1 so a type with no attributes gets stride 0 and the padding loop never takes
  // a remainder by zero.
  u32 end = 0, widest = 1;
  for (const Attr& a : attrs) {
    if (a.size == 0) continue;
    // For 0x13D: uv ends at 2, colour aligns to 4 and ends at 8, the u8 normal ends at 11, s16
    // position aligns to 12 and ends at 18, and padding to the widest size 4 gives stride 20.
    u32 at = end;
    while (at % a.size != 0) ++at;
    *a.offset = at;
    end = at + a.size * a.count;
    widest = std::max(widest, a.size);
  }
  l.stride = end;
  while (l.stride % widest != 0) ++l.stride;
  return l;
}

// 8192 format combinations times 64 count pairs times two through values: over a million types,
// each checked against the reference.
TEST(VertexLayout, EveryCombinationOfFields) {
  // These bits lie between fields; setting them must leave the layout unchanged.
  constexpr u32 IGNORED_BITS = (1u << 13) | (1u << 17) | (1u << 21) | (1u << 22);
  int failures = 0;
  // Only the outer loop checks the failure count, so output stays short once five types have
  // failed.
  for (u32 formats = 0; formats < (1u << 13) && failures < 5; ++formats) {
    for (u32 counts = 0; counts < 64; ++counts) {
      for (u32 through = 0; through < 2; ++through) {
        // The six count bits split: the low three become the weight count, the high three the
        // morph count.
        const u32 vt = formats | (counts & 7) << 14 | (counts >> 3) << 18 | through << 23;
        const VertexLayout want = expected_layout(vt);
        const VertexLayout got = Ge::vertex_layout(vt);
        // The ignored-bits check runs only when the plain type matched, so each type adds at most
        // one failure.
        if (got != want) {
          ADD_FAILURE() << std::hex << "type 0x" << vt << ": got " << testing::PrintToString(got) << ", want "
                        << testing::PrintToString(want);
          ++failures;
        } else if (Ge::vertex_layout(vt | IGNORED_BITS) != want) {
          ADD_FAILURE() << std::hex << "type 0x" << vt << ": bits 13, 17, 21, 22 changed the layout";
          ++failures;
        }
      }
    }
  }
}

// Traced like the reference: eight u8 weights fill 0-7 and uv sits at 8, stride 10; f32 weight, u8
// normal at 4 and u8 position at 7 end at 10, padded to 12 by the 4-byte weight.
TEST(VertexLayout, WorkedExamples) {
  struct Case {
    u32 vt;
    u32 tex, color, normal, pos, stride;
  };
  const Case cases[] = {
      {0x00013D, 0, 4, 8, 12, 20},                                     // u8 uv, 8888, u8 normal, s16 pos
      {vtype({.tex = 1, .weight = 1, .weights = 8}), 8, 0, 0, 0, 10},  // eight u8 weights then uv
      {vtype({.tex = 1, .color = 4, .pos = 3}), 0, 2, 0, 4, 16},
      {vtype({.normal = 1, .pos = 1, .weight = 3, .weights = 1}), 0, 0, 4, 7, 12},
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.vt);
    const VertexLayout l = Ge::vertex_layout(c.vt);
    EXPECT_EQ(l.tex_offset, c.tex);
    EXPECT_EQ(l.color_offset, c.color);
    EXPECT_EQ(l.normal_offset, c.normal);
    EXPECT_EQ(l.pos_offset, c.pos);
    EXPECT_EQ(l.stride, c.stride);
  }
}

// Colour formats 1-3 must yield exactly the layout of a type without colour, offsets and stride
// included.
TEST(VertexLayout, ColourFormatsBelowFourReserveNothing) {
  for (u32 color = 1; color < 4; ++color) {
    SCOPED_TRACE(color);
    EXPECT_EQ(Ge::vertex_layout(vtype({.tex = 2, .color = color, .pos = 3})),
              Ge::vertex_layout(vtype({.tex = 2, .pos = 3})));
  }
}

// mem is a reference to the owned Memory so tests use it like a plain object.
class VertexMemory : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;

  // Each helper writes consecutive values from addr upward; put16 and put32 go through the
  // memory's own 16- and 32-bit writers.
  void put(u32 addr, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) mem.write_u8(addr++, b);
  }
  void put16(u32 addr, std::initializer_list<u16> values) {
    for (u16 v : values) {
      mem.write_u16(addr, v);
      addr += 2;
    }
  }
  void put32(u32 addr, std::initializer_list<u32> values) {
    for (u32 v : values) {
      mem.write_u32(addr, v);
      addr += 4;
    }
  }
};

// Arguments are address, format, component index k, unsigned flag and raw flag; integers are
// divided by 128 or 32768 unless raw, and signedness decides whether 0x80 or 0x8000 is negative.
TEST_F(VertexMemory, ComponentValues) {
  put(V, {0x80, 0xFF, 0x7F, 0x00});
  put16(V + 0x10, {0x8000, 0xFFFF, 0x7FFF});
  put32(V + 0x20, {f32(1.5f), f32(-0.25f), 0x7FC00001});
  struct Case {
    u32 addr, format, k;
    bool is_unsigned, raw;
    float want;
  };
  // Format 3 floats ignore both flags, and format 0 reads 0 whatever the address.
  const Case cases[] = {
      {V, 1, 0, false, false, -1.0f},         {V, 1, 0, true, false, 1.0f},
      {V, 1, 0, false, true, -128.0f},        {V, 1, 0, true, true, 128.0f},
      {V, 1, 1, false, false, -1.0f / 128},   {V, 1, 1, true, false, 255.0f / 128},
      {V, 1, 1, false, true, -1.0f},          {V, 1, 1, true, true, 255.0f},
      {V, 1, 2, false, false, 127.0f / 128},  {V + 0x10, 2, 0, false, false, -1.0f},
      {V + 0x10, 2, 0, true, false, 1.0f},    {V + 0x10, 2, 0, false, true, -32768.0f},
      {V + 0x10, 2, 0, true, true, 32768.0f}, {V + 0x10, 2, 1, false, false, -1.0f / 32768},
      {V + 0x10, 2, 1, true, true, 65535.0f}, {V + 0x10, 2, 2, false, false, 32767.0f / 32768},
      {V + 0x20, 3, 0, false, false, 1.5f},   {V + 0x20, 3, 0, true, true, 1.5f},
      {V + 0x20, 3, 1, true, false, -0.25f},  {V + 0x20, 3, 1, false, true, -0.25f},
      {V, 0, 0, false, false, 0.0f},          {V, 0, 1, true, true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " format " << c.format << " k " << c.k
                                    << " unsigned " << c.is_unsigned << " raw " << c.raw);
    EXPECT_EQ(mem.read_vertex_component(c.addr, c.format, c.k, c.is_unsigned, c.raw), c.want);
  }
  // A stored NaN comes back bit for bit.
  EXPECT_EQ(std::bit_cast<u32>(mem.read_vertex_component(V + 0x20, 3, 2, false, false)), 0x7FC00001u);
}

// A read that would run past the end of its region returns 0 rather than partial bytes, and none
// of these reads is counted as bad.
TEST_F(VertexMemory, ComponentRegionEdges) {
  // Edge bytes are 0x40 so an 8-bit read gives 0.5 and a 16-bit read 0x4040 / 32768; 0x20 at 0x100
  // tells the byte order apart.
  mem.ram.back() = 0x40;
  mem.ram[mem.ram.size() - 2] = 0x40;
  mem.vram[0x100] = 0x20;
  mem.vram[0x101] = 0x40;
  mem.vram.back() = 0x40;
  mem.vram[0] = 0x40;
  mem.scratchpad[0] = 0x40;
  mem.scratchpad[1] = 0x40;
  mem.scratchpad.back() = 0x40;
  struct Case {
    const char* name;
    u32 addr, format, k;
    float want;
  };
  const Case cases[] = {
      {"last byte of RAM", RAM_END - 1, 1, 0, 0.5f},
      {"16 bits whose second byte is past RAM", RAM_END - 1, 2, 0, 0.0f},
      {"16 bits ending at the end of RAM", RAM_END - 2, 2, 0, 0x4040 / 32768.0f},
      {"component k pushed past RAM", RAM_END - 4, 2, 2, 0.0f},
      {"f32 straddling the end of RAM", RAM_END - 2, 3, 0, 0.0f},
      {"past RAM", RAM_END, 1, 0, 0.0f},
      {"uncached RAM alias", 0x49FFFFFF, 1, 0, 0.5f},
      {"VRAM", 0x04000100, 2, 0, 0x4020 / 32768.0f},
      {"VRAM fourth mirror", 0x04600100, 2, 0, 0x4020 / 32768.0f},
      {"VRAM through the uncached alias", 0x44200100, 2, 0, 0x4020 / 32768.0f},
      {"16 bits at the end of VRAM do not run into the next mirror", 0x041FFFFF, 2, 0, 0.0f},
      {"last byte of VRAM", 0x043FFFFF, 1, 0, 0.5f},
      {"past the VRAM window", 0x04800000, 1, 0, 0.0f},
      {"scratchpad", 0x00010000, 2, 0, 0x4040 / 32768.0f},
      {"last byte of the scratchpad", 0x00013FFF, 1, 0, 0.5f},
      {"16 bits straddling the end of the scratchpad", 0x00013FFF, 2, 0, 0.0f},
      {"below the scratchpad", 0x0000FFFF, 1, 0, 0.0f},
      {"address 0", 0, 3, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mem.read_vertex_component(c.addr, c.format, c.k, false, false), c.want);
  }
  // Out-of-range component reads, as exercised here, leave the bad-read counter untouched.
  EXPECT_EQ(mem.bad_reads, 0u);
}

/// A Ge and memory with a material colour set, to fetch vertices from.
class VertexFetch : public VertexMemory {
 protected:
  // Matches SetUp: the ambient register's low byte is red, so 0x332211 gives 0x11, 0x22, 0x33, and
  // alpha is 0xAB.
  static constexpr std::array<float, 4> MATERIAL = {0x11, 0x22, 0x33, 0xAB};
  Ge ge;

  void SetUp() override {
    ge.regs[ge_reg::MaterialAmbient] = 0x332211;
    ge.regs[ge_reg::MaterialAlpha] = 0x1234AB;  // only the low byte is alpha
    ge.vertex_addr = V;
  }
  // Decodes vertex i at ge.vertex_addr with the layout of vt, the same path the Prim tests take.
  Vertex fetch(u32 vt, u32 i = 0) const { return ge.fetch_vertex(mem, Ge::vertex_layout(vt), i); }
  // Fills consecutive morph-weight registers from MorphWeight0, each as a 24-bit float argument.
  void morph_weights(std::initializer_list<float> weights) {
    u32 r = ge_reg::MorphWeight0;
    for (float w : weights) ge.regs[r++] = ge_arg(w);
  }
};

// Each case is one record, compared whole, so a stray value in an unused attribute also fails.
TEST_F(VertexFetch, AttributeDecoding) {
  struct Case {
    const char* name;
    u32 vt;
    std::vector<u8> record;
    Vertex want;
  };
  const Case cases[] = {
      {"type 0: the origin in the material colour", 0, {0x12, 0x34}, {.color = MATERIAL}},
      {"u8 uv of 255 is just under 2",
       vtype({.tex = 1}),
       {0xFF, 0x40},
       {.color = MATERIAL, .uv = {255.0f / 128, 0.5f}}},
      {"u8 uv of 255 in through mode is 255",
       vtype({.tex = 1, .through = true}),
       {0xFF, 0x40},
       {.color = MATERIAL, .uv = {255, 64}}},
      {"u8 normal of 0x80 is -1",
       vtype({.normal = 1}),
       {0x80, 0x7F, 0x40},
       {.color = MATERIAL, .normal = {-1.0f, 127.0f / 128, 0.5f}}},
      {"s16 normal in through mode stays an integer",
       vtype({.normal = 2, .through = true}),
       {0x00, 0x80, 0xFF, 0xFF, 0x03, 0x00},
       {.color = MATERIAL, .normal = {-32768, -1, 3}}},
      {"s16 position of 0x8000 is -1",
       vtype({.pos = 2}),
       {0x00, 0x80, 0x00, 0x40, 0x00, 0x80},
       {.color = MATERIAL, .pos = {-1.0f, 0.5f, -1.0f}}},
      {"through-mode z is unsigned, x and y signed",
       vtype({.pos = 2, .through = true}),
       {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x80},
       {.color = MATERIAL, .pos = {-32768, -1, 32768}}},
      {"through-mode u8 position",
       vtype({.pos = 1, .through = true}),
       {0xFF, 0x80, 0xFF},
       {.color = MATERIAL, .pos = {-1, -128, 255}}},
      {"f32 position in through mode keeps a negative z",
       vtype({.pos = 3, .through = true}),
       {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x20, 0xC0},
       {.color = MATERIAL, .pos = {1.0f, -2.0f, -2.5f}}},
      {"eight u8 weights, unsigned, then uv at 8",
       vtype({.tex = 1, .weight = 1, .weights = 8}),
       {128, 64, 255, 0, 1, 2, 32, 16, 0x80, 0x40},
       {.weights = {1.0f, 0.5f, 255.0f / 128, 0, 1.0f / 128, 2.0f / 128, 0.25f, 0.125f},
        .color = MATERIAL,
        .uv = {1.0f, 0.5f}}},
      {"weights in through mode are still scaled",
       vtype({.weight = 2, .weights = 2, .through = true}),
       {0x00, 0x80, 0x00, 0x40},
       {.weights = {1.0f, 0.5f}, .color = MATERIAL}},
      {"weights beyond the count stay 0",
       vtype({.tex = 2, .weight = 2, .weights = 3}),
       {0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF, 0x00, 0x40, 0x00, 0x20},
       {.weights = {1.0f, 0.5f, 65535.0f / 32768}, .color = MATERIAL, .uv = {0.5f, 0.25f}}},
      {"every attribute at its offset",
       0x00013D,
       {0x40, 0x20, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x80, 0x40, 0xC0, 0, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x20},
       {.color = {0x10, 0x20, 0x30, 0x40},
        .uv = {0.5f, 0.25f},
        .pos = {0.5f, -0.5f, 0.25f},
        .normal = {-1.0f, 0.5f, -0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 64 bytes are cleared first so bytes from a longer earlier record cannot leak into a
    // shorter one.
    std::fill_n(mem.ram.begin() + (V - Memory::RAM_BASE), 64, u8{0});
    std::copy(c.record.begin(), c.record.end(), mem.ram.begin() + (V - Memory::RAM_BASE));
    EXPECT_EQ(fetch(c.vt), c.want);
  }
}

// In 565, blue is the top five bits: 0x0C1F >> 11 is 1, which widens to 8; in 4444, 0xF0A1 gives
// nibbles 1, 0xA, 0, 0xF, widened to 17, 170, 0, 255.
TEST_F(VertexFetch, ColourFormats) {
  struct Case {
    u32 format, value;
    std::array<float, 4> want;
  };
  const Case cases[] = {
      {4, 0x0C1F, {255, 0x82, 8, 255}},           // 565: 6-bit green 0x20 widens to 0x82
      {5, 0xFC70, {0x84, 24, 255, 255}},          // 5551 with alpha
      {5, 0x7C70, {0x84, 24, 255, 0}},            // 5551 without
      {6, 0xF0A1, {17, 170, 0, 255}},             // 4444
      {7, 0x80402010, {0x10, 0x20, 0x40, 0x80}},  // 8888
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << std::hex << " value 0x" << c.value);
    mem.write_u32(V, c.value);
    EXPECT_EQ(fetch(vtype({.color = c.format})).color, c.want);
  }
  // Colour formats 1-3 are no colour: the material colour, and the first bytes are the position.
  put32(V, {f32(1), f32(2), f32(3)});
  for (u32 format = 1; format < 4; ++format) {
    SCOPED_TRACE(format);
    EXPECT_EQ(fetch(vtype({.color = format, .pos = 3})), (Vertex{.color = MATERIAL, .pos = {1, 2, 3}}));
  }
}

// Components read from an unmapped address come back as 0; a type with 8888 colour therefore gets
// all-zero colour instead of the material.
TEST_F(VertexFetch, UnreadableRecords) {
  // Unmapped: zeros, except the material colour of a type without colour.
  ge.vertex_addr = 0x0A000000;
  EXPECT_EQ(fetch(vtype({.tex = 3, .normal = 3, .pos = 3, .weight = 3, .weights = 2})),
            Vertex{.color = MATERIAL});
  EXPECT_EQ(fetch(vtype({.color = 7, .pos = 3})), Vertex{});
  EXPECT_EQ(fetch(vtype({.color = 4})).color, (std::array<float, 4>{0, 0, 0, 255}));  // 565 of 0 is opaque

  // A record cut by the end of RAM: the last 16-bit coordinate has only one byte inside.
  ge.vertex_addr = RAM_END - 5;
  put16(RAM_END - 5, {0x4000, 0x2000});
  put(RAM_END - 1, {0x40});
  EXPECT_EQ(fetch(vtype({.pos = 2})), (Vertex{.color = MATERIAL, .pos = {0.5f, 0.25f, 0}}));
  EXPECT_EQ(mem.bad_reads, 0u);
}

// With stride 0, every index reads the same empty record, so every vertex is the origin in the
// material colour.
TEST_F(VertexFetch, TypeZeroDecodesEveryVertexFromOneAddress) {
  EXPECT_EQ(Ge::vertex_layout(0).stride, 0u);
  for (u32 i : {0u, 1u, 1000u}) EXPECT_EQ(fetch(0, i), Vertex{.color = MATERIAL}) << i;
}

// Index values 258 and 70000 need u16 and u32 entries; each buffer is written so that its fifth
// entry lies past RAM.
TEST_F(VertexFetch, IndexBuffers) {
  // Vertex j has x = j + 0.5. Each buffer ends at the end of RAM, so its fifth entry cannot be read: vertex
  // 0.
  for (u32 j : {0u, 1u, 2u, 3u, 258u, 70000u}) mem.write_u32(V + 12 * j, f32(float(j) + 0.5f));
  struct Case {
    u32 index_format;
    std::vector<u32> indices;
  };
  const Case cases[] = {
      {1, {2, 0, 3, 1}},
      {2, {258, 0, 3, 1}},
      {3, {70000, 2, 0, 258}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_format);
    const u32 size = format_size(c.index_format);
    ge.index_addr = RAM_END - size * static_cast<u32>(c.indices.size());
    for (size_t i = 0; i < c.indices.size(); ++i) {
      const u32 a = ge.index_addr + size * static_cast<u32>(i);
      if (size == 1) mem.write_u8(a, static_cast<u8>(c.indices[i]));
      if (size == 2) mem.write_u16(a, static_cast<u16>(c.indices[i]));
      if (size == 4) mem.write_u32(a, c.indices[i]);
    }
    const u32 vt = vtype({.pos = 3, .index = c.index_format});
    // The loop runs one past the buffer; that unreadable entry reads as index 0, so x is 0.5.
    for (u32 i = 0; i <= c.indices.size(); ++i) {
      const float want = (i < c.indices.size() ? float(c.indices[i]) : 0.0f) + 0.5f;
      EXPECT_EQ(fetch(vt, i).pos[0], want) << "entry " << i;
    }
  }
  EXPECT_EQ(mem.bad_reads, 0u);
}

// Stride 24: two u8 weights, u8 uv at 2, colour at 4, u8 normal at 8, float position at 12.
TEST_F(VertexFetch, MorphTargetsBlendByTheMorphWeights) {
  // Two targets with weights 0.25 and 0.75: x of 4 and 8 gives 7. Weights come from the first target only.
  const u32 vt = vtype({.tex = 1, .color = 7, .normal = 1, .pos = 3, .weight = 1, .weights = 2, .morphs = 2});
  const VertexLayout l = Ge::vertex_layout(vt);
  ASSERT_EQ(l.stride, 24u);
  // Each target writes its first weight, a second weight of 0x40, its u with v 0, colour, normal x
  // and position.
  const auto target = [&](u32 addr, u8 weight, u8 u, u32 color, u8 nx, float x) {
    put(addr, {weight, 0x40, u, 0});
    put32(addr + 4, {color});
    put(addr + l.normal_offset, {nx, 0, 0});
    put32(addr + l.pos_offset, {f32(x), f32(-x), f32(0)});
  };
  target(V, 128, 0x40, 0xC8640064, 0x40, 4);
  target(V + 24, 64, 0x00, 0x00C8C8C8, 0xC0, 8);
  morph_weights({0.25f, 0.75f, 100.0f});  // a third weight the two targets must not use
  // Colour blends per channel: red 100 and 200 give 25 + 150 = 175; alpha 200 and 0 give 50;
  // normal 0.5 and -0.5 give 0.125 - 0.375 = -0.25.
  EXPECT_EQ(fetch(vt), (Vertex{.weights = {1.0f, 0.5f},
                               .color = {175, 150, 175, 50},
                               .uv = {0.125f, 0},
                               .pos = {7, -7, 0},
                               .normal = {-0.25f, 0, 0}}));

  // Vertex 1 starts after both targets of vertex 0.
  target(V + 48, 128, 0, 0, 0, 16);
  target(V + 72, 128, 0, 0, 0, 32);
  // Vertex 1 starts 48 bytes in: 16 × 0.25 + 32 × 0.75 = 28.
  EXPECT_EQ(fetch(vt, 1).pos[0], 28.0f);
}

TEST_F(VertexFetch, EightMorphTargetsUseEightRegisters) {
  // Target k has x = 2^k and weight 2^-k: every product is 1 only when target k meets register 0x2C + k.
  const u32 vt = vtype({.pos = 3, .morphs = 8});
  for (u32 k = 0; k < 8; ++k) mem.write_u32(V + 12 * k, f32(float(1u << k)));
  morph_weights({1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f});
  // Each of the eight products is 1 only under the right pairing, so the sum of 8 catches a
  // shifted or missing register.
  EXPECT_EQ(fetch(vt).pos[0], 8.0f);
}

// With no colour in the record each target contributes the material colour, so weights summing to
// 2 double it, with alpha 0xAB becoming 0x156 and no clamp.
TEST_F(VertexFetch, MorphingBlendsTheMaterialColourToo) {
  morph_weights({1.0f, 1.0f});
  EXPECT_EQ(fetch(vtype({.pos = 3, .morphs = 2})).color, (std::array<float, 4>{0x22, 0x44, 0x66, 0x156}));
}

// A single target is taken as is, not scaled by MorphWeight0's 0.5.
TEST_F(VertexFetch, OneMorphTargetIgnoresMorphWeight0) {
  mem.write_u32(V, f32(4));
  morph_weights({0.5f});
  EXPECT_EQ(fetch(vtype({.pos = 3})), (Vertex{.color = MATERIAL, .pos = {4, 0, 0}}));
}

// Targets 1's two records hold x 4 and 8: 4 × 1 + 8 × 0.5 = 8.
TEST_F(VertexFetch, MorphWithAnIndexBuffer) {
  // Index 1 with two targets of stride 12 starts 24 bytes in.
  const u32 vt = vtype({.pos = 3, .index = 1, .morphs = 2});
  put32(V, {f32(1), 0, 0, f32(2), 0, 0, f32(4), 0, 0, f32(8), 0, 0});
  ge.index_addr = V + 0x100;
  put(ge.index_addr, {1});
  morph_weights({1.0f, 0.5f});
  EXPECT_EQ(fetch(vt).pos[0], 8.0f);
}

/// Prim through the display-list interpreter.
class VertexPrim : public VertexFetch {
 protected:
  static constexpr u32 LIST = 0x08001000;
  static constexpr u32 IDX = 0x08030000;

  static constexpr u32 w(C c, u32 arg) { return (u32{static_cast<u8>(c)} << 24) | (arg & 0xFFFFFF); }

  /// Sets the vertex type and both addresses (below 0x09000000), then runs the words of `prims` and an End.
  void run(u32 vt, std::initializer_list<u32> prims, u32 vaddr = V, u32 iaddr = IDX) {
    // The Base argument 0x080000 supplies the 0x08 top byte of both 24-bit addresses, which is why
    // they must lie below 0x09000000.
    std::vector<u32> words = {w(C::Base, 0x080000), w(C::VertexType, vt), w(C::VertexAddr, vaddr & 0xFFFFFF),
                              w(C::IndexAddr, iaddr & 0xFFFFFF)};
    words.insert(words.end(), prims.begin(), prims.end());
    words.push_back(w(C::End, 0));
    for (size_t i = 0; i < words.size(); ++i) mem.write_u32(LIST + 4 * static_cast<u32>(i), words[i]);
    // A failed ASSERT here returns only from run; the calling test continues.
    ASSERT_EQ(ge.run_list(mem, LIST, 0).end, ListEnd::Ended);
  }
  // decoded_vertices holds the vertices of the most recent Prim only, as the consecutive-prims
  // test shows.
  std::vector<float> xs() const {
    std::vector<float> out;
    for (const Vertex& v : ge.decoded_vertices) out.push_back(v.pos[0]);
    return out;
  }
};

// Unindexed prims advance the vertex address by count × stride × morph count; indexed ones advance
// only the index address, by count × index size.
TEST_F(VertexPrim, AddressesAdvanceAfterEachPrim) {
  struct Case {
    const char* name;
    u32 vt, prim_arg;
    u32 vertex_advance, index_advance;
  };
  const Case cases[] = {
      {"no index: count times stride", vtype({.pos = 3}), 0x030005, 60, 0},
      {"no index: times the morph count", vtype({.pos = 3, .morphs = 3}), 0x030005, 180, 0},
      {"count is the low 16 bits only", vtype({.pos = 2}), 0x07FFFF, 0xFFFF * 6, 0},
      {"u8 indices", vtype({.pos = 3, .index = 1, .morphs = 2}), 0x000005, 0, 5},
      {"u16 indices", vtype({.pos = 3, .index = 2}), 0x000005, 0, 10},
      {"u32 indices", vtype({.pos = 3, .index = 3}), 0x000005, 0, 20},
      {"count 0", vtype({.pos = 3}), 0x030000, 0, 0},
      {"type 0 has stride 0", 0, 0x000009, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.vt, {w(C::Prim, c.prim_arg)});
    EXPECT_EQ(ge.vertex_addr, V + c.vertex_advance);
    EXPECT_EQ(ge.index_addr, IDX + c.index_advance);
    EXPECT_EQ(ge.decoded_vertices.size(), c.prim_arg & 0xFFFF);
  }
}

// Four 12-byte vertices advance 48 bytes from a start near the top of the address space, so the
// address wraps to 0x20.
TEST_F(VertexPrim, VertexAddressWrapsAround) {
  const std::vector<u32> words = {w(C::Offset, 0xFFFFFF), w(C::VertexType, vtype({.pos = 3})),
                                  w(C::VertexAddr, 0xF0), w(C::Prim, 0x000004), w(C::End, 0)};
  for (size_t i = 0; i < words.size(); ++i) mem.write_u32(LIST + 4 * static_cast<u32>(i), words[i]);
  ge.run_list(mem, LIST, 0);
  EXPECT_EQ(ge.vertex_addr, 0x20u);
}

// The second Prim starts at vertex 2; with indices 5, 0, 4, 1 it reads entries 2 and 3, and the
// vertex address never moves.
TEST_F(VertexPrim, ConsecutivePrimsContinueWhereTheLastStopped) {
  for (u32 j = 0; j < 6; ++j) mem.write_u32(V + 12 * j, f32(float(j)));
  run(vtype({.pos = 3}), {w(C::Prim, 0x000002), w(C::Prim, 0x000003)});
  EXPECT_EQ(xs(), (std::vector<float>{2, 3, 4}));

  put(IDX, {5, 0, 4, 1});
  run(vtype({.pos = 3, .index = 1}), {w(C::Prim, 0x000002), w(C::Prim, 0x000002)});
  EXPECT_EQ(xs(), (std::vector<float>{4, 1}));
  EXPECT_EQ(ge.vertex_addr, V);
}

// The first Prim's 64 vertices reserve storage the smaller later ones reuse; the prim counter
// keeps counting across run_list calls, reaching 1 + 2.
TEST_F(VertexPrim, DecodedVerticesReuseTheirStorage) {
  run(vtype({.pos = 3}), {w(C::Prim, 0x000040)});
  const Vertex* storage = ge.decoded_vertices.data();
  run(vtype({.pos = 3}), {w(C::Prim, 0x000003), w(C::Prim, 0x000020)});
  EXPECT_EQ(ge.decoded_vertices.data(), storage);
  EXPECT_EQ(ge.prims, 3u);
}

TEST_F(VertexPrim, EveryVertexLeavesThroughTheVertexStage) {
  for (u32 j = 0; j < 3; ++j) {
    mem.write_u32(V + 12 * j, f32(float(j + 1)));
    mem.write_u32(V + 12 * j + 4, f32(-2.0f));
    mem.write_u32(V + 12 * j + 8, f32(0.5f));
  }
  // The world matrix moves x by 10: a transformed vertex shows it, a through-mode one does not.
  const u32 world[12] = {0x3F8000, 0, 0, 0, 0x3F8000, 0, 0, 0, 0x3F8000, 0x412000, 0, 0};
  std::vector<u32> words = {w(C::WorldMatrixIndex, 0)};
  for (u32 m : world) words.push_back(w(C::WorldMatrixData, m));
  words.push_back(w(C::Prim, 0x000003));
  for (const bool through : {false, true}) {
    SCOPED_TRACE(through ? "through" : "transformed");
    std::vector<u32> list = {w(C::Base, 0x080000),
                             w(C::VertexType, vtype({.pos = 3}) | (through ? 1u << 23 : 0)),
                             w(C::VertexAddr, V & 0xFFFFFF)};
    list.insert(list.end(), words.begin(), words.end());
    list.push_back(w(C::End, 0));
    for (size_t i = 0; i < list.size(); ++i) mem.write_u32(LIST + 4 * static_cast<u32>(i), list[i]);
    ASSERT_EQ(ge.run_list(mem, LIST, 0).end, ListEnd::Ended);
    // vertex_buffer holds one vertex-stage output per decoded vertex, equal to transform_vertices
    // applied with the layout left in the vertex-type register.
    ASSERT_EQ(ge.vertex_buffer.size(), 3u);
    const VertexLayout layout = Ge::vertex_layout(ge.regs[static_cast<u8>(C::VertexType)]);
    for (u32 j = 0; j < 3; ++j) {
      EXPECT_EQ(ge.vertex_buffer[j], ge.transform_vertices(layout, ge.decoded_vertices[j]));
      EXPECT_EQ(ge.vertex_buffer[j].x, float(j + 1) + (through ? 0.0f : 10.0f));
    }
  }
}

}  // namespace
}  // namespace tovrane
