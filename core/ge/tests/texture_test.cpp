/*
 * Tests texture decoding and sampling on two paths. The fast one (TexLevel::fetch_texel,
 * fast::sample_level, fast::mix_texels) reads spans of RAM with a CLUT span. The slow one
 * (texture::fetch_texel, texture::sample, sample_level, sample_lod) reads through Ge and Memory.
 * Helpers build single-level TexLevels and a CLUT with distinct entries, and the Grid and MipChain
 * fixtures fill known texels. Independent models (swizzle_bytes, decode_block, bilinear_model)
 * compute expected values. Further tests cover level of detail, level choice and texel mixing. A
 * random differential test requires both paths to agree on formats 0-7.
 */
#include "core/ge/texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {
namespace {

// Fed to floor_i32, wrapping, level_of_detail, choose_level and sample_lod, each of which expects
// a fixed result for it.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr u32 RAM = Memory::RAM_BASE;

// Packs four 8-bit channels with red in the lowest byte, the order every expected texel below
// uses. channel(texel, k) reads byte k back, from k = 0 for red to 3 for alpha.
u32 rgba(u32 r, u32 g, u32 b, u32 a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
u32 channel(u32 texel, u32 k) {
  return (texel >> (8 * k)) & 0xFF;
}

/// A single-level texture of `format` at `address`.
TexLevel make_tex(u32 format, u32 address, u32 buffer_width, u32 width, u32 height, u8 swizzle = 0) {
  // clut_mask defaults to 0xFF so palette indices are not narrowed unless a case sets it. base is
  // a copy of levels[0], the level these single-level textures are sampled at.
  TexLevel t;
  t.format = format;
  t.bits_per_texel = TexLevel::format_bits(format);
  t.swizzle = swizzle;
  t.clut_mask = 0xFF;
  t.levels[0] = {address, buffer_width, width, height};
  t.base = t.levels[0];
  return t;
}

/// 512 distinct entries, so a wrong index shows.
std::vector<u32> distinct_clut() {
  std::vector<u32> clut(512);
  // The products i * 0x00010203 differ for all 512 values of i, and XOR with one fixed word keeps
  // them different, so a wrong palette index always yields a different colour.
  for (u32 i = 0; i < 512; ++i) clut[i] = 0xA5000000u ^ (i * 0x00010203u);
  return clut;
}

std::span<const u8> ram_bytes(const Memory& mem, u32 address) {
  // The address must be at or above Memory::RAM_BASE and inside RAM; the span runs from there to
  // the end of RAM.
  return std::span<const u8>(mem.ram).subspan(address - RAM);
}

u32 slow_texel(const TexLevel& t, const Ge& ge, const Memory& mem, u32 x, u32 y) {
  // Decodes one texel through Memory and ge.clut, with the context's last member left empty.
  return texture::fetch_texel({t, ge, mem, std::nullopt}, x, y);
}

/// Samples level 0 of a single-level texture through the fast path.
u32 fast_sample0(const TexLevel& t, const Memory& mem, std::span<const u32> clut, float u, float v,
                 u8 filter) {
  // Each of the eight entries holds the same level, and the rest of each entry stays
  // value-initialised, so whichever level index is asked for, level 0 is read from the span's
  // start.
  std::array<BoundLevel, 8> levels{};
  for (auto& l : levels) l.level = t;
  const fast::SampleContext ctx{levels, ram_bytes(mem, t.base.address), u, v, t, filter, clut};
  return fast::sample_level(ctx, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Texel formats and addressing.

TEST(TextureFormat, DecodesEachLinearFormatOnBothPaths) {
  struct Case {
    const char* what;
    u32 format, clut_shift, clut_mask, clut_start;
    u32 offset;
    std::vector<u8> bytes;
    u32 x, y, expected;
  };
  // Palette indices are ((raw >> clut_shift) & clut_mask) | (clut_start << 4). For example, 16-bit
  // raw 0x1234 with shift 4 gives 0x23, and start 31 ORs in 0x1F0 for 0x1F3, not the sum 0x213.
  // Offsets are in bytes, e.g. 5650 texel (1, 1) is (1 * 4 + 1) * 2 = 10. Widening repeats top
  // bits: 4444 raw 0x1A5F gives alpha 1 * 17 = 0x11 and red 0xF * 17 = 0xFF.
  const std::vector<u32> clut = distinct_clut();
  // A 4 x 2 texture, 4 texels per row in memory.
  const std::vector<Case> cases = {
      {"5650 widens 5 and 6 bits", 0, 0, 0xFF, 0, 10, {0x10, 0x0C}, 1, 1, 0xFF088284},
      {"5551 alpha bit set", 1, 0, 0xFF, 0, 2, {0x3F, 0x88}, 1, 0, 0xFF1008FF},
      {"5551 alpha bit clear", 1, 0, 0xFF, 0, 0, {0x1F, 0x00}, 0, 0, 0x000000FF},
      {"4444 widens by 17", 2, 0, 0xFF, 0, 14, {0x5F, 0x1A}, 3, 1, 0x11AA55FF},
      {"8888 unchanged", 3, 0, 0xFF, 0, 20, {0x11, 0x22, 0x33, 0x44}, 1, 1, 0x44332211},
      {"4-bit palette, even x low nibble", 4, 0, 0xFF, 0, 1, {0x7C}, 2, 0, clut[0x0C]},
      {"4-bit palette, odd x high nibble", 4, 0, 0xFF, 2, 1, {0x7C}, 3, 0, clut[0x27]},
      {"8-bit palette, shift, mask, start", 5, 4, 0x0F, 3, 6, {0xE5}, 2, 1, clut[0x3E]},
      {"16-bit palette", 6, 4, 0xFF, 0, 12, {0x34, 0x12}, 2, 1, clut[0x23]},
      {"16-bit palette, start 31", 6, 4, 0xFF, 31, 12, {0x34, 0x12}, 2, 1, clut[0x1F3]},
      {"32-bit palette, index bit 8", 7, 24, 0xFF, 0x11, 4, {0xEF, 0xBE, 0xAD, 0xDE}, 1, 0, clut[0x1DE]},
      {"mask 0 leaves the start", 5, 0, 0, 5, 0, {0xFF}, 0, 0, clut[0x50]},
  };
  Memory mem;
  Ge ge;
  ge.clut = clut;
  u32 addr = RAM;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addr += 0x1000;  // untouched bytes around each fixture
    mem.write_bytes(addr + c.offset, c.bytes);
    TexLevel t = make_tex(c.format, addr, 4, 4, 2);
    t.clut_shift = c.clut_shift;
    t.clut_mask = c.clut_mask;
    t.clut_start = c.clut_start;
    // The fast fetch reads a span starting at the level's address with the CLUT passed in; the
    // slow one reads Memory and ge.clut. Both must give the same texel.
    EXPECT_EQ(t.fetch_texel(clut, ram_bytes(mem, addr), c.x, c.y), c.expected);
    EXPECT_EQ(slow_texel(t, ge, mem, c.x, c.y), c.expected);
  }
}

TEST(TextureFormat, FetchU32ReadsTheRawWord) {
  Memory mem;
  const u32 addr = RAM + 0x2000;
  // With swizzling on and 16 texels of 4 bytes per row, texel (3, 2) lies in the first 16-byte by
  // 8-row block at 2 * 16 + 3 * 4 = 44, not at the linear 2 * 64 + 12 = 140.
  const TexLevel t = make_tex(3, addr, 16, 4, 4, 1);
  mem.write_u32(addr + 2 * 16 + 3 * 4, 0x01020304);  // (3, 2) of a swizzled block
  EXPECT_EQ(t.fetch_u32(ram_bytes(mem, addr), 3, 2), 0x01020304u);
}

TEST(TextureFormat, BoundsOfALevel) {
  struct Case {
    u32 format, buffer_width, width, height;
    u8 swizzle;
    u32 last_offset;
  };
  // Each case pins the last texel's byte offset, and extent() is that offset plus 128. For
  // example, 8-bit swizzled with buffer width 48 has 48 bytes per row, so 3 blocks per row of
  // blocks. Texel (31, 15) is in block row 1 and block column 1, giving block 1 * 3 + 1 = 4, then
  // row 7 and byte 15 within it.
  const Case cases[] = {
      {3, 256, 256, 256, 0, 262'140},
      {3, 16, 4, 4, 0, 204},
      {3, 16, 4, 4, 1, 60},
      {4, 8, 8, 8, 1, 7 * 16 + 3},  // 4 bytes per row still take one block per row of blocks
      {4, 8, 8, 16, 1, 128 + 7 * 16 + 3},
      {5, 48, 32, 16, 1, (1 * 3 + 1) * 128 + 7 * 16 + 15},
  };
  for (const Case& c : cases) {
    const TexLevel t = make_tex(c.format, RAM, c.buffer_width, c.width, c.height, c.swizzle);
    EXPECT_EQ(t.texel_offset(c.width - 1, c.height - 1), c.last_offset);
    EXPECT_EQ(t.extent(), c.last_offset + 128);
  }
}

/// Stores a linear texture in 16-byte by 8-row blocks, walking the blocks in memory order.
std::vector<u8> swizzle_bytes(const std::vector<u8>& linear, u32 row_bytes, u32 rows) {
  // A row narrower than 16 bytes still takes a whole block, and missing rows and columns are
  // padded with zero bytes. For example, 4 bytes by 8 rows becomes one 128-byte block.
  const u32 blocks_per_row = std::max<u32>(1, row_bytes / 16);
  std::vector<u8> out;
  // Rows are rounded up to a multiple of 8, giving whole rows of blocks.
  for (u32 by = 0; by < (rows + 7) / 8; ++by) {
    for (u32 bx = 0; bx < blocks_per_row; ++bx) {
      for (u32 r = 0; r < 8; ++r) {
        for (u32 k = 0; k < 16; ++k) {
          const u32 row = by * 8 + r;
          const u32 col = bx * 16 + k;
          out.push_back(row < rows && col < row_bytes ? linear[row * row_bytes + col] : 0);
        }
      }
    }
  }
  return out;
}

TEST(TextureFormat, SwizzledMatchesUnswizzledLinear) {
  struct Case {
    u32 format, buffer_width, width, height;
  };
  const Case cases[] = {
      {4, 8, 8, 8},    {4, 8, 8, 32},  {3, 2, 2, 16},  {4, 32, 32, 16}, {4, 64, 16, 32},
      {5, 48, 32, 16}, {5, 16, 16, 2}, {0, 8, 8, 16},  {1, 16, 16, 8},  {2, 32, 32, 8},
      {6, 64, 64, 8},  {3, 4, 4, 4},   {3, 16, 16, 8}, {7, 8, 8, 32},   {3, 32, 16, 16},
  };
  const std::vector<u32> clut = distinct_clut();
  std::mt19937 rng(5);
  Memory mem;
  Ge ge;
  ge.clut = clut;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " buffer width " << c.buffer_width);
    // Bytes per memory row, e.g. 4-bit texels at buffer width 8 give 4 bytes.
    const u32 row_bytes = c.buffer_width * TexLevel::format_bits(c.format) / 8;
    std::vector<u8> linear(row_bytes * c.height);
    for (u8& b : linear) b = static_cast<u8>(rng());
    const std::vector<u8> swizzled = swizzle_bytes(linear, row_bytes, c.height);
    const u32 lin_addr = RAM + 0x10000;
    const u32 swz_addr = RAM + 0x40000;
    mem.write_bytes(lin_addr, linear);
    mem.write_bytes(swz_addr, swizzled);
    TexLevel lin = make_tex(c.format, lin_addr, c.buffer_width, c.width, c.height, 0);
    TexLevel swz = make_tex(c.format, swz_addr, c.buffer_width, c.width, c.height, 1);
    // Non-default shift and start make the palette formats run the same index arithmetic on both
    // layouts.
    lin.clut_shift = swz.clut_shift = 1;
    lin.clut_start = swz.clut_start = 9;
    // The last texel's offset, which is extent() - 128 by the rule BoundsOfALevel checks, must lie
    // within the swizzled bytes written.
    ASSERT_LE(swz.extent() - 128, swizzled.size());
    for (u32 y = 0; y < c.height; ++y) {
      for (u32 x = 0; x < c.width; ++x) {
        const u32 want = lin.fetch_texel(clut, ram_bytes(mem, lin_addr), x, y);
        // ASSERT stops at the first mismatching texel instead of flooding the log.
        ASSERT_EQ(swz.fetch_texel(clut, ram_bytes(mem, swz_addr), x, y), want) << x << "," << y;
        ASSERT_EQ(slow_texel(swz, ge, mem, x, y), want) << x << "," << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The 4x4-block formats, against a decoder that builds each block's palettes first.

/// The 16 texels of one block, row by row: index word, colour 0, colour 1, then the alpha bytes.
std::array<u32, 16> decode_block(const u8* b, u32 format) {
  // Two bits per texel, texel i at bits 2i. b[3] is widened to u32 before shifting by 24 so a top
  // bit of 1 does not shift into the sign of an int.
  const u32 indices = b[0] | (b[1] << 8) | (b[2] << 16) | (u32{b[3]} << 24);
  const u32 raw0 = b[4] | (b[5] << 8);
  const u32 raw1 = b[6] | (b[7] << 8);
  // 565 colour with red in the low 5 bits, widened by repeating its top bits, so 31 and 63 both
  // become 255.
  auto rgb = [](u32 c) {
    const u32 r = c & 31, g = (c >> 5) & 63, bl = c >> 11;
    return std::array<u32, 3>{(r << 3) | (r >> 2), (g << 2) | (g >> 4), (bl << 3) | (bl >> 2)};
  };
  const auto c0 = rgb(raw0);
  const auto c1 = rgb(raw1);
  std::array<std::array<u32, 4>, 4> pal{};
  for (u32 k = 0; k < 3; ++k) {
    pal[0][k] = c0[k];
    pal[1][k] = c1[k];
    // Format 8 with colour 1 not below colour 0 has three colours plus transparent black. Every
    // other case interpolates thirds, with integer division truncating, e.g. (2 * 255 + 0) / 3 =
    // 170.
    if (format == 8 && raw1 >= raw0) {
      pal[2][k] = (c0[k] + c1[k]) / 2;
      pal[3][k] = 0;
    } else {
      pal[2][k] = (2 * c0[k] + c1[k]) / 3;
      pal[3][k] = (c0[k] + 2 * c1[k]) / 3;
    }
  }
  pal[0][3] = pal[1][3] = pal[2][3] = 255;
  pal[3][3] = format == 8 && raw1 >= raw0 ? 0 : 255;

  std::array<u32, 8> alpha_pal{};
  // Format 10 takes two end alphas from bytes 8 and 9. If a0 > a1 it interpolates six values in
  // sevenths. Otherwise it interpolates four in fifths and adds 0 and 255, so a0 = 10 and a1 = 200
  // give code 2 = (4 * 10 + 200) / 5 = 48.
  if (format == 10) {
    const u32 a0 = b[8], a1 = b[9];
    alpha_pal[0] = a0;
    alpha_pal[1] = a1;
    if (a0 > a1) {
      for (u32 k = 2; k < 8; ++k) alpha_pal[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
    } else {
      for (u32 k = 2; k < 6; ++k) alpha_pal[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
      alpha_pal[6] = 0;
      alpha_pal[7] = 255;
    }
  }

  std::array<u32, 16> out{};
  for (u32 i = 0; i < 16; ++i) {
    const auto& p = pal[(indices >> (2 * i)) & 3];
    u32 a = p[3];
    if (format == 9) {
      // Format 9 stores a 4-bit alpha per texel in bytes 8-15, even texels in the low nibble,
      // widened by 17.
      const u8 byte = b[8 + i / 2];
      a = (i % 2 ? byte >> 4 : byte & 15) * 17;
    } else if (format == 10) {
      // Codes are packed lowest bit first and can straddle bytes, e.g. texel 2 uses bits 6 and 7
      // of byte 10 and bit 0 of byte 11.
      u32 code = 0;
      for (u32 bit = 0; bit < 3; ++bit) {
        const u32 pos = 3 * i + bit;  // counted from byte 10
        code |= ((b[10 + pos / 8] >> (pos % 8)) & 1) << bit;
      }
      a = alpha_pal[code];
    }
    out[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (a << 24);
  }
  return out;
}

TEST(TextureBlocks, MatchAnIndependentBlockDecoder) {
  std::mt19937 rng(11);
  Memory mem;
  Ge ge;
  for (u32 format : {8u, 9u, 10u}) {
    for (u32 buffer_width : {8u, 10u, 16u}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " buffer width " << buffer_width);
      // Format 8 blocks are 8 bytes, formats 9 and 10 are 16. Rows of blocks round the buffer
      // width up to whole blocks, so buffer width 10 gives 3 blocks per row while only 8 texels
      // are sampled.
      const u32 block_size = format == 8 ? 8 : 16;
      const u32 blocks_per_row = (buffer_width + 3) / 4;
      const u32 width = 8, height = 16;
      std::vector<u8> bytes(blocks_per_row * (height / 4) * block_size);
      for (u8& b : bytes) b = static_cast<u8>(rng());
      // Make sure both colour modes and both alpha modes occur.
      auto set16 = [&](u32 at, u32 v) {
        bytes[at] = static_cast<u8>(v);
        bytes[at + 1] = static_cast<u8>(v >> 8);
      };
      // Block 0 has equal colours, which selects the three-colour mode in format 8.
      set16(0 * block_size + 4, 0x1234);
      set16(0 * block_size + 6, 0x1234);
      std::memset(&bytes[0], 0xE4, 4);  // every code in each row
      // Block 1 has colour 0 below colour 1 (three colours), and the first block of the second row
      // has the reverse (four colours).
      set16(1 * block_size + 4, 0x0100);
      set16(1 * block_size + 6, 0xF000);
      set16(blocks_per_row * block_size + 4, 0xF000);
      set16(blocks_per_row * block_size + 6, 0x0100);
      // End pairs 200/10, 10/200 and 77/77 cover the eight-alpha mode, the six-alpha mode, and the
      // tie, which takes the six-alpha mode because a0 > a1 fails.
      if (format == 10) {
        const u8 ends[3][2] = {{200, 10}, {10, 200}, {77, 77}};
        const u32 blocks[3] = {0, 1, blocks_per_row};
        for (u32 k = 0; k < 3; ++k) {
          bytes[blocks[k] * block_size + 8] = ends[k][0];
          bytes[blocks[k] * block_size + 9] = ends[k][1];
        }
      }
      const u32 addr = RAM + 0x3000;
      mem.write_bytes(addr, bytes);
      const TexLevel t = make_tex(format, addr, buffer_width, width, height);
      for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
          // Blocks are stored row of blocks by row of blocks, so texel (x, y) is in block (y / 4)
          // * blocks_per_row + x / 4.
          const u8* block = &bytes[((y / 4) * blocks_per_row + x / 4) * block_size];
          ASSERT_EQ(slow_texel(t, ge, mem, x, y), decode_block(block, format)[(y % 4) * 4 + x % 4])
              << x << "," << y;
        }
      }
    }
  }
}

TEST(TextureBlocks, ModesAndAlphaValues) {
  struct Case {
    const char* what;
    u32 format;
    u16 c0, c1;
    u32 code;  ///< of texel 0
    u8 a0, a1;
    u32 alpha_code;
    u32 expected;
  };
  // Worked values: red 0x001F widens to 255. Format 8 with c0 = 0 and c1 = 0x1F uses three
  // colours, so code 2 = (0 + 255) / 2 = 127. Four colours give code 2 = 170 and code 3 = 85.
  // Format 9 always uses four colours, and nibble 0xB gives alpha 0xBB. Format 10 with ends 200
  // and 10 gives code 2 = (6 * 200 + 10) / 7 = 172.
  const Case cases[] = {
      {"three colours: code 3 is transparent black", 8, 0x001F, 0x001F, 3, 0, 0, 0, 0x00000000},
      {"three colours: code 2 is the mean", 8, 0x001F, 0x001F, 2, 0, 0, 0, 0xFF0000FF},
      {"three colours when colour 1 is larger", 8, 0x0000, 0x001F, 2, 0, 0, 0, 0xFF00007F},
      {"four colours: code 2", 8, 0x001F, 0x0000, 2, 0, 0, 0, 0xFF0000AA},
      {"four colours: code 3", 8, 0x001F, 0x0000, 3, 0, 0, 0, 0xFF000055},
      {"explicit alpha keeps four colours", 9, 0x0000, 0x001F, 3, 0x0B, 0, 0, 0xBB0000AA},
      {"six alphas: code 6 is 0", 10, 0x001F, 0x001F, 0, 10, 200, 6, 0x000000FF},
      {"six alphas: code 7 is 255", 10, 0x001F, 0x001F, 0, 10, 200, 7, 0xFF0000FF},
      {"six alphas: code 2", 10, 0x001F, 0x001F, 0, 10, 200, 2, 0x300000FF},
      {"eight alphas: code 2", 10, 0x001F, 0x001F, 0, 200, 10, 2, 0xAC0000FF},
      {"eight alphas: code 1", 10, 0x001F, 0x001F, 0, 200, 10, 1, 0x0A0000FF},
  };
  Memory mem;
  Ge ge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 addr = RAM + 0x100;
    // Every case rewrites one block at the same address. Texel 0's colour code is the low two bits
    // of this word.
    mem.write_u32(addr, c.code);
    mem.write_u16(addr + 4, c.c0);
    mem.write_u16(addr + 6, c.c1);
    // Format 9 reads texel 0's nibble from byte 8; format 10 its two ends and texel 0's code from bytes 8-10.
    mem.write_u8(addr + 8, c.a0);
    mem.write_u8(addr + 9, c.a1);
    mem.write_u8(addr + 10, static_cast<u8>(c.alpha_code));
    const TexLevel t = make_tex(c.format, addr, 4, 4, 4);
    EXPECT_EQ(slow_texel(t, ge, mem, 0, 0), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Guarded reads of the slow path.

TEST(TextureSlowPath, UnreadableTexelsReadAsRawZero) {
  const std::vector<u32> clut = distinct_clut();
  struct Case {
    u32 format;
    u32 expected;
  };
  // Zero bytes decode per format: 5650 to opaque black; palette formats to index 0 with start 7,
  // i.e. clut[0x70]; a zero format 8 block to colour 0 with alpha 255; formats 9 and 10 to alpha
  // 0. Formats 11, 12 and 15 give 0xFFFF00FF. All taps are equal, so nearest and bilinear agree,
  // with the fast path both on and off.
  const Case cases[] = {
      {0, 0xFF000000}, {1, 0},          {2, 0}, {3, 0},  {4, clut[0x70]},  {5, clut[0x70]},  {6, clut[0x70]},
      {7, clut[0x70]}, {8, 0xFF000000}, {9, 0}, {10, 0}, {11, 0xFFFF00FF}, {12, 0xFFFF00FF}, {15, 0xFFFF00FF},
  };
  const Memory mem;
  Ge ge;
  ge.clut = clut;
  for (const bool fast_path_off : {false, true}) {
    ge.fast_path_off = fast_path_off;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << c.format);
      TexLevel t = make_tex(c.format, 0, 16, 16, 16);  // address 0 is unmapped
      t.clut_start = 7;
      EXPECT_EQ(texture::sample(t, ge, mem, 5.5f, 3.5f, 0), c.expected);
      EXPECT_EQ(texture::sample(t, ge, mem, 5.25f, 3.75f, 1), c.expected);
    }
  }
}

// The result does not depend on the bytes in memory, which are filled here with 0x5A.
TEST(TextureSlowPath, UndefinedFormatIsMagentaEvenInMemory) {
  Memory mem;
  Ge ge;
  mem.fill(RAM, 0x5A, 64);
  const TexLevel t = make_tex(12, RAM, 4, 4, 4);
  EXPECT_EQ(texture::sample(t, ge, mem, 1.5f, 1.5f, 0), 0xFFFF00FFu);
  EXPECT_EQ(texture::sample(t, ge, mem, 1.2f, 1.9f, 1), 0xFFFF00FFu);
}

TEST(TextureSlowPath, LevelRunningOffTheEndOfRamReadsZeroPastIt) {
  Memory mem;
  Ge ge;
  const u32 addr = RAM + Memory::RAM_SIZE - 32;  // rows 0 and 1 of a 4 x 4 8888 level fit
  // Texels 0-3 are row 0 and 4-7 row 1, each a repeated byte i + 1, so row 1 column x holds
  // 0x01010101 * (x + 5).
  for (u32 i = 0; i < 8; ++i) mem.write_u32(addr + 4 * i, 0x01010101u * (i + 1));
  // At v = 2.0 the taps are rows 1 and 2 with weight 0.5 each. Column 0 then gives 5 * 0.5 + 0 =
  // 2.5 per channel, which rounds up to 3.
  for (const bool fast_path_off : {false, true}) {
    ge.fast_path_off = fast_path_off;
    const TexLevel t = make_tex(3, addr, 4, 4, 4);
    for (u32 x = 0; x < 4; ++x) {
      const float u = static_cast<float>(x) + 0.5f;
      EXPECT_EQ(texture::sample(t, ge, mem, u, 1.5f, 0), 0x01010101u * (x + 5));
      EXPECT_EQ(texture::sample(t, ge, mem, u, 2.5f, 0), 0u);
      EXPECT_EQ(texture::sample(t, ge, mem, u, 3.5f, 0), 0u);
    }
    // Bilinear between the last row in memory and the first past it: the missing taps are 0.
    EXPECT_EQ(texture::sample(t, ge, mem, 0.5f, 2.0f, 1), 0x03030303u);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Filtering, wrap and clamp.

TEST(TextureFilter, FloorToInteger) {
  // floor_i32 floors towards minus infinity, maps NaN and -0 to 0, and saturates at the i32
  // limits.
  const std::pair<float, i32> cases[] = {
      {1.5f, 1},
      {1.0f, 1},
      {-0.5f, -1},
      {-1.0f, -1},
      {-1.25f, -2},
      {0.0f, 0},
      {-0.0f, 0},
      {NaN, 0},
      {2147483648.0f, 2147483647},
      {3e9f, 2147483647},
      {std::numeric_limits<float>::infinity(), 2147483647},
      {-2147483648.0f, -2147483647 - 1},
      {-3e9f, -2147483647 - 1},
      {-std::numeric_limits<float>::infinity(), -2147483647 - 1},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(texture::floor_i32(f), want) << f;
}

/// An 8 x 8 8888 level whose channels give the texel's position away.
struct Grid {
  Memory mem;
  Ge ge;
  std::vector<u32> clut = distinct_clut();
  static constexpr u32 addr = RAM + 0x8000;
  // Red and green give x and y away; every channel stays within 8 bits, e.g. alpha is at least 255
  // - 7 - 56 = 192.
  static u32 texel(u32 x, u32 y) { return rgba(x * 30, y * 30, (x + y) * 8, 255 - x - 8 * y); }
  Grid() {
    for (u32 y = 0; y < 8; ++y)
      for (u32 x = 0; x < 8; ++x) mem.write_u32(addr + 4 * (y * 8 + x), texel(x, y));
  }
  // A clamp flag of 1 clamps that axis and 0 wraps it, as the cases below show.
  TexLevel level(u8 clamp_u, u8 clamp_v) const {
    TexLevel t = make_tex(3, addr, 8, 8, 8);
    t.clamp_u = clamp_u;
    t.clamp_v = clamp_v;
    return t;
  }
};

/// Bilinear in double precision; exact in f32 too for the fractions the cases use.
u32 bilinear_model(u32 t00, u32 t10, u32 t01, u32 t11, double fx, double fy) {
  // Lerps each channel across x on both rows, then across y, and rounds halves up with floor(+
  // 0.5).
  u32 out = 0;
  for (u32 k = 0; k < 4; ++k) {
    const double top = channel(t00, k) * (1 - fx) + channel(t10, k) * fx;
    const double bottom = channel(t01, k) * (1 - fx) + channel(t11, k) * fx;
    out |= static_cast<u32>(std::floor(top * (1 - fy) + bottom * fy + 0.5)) << (8 * k);
  }
  return out;
}

TEST(TextureFilter, NearestWrapsAndClampsAtBothEdges) {
  struct Case {
    float u, v;
    u8 clamp_u, clamp_v;
    u32 x, y;
  };
  // Nearest takes floor(u) modulo the size when wrapping, or clamped to 0-7. For example, u =
  // -0.25 wraps to column 7 or clamps to 0, v = -3.5 wraps to row 4, u = 17 wraps to column 1, and
  // NaN lands on texel 0 in both modes.
  const Case cases[] = {
      {-0.25f, 0.5f, 0, 0, 7, 0},   {-0.25f, 0.5f, 1, 0, 0, 0},  {8.0f, 0.5f, 0, 0, 0, 0},
      {8.0f, 0.5f, 1, 0, 7, 0},     {0.5f, -3.5f, 0, 0, 0, 4},   {0.5f, -3.5f, 0, 1, 0, 0},
      {0.5f, 1e10f, 0, 1, 0, 7},    {0.5f, 8.5f, 0, 0, 0, 0},    {NaN, NaN, 0, 0, 0, 0},
      {NaN, NaN, 1, 1, 0, 0},       {-1e10f, 3.99f, 1, 0, 0, 3}, {17.0f, 23.0f, 0, 0, 1, 7},
      {7.999f, 7.999f, 1, 1, 7, 7},
  };
  Grid g;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " v " << c.v << " clamp " << int(c.clamp_u)
                                    << int(c.clamp_v));
    const TexLevel t = g.level(c.clamp_u, c.clamp_v);
    EXPECT_EQ(texture::sample(t, g.ge, g.mem, c.u, c.v, 0), Grid::texel(c.x, c.y));
    EXPECT_EQ(fast_sample0(t, g.mem, g.clut, c.u, c.v, 0), Grid::texel(c.x, c.y));
  }
}

TEST(TextureFilter, BilinearWrapsAndClampsAtBothEdges) {
  struct Case {
    float u, v;
    u8 clamp_u, clamp_v;
    u32 x0, y0, x1, y1;
    double fx, fy;
  };
  // Bilinear taps start at floor(u - 0.5), with the fraction as weight. For example, u = 3.75
  // gives columns 3 and 4 with fx = 0.25. u = 0.25 gives columns -1 and 0, where -1 wraps to 7 or
  // clamps to 0. u = -8.5 gives -9 and -8, which wrap to 7 and 0.
  const Case cases[] = {
      {3.75f, 2.5f, 0, 0, 3, 2, 4, 3, 0.25, 0.0},   {3.25f, 2.25f, 0, 0, 2, 1, 3, 2, 0.75, 0.75},
      {7.75f, 0.5f, 1, 0, 7, 0, 7, 1, 0.25, 0.0},    // right edge clamped: both columns 7
      {7.75f, 0.5f, 0, 0, 7, 0, 0, 1, 0.25, 0.0},    // right edge wrapped to column 0
      {0.25f, 4.5f, 1, 0, 0, 4, 0, 5, 0.75, 0.0},    // left edge clamped
      {0.25f, 4.5f, 0, 0, 7, 4, 0, 5, 0.75, 0.0},    // left edge wrapped
      {2.5f, 0.125f, 0, 1, 2, 0, 3, 0, 0.0, 0.625},  // top edge clamped
      {2.5f, 0.125f, 0, 0, 2, 7, 3, 0, 0.0, 0.625},  // top edge wrapped
      {5.5f, 7.875f, 0, 1, 5, 7, 6, 7, 0.0, 0.375},  // bottom edge clamped
      {5.5f, 7.875f, 0, 0, 5, 7, 6, 0, 0.0, 0.375},  // bottom edge wrapped
      {-8.5f, 15.75f, 0, 0, 7, 7, 0, 0, 0.0, 0.25},
  };
  Grid g;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " v " << c.v << " clamp " << int(c.clamp_u)
                                    << int(c.clamp_v));
    const TexLevel t = g.level(c.clamp_u, c.clamp_v);
    const u32 want = bilinear_model(Grid::texel(c.x0, c.y0), Grid::texel(c.x1, c.y0), Grid::texel(c.x0, c.y1),
                                    Grid::texel(c.x1, c.y1), c.fx, c.fy);
    EXPECT_EQ(texture::sample(t, g.ge, g.mem, c.u, c.v, 1), want);
    EXPECT_EQ(fast_sample0(t, g.mem, g.clut, c.u, c.v, 1), want);
  }
}

TEST(TextureFilter, BilinearAtTexelCentresAndOnOneColumn) {
  Grid g;
  for (const u8 clamp : {0, 1}) {
    const TexLevel t = g.level(clamp, clamp);
    EXPECT_EQ(texture::sample(t, g.ge, g.mem, 3.5f, 7.5f, 1), Grid::texel(3, 7));
    EXPECT_EQ(fast_sample0(t, g.mem, g.clut, 0.5f, 0.5f, 1), Grid::texel(0, 0));
    EXPECT_EQ(fast_sample0(t, g.mem, g.clut, 7.5f, 7.5f, 1), Grid::texel(7, 7));
  }
  // A level one texel wide: every column is column 0.
  TexLevel narrow = make_tex(3, Grid::addr, 8, 1, 8);
  for (const float u : {-5.3f, 0.5f, 0.9f, 12.7f}) {
    EXPECT_EQ(texture::sample(narrow, g.ge, g.mem, u, 2.5f, 0), Grid::texel(0, 2));
    EXPECT_EQ(fast_sample0(narrow, g.mem, g.clut, u, 2.5f, 1), Grid::texel(0, 2));
  }
}

TEST(TextureFilter, BilinearReadsOneTexelOnlyWhenBothFractionsAreZero) {
  const TexLevel t = make_tex(3, RAM, 8, 8, 8);
  struct Case {
    float u, v;
    u32 reads;
  };
  // A tap fraction is zero only when the coordinate minus 0.5 is an integer: 3.5 and -4.5 take one
  // read, but 0.0 has fraction 0.5 and takes four.
  const Case cases[] = {
      {3.5f, 7.5f, 1}, {-4.5f, 0.5f, 1}, {3.5f, 7.25f, 4}, {3.75f, 7.5f, 4}, {0.0f, 0.5f, 4}};
  for (const Case& c : cases) {
    u32 reads = 0;
    texture::bilinear(t, c.u, c.v, [&](u32, u32) {
      ++reads;
      return 0u;
    });
    EXPECT_EQ(reads, c.reads) << c.u << "," << c.v;
  }
}

TEST(TextureFilter, BilinearRoundsInSinglePrecisionInTheGivenOrder) {
  // Exact arithmetic, the lerp form a + (b - a) * f and fused multiply-adds all give the other neighbour
  // here; only the given f32 order lands on these values.
  struct Case {
    std::array<u32, 4> red;  ///< t00, t10, t01, t11
    float u, v;
    u32 expected;
  };
  const Case cases[] = {
      {{181, 113, 39, 11}, 1.23f, 1.075f, 67},
      {{76, 148, 212, 236}, 1.35f, 1.375f, 220},
  };
  const std::vector<u32> clut = distinct_clut();
  Memory mem;
  Ge ge;
  for (const Case& c : cases) {
    // The four reds fill a 2 x 2 level in row order. u = 1.23 has taps at columns 0 and 1 with fx
    // = 0.73.
    for (u32 i = 0; i < 4; ++i) mem.write_u32(RAM + 4 * i, rgba(c.red[i], 0, 0, 255));
    const TexLevel t = make_tex(3, RAM, 2, 2, 2);
    EXPECT_EQ(texture::sample(t, ge, mem, c.u, c.v, 1), rgba(c.expected, 0, 0, 255));
    EXPECT_EQ(fast_sample0(t, mem, clut, c.u, c.v, 1), rgba(c.expected, 0, 0, 255));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Levels of detail and mip levels.

TEST(TextureLevels, ViewsRepeatTheLastLevel) {
  TexLevel t = make_tex(5, RAM, 64, 64, 64);
  // Eight distinct levels, of which only levels up to max_level 2 should appear in the views.
  for (u32 i = 0; i < 8; ++i) t.levels[i] = {RAM + 0x10000 * i, 64u >> i, 64u >> i, 32u >> i};
  t.max_level = 2;
  const auto views = t.level_views();
  for (u32 i = 0; i < 8; ++i) {
    TexLevel want = t;
    want.base = t.levels[std::min(i, 2u)];
    EXPECT_EQ(views[i], want) << i;
  }
}

TEST(TextureLevels, LevelOfDetailByMode) {
  struct Case {
    u32 mode;
    float bias, slope, auto_lod, w;
    float expected;
  };
  // The floor level_of_detail falls back to, shared by the zero slope and NaN w cases.
  const float tiny = std::log2(0.000001f);
  // From the cases: mode 1 returns the bias alone. Mode 2 returns the bias plus log2 of |slope *
  // w|, e.g. 0.25 + log2(0.5 * 4) = 1.25 and -1 + log2(8) = 2, while a zero slope or NaN w gives
  // log2(0.000001). Modes 0 and 3 add the bias to the automatic level, e.g. 0.5 + 2.25 = 2.75.
  const Case cases[] = {
      {1, 1.5f, 4.0f, 3.0f, 2.0f, 1.5f},    {2, 0.25f, 0.5f, 3.0f, 4.0f, 1.25f},
      {2, -1.0f, -2.0f, 3.0f, 4.0f, 2.0f},  {2, 7.9375f, 0.0f, 3.0f, 1.0f, 7.9375f + tiny},
      {2, 0.0f, 1.0f, 3.0f, NaN, tiny},     {0, 0.5f, 4.0f, 2.25f, 8.0f, 2.75f},
      {3, -0.5f, 4.0f, 2.25f, 8.0f, 1.75f},
  };
  for (const Case& c : cases) {
    TexLevel t = make_tex(3, RAM, 8, 8, 8);
    t.level_mode = c.mode;
    t.lod_bias = c.bias;
    t.slope = c.slope;
    EXPECT_EQ(texture::level_of_detail(t, c.auto_lod, c.w), c.expected) << "mode " << c.mode;
  }
  EXPECT_LT(7.9375f + tiny, 0.0f);  // slope 0 magnifies whatever the bias
}

TEST(TextureLevels, ChoiceOfLevelAndFilter) {
  struct Case {
    u32 min_filter, max_level;
    u8 mag_linear;
    float lod;
    texture::LevelChoice expected;
  };
  // Fields run level0, level1, frac, filter, then two flags. A level of detail of 0 or less
  // magnifies: level 0 with mag_linear as the filter. Above that, bit 0 of min_filter is the
  // filter. With bit 2 set and max_level above 0, filters 4 and 5 round the lod to the nearest
  // level (1.5 to 2) and 6 and 7 take floor and fraction (1.25 to levels 1 and 2 at 0.25). Results
  // clamp to max_level, and NaN minifies at max_level.
  const Case cases[] = {
      {7, 3, 0, 0.0f, {0, 0, 0.0f, 0, false, false}},  // exactly 0 magnifies
      {7, 3, 1, -2.0f, {0, 0, 0.0f, 1, false, false}},
      {7, 3, 0, 1.25f, {1, 2, 0.25f, 1, true, true}},
      {6, 2, 1, 2.25f, {2, 2, 0.0f, 0, true, true}},
      {6, 3, 1, 9.0f, {3, 3, 0.0f, 0, true, true}},
      {4, 3, 0, 1.5f, {2, 2, 0.0f, 0, true, false}},
      {5, 3, 0, 1.49f, {1, 1, 0.0f, 1, true, false}},
      {4, 5, 0, NaN, {5, 5, 0.0f, 0, true, false}},
      {6, 0, 1, 1.0f, {0, 0, 0.0f, 0, false, false}},  // max level 0: not mipmapped
      {1, 3, 0, 2.0f, {0, 0, 0.0f, 1, false, false}},  // mipmapping off: level 0, minifying filter
      {0, 3, 1, NaN, {0, 0, 0.0f, 0, false, false}},
  };
  for (const Case& c : cases) {
    TexLevel t = make_tex(3, RAM, 8, 8, 8);
    t.min_filter = c.min_filter;
    t.max_level = c.max_level;
    t.mag_linear = c.mag_linear;
    EXPECT_EQ(texture::choose_level(t, c.lod), c.expected) << "min " << c.min_filter << " lod " << c.lod;
  }
}

TEST(TextureLevels, MixTexels) {
  struct Case {
    u32 t0;
    float f;
    u32 t1, expected;
  };
  // Each channel weighs t1 by f and rounds halves up: with f = 0.25, red is 100 * 0.75 + 200 *
  // 0.25 = 125 and green is 255 * 0.25 = 63.75, giving 64. At f = 0.5, 0 and 255 give 128.
  const Case cases[] = {
      {rgba(100, 0, 255, 7), 0.25f, rgba(200, 255, 0, 7), rgba(125, 64, 191, 7)},
      {rgba(1, 2, 3, 4), 0.0f, rgba(9, 9, 9, 9), rgba(1, 2, 3, 4)},
      {rgba(1, 2, 3, 4), 1.0f, rgba(9, 9, 9, 9), rgba(9, 9, 9, 9)},
      {rgba(0, 255, 10, 20), 0.5f, rgba(255, 0, 11, 20), rgba(128, 128, 11, 20)},
      // Exact arithmetic, the lerp form and fused multiply-adds all round these one lower.
      {rgba(17, 0, 0, 0), 0.59f, rgba(167, 0, 0, 0), rgba(106, 0, 0, 0)},
      {rgba(0, 216, 0, 0), 0.66f, rgba(0, 41, 0, 0), rgba(0, 101, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(fast::mix_texels(c.t0, c.f, c.t1), c.expected);
}

/// Four levels of 8 x 8, 4 x 4, 2 x 2 and 1 x 1 texels at separate addresses; level i, texel (x, y)
/// is coloured by all three.
struct MipChain {
  Memory mem;
  Ge ge;
  TexLevel tex;
  static constexpr u32 addr = RAM + 0x20000;
  // Red encodes the level, green x, blue y, and alpha also the level, so a texel from the wrong
  // level or place differs.
  static u32 texel(u32 i, u32 x, u32 y) { return rgba(40 * i + 20, x * 30, y * 30, 255 - i); }
  explicit MipChain(u32 max_level, u32 min_filter) {
    tex = make_tex(3, addr, 8, 8, 8);
    for (u32 i = 0; i < 8; ++i) {
      // Levels 3-7 are all 1 x 1; each level's buffer width equals its size and it lies 0x1000
      // bytes after the previous one.
      const u32 size = std::max(8u >> i, 1u);
      tex.levels[i] = {addr + 0x1000 * i, size, size, size};
      for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) mem.write_u32(addr + 0x1000 * i + 4 * (y * size + x), texel(i, x, y));
    }
    tex.base = tex.levels[0];
    tex.max_level = max_level;
    tex.min_filter = min_filter;
  }
  /// The bound range and level table as the texture binding lays them out.
  std::array<BoundLevel, 8> bound() const {
    std::array<BoundLevel, 8> out{};
    const auto views = tex.level_views();
    // Offsets are relative to MipChain::addr, the start of the span handed to the fast sampler.
    for (u32 i = 0; i < 8; ++i) out[i] = {views[i], views[i].base.address - addr};
    return out;
  }
};

TEST(TextureLevels, MipSamplingScalesToTheLevel) {
  MipChain m(3, 4);
  const auto levels = m.bound();
  const std::vector<u32> clut = distinct_clut();
  struct Case {
    u32 level;
    float u, v;
    u32 x, y;
  };
  // Coordinates are in level-0 texels and divided by 2^level. For example, level 1 maps (5.0, 2.9)
  // to (2.5, 1.45), i.e. texel (2, 1). For level 1, u = -0.1 becomes -0.05 and wraps to column 3
  // of 4. For level 2, u = 8.5 becomes 2.125 and wraps to column 0 of 2.
  const Case cases[] = {
      {0, 5.0f, 2.9f, 5, 2}, {1, 5.0f, 2.9f, 2, 1},  {2, 5.0f, 2.9f, 1, 0},
      {3, 5.0f, 2.9f, 0, 0}, {1, -0.1f, 7.9f, 3, 3}, {2, 8.5f, 4.1f, 0, 1},
  };
  for (const Case& c : cases) {
    float u = c.u, v = c.v;
    const u8 filter = 0;
    const texture::SampleContext slow{m.tex, m.ge, m.mem, u, v, filter};
    const fast::SampleContext fast{levels, ram_bytes(m.mem, MipChain::addr), u, v, m.tex, filter, clut};
    EXPECT_EQ(texture::sample_level(slow, c.level), MipChain::texel(c.level, c.x, c.y)) << c.level;
    EXPECT_EQ(fast::sample_level(fast, c.level), MipChain::texel(c.level, c.x, c.y)) << c.level;
  }
}

TEST(TextureLevels, MipMixesAndPicksLevels) {
  struct Case {
    const char* what;
    u32 max_level, min_filter;
    float lod;
    u32 l0, l1;
    float f;  ///< weight of l1; negative: l0 alone
  };
  const Case cases[] = {
      {"1.25 mixes levels 1 and 2", 3, 6, 1.25f, 1, 2, 0.25f},
      {"2.25 past max level 2 is level 2", 2, 6, 2.25f, 2, 2, -1.0f},
      {"nearest level 1.5 rounds up", 3, 4, 1.5f, 2, 2, -1.0f},
      {"nearest level 1.49 rounds down", 3, 4, 1.49f, 1, 1, -1.0f},
      {"NaN is max level", 3, 6, NaN, 3, 3, -1.0f},
      {"0 is level 0", 3, 6, 0.0f, 0, 0, -1.0f},
      {"0.5 mixes levels 0 and 1", 3, 6, 0.5f, 0, 1, 0.5f},
  };
  MipChain m(3, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.tex.max_level = c.max_level;
    m.tex.min_filter = c.min_filter;
    // (0.5, 0.5) in level-0 texels lies in texel (0, 0) of every level.
    const float u = 0.5f, v = 0.5f;
    // The expected mix rounds halves up in double precision. Each case edits the one shared chain.
    u32 want = MipChain::texel(c.l0, 0, 0);
    if (c.f >= 0.0f) {
      want = 0;
      for (u32 k = 0; k < 4; ++k) {
        const double mixed = channel(MipChain::texel(c.l0, 0, 0), k) * (1.0 - c.f) +
                             channel(MipChain::texel(c.l1, 0, 0), k) * c.f + 0.5;
        want |= static_cast<u32>(mixed) << (8 * k);
      }
    }
    EXPECT_EQ(texture::sample_lod(m.tex, m.ge, m.mem, u, v, c.lod), want);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The fast and slow samplers agree on formats 0-7.

TEST(TextureDifferential, FastAndSlowSamplersAgree) {
  // Each of 300 rounds builds a random mipmapped texture in formats 0-7, fills every byte its
  // levels can reach, and then compares both samplers at 40 random points. Each level is compared
  // alone, and so is the full level choice.
  std::mt19937 rng(2024);
  auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  const std::vector<u32> clut = distinct_clut();
  Memory mem;
  Ge ge;
  ge.clut = clut;
  for (u32 round = 0; round < 300; ++round) {
    const u32 format = pick(8);
    const u32 bpp = TexLevel::format_bits(format);
    TexLevel t;
    t.format = format;
    t.bits_per_texel = bpp;
    t.swizzle = static_cast<u8>(pick(2));
    t.clamp_u = static_cast<u8>(pick(2));
    t.clamp_v = static_cast<u8>(pick(2));
    t.clut_shift = pick(3) * 4;
    t.clut_mask = pick(2) ? 0xFF : 0x3F;
    t.clut_start = pick(32);
    t.max_level = pick(4);
    // Setting bit 2 turns mipmapping on; the two low bits pick the filter and the kind of level
    // choice.
    t.min_filter = 4 | pick(4);
    // Levels at increasing addresses; sizes shrink, the memory row is a whole number of blocks.
    u32 addr = RAM + 0x100000 + 16 * pick(64);
    // Level 0 is 2 to 64 texels wide and 1 to 64 tall.
    u32 w = 1u << (1 + pick(6));
    u32 h = 1u << pick(7);
    const u32 base = addr;
    u32 end = addr;
    for (u32 i = 0; i < 8; ++i) {
      // At least 128 bits per row, i.e. 16 bytes, e.g. 32 texels at 4 bits. Unswizzled levels add
      // 0-2 spare texels.
      const u32 bw = std::max(w, 128 / bpp) + (t.swizzle ? 0 : pick(3));
      t.levels[i] = {addr, bw, w, h};
      TexLevel view = t;
      view.base = t.levels[i];
      // end tracks the furthest byte any level reaches. The next level starts at this one's extent
      // rounded up to 16, e.g. 200 becomes 208.
      end = std::max(end, addr + view.extent());
      addr += (view.extent() + 15) & ~15u;
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
    }
    t.base = t.levels[0];
    std::vector<u8> bytes(end - base);
    for (u8& b : bytes) b = static_cast<u8>(rng());
    mem.write_bytes(base, bytes);

    std::array<BoundLevel, 8> levels{};
    const auto views = t.level_views();
    // Offsets into the span that begins at base.
    for (u32 i = 0; i < 8; ++i) levels[i] = {views[i], views[i].base.address - base};

    // The contexts are built once per round; u, v and filter are reassigned for each sample below.
    float u = 0, v = 0;
    u8 filter = 0;
    const fast::SampleContext fast{
        levels, std::span<const u8>(mem.ram).subspan(base - RAM, end - base), u, v, t, filter, clut};
    const texture::SampleContext slow{t, ge, mem, u, v, filter};
    for (u32 k = 0; k < 40; ++k) {
      // Coordinates reach three level-0 widths either side, so wrapping and clamping both get
      // exercised.
      const float span = static_cast<float>(t.base.width * 3);
      u = std::uniform_real_distribution<float>(-span, span)(rng);
      v = std::uniform_real_distribution<float>(-span, span)(rng);
      // Texel centres hit the one-read bilinear case.
      if (k % 8 == 0) {  // texel centres
        u = std::floor(u) + 0.5f;
        v = std::floor(v) + 0.5f;
      }
      filter = static_cast<u8>(pick(2));
      for (u32 i = 0; i <= t.max_level; ++i) {
        // The slow sampler is checked with the fast path both on and off.
        ge.fast_path_off = pick(2);
        const u32 want = fast::sample_level(fast, i);
        ASSERT_EQ(texture::sample_level(slow, i), want)
            << "round " << round << " format " << format << " level " << i << " u " << u << " v " << v;
        // 8-bit palette textures also have a direct sampler, which must return the same texel.
        if (format == TexFormat::Clut8) {
          ASSERT_EQ(fast::sample_level_direct(fast, i), want);
        }
      }
      // The whole level choice: the slow sampler against the span drawer's use of the fast pieces.
      const float lod = std::uniform_real_distribution<float>(-1.0f, 4.0f)(rng);
      const texture::LevelChoice choice = texture::choose_level(t, lod);
      filter = choice.filter;
      // Rebuilds sample_lod's result from choose_level: sample level0, and when mix is set blend
      // in level1 by frac.
      u32 want = fast::sample_level(fast, choice.level0);
      if (choice.mix) want = fast::mix_texels(want, choice.frac, fast::sample_level(fast, choice.level1));
      ASSERT_EQ(texture::sample_lod(t, ge, mem, u, v, lod), want) << "round " << round << " lod " << lod;
    }
  }
}

}  // namespace
}  // namespace tovrane
