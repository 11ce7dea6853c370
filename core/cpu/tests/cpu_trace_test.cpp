// The traced run: call records at watched addresses and access records inside a watched range.
#include "core/tests/support/cpu_harness.h"

namespace tovrane::test {
namespace {

// Checks the CPU's traced run. When the pc reaches an address in pc_watch, a CallRecord stores the
// four argument registers, pc, ra, sp and v0, plus the stack words that look like return
// addresses. When a load or store's masked effective address falls inside access_watch, an
// AccessRecord stores pc, address, kind (0 load, 1 store) and ra. Each case builds a fresh Cpu,
// calls start(), then sets registers and watches before running. The last tests check that tracing
// leaves the machine in the same state as a plain run, and that an unfetchable pc records nothing.
constexpr u32 JAL = 0x0E240000;   // jal 0x08900000
constexpr u32 JALR = 0x0120F809;  // jalr $t1
constexpr u32 BREAK = 0x0007000D;
constexpr u32 STACK = 0x08802000;

// A stack word is kept only when it is word aligned, lies 0 to 0x1000000 above 0x08800000
// inclusive (the 0x40000000 view is accepted), and the word 8 bytes below it is a jal or jalr. For
// example, 0x08900020 is kept through the jalr at 0x08900018.
TEST_F(CpuTest, CallRecordTakesReturnAddressesWhoseCallSiteIsAJalOrJalr) {
  mem.write_u32(0x08900008, JAL);
  mem.write_u32(0x08900018, JALR);
  // A call site just below 0x09800000, so the inclusive top of the range has a valid jal behind
  // it.
  mem.write_u32(0x097FFFF8, JAL);
  // Gives 0x08000100 a real jal site, so its rejection can only come from the range check.
  mem.write_u32(0x080000F8, JAL);
  const u32 stack[] = {
      0x08900010,  // site jal: taken
      0x12345678,  // outside the code range
      0x08900012,  // misaligned
      0x08900020,  // site jalr: taken
      0x0A000000,  // range ends 0x1000000 past 0x08800000
      0x08000100,  // below 0x08800000 (the difference wraps), though its site is a jal
      0x08900014,  // site is not a call
      0x09800000,  // exactly 0x1000000 past 0x08800000: taken
      0x48900010,  // uncached view of the first: taken
  };
  load(stack, STACK);
  mem.write_u32(BASE, BREAK);
  start();
  cpu.gpr[sp] = STACK;
  cpu.gpr[a0] = 10;
  cpu.gpr[a1] = 11;
  cpu.gpr[a2] = 12;
  cpu.gpr[a3] = 13;
  cpu.gpr[ra] = 0x08812340;
  cpu.gpr[v0] = 0x99;
  // Execution starts at BASE, which is watched; 0x08000000 is never reached.
  cpu.pc_watch = {0x08000000, BASE};
  // The break at BASE ends the run well inside the budget of 5, after the call record has been
  // taken.
  EXPECT_EQ(cpu.run(5, mem), CpuExit::brk(7 << 10));  // run hands a watched call to the traced run
  ASSERT_EQ(cpu.call_log.size(), 1u);
  const CallRecord& r = cpu.call_log[0];
  // Four of the nine stack words survive, kept in stack order.
  EXPECT_EQ(r.return_addresses, (std::vector<u32>{0x08900010, 0x08900020, 0x09800000, 0x48900010}));
  EXPECT_EQ(r.a, (std::array<u32, 4>{10, 11, 12, 13}));
  EXPECT_EQ(r.pc, BASE);
  EXPECT_EQ(r.ra, 0x08812340u);
  EXPECT_EQ(r.sp, STACK);
  EXPECT_EQ(r.v0, 0x99u);
  // Scanning the stack must not count as a bad read.
  EXPECT_EQ(mem.bad_reads, 0u);
}

// The scan looks at words sp, sp+4, and so on up to index 255 only, keeps at most 12 finds, and
// skips words it cannot read without counting them as bad reads.
TEST_F(CpuTest, CallRecordStopsAtTwelveFindsAnd256WordsAndSkipsUnreadableWords) {
  mem.write_u32(0x08900008, JAL);
  mem.write_u32(BASE, BREAK);
  struct Case {
    const char* what;
    u32 sp;
    std::vector<MemWord> words;
    size_t finds;
  };
  std::vector<MemWord> twenty, far;
  // Twenty valid return addresses in a row; only the first twelve may be kept.
  for (u32 i = 0; i < 20; ++i) twenty.push_back({STACK + 4 * i, 0x08900010});
  // Word 255 is the last one inside the window and word 256 the first one outside it, so exactly
  // one find.
  far.push_back({STACK + 4 * 255, 0x08900010});
  far.push_back({STACK + 4 * 256, 0x08900010});
  // In the RAM-end case, sp is 0x09FFFFF8, so the scan can read only two words before reaching
  // 0x0A000000; the word at 0x09FFFFFC is still found.
  const Case cases[] = {
      {"twelve of twenty", STACK, twenty, 12},
      {"word 255 is the last one looked at", STACK, far, 1},
      {"words past the end of RAM are skipped", 0x09FFFFF8, {{0x09FFFFFC, 0x08900010}}, 1},
      {"a stack outside memory finds nothing", 0x00000000, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& w : c.words) mem.write_u32(w.addr, w.value);
    // A fresh Cpu drops the previous case's call_log.
    cpu = Cpu{};
    start();
    cpu.gpr[sp] = c.sp;
    cpu.pc_watch = {BASE};
    mem.bad_reads = 0;
    cpu.run_traced(1, mem);
    ASSERT_EQ(cpu.call_log.size(), 1u);
    EXPECT_EQ(cpu.call_log[0].return_addresses.size(), c.finds);
    EXPECT_EQ(mem.bad_reads, 0u);
    // Clears this case's words, because every case scans from the same stack area.
    for (const auto& w : c.words) mem.write_u32(w.addr, 0);
  }
}

// The watch covers DATA to DATA+16, start included and end excluded, and matches on the masked
// address. lv/sv forms clear the low two bits of the immediate: 7 becomes 4, and 0xFFFF becomes
// 0xFFFC, which is -4, so sv.s at DATA+4 records DATA.
TEST_F(CpuTest, AccessRecordsCoverLoadsAndStoresInTheWatchedRange) {
  constexpr u32 RA = 0x08812344;
  struct Case {
    const char* text;
    u32 word;
    u32 base;                 // t1
    std::optional<u32> addr;  // recorded address
    // Defaults to 0 so that cases with no recorded address can leave it out.
    u8 kind = 0;
  };
  const Case cases[] = {
      {"lw $t0, 0($t1)", 0x8D280000, DATA, DATA, 0},
      {"lw through the kernel view is recorded masked", 0x8D280000, DATA | 0x80000000, DATA, 0},
      {"sw $t0, 16($t1) at the end is outside", 0xAD280010, DATA, std::nullopt},
      {"lb $t0, -1($t1) below the start", 0x8128FFFF, DATA, std::nullopt},
      {"sb $t0, 15($t1)", 0xA128000F, DATA, DATA + 15, 1},
      {"sc $t0, 4($t1)", 0xE1280004, DATA, DATA + 4, 1},
      {"lwc1 $f0, 8($t1)", 0xC5200008, DATA, DATA + 8, 0},
      {"swc1 $f0, 8($t1)", 0xE5200008, DATA, DATA + 8, 1},
      {"lwl $t0, 3($t1)", 0x89280003, DATA, DATA + 3, 0},
      {"swr $t0, 5($t1)", 0xB9280005, DATA, DATA + 5, 1},
      {"ll $t0, 0($t1)", 0xC1280000, DATA, DATA, 0},
      {"lw $t0, 2($t1) faults but is recorded first", 0x8D280002, DATA, DATA + 2, 0},
      {"opcode 39 counts as a load though reserved", 0x9D200001, DATA, DATA + 1, 0},
      {"opcode 44 counts as a store though reserved", 0xB1200001, DATA, DATA + 1, 1},
      {"lv.s drops the low two bits of imm", (50u << 26) | (t1 << 21) | 7, DATA, DATA + 4, 0},
      {"lv.q", (54u << 26) | (t1 << 21) | 3, DATA, DATA, 0},
      {"sv.s with imm -1", (58u << 26) | (t1 << 21) | 0xFFFF, DATA + 4, DATA, 1},
      {"sv.q", (62u << 26) | (t1 << 21) | 0xE, DATA, DATA + 12, 1},
      {"lvl.q is not recorded", (53u << 26) | (t1 << 21) | 4, DATA, std::nullopt},
      {"svr.q is not recorded", (61u << 26) | (t1 << 21) | 4, DATA, std::nullopt},
      {"addiu is not an access", 0x25280000, DATA, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mem.write_u32(BASE, c.word);
    cpu = Cpu{};
    start();
    cpu.gpr[t1] = c.base;
    cpu.gpr[ra] = RA;
    // Both bounds are given through the 0xA0000000 view of DATA, yet accesses at plain DATA match,
    // so the comparison uses masked addresses.
    cpu.access_watch = std::pair<u32, u32>{DATA | 0xA0000000, (DATA + 16) | 0xA0000000};
    // The access is recorded before the instruction completes, so the misaligned lw still leaves a
    // record even though it faults.
    cpu.run(1, mem);
    if (!c.addr) {
      EXPECT_TRUE(cpu.access_log.empty());
      continue;
    }
    ASSERT_EQ(cpu.access_log.size(), 1u);
    const AccessRecord& r = cpu.access_log[0];
    EXPECT_EQ(r.pc, BASE);
    EXPECT_EQ(r.addr, *c.addr);
    EXPECT_EQ(int{r.kind}, int{c.kind});
    EXPECT_EQ(r.ra, RA);
  }
}

// Each loop pass is five instructions, because the beq at BASE+12 with offset -4 words jumps from
// its delay slot at BASE+16 back to BASE. So 50 instructions make 10 passes: DATA ends at 10, the
// sw at BASE+8 is entered 10 times, and there are 20 accesses, one lw and one sw per pass.
TEST_F(CpuTest, TracedRunMatchesThePlainRun) {
  const u32 prog[] = {
      0x8D280000,  // lw $t0, 0($t1)
      0x25080001,  // addiu $t0, $t0, 1
      0xAD280000,  // sw $t0, 0($t1)
      0x1000FFFC,  // beq $zero, $zero, -12
      0x25290000,  // addiu $t1, $t1, 0
  };
  load(prog);
  cpu = Cpu{};
  start();
  cpu.gpr[t1] = DATA;
  // The copy is taken before any watch is set, so both runs start from the same state.
  Cpu traced = cpu;
  traced.pc_watch = {BASE + 8};
  traced.access_watch = std::pair<u32, u32>{DATA, DATA + 4};

  EXPECT_EQ(cpu.run(50, mem), CpuExit::budget_spent());
  const u32 plain_value = mem.read_u32(DATA);
  // Resets the counter so the traced run counts from zero again.
  mem.write_u32(DATA, 0);
  EXPECT_EQ(traced.run(50, mem), CpuExit::budget_spent());
  EXPECT_EQ(mem.read_u32(DATA), plain_value);
  EXPECT_EQ(plain_value, 10u);
  EXPECT_EQ(traced.call_log.size(), 10u);
  EXPECT_EQ(traced.access_log.size(), 20u);
  // The watch settings are cleared so that they do not take part in the state comparison.
  traced.pc_watch.clear();
  traced.access_watch.reset();
  expect_same_state(traced, cpu);
}

// Address 0 cannot be fetched, so run reports AdEL. Although the watch covers address 0, no access
// is recorded because no instruction was fetched.
TEST_F(CpuTest, UnfetchablePcRecordsNoAccess) {
  cpu = Cpu{};
  cpu.pc = 0x00000000;
  cpu.access_watch = std::pair<u32, u32>{0, 0x1FFFFFFF};
  EXPECT_EQ(cpu.run(1, mem), CpuExit::fault(Exception::AdEL, 0, 0, 0));
  EXPECT_TRUE(cpu.access_log.empty());
}

}  // namespace
}  // namespace tovrane::test
