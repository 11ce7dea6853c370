#include "core/mem.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/utf8.h"

namespace tovrane {
namespace {

class MemTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
};

TEST_F(MemTest, ViewsAndMirrorsReachTheSameByte) {
  struct Case {
    u32 write_at, read_at;
  };
  const Case cases[] = {
      {0x08000010, 0x48000010},  // uncached view
      {0x08000010, 0x88000010},  // kernel view
      {0x04000000, 0x04600000},  // VRAM window repeats every 2 MB
      {0x041FFFFF, 0x047FFFFF},  // last VRAM byte, last mirror
      {0x00010000, 0x40010000},  // scratchpad
      {0x09FFFFFF, 0xA9FFFFFF},  // last RAM byte
  };
  u8 v = 1;
  for (const auto& c : cases) {
    mem.write_u8(c.write_at, v);
    EXPECT_EQ(mem.read_u8(c.read_at), v) << std::hex << c.write_at << " / " << c.read_at;
    ++v;
  }
  EXPECT_EQ(mem.vram[0], 3);
  EXPECT_EQ(mem.vram[0x1FFFFF], 4);
  EXPECT_EQ(mem.scratchpad[0], 5);
  EXPECT_EQ(mem.bad_reads, 0u);
  EXPECT_EQ(mem.bad_writes, 0u);
}

TEST_F(MemTest, TypedAccessesThatDoNotFitAreCounted) {
  struct Case {
    u32 addr;
    u32 width;
    bool fits;
  };
  const Case cases[] = {
      {0x09FFFFFC, 4, true},  {0x09FFFFFE, 4, false}, {0x09FFFFFE, 2, true},  {0x0A000000, 1, false},
      {0x00000000, 4, false}, {0x041FFFFE, 4, false}, {0x041FFFFC, 4, true},  {0x00013FFC, 4, true},
      {0x00013FFE, 4, false}, {0x00014000, 1, false}, {0x0000FFFF, 1, false}, {0x08000001, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << c.width);
    const u64 reads = mem.bad_reads, writes = mem.bad_writes;
    switch (c.width) {
      case 1:
        mem.write_u8(c.addr, 0xAB);
        break;
      case 2:
        mem.write_u16(c.addr, 0xABCD);
        break;
      default:
        mem.write_u32(c.addr, 0xDEADBEEF);
        break;
    }
    const u32 got = c.width == 1   ? mem.read_u8(c.addr)
                    : c.width == 2 ? mem.read_u16(c.addr)
                                   : mem.read_u32(c.addr);
    const u32 want = c.width == 1 ? 0xAB : c.width == 2 ? 0xABCD : 0xDEADBEEF;
    EXPECT_EQ(got, c.fits ? want : 0u);
    EXPECT_EQ(mem.bad_reads - reads, c.fits ? 0u : 1u);
    EXPECT_EQ(mem.bad_writes - writes, c.fits ? 0u : 1u);
  }
}

TEST_F(MemTest, ValuesAreLittleEndianAndU64IsTwoWords) {
  mem.write_u32(0x08000100, 0x11223344);
  EXPECT_EQ(mem.ram[0x100], 0x44);
  EXPECT_EQ(mem.read_u16(0x08000101), 0x2233);
  mem.write_u64(0x08000200, 0x0102030405060708ull);
  EXPECT_EQ(mem.read_u32(0x08000200), 0x05060708u);
  EXPECT_EQ(mem.read_u32(0x08000204), 0x01020304u);
  // The high word lands past the end of RAM: dropped and counted on its own.
  mem.write_u64(0x09FFFFFC, 0xAAAAAAAABBBBBBBBull);
  EXPECT_EQ(mem.bad_writes, 1u);
  EXPECT_EQ(mem.read_u64(0x09FFFFFC), 0xBBBBBBBBull);
  EXPECT_EQ(mem.bad_reads, 1u);
}

TEST_F(MemTest, OptionalResultPointer) {
  mem.write_u32_opt(0, 5);
  EXPECT_EQ(mem.bad_writes, 0u);
  mem.write_u32(0, 5);
  EXPECT_EQ(mem.bad_writes, 1u);
  mem.write_u32_opt(0x08000000, 7);
  EXPECT_EQ(mem.read_u32(0x08000000), 7u);
}

TEST_F(MemTest, BulkAccessorsAreAllOrNothingAndUncounted) {
  const std::vector<u8> sixteen(16, 0x5A);
  mem.write_bytes(0x00013FF8, sixteen);  // 8 bytes left in the scratchpad
  EXPECT_EQ(mem.scratchpad[0x3FF8], 0);
  mem.fill(0x00013FF8, 0x77, 16);
  EXPECT_EQ(mem.scratchpad[0x3FF8], 0);
  mem.write_bytes(0x00013FF0, sixteen);
  EXPECT_EQ(mem.scratchpad[0x3FFF], 0x5A);
  mem.fill(0x08000000, 0x77, 4);
  EXPECT_EQ(mem.read_u32(0x08000000), 0x77777777u);
  mem.write_bytes(0x00000000, sixteen);
  EXPECT_EQ(mem.bad_writes, 0u);

  EXPECT_EQ(mem.read_bytes(0x09FFFFF0, 64).size(), 16u);
  EXPECT_TRUE(mem.read_bytes(0x12345678, 4).empty());
  auto w = mem.slice_for_write(0x09FFFFF0, 64);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), 16u);
  EXPECT_EQ(mem.slice_for_write(0x08000000, 8)->size(), 8u);
  EXPECT_FALSE(mem.slice(0x02000000));
  EXPECT_EQ(mem.slice(0x04300000)->size(), 0x100000u);  // to the end of the 2 MB buffer, not the window
  EXPECT_EQ(mem.slice_mut(0x00013FFF)->size(), 1u);
  EXPECT_EQ(mem.bad_reads, 0u);
}

TEST_F(MemTest, CStrings) {
  const u8 bytes[] = {0x41, 0xFF, 0x42, 0x00, 0x43};
  mem.write_bytes(0x08000000, bytes);
  EXPECT_EQ(mem.read_cstr(0x08000000, 64),
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(mem.read_cstr(0x08000000, 1), "A");
  const u8 tail[] = {'x', 'y', 'z'};
  mem.write_bytes(0x09FFFFFD, tail);
  EXPECT_EQ(mem.read_cstr(0x09FFFFFD, 1024), "xyz");
  EXPECT_EQ(mem.read_cstr(0x00000000, 1024), "");
}

TEST_F(MemTest, BoundedCStringStores) {
  struct Case {
    u32 at;
    const char* text;
    u64 capacity;
    std::vector<u8> want;  // the bytes from `at` on; 0xEE was there before
  };
  const Case cases[] = {
      {0x08000000, "abc", 8, {'a', 'b', 'c', 0, 0xEE}},
      {0x08000000, "abc", 4, {'a', 'b', 'c', 0, 0xEE}},
      {0x08000000, "abc", 3, {'a', 'b', 0, 0xEE}},
      {0x08000000, "abc", 1, {0, 0xEE}},
      {0x08000000, "abc", 0, {0xEE}},
      {0x08000000, "\xC3\xA4x", 2, {0xC3, 0, 0xEE}},      // cut by bytes, inside a character
      {0x09FFFFFC, "abcd", 8, {0xEE, 0xEE, 0xEE, 0xEE}},  // would run past the end of RAM: nothing lands
      {0x09FFFFFC, "abc", 8, {'a', 'b', 'c', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mem.fill(c.at, 0xEE, static_cast<u32>(c.want.size()));
    mem.write_cstr(c.at, c.text, c.capacity);
    EXPECT_EQ(mem.read_bytes(c.at, static_cast<u32>(c.want.size())), c.want);
  }
  EXPECT_EQ(mem.bad_writes, 0u);
}

TEST(Utf8, LossyReplacesEachMaximalBadSequence) {
  struct Case {
    std::vector<u8> in;
    std::string out;
    bool valid;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {{'a', 0xC3, 0xA9}, "a\xC3\xA9", true},
      {{0xE2, 0x82}, r, false},  // truncated three-byte sequence: one replacement
      {{0xE2, 0x82, 'x'}, r + "x", false},
      {{0xC0, 0x80}, r + r, false},            // overlong lead is never valid
      {{0xED, 0xA0, 0x80}, r + r + r, false},  // surrogate: the second byte is out of range
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80", true},
      {{0xF4, 0x90, 0x80, 0x80}, r + r + r + r, false},  // above U+10FFFF
      {{0x80}, r, false},
      {{0xEF, 0xBF, 0xBD}, r, true},  // a replacement character of its own is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::from_lossy(c.in), c.out);
    EXPECT_EQ(utf8::is_valid(std::string(c.in.begin(), c.in.end())), c.valid);
  }
}

TEST_F(MemTest, CodePageWrites) {
  // With no map, stores never count.
  mem.write_u32(0x08000000, 1);
  EXPECT_EQ(mem.code_writes, 0u);
  EXPECT_TRUE(mem.code_pages.empty());

  mem.mark_code(0x08000000, 1);  // page 0
  ASSERT_EQ(mem.code_pages.size(), Memory::CODE_PAGE_COUNT);
  struct Case {
    u32 addr;
    u32 width;
    u64 counted;
  };
  const Case cases[] = {
      {0x08000FFE, 4, 1},                      // straddles pages 0 and 1
      {0x08001000, 4, 0}, {0x48000000, 1, 1},  // any view of the page
      {0x08000FFF, 1, 1}, {0x04000000, 4, 0},  // VRAM is never code
  };
  for (const auto& c : cases) {
    const u64 before = mem.code_writes;
    if (c.width == 1)
      mem.write_u8(c.addr, 0);
    else
      mem.write_u32(c.addr, 0);
    EXPECT_EQ(mem.code_writes - before, c.counted) << std::hex << c.addr;
  }
  // One per store, however many marked pages it covers; bulk writes count too, fitting or not.
  mem.mark_code(0x08002000, 0x800);  // pages 2 and 3
  u64 before = mem.code_writes;
  mem.fill(0x08000000, 0, 0x4000);
  EXPECT_EQ(mem.code_writes - before, 1u);
  before = mem.code_writes;
  mem.mark_code(0x09FFF000, 1);
  mem.write_u32(0x09FFFFFE, 0);  // does not fit, still touches the marked last page
  EXPECT_EQ(mem.code_writes - before, 1u);
  EXPECT_EQ(mem.code_pages[1], 0);
  EXPECT_EQ(mem.code_pages[3], 1);
  EXPECT_EQ(mem.code_pages[4], 0);
}

}  // namespace
}  // namespace tovrane
