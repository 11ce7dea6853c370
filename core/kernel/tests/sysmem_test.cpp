/*
 * Tests the emulated memory-block allocator, the SDK and compiler version words and the guest
 * printf formatter. Each test calls exported functions by name through the fixture's call(), then
 * reads the kernel state in k or guest memory directly. Allocation tests start from a kernel that
 * holds only a reserved block at the bottom of the user area. Id use is checked through
 * k.next_uid, which moves by 2 for each id taken. The formatter cases call sysmem::format
 * directly, with the format string written into guest memory and the argument words passed as a
 * vector.
 */
#include "core/kernel/system/sysmem.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// Free bytes with only the reserved block present: 0x0A000000 - 0x08804000 = 0x017FC000. An
// allocation of exactly this size succeeds and one byte more fails.
constexpr u32 USER_FREE = 0x0A000000 - 0x08804000;  // the user area less the reserved block

class SysmemTest : public test::HleTest {
 protected:
  // Every allocation uses this one guest string as its name, so the cases can check that a block's
  // name reads "blk".
  u32 name_addr = put_str(0x08000100, "blk");
  // Returns the new block's id or an error code. `where` is the fixed address for type 2 and the
  // alignment for types 3 and 4; the cases pass 0 for types 0 and 1.
  u32 alloc(u32 partition, u32 type, u32 size, u32 where = 0) {
    return call("sceKernelAllocPartitionMemory", {partition, name_addr, type, size, where});
  }
  u32 head(u32 uid) { return call("sceKernelGetBlockHeadAddr", {uid}); }
  // Largest single free gap. After a hole opens below the top gap, this differs from total_free(),
  // which is the sum of all gaps.
  u32 max_free() { return call("sceKernelMaxFreeMemSize"); }
  u32 total_free() { return call("sceKernelTotalFreeMemSize"); }
};

// Each case runs with only the reserved block in place (successful cases free their block again).
TEST_F(SysmemTest, PlacementKindsAndErrors) {
  // One allocation call and its expected outcome. ids_used is 1 or 0: a failed size, placement or
  // partition check still takes an id, but alignment and type errors take none.
  struct Case {
    const char* what;
    u32 partition, type, size, where;
    u32 address;  ///< 0: the call fails with `error`
    u32 error;
    u32 ids_used;
  };
  // Worked placements: size 0x101 rounds up to 0x200, so high gives 0x0A000000 - 0x200 =
  // 0x09FFFE00. The address 0x08900080 rounds down to 0x08900000. The first 0x10000-aligned
  // address at or above 0x08804000 is 0x08810000. High aligned puts 0x100 bytes at 0x09FFFF00,
  // rounded down to 0x09FF0000. An alignment of 16 behaves like 256. For type 2, 0x09FFFF00 +
  // 0x200 runs past 0x0A000000, and 0xFFFFFF00 + 0x200 overflows 32 bits; both fail.
  const Case cases[] = {
      {"low, 1 byte", 2, 0, 1, 0, 0x08804000, 0, 1},
      {"low, partition 6", 6, 0, 0x100, 0, 0x08804000, 0, 1},
      {"high", 2, 1, 0x100, 0, 0x09FFFF00, 0, 1},
      {"high, rounded to 256", 2, 1, 0x101, 0, 0x09FFFE00, 0, 1},
      {"addr, rounded down", 2, 2, 0x100, 0x08900080, 0x08900000, 0, 1},
      {"addr at the end", 2, 2, 0x100, 0x09FFFF00, 0x09FFFF00, 0, 1},
      {"low aligned 0x10000", 2, 3, 0x100, 0x10000, 0x08810000, 0, 1},
      {"low aligned 16 acts as 256", 2, 3, 0x100, 16, 0x08804000, 0, 1},
      {"high aligned 0x10000", 2, 4, 0x100, 0x10000, 0x09FF0000, 0, 1},
      {"whole free area", 2, 1, USER_FREE, 0, 0x08804000, 0, 1},
      {"size 0", 2, 0, 0, 0, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"size above the limit", 2, 0, 0xFFFFFF01, 0, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"larger than the free area", 2, 1, USER_FREE + 1, 0, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"addr over the reserved block", 2, 2, 0x100, 0x08803F00, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"addr past the end", 2, 2, 0x200, 0x09FFFF00, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"addr wrapping 32 bits", 2, 2, 0x200, 0xFFFFFF00, 0, ERR_MEMBLOCK_ALLOC_FAILED, 1},
      {"partition 1", 1, 0, 0x100, 0, 0, ERR_ILLEGAL_PARTITION, 1},
      {"alignment not a power of two", 2, 3, 0x100, 0x300, 0, ERR_ILLEGAL_ALIGNMENT, 0},
      {"alignment 0", 2, 4, 0x100, 0, 0, ERR_ILLEGAL_ALIGNMENT, 0},
      {"type 5", 2, 5, 0x100, 0, 0, ERR_ILLEGAL_MEMBLOCK_TYPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful call returns the counter value read before the call.
    const u32 uid = k.next_uid;
    const u32 v0 = alloc(c.partition, c.type, c.size, c.where);
    // Checked for failures as well, since a refused call may still take an id.
    EXPECT_EQ(k.next_uid, uid + 2 * c.ids_used);
    if (c.address == 0) {
      EXPECT_EQ(v0, c.error);
    } else {
      ASSERT_EQ(v0, uid);
      EXPECT_EQ(head(v0), c.address);
      EXPECT_EQ(k.sysmem.find(v0)->name, "blk");
      // Freeing the block restores the single reserved block, so every case sees the same free
      // area.
      EXPECT_EQ(call("sceKernelFreePartitionMemory", {v0}), 0u);
    }
    EXPECT_EQ(k.sysmem.blocks.size(), 1u);
  }
}

// Gap sizes come from the block list as it stands after each change.
TEST_F(SysmemTest, GapsAreRecomputedFromTheBlocks) {
  EXPECT_EQ(max_free(), USER_FREE);
  EXPECT_EQ(total_free(), USER_FREE);
  const u32 a = alloc(2, 0, 0x1000);
  const u32 b = alloc(2, 0, 0x1000);
  const u32 c = alloc(2, 0, 0x1000);
  EXPECT_EQ(head(a), 0x08804000u);
  EXPECT_EQ(head(b), 0x08805000u);
  EXPECT_EQ(head(c), 0x08806000u);
  EXPECT_EQ(call("sceKernelFreePartitionMemory", {b}), 0u);
  // a and c are still allocated, so 0x2000 fewer free bytes. The largest gap now runs from the end
  // of c at 0x08807000 to 0x0A000000.
  EXPECT_EQ(total_free(), USER_FREE - 0x2000);
  EXPECT_EQ(max_free(), 0x0A000000u - 0x08807000u);
  // A smaller block takes the lowest hole; an aligned one skips it.
  const u32 d = alloc(2, 0, 0x800);
  EXPECT_EQ(head(d), 0x08805000u);
  // Alignment 0x2000: 0x08806000 is held by c, so the first aligned free address is 0x08808000.
  // The hole at 0x08805800 holds no aligned address.
  const u32 e = alloc(2, 3, 0x100, 0x2000);
  EXPECT_EQ(head(e), 0x08808000u);
  // Gaps are half-open [start, end) pairs in address order; e ends at 0x08808100, where the last
  // gap begins.
  EXPECT_EQ(k.sysmem.free_gaps(),
            (std::vector<std::pair<u32, u32>>{
                {0x08805800, 0x08806000}, {0x08807000, 0x08808000}, {0x08808100, 0x0A000000}}));
  // High takes the top of the highest gap that fits.
  const u32 f = alloc(2, 1, 0x900);
  // 0x0A000000 - 0x900 = 0x09FFF700.
  EXPECT_EQ(head(f), 0x09FFF700u);
  // Freeing merges with the free space on both sides at once.
  for (u32 uid : {a, c, d, e, f}) EXPECT_EQ(call("sceKernelFreePartitionMemory", {uid}), 0u);
  EXPECT_EQ(max_free(), USER_FREE);
  // The list stays sorted by address whatever the order of allocation.
  alloc(2, 1, 0x100);
  alloc(2, 0, 0x100);
  alloc(2, 2, 0x100, 0x09000000);
  // Strictly increasing addresses, which also rules out two blocks at the same address.
  for (size_t i = 1; i < k.sysmem.blocks.size(); ++i)
    EXPECT_LT(k.sysmem.blocks[i - 1].address, k.sysmem.blocks[i].address);
}

// In a fresh kernel the reserved block has id 0x100001 at 0x08800000, and the id 0x100003 names
// nothing.
TEST_F(SysmemTest, UnknownIdsAndTheReservedBlock) {
  EXPECT_EQ(call("sceKernelFreePartitionMemory", {0x100003}), ERR_UNKNOWN_UID);
  EXPECT_EQ(head(0x100003), ERR_UNKNOWN_UID);
  EXPECT_EQ(head(0x100001), 0x08800000u);
  // The reserved block can be freed like any other block. Afterwards the whole area from
  // 0x08800000 is one gap, and a second free of the same id fails.
  EXPECT_EQ(call("sceKernelFreePartitionMemory", {0x100001}), 0u);
  EXPECT_EQ(max_free(), 0x0A000000u - 0x08800000u);
  EXPECT_EQ(call("sceKernelFreePartitionMemory", {0x100001}), ERR_UNKNOWN_UID);
}

TEST_F(SysmemTest, PartitionErrorUsesAnId) {
  const u32 first = alloc(2, 0, 0x100);
  EXPECT_EQ(alloc(1, 0, 0x100), ERR_ILLEGAL_PARTITION);
  // The failed partition-1 call took the id after `first`, so the next block gets first + 4, not
  // first + 2.
  EXPECT_EQ(alloc(2, 0, 0x100), first + 4);
}

TEST_F(SysmemTest, VersionWords) {
  // The devkit word is a fixed value, and the compiled SDK version starts at 0.
  EXPECT_EQ(call("sceKernelDevkitVersion"), 0x06060010u);
  EXPECT_EQ(call("sceKernelGetCompiledSdkVersion"), 0u);
  const char* setters[] = {"sceKernelSetCompiledSdkVersion",
                           "sceKernelSetCompiledSdkVersion370",
                           "sceKernelSetCompiledSdkVersion380_390",
                           "sceKernelSetCompiledSdkVersion395",
                           "sceKernelSetCompiledSdkVersion401_402",
                           "sceKernelSetCompiledSdkVersion500_505",
                           "sceKernelSetCompiledSdkVersion507",
                           "sceKernelSetCompiledSdkVersion600_602",
                           "sceKernelSetCompiledSdkVersion603_605",
                           "sceKernelSetCompiledSdkVersion606",
                           "SysMemUserForUser_342061E5"};
  // v is pre-incremented, so each setter writes a different value, and the getter must return
  // exactly the value that setter just stored.
  u32 v = 0x03070000;
  for (const char* s : setters) {
    EXPECT_EQ(call(s, {++v}), 0u) << s;
    EXPECT_EQ(call("sceKernelGetCompiledSdkVersion"), v) << s;
  }
  EXPECT_EQ(call("sceKernelSetCompilerVersion", {0x30306}), 0u);
  EXPECT_EQ(k.compiler_version, 0x30306u);
  // The compiler version is kept apart from the SDK version, which still holds the last setter's
  // value.
  EXPECT_EQ(k.sdk_version, v);
}

class Printf : public test::HleTest {};

TEST_F(Printf, Conversions) {
  const u32 hello = put_str(0x08001000, "hello");
  const u32 accented = put_str(0x08001100, "h\xC3\xA9llo");  // "héllo"
  // A format string, the argument words it consumes in order, and the exact text expected.
  struct Case {
    const char* format;
    std::vector<u32> words;
    std::string out;
  };
  // Rules shown: '-' beats '0'. '0' pads only numbers; strings and %p pad with spaces. A null %s
  // prints nothing. Width and precision on strings count UTF-8 characters, not bytes ("%.3s" keeps
  // 3 characters, 4 bytes). An unknown conversion such as %q is copied literally. %c writes the
  // low byte, encoded as UTF-8 above 0x7F. Length modifiers and the + space # flags are ignored.
  // Missing words read as 0, so %c yields a NUL byte. A trailing or unfinished specifier is
  // dropped.
  const Case cases[] = {
      {"plain", {}, "plain"},
      {"%04d", {static_cast<u32>(-5)}, "-005"},
      {"%05d", {static_cast<u32>(-42)}, "-0042"},
      {"%-4x|", {255}, "ff  |"},
      {"%-03d|", {5}, "5  |"},
      {"%08x", {0xBEEF}, "0000beef"},
      {"%5s", {0}, "     "},
      {"%05s", {hello}, "hello"},
      {"%07s", {hello}, "  hello"},
      {"%.2s", {hello}, "he"},
      {"%.s|%.0s|", {hello, hello}, "||"},
      {"%.3s", {accented}, "h\xC3\xA9l"},
      {"%7s", {accented}, "  h\xC3\xA9llo"},
      {"%q%d", {7}, "%q7"},
      {"%012p", {0x1234}, "  0x00001234"},
      {"%p", {0}, "0x00000000"},
      {"%d %i %u", {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF}, "-1 -2 4294967295"},
      {"%x %X", {0xABCDEF, 0xABCDEF}, "abcdef ABCDEF"},
      {"%c%c", {0x141, 0xE9}, "A\xC3\xA9"},
      {"%5%|%%", {}, "    %|%"},
      {"%hhld %lu", {3, 4}, "3 4"},
      {"%+ #d", {5}, "5"},
      {"%d%d%d%d%d%d%d%d", {1, 2, 3, 4, 5, 6, 7}, "12345670"},
      {"%d%d%d%d%d%d%d%c|", {1, 2, 3, 4, 5, 6, 7}, std::string("1234567\0|", 9)},
      {"abc%", {}, "abc"},
      {"abc%-05.3l", {1}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Every format is written to the same guest address, overwriting the previous case's string.
    const u32 f = put_str(0x08002000, c.format);
    EXPECT_EQ(sysmem::format(mem, f, c.words), c.out);
  }
}

// Oversized widths are capped and oversized precisions are not wrapped modulo 2^32.
TEST_F(Printf, WidthAndPrecisionCannotGrowWithoutBound) {
  const u32 hello = put_str(0x08001000, "hello");
  put_str(0x08002000, "%99999999999999999999d|%4294967297s|%.4294967298s");
  const std::string out = sysmem::format(mem, 0x08002000, std::vector<u32>{1, hello, hello});
  // Each padded field ends up 1024 characters long (1023 spaces + "1", 1019 spaces + "hello").
  // Wrapped, 2^32 + 1 would give width 1. The precision 2^32 + 2 keeps all of "hello", where
  // wrapping would cut it to "he".
  EXPECT_EQ(out, std::string(1023, ' ') + "1|" + std::string(1019, ' ') + "hello|hello");
}

TEST_F(Printf, PrintsToTheConsole) {
  put_str(0x08002000, "n=%d %s\n");
  const u32 s = put_str(0x08001000, "ok");
  // sceKernelPrintf formats with the same rules, appends the result to k.console_log and returns
  // 0.
  EXPECT_EQ(call("sceKernelPrintf", {0x08002000, 42, s}), 0u);
  EXPECT_EQ(k.console_log, "n=42 ok\n");
}

}  // namespace
}  // namespace tovrane
