/*
 * Checks the import tables and the syscall dispatcher. HLE_MODULES must list its libraries in a
 * fixed order, and each table's rows must match EXPECTED_ROWS in order, argument count and use of
 * the common zero handler. Dispatch tests use the HleTest fixture to import names and call them. A
 * code with no import stops the kernel. An unresolved import answers 0 and is counted. Traces show
 * as many argument words as the row's argc. A last test checks the state right after power-on.
 */
#include "core/kernel/hle.h"

#include <gtest/gtest.h>

#include "core/tests/support/hle_fixture.h"
#include "core/tests/support/hle_rows.h"

namespace tovrane {
namespace {

using test::EXPECTED_ROWS;

TEST(HleTables, LibrariesInTheirFixedOrder) {
  // The position of each name is its module index. EXPECTED_ROWS refers to modules by that index,
  // so reordering this list breaks the row check too.
  const char* libraries[] = {
      "ThreadManForUser", "ThreadManForUser", "ThreadManForUser",  "ThreadManForUser",  "ThreadManForUser",
      "sceMpeg",          "scePsmf",          "InterruptManager",  "sceSuspendForUser", "sceImpose",
      "sceRtc",           "sceAtrac3plus",    "SysMemUserForUser", "IoFileMgrForUser",  "StdioForUser",
      "sceDisplay",       "sceGe_user",       "LoadExecForUser",   "UtilsForUser",      "sceUtility",
      "scePower",         "sceDmac",          "Kernel_Library",    "sceUmdUser",        "ModuleMgrForUser",
      "sceAudio",         "sceSasCore",       "sceCtrl",
  };
  // Sizes are asserted before the loop so the loop never reads past the end of libraries.
  ASSERT_EQ(std::size(libraries), HLE_MODULES.size());
  for (size_t i = 0; i < HLE_MODULES.size(); ++i) EXPECT_EQ(HLE_MODULES[i].name, libraries[i]) << i;
}

// Every row present stands in its table, in table order, with its argument count; the rows of the
// common zero handler are all present and are the only ones it serves.
TEST(HleTables, RowsMatchTheirLibrariesInOrder) {
  // next only moves forward, so table rows must appear in EXPECTED_ROWS order. Expected rows a
  // table lacks are skipped. For example, if a table holds X then Y but EXPECTED_ROWS lists Y
  // first, matching X moves next past Y, and Y then fails the assert.
  for (u64 m = 0; m < HLE_MODULES.size(); ++m) {
    size_t next = 0;
    for (const HleFunction& f : HLE_MODULES[m].rows) {
      while (next < std::size(EXPECTED_ROWS) &&
             (EXPECTED_ROWS[next].module != m || EXPECTED_ROWS[next].name != f.name))
        ++next;
      ASSERT_LT(next, std::size(EXPECTED_ROWS)) << f.name << " is not in table " << m << " or out of order";
      EXPECT_EQ(f.argc, EXPECTED_ROWS[next].argc) << f.name;
      // The equality holds both ways: a zero-flagged row must use return_zero, and any other row
      // must not.
      EXPECT_EQ(f.handler == hle::return_zero, EXPECTED_ROWS[next].zero) << f.name;
      ++next;
    }
  }
  // The first loop only checks rows that are present, so this pass requires every zero-flagged row
  // to exist in its table.
  for (const auto& r : EXPECTED_ROWS) {
    if (!r.zero) continue;
    bool found = false;
    for (const HleFunction& f : HLE_MODULES[r.module].rows) found |= f.name == r.name;
    EXPECT_TRUE(found) << r.name;
  }
}

class Dispatch : public test::HleTest {};

TEST_F(Dispatch, CodeWithoutImportStops) {
  struct Case {
    u32 code;
    const char* text;
  };
  // The stop text names this pc, so it must be fixed before dispatch.
  cpu.pc = 0x08804128;
  import("ThreadManForUser", "sceKernelGetThreadId");  // 0x1000 exists, 0x1001 does not
  const Case cases[] = {
      {0x0FFF, "unknown syscall 0xfff at 08804128"},
      {0x1001, "unknown syscall 0x1001 at 08804128"},
      {0x0, "unknown syscall 0x0 at 08804128"},
  };
  for (const auto& c : cases) {
    // Resetting the stop on each pass makes every case assert its own stop.
    k.stop.reset();
    // A known v0 shows that a stop leaves the return register untouched.
    cpu.gpr[reg::V0] = 77;
    psp.dispatch_syscall(c.code);
    ASSERT_TRUE(k.stop.has_value());
    EXPECT_EQ(*k.stop, Stop::kernel(c.text));
    EXPECT_EQ(cpu.gpr[reg::V0], 77u);
  }
}

TEST_F(Dispatch, UnresolvedImportAnswersZeroAndIsCountedByName) {
  k.trace.emplace();
  const u32 code = import("sceNetInet", "sceNetInetSocket");
  const u32 other = import("ThreadManForUser", "ThreadManForUser_0000ABCD");
  // The trace's bracketed address comes from ra, not pc.
  cpu.gpr[reg::RA] = 0x08804128;
  cpu.gpr[reg::A0] = 1;
  cpu.gpr[reg::A1] = 0x20;
  cpu.gpr[reg::A2] = 0;
  cpu.gpr[reg::A3] = 0xFFFFFFFF;
  // A nonzero v0 proves the unresolved call overwrites it with 0.
  cpu.gpr[reg::V0] = 5;
  psp.dispatch_syscall(code);
  EXPECT_EQ(cpu.gpr[reg::V0], 0u);
  psp.dispatch_syscall(code);
  psp.dispatch_syscall(other);
  // The ThreadManForUser key below shows that a name ending in an underscore and hex digits keeps
  // those digits, in lower case, as its number.
  const std::string n = "sceNetInet::0x8b7b220f";  // sha1sum of the name: 0f227b8b...
  EXPECT_EQ(k.missing_imports, (std::map<std::string, u64>{{n, 2}, {"ThreadManForUser::0x0000abcd", 1}}));
  ASSERT_EQ(k.trace->size(), 3u);
  EXPECT_EQ((*k.trace)[0], "[08804128] " + n + "(missing; a0-a3 0x1, 0x20, 0x0, 0xffffffff) = 0");
  EXPECT_EQ((*k.trace)[2],
            "[08804128] ThreadManForUser::0x0000abcd(missing; a0-a3 0x1, 0x20, 0x0, 0xffffffff) = 0");
  // Unlike an unknown code, an unresolved import lets the program go on.
  EXPECT_FALSE(k.stop.has_value());
}

TEST_F(Dispatch, TraceShowsTheRowsArgumentWordsAndResult) {
  k.trace.emplace();
  cpu.gpr[reg::RA] = 0x08804128;
  // argc 1: only a0 is shown although a1.. hold values.
  call("sceKernelGetThreadExitStatus", {0x3e8, 7, 8});
  // argc 5 takes t0 after a3.
  call("sceKernelAllocPartitionMemory", {2, 0, 1, 0x100, 0});
  // argc 0 prints empty parentheses.
  call("sceKernelDevkitVersion");
  call("sceKernelDelayThread", {1000});
  ASSERT_EQ(k.trace->size(), 4u);
  EXPECT_EQ((*k.trace)[0], "[08804128] sceKernelGetThreadExitStatus(0x3e8) = 0x80020198");
  // The allocation's result 0x100003 is the next uid that the power-on test expects.
  EXPECT_EQ((*k.trace)[1], "[08804128] sceKernelAllocPartitionMemory(0x2, 0x0, 0x1, 0x100, 0x0) = 0x100003");
  EXPECT_EQ((*k.trace)[2], "[08804128] sceKernelDevkitVersion() = 0x6060010");
  EXPECT_EQ((*k.trace)[3], "[08804128] sceKernelDelayThread(0x3e8) = 0x0");
}

TEST_F(Dispatch, WithoutTraceNothingIsRecorded) {
  call("sceKernelDevkitVersion");
  // Even an unresolved import leaves the trace unset when tracing is off.
  psp.dispatch_syscall(import("sceNet", "sceNetInit"));
  EXPECT_FALSE(k.trace.has_value());
}

TEST_F(Dispatch, ZeroRowsOnlySetV0) {
  cpu.gpr[reg::A0] = 9;
  // The arguments 9, 9 stay in their registers; only v0 is written.
  EXPECT_EQ(call("sceKernelDcacheWritebackAll", {9, 9}), 0u);
  EXPECT_EQ(cpu.gpr[reg::A0], 9u);
  EXPECT_FALSE(k.stop.has_value());
}

TEST_F(Dispatch, ConsoleCollectsWithoutEcho) {
  k.console_write("one ");
  k.console_write("two\n");
  // Writes are joined as given, with no separator or newline added.
  EXPECT_EQ(k.console_log, "one two\n");
}

TEST(PowerOn, TrampolinesAndTheReservedBlock) {
  auto psp = std::make_unique<Psp>();
  // The words step by 0x40, and each is followed by a zero word.
  const u32 words[] = {0x03C0000C, 0, 0x03C0004C, 0, 0x03C0008C, 0, 0x03C000CC, 0};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(psp->mem.read_u32(0x08000000 + 4 * i), words[i]) << i;
  // A single reserved block, owned by uid 0x100001, covers 0x4000 bytes from 0x08800000.
  EXPECT_EQ(psp->kernel.sysmem.blocks, (std::vector<MemBlock>{{"kernel", 0x100001, 0x08800000, 0x4000}}));
  EXPECT_EQ(psp->kernel.next_uid, 0x100003u);
  // The map has as many entries as all the tables have rows together.
  EXPECT_EQ(psp->kernel.nid_map.size(), [] {
    size_t n = 0;
    for (const auto& m : HLE_MODULES) n += m.rows.size();
    return n;
  }());
}

}  // namespace
}  // namespace tovrane
