/*
 * Table-driven tests for the memory-splitting helpers. vram_range maps a guest address and length
 * to an offset inside one 2 MB copy of the plain VRAM window. split_around cuts two disjoint spans
 * out of one region. Memory::split_target_mut pairs a source span from RAM, VRAM or the scratchpad
 * with colour and depth spans in VRAM. Each case gives its expected pieces as offsets into the
 * backing buffer, and expect_piece checks every returned span by size and by address.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "core/mem.h"

namespace tovrane {
namespace {

// Serves as a length whose end overflows when added to any nonzero start.
constexpr u64 U64_MAX = std::numeric_limits<u64>::max();

// The window from 0x04000000 repeats every 0x200000 bytes, four times. A case passes only if its
// whole range lies in one copy, and the offset is the start's distance into that copy, so
// 0x04600000 gives 0 and 0x047FFFF0 gives 0x1FFFF0.
TEST(VramRange, OnlyRangesInsideOneCopyOfThePlainWindowPass) {
  struct Case {
    u32 address, len;
    // Empty when the range is rejected.
    std::optional<u32> offset;
  };
  const Case cases[] = {
      {0x04000000, 4, 0},         {0x041FFFFC, 4, 0x1FFFFC},  // last byte just below 0x04200000
      {0x041FFFFC, 8, {}},                                    // crosses into the second copy
      {0x04200000, 16, 0},                                    // second copy
      {0x04600000, 16, 0},                                    // fourth copy
      {0x047FFFF0, 16, 0x1FFFF0}, {0x047FFFF8, 16, {}},       // runs out of the window
      {0x03FFFFFC, 8, {}},                                    // starts below the window
      {0x44000000, 4, {}},                                    // another segment of the same VRAM
      {0x84000000, 4, {}},        {0x08000000, 4, {}},        // main RAM
      {0x00010000, 4, {}},                                    // scratchpad
      {0xFFFFFFF0, 0x10, {}},                                 // the end wraps to 0
      {0xFFFFFFF0, 0x20, {}},                                 // the end wraps past 0
      {0x00000000, 0, {}},                                    // empty at address 0: end 0
      {0x04000000, 0x200000, 0},                              // one whole copy
      {0x04000000, 0x200001, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mem::vram_range(c.address, c.len), c.offset) << std::hex << c.address << " + " << c.len;
  }
}

/// Where a piece lies in its buffer; len 0 is an empty piece.
struct Piece {
  u64 offset = 0;
  u64 len = 0;
};

// Templated on the element type so that mutable and const spans from the functions under test both
// compare against a const byte buffer.
template <class T>
void expect_piece(std::span<T> got, std::span<const u8> buffer, Piece want, const char* what) {
  EXPECT_EQ(got.size(), want.len) << what;
  // The data pointer of an empty span says nothing about where it lies, so only non-empty pieces
  // of the right size have their address compared; a wrong size has already failed above.
  if (want.len != 0 && got.size() == want.len) {
    EXPECT_EQ(static_cast<const void*>(got.data()), buffer.data() + want.offset) << what;
  }
}

// Pieces come back in the order of the ranges, not of memory. Touching ranges pass and any shared
// byte fails. An empty range yields an empty piece wherever it starts, even far past the region,
// while a non-empty range must end within the region, and an overflowing length fails.
TEST(SplitAround, CutsDisjointPiecesInTheOrderOfTheRanges) {
  struct Case {
    const char* name;
    TargetRange a, b;
    std::optional<std::pair<Piece, Piece>> want;
  };
  const Case cases[] = {
      {"touching", {0, 16}, {16, 16}, std::pair{Piece{0, 16}, Piece{16, 16}}},
      {"touching, second range first in memory", {16, 16}, {0, 16}, std::pair{Piece{16, 16}, Piece{0, 16}}},
      {"gap between", {0, 8}, {40, 8}, std::pair{Piece{0, 8}, Piece{40, 8}}},
      {"one shared byte", {0, 16}, {15, 16}, {}},
      {"one shared byte, reversed", {15, 16}, {0, 16}, {}},
      {"same start", {8, 4}, {8, 4}, {}},
      {"one inside the other", {0, 32}, {8, 4}, {}},
      {"empty second inside the first", {0, 32}, {8, 0}, std::pair{Piece{0, 32}, Piece{}}},
      {"empty second far past the region", {0, 32}, {1000, 0}, std::pair{Piece{0, 32}, Piece{}}},
      {"empty first at the second's start", {8, 0}, {8, 8}, std::pair{Piece{}, Piece{8, 8}}},
      {"both empty", {5, 0}, {5, 0}, std::pair{Piece{}, Piece{}}},
      {"ends at the region's end", {0, 32}, {32, 32}, std::pair{Piece{0, 32}, Piece{32, 32}}},
      {"one byte past the region", {0, 32}, {32, 33}, {}},
      {"starts past the region", {70, 1}, {0, 1}, {}},
      {"length that overflows", {8, U64_MAX}, {0, 1}, {}},
  };
  // The region is 64 bytes, so {32, 32} ends exactly at its end and {32, 33} runs one byte past
  // it.
  std::array<u8, 64> region{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = mem::split_around(region, c.a, c.b);
    // ASSERT ends the test on a mismatch, so c.want is never dereferenced when it is empty.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    expect_piece(got->first, region, c.want->first, "first");
    expect_piece(got->second, region, c.want->second, "second");
  }
}

// Holds a Memory on the heap and names it mem.
class SplitTarget : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
};

// The source is resolved through the address map, while colour and depth are plain VRAM offsets.
// Overlap matters only when the source also lands in VRAM, so a RAM source at 0x08001000 may share
// colour's offset. The 0x44000000 segment and the fourth copy both resolve to VRAM offset 0 and so
// clash with a colour target at 0.
TEST_F(SplitTarget, TheSourceComesFromItsRegionBesideTwoVramTargets) {
  enum Buf { Ram, Vram, Scratch };
  struct Case {
    const char* name;
    u32 address;
    u64 len;
    TargetRange color, depth;
    bool ok;
    Buf buf = Ram;
    // Offset into the source's own buffer; it is ignored for empty sources, whose address is not
    // checked.
    u64 source_offset = 0;
  };
  // Colour covers 0x1000 to 0x17FF, and depth starts right after it at 0x1800.
  const TargetRange color{0x1000, 0x800};
  const TargetRange depth{0x1800, 0x400};
  const Case cases[] = {
      {"main RAM", 0x08100000, 0x100, color, depth, true, Ram, 0x100000},
      {"main RAM, uncached segment", 0x48000040, 0x100, color, depth, true, Ram, 0x40},
      {"main RAM up to its end", 0x09FFFF00, 0x100, color, depth, true, Ram, 0x1FFFF00},
      {"main RAM past its end", 0x09FFFF00, 0x101, color, depth, false},
      {"main RAM, length that overflows", 0x09FFFF00, U64_MAX, color, depth, false},
      {"main RAM, targets overlapping each other", 0x08000000, 0x100, color, {0x17FF, 0x10}, false},
      {"main RAM at a target's VRAM offset", 0x08001000, 0x800, color, depth, true, Ram, 0x1000},
      {"scratchpad, all of it", 0x00010000, 0x4000, color, depth, true, Scratch, 0},
      {"scratchpad past its end", 0x00010000, 0x4001, color, depth, false},
      {"VRAM apart from the targets", 0x04100000, 0x100, color, depth, true, Vram, 0x100000},
      {"empty VRAM source inside colour", 0x04001200, 0, color, depth, true, Vram, 0},
      {"VRAM touching colour below and depth above",
       0x04001800,
       0x100,
       color,
       {0x1900, 0x10},
       true,
       Vram,
       0x1800},
      {"VRAM ending where colour starts", 0x04000F00, 0x100, color, depth, true, Vram, 0xF00},
      {"VRAM overlapping colour", 0x04000F00, 0x101, color, depth, false},
      {"VRAM overlapping depth", 0x04001B00, 0x200, color, depth, false},
      {"VRAM source is its own colour target", 0x04001000, 0x800, color, depth, false},
      {"another segment of VRAM, offset 0", 0x44000000, 0x100, color, depth, true, Vram, 0},
      {"another segment meeting colour at offset 0", 0x44000000, 0x100, {0, 0x10}, {}, false},
      {"fourth copy meeting colour at offset 0", 0x04600000, 0x10, {0, 0x10}, {}, false},
      {"fourth copy apart from the targets", 0x04600000, 0x10, color, depth, true, Vram, 0},
      {"VRAM up to the end of the 2 MB", 0x041FFF00, 0x100, color, depth, true, Vram, 0x1FFF00},
      {"VRAM past the end of the 2 MB", 0x041FFF00, 0x101, color, depth, false},
      {"empty depth inside colour", 0x08000000, 0x10, color, {0x1200, 0}, true, Ram, 0},
      {"unmapped low address", 0x00000000, 0x10, color, depth, false},
      {"unmapped past main RAM", 0x0A000000, 0x10, color, depth, false},
      {"unmapped past the scratchpad", 0x00014000, 0x10, color, depth, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = mem.split_target_mut(c.address, c.len, c.color, c.depth);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    // Picks the buffer that the source offset is measured from.
    const std::span<const u8> source_buf = c.buf == Ram ? mem.ram : c.buf == Vram ? mem.vram : mem.scratchpad;
    expect_piece(got->texture, source_buf, {c.source_offset, c.len}, "texture");
    expect_piece(got->color, mem.vram, {c.color.offset, c.color.len}, "color");
    expect_piece(got->depth, mem.vram, {c.depth.offset, c.depth.len}, "depth");
  }
}

}  // namespace
}  // namespace tovrane
