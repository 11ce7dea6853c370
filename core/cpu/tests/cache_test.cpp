// The block cache: decoding, the edge cases worked out by hand, and the differential test against the
// plain interpreter on random instruction streams (from the same state, after every run, both agree on
// every register, count and exit, and at the end of each stream on memory and its counters).
// TOVRANE_CACHE_SEEDS=n runs n random streams instead of the default.

#include "core/cpu/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/mem.h"
#include "core/psp.h"
#include "core/tests/support/encode.h"
#include "core/tests/support/game_fixture.h"

namespace tovrane {
namespace {

using encode::I;
using encode::J;
using encode::R;

// Register roles: r1-r25 are free for results, r26 holds an instruction word for the stores that
// rewrite code, r27-r29 are base pointers (odd region, data, code), r30 a jump target, r31 the link.
constexpr u32 VALUE = 26, ALT = 27, DATA = 28, CODE = 29, TARGET = 30;

struct Gen {
  std::mt19937 rng;
  explicit Gen(u32 seed) : rng(seed) {}
  u32 below(u32 n) { return rng() % n; }
  bool chance(u32 percent) { return below(100) < percent; }
  u32 dest() { return chance(8) ? 0 : 1 + below(25); }
  u32 reg() { return below(32); }
  template <size_t N>
  u32 pick(const u32 (&v)[N]) {
    return v[below(N)];
  }
  u32 value() {
    static constexpr u32 special[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x8000, 31, 32};
    switch (below(4)) {
      case 0:
        return pick(special);
      case 1:
        return below(64) - 32;
      default:
        return static_cast<u32>(rng());
    }
  }
  u32 imm() { return chance(50) ? below(64) - 32 : rng(); }
};

// One stream: two chunks of random code 64 KB apart (so they share cache slots), each ending with a
// jump back to the start of the first.
struct Layout {
  u32 base;   // first chunk
  u32 n;      // its random instructions
  u32 base2;  // second chunk
  u32 n2;
  bool loops;  // false: the first chunk runs into the end of RAM
};

u32 plain_alu_word(Gen& g) {
  static constexpr u32 functs[] = {0, 2, 3, 33, 35, 36, 37, 38, 39, 42, 43, 44, 45};
  if (g.chance(50)) return I(9 + g.below(7), g.reg(), 1 + g.below(25), g.imm());
  return R(g.reg(), g.reg(), 1 + g.below(25), g.below(32), g.pick(functs));
}

u32 branch_word(Gen& g, u32 addr, u32 chunk, u32 len) {
  const u32 target = chunk + 4 * g.below(len + 2);
  const u32 off = (target - addr - 4) >> 2;
  const u32 s = g.reg(), t = g.chance(25) ? s : g.reg();
  switch (g.below(3)) {
    case 0:
      return I(4 + g.below(4), s, t, off);  // beq bne blez bgtz
    case 1:
      return I(20 + g.below(4), s, t, off);  // likely forms
    default: {
      static constexpr u32 regimm[] = {0, 1, 2, 3, 16, 17, 18, 19};
      return I(1, g.chance(20) ? 0 : s, g.pick(regimm), off);
    }
  }
}

u32 random_word(Gen& g, const Layout& L, u32 addr, u32 chunk, u32 len) {
  const u32 k = g.below(100);
  if (k < 25) {
    static constexpr u32 functs[] = {0,  2,  3,  4,  6,  7,  10, 11, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26,
                                     27, 28, 29, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47};
    const u32 f = g.pick(functs);
    u32 s = g.reg(), sa = g.below(32);
    if (f == 2 && g.chance(40)) s = 1;   // rotr
    if (f == 6 && g.chance(40)) sa = 1;  // rotrv
    return R(s, g.reg(), g.dest(), sa, f);
  }
  if (k < 40) return I(8 + g.below(8), g.reg(), g.dest(), g.imm());
  if (k < 55) {  // loads
    static constexpr u32 ops[] = {32, 33, 34, 35, 36, 37, 38, 48, 49};
    const u32 base = g.chance(80) ? ALT + g.below(3) : g.reg();
    u32 off = g.below(0x200) - 0x100;
    if (g.chance(75)) off &= ~3u;
    return I(g.pick(ops), base, g.dest(), off);
  }
  if (k < 67) {  // stores, a third of them into the code
    static constexpr u32 ops[] = {40, 41, 42, 43, 46, 56, 57};
    const u32 op = g.pick(ops);
    if (g.chance(33)) {
      u32 off = 4 * g.below(L.n + 2);
      if (g.chance(10)) off += 1 + g.below(3);
      return I(op, CODE, g.chance(70) ? VALUE : g.reg(), off);
    }
    u32 off = g.below(0x200) - 0x100;
    if (g.chance(80)) off &= ~3u;
    return I(op, ALT + g.below(2), g.reg(), off);
  }
  if (k < 80) return branch_word(g, addr, chunk, len);
  if (k < 85) {  // jumps
    switch (g.below(4)) {
      case 0:
        return J(2 + g.below(2), chunk + 4 * g.below(len + 2));
      case 1:
        return J(2 + g.below(2), L.base2 + 4 * g.below(L.n2 + 2));
      case 2:
        return R(g.chance(50) ? TARGET : 31, 0, 0, 0, 8);  // jr
      default:
        return R(g.chance(50) ? TARGET : 31, 0, g.chance(80) ? 31 : g.dest(), 0, 9);  // jalr
    }
  }
  if (k < 88) return R(0, 0, 0, 0, 12 + g.below(2)) | (g.below(0x100000) << 6);  // syscall, break
  if (k < 92) {                                                                  // FPU
    const u32 fs = g.below(32), ft = g.below(32), fd = g.below(32);
    switch (g.below(8)) {
      case 0:
        return (17u << 26) | (4u << 21) | (g.reg() << 16) | (fs << 11);  // mtc1
      case 1:
        return (17u << 26) | (0u << 21) | (g.dest() << 16) | (fs << 11);  // mfc1
      case 2:
        return (17u << 26) | ((g.chance(50) ? 2u : 6u) << 21) | (g.reg() << 16) |
               ((g.chance(80) ? 31u : 0u) << 11);
      case 3:
        return (17u << 26) | (8u << 21) | (g.below(4) << 16) | ((branch_word(g, addr, chunk, len)) & 0xFFFF);
      case 4:
        return (17u << 26) | (20u << 21) | (fs << 11) | (fd << 6) | 32;  // cvt.s.w
      case 5:
        return (17u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | (48 + g.below(16));
      default:
        return (17u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | g.below(16) |
               (g.chance(15) ? 32 : 0);
    }
  }
  if (k < 96) {  // the vector unit: arithmetic, transfers and its branches, loads and stores
    static constexpr u32 ops[] = {24, 25, 27, 52, 55, 60, 63, 18, 18};
    static constexpr u32 memory_ops[] = {50, 53, 54, 58, 61, 62};
    if (g.chance(50)) return (g.pick(ops) << 26) | (static_cast<u32>(g.rng()) & 0x03FFFFFF);
    const u32 base = g.chance(30) ? CODE : ALT + g.below(2);
    const u32 off = base == CODE ? 4 * g.below(L.n + 2) : (g.below(0x200) - 0x100) & ~3u;
    return (g.pick(memory_ops) << 26) | (base << 21) | (g.below(32) << 16) | (off & 0xFFFC) | g.below(4);
  }
  if (k < 97)
    return (16u << 26) | ((g.chance(50) ? 0u : 4u) << 21) | (g.dest() << 16) |
           (g.below(32) << 11);  // mfc0 / mtc0
  if (k < 98) {                  // SPECIAL3: ext, ins, bshfl
    static constexpr u32 functs[] = {0, 4, 32};
    static constexpr u32 shuffles[] = {2, 3, 16, 20, 24, 5};
    const u32 f = g.pick(functs);
    return (31u << 26) | R(g.reg(), g.dest(), g.below(32), f == 32 ? g.pick(shuffles) : g.below(32), f);
  }
  return static_cast<u32>(g.rng());  // anything, reserved encodings and the vector unit included
}

u32 pick_code_pointer(Gen& g, const Layout& L) {
  if (g.chance(5)) return L.base + 4 * g.below(L.n) + 2;  // misaligned: faults at its fetch
  if (g.chance(20)) return L.base2 + 4 * g.below(L.n2 + 2);
  return L.base + 4 * g.below(L.n + 2);
}

// The windows a stream may touch (stores only go through the base pointers).
struct Window {
  u32 addr, len;
};

std::vector<Window> windows(const Layout& L) {
  return {
      {L.base - 0x400, 4 * (L.n + 2) + 0x800},
      {L.base2 - 0x400, 4 * (L.n2 + 2) + 0x800},
      {0x08900000 - 0x400, 0x1000},  // data, and its aliases
      {0x09FFF800, 0x800},           // end of RAM
      {Memory::SCRATCHPAD_BASE, Memory::SCRATCHPAD_SIZE},
      {Memory::VRAM_BASE, 0x800},
      {Memory::VRAM_BASE + Memory::VRAM_SIZE - 0x400, 0x400},
  };
}

std::string state_diff(const Cpu& a, const Cpu& b) {
  std::ostringstream out;
  out << std::hex;
  for (int r = 0; r < 32; ++r)
    if (a.gpr[r] != b.gpr[r]) out << " r" << std::dec << r << std::hex << " " << a.gpr[r] << "/" << b.gpr[r];
  auto field = [&](const char* name, u64 x, u64 y) {
    if (x != y) out << " " << name << " " << x << "/" << y;
  };
  field("hi", a.hi, b.hi);
  field("lo", a.lo, b.lo);
  field("pc", a.pc, b.pc);
  field("next_pc", a.next_pc, b.next_pc);
  field("count", a.count, b.count);
  field("ll_bit", a.ll_bit, b.ll_bit);
  if (a.fpu != b.fpu) out << " fpu";
  if (a.cop0 != b.cop0) out << " cop0";
  // Bitwise: the float registers may hold NaNs.
  if (std::memcmp(&a.vfpu.regs, &b.vfpu.regs, sizeof a.vfpu.regs) != 0 || a.vfpu.spfx != b.vfpu.spfx ||
      a.vfpu.tpfx != b.vfpu.tpfx || a.vfpu.dpfx != b.vfpu.dpfx ||
      a.vfpu.prefix_pending != b.vfpu.prefix_pending || a.vfpu.cc != b.vfpu.cc || a.vfpu.rcx != b.vfpu.rcx ||
      a.vfpu.rng_state != b.vfpu.rng_state)
    out << " vfpu";
  return out.str();
}

std::string exit_text(const CpuExit& e) {
  std::ostringstream out;
  out << std::hex << "tag " << int(e.tag) << " pc " << e.pc << " addr " << e.addr << " op " << e.op
      << " code " << e.code << " cop " << e.cop;
  return out.str();
}

// Two guest memories shared by every test here (building one costs more than most tests): one for
// the plain interpreter, one for the block cache.
Memory& memory(int side) {
  static const std::unique_ptr<Memory> sides[2] = {std::make_unique<Memory>(), std::make_unique<Memory>()};
  return *sides[side];
}

class CacheDiff : public ::testing::Test {
 protected:
  Memory* plain_mem = &memory(0);
  Memory* cached_mem = &memory(1);

  // Runs one stream; returns a description of the first difference, or nothing.
  std::string stream(u32 seed, BlockCache& cache);
};

std::string CacheDiff::stream(u32 seed, BlockCache& cache) {
  Gen g(seed);
  Layout L{};
  L.n = 8 + g.below(100);
  L.n2 = 4 + g.below(40);
  L.loops = true;
  switch (g.below(10)) {
    case 0:
      L.base = 0x88804000 + 4 * g.below(64);
      break;  // kernel view of the same RAM
    case 1:   // runs off the end of RAM
      L.base = Memory::RAM_BASE + Memory::RAM_SIZE - 4 * L.n;
      L.loops = false;
      break;
    case 2:
      L.base = Memory::SCRATCHPAD_BASE + 0x1000 + 4 * g.below(64);
      break;  // not cached
    default:
      L.base = 0x08804000 + 4 * g.below(0x400);
      break;
  }
  L.base2 = (L.base & Memory::ADDR_MASK) >= Memory::RAM_BASE && L.loops ? L.base + 0x10000 : 0x08840000;

  // Same starting memory on both sides, written through the normal store path so that the cache
  // sees old code replaced.
  for (const Window& w : windows(L)) {
    std::vector<u8> bytes(w.len);
    for (u8& b : bytes) b = static_cast<u8>(g.rng());
    if (g.chance(50)) std::fill(bytes.begin(), bytes.end(), 0);
    plain_mem->write_bytes(w.addr, bytes);
    cached_mem->write_bytes(w.addr, bytes);
  }
  std::vector<u32> code1, code2;
  for (u32 i = 0; i < L.n; ++i) code1.push_back(random_word(g, L, L.base + 4 * i, L.base, L.n));
  if (L.loops) {
    code1.push_back(J(2, L.base));
    code1.push_back(0);
  }
  for (u32 i = 0; i < L.n2; ++i) code2.push_back(random_word(g, L, L.base2 + 4 * i, L.base2, L.n2));
  code2.push_back(J(2, L.base));
  code2.push_back(0);
  for (Memory* m : {plain_mem, cached_mem}) {
    m->write_bytes(L.base, {reinterpret_cast<const u8*>(code1.data()), 4 * code1.size()});
    m->write_bytes(L.base2, {reinterpret_cast<const u8*>(code2.data()), 4 * code2.size()});
    m->bad_reads = m->bad_writes = 0;
  }

  Cpu plain;
  for (u32 r = 1; r < 26; ++r) plain.gpr[r] = g.value();
  plain.gpr[VALUE] = g.chance(80) ? plain_alu_word(g) : static_cast<u32>(g.rng());
  static constexpr u32 odd_regions[] = {Memory::SCRATCHPAD_BASE + 0x200,
                                        Memory::VRAM_BASE + 0x200,
                                        Memory::VRAM_BASE + Memory::VRAM_SIZE - 0x100,
                                        0x09FFFF00,
                                        0x48900000,
                                        0x88900100,
                                        0x00000100,
                                        0x0A000000};
  plain.gpr[ALT] = g.pick(odd_regions);
  plain.gpr[DATA] = 0x08900000 + g.below(0x100);
  plain.gpr[CODE] = L.base;
  plain.gpr[TARGET] = pick_code_pointer(g, L);
  plain.gpr[31] = pick_code_pointer(g, L);
  plain.hi = g.value();
  plain.lo = g.value();
  for (u32& f : plain.fpu.fpr) f = g.chance(50) ? g.value() : 0x3F800000 + (g.below(0x1000) << 12);
  plain.fpu.fcr31 = g.value() & 0x0183FFFF;
  plain.ll_bit = g.chance(50);
  plain.count = g.chance(50) ? 0 : g.rng();
  plain.pc = L.base;
  // Sometimes start in a delay slot, with a branch to somewhere in the code pending.
  plain.next_pc = g.chance(10) ? pick_code_pointer(g, L) : L.base + 4;
  Cpu cached = plain;

  u64 ran = 0;
  for (int call = 0; call < 200 && ran < 1500; ++call) {
    const u32 budget = g.chance(10) ? 1 : g.chance(80) ? 1 + g.below(64) : 1 + g.below(2000);
    const u64 before = plain.count;
    const CpuExit a = plain.run(budget, *plain_mem);
    const CpuExit b = cache.run(cached, *cached_mem, budget);
    ran += plain.count - before;
    std::string diff = state_diff(plain, cached);
    if (!(a == b)) diff += " exit " + exit_text(a) + " / " + exit_text(b);
    if (plain_mem->bad_reads != cached_mem->bad_reads || plain_mem->bad_writes != cached_mem->bad_writes)
      diff += " bad access counts";
    if (!diff.empty()) {
      std::ostringstream out;
      out << "run " << call << " budget " << budget << ":" << diff;
      return out.str();
    }
    if (a.is_fault()) {
      if (a.op == 0) break;  // a fetch fault repeats forever
      // Step over the faulting instruction on both sides and go on.
      plain.pc = cached.pc = a.pc + 4;
      plain.next_pc = cached.next_pc = a.pc + 8;
    }
  }
  for (const Window& w : windows(L)) {
    if (plain_mem->read_bytes(w.addr, w.len) != cached_mem->read_bytes(w.addr, w.len)) {
      std::ostringstream out;
      out << "memory differs in the window at " << std::hex << w.addr;
      return out.str();
    }
  }
  return {};
}

TEST_F(CacheDiff, RandomStreamsMatchThePlainInterpreter) {
  u32 seeds = 3000;
  if (const char* env = std::getenv("TOVRANE_CACHE_SEEDS"))
    seeds = static_cast<u32>(std::strtoul(env, nullptr, 10));
  std::unique_ptr<BlockCache> cache;
  u64 built = 0, in_blocks = 0;
  for (u32 seed = 1; seed <= seeds; ++seed) {
    // A long-lived cache sees old code replaced by new; a fresh one now and then starts clean.
    if (seed % 256 == 1) {
      if (cache) built += cache->blocks_built, in_blocks += cache->block_instructions;
      cache = std::make_unique<BlockCache>();
    }
    const std::string diff = stream(seed, *cache);
    ASSERT_EQ(diff, "") << "seed " << seed;
  }
  built += cache->blocks_built;
  in_blocks += cache->block_instructions;
  // The streams must really have gone through blocks, not only through the single step.
  EXPECT_GT(built, seeds);
  EXPECT_GT(in_blocks, u64{seeds} * 100);
}

// ---- Decoding ----

TEST(CachePredecode, OperandsAndKinds) {
  using namespace encode;
  struct Case {
    const char* name;
    u32 word, addr;
    std::optional<u32> imm;  // where the operand is defined for the instruction
    u8 kind;
  };
  const Case cases[] = {
      {"addiu sign-extends", addiu(1, 2, -1), 0x08800000, 0xFFFFFFFF, cache::PLAIN},
      {"andi zero-extends", I(12, 2, 1, 0x8001), 0x08800000, 0x8001, cache::PLAIN},
      {"lui shifts", lui(1, 0x1234), 0x08800000, 0x12340000, cache::PLAIN},
      {"lw sign-extends", lw(1, 2, -8), 0x08800000, 0xFFFFFFF8, cache::PLAIN},
      {"beq backwards", beq(1, 2, -1), 0x08800010, 0x08800010, cache::BRANCH},
      {"beq s = t is unconditional", beq(3, 3, 4), 0x08800010, 0x08800024, cache::JUMP},
      {"beql s = t", beql(3, 3, 0), 0x08800010, 0x08800014, cache::JUMP},
      {"bne", bne(3, 3, 1), 0x08800010, 0x08800018, cache::BRANCH},
      {"bgez r0", I(1, 0, 1, 2), 0x08800000, 0x0880000C, cache::JUMP},
      {"bgez r1", I(1, 1, 1, 2), 0x08800000, 0x0880000C, cache::BRANCH},
      {"bgezal r0", I(1, 0, 17, 2), 0x08800000, 0x0880000C, cache::JUMP},
      {"bgezall r0", I(1, 0, 19, 2), 0x08800000, 0x0880000C, cache::JUMP},
      {"bltz r0 stays conditional", I(1, 0, 0, 2), 0x08800000, 0x0880000C, cache::BRANCH},
      // The top bits come from the delay slot's address.
      {"j across a 256 MB boundary", j(0x00400000), 0x8FFFFFFC, 0x90400000, cache::JUMP},
      {"jal", jal(0x08800100), 0x08800000, 0x08800100, cache::JUMP},
      {"jr", jr(31), 0x08800000, {}, cache::JUMP},
      {"jalr", R(4, 0, 31, 0, 9), 0x08800000, {}, cache::JUMP},
      {"syscall", syscall(3), 0x08800000, {}, cache::ENDER},
      {"break", brk(3), 0x08800000, {}, cache::ENDER},
      {"bc1t", 0x45010003, 0x08800000, 0x08800010, cache::BRANCH},
      {"bvf", (18u << 26) | (8u << 21) | 3, 0x08800000, 0x08800010, cache::BRANCH},
      {"mfc1", (17u << 26) | (1u << 16) | (2u << 11), 0x08800000, {}, cache::PLAIN},
      {"add (generic)", R(1, 2, 3, 0, 32), 0x08800000, {}, cache::PLAIN},
      {"reserved opcode 19", 19u << 26, 0x08800000, {}, cache::PLAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cache::Op op = cache::predecode(c.word, c.addr);
    EXPECT_EQ(op.word, c.word);
    EXPECT_EQ(op.addr, c.addr);
    EXPECT_EQ(op.s, (c.word >> 21) & 31);
    EXPECT_EQ(op.t, (c.word >> 16) & 31);
    EXPECT_EQ(op.d, (c.word >> 11) & 31);
    EXPECT_EQ(op.sa, (c.word >> 6) & 31);
    EXPECT_EQ(op.kind, c.kind);
    if (c.imm) {
      EXPECT_EQ(op.imm, *c.imm);
    }
  }
}

TEST(CachePredecode, WritesToR0AreDroppedButLoadsStay) {
  using namespace encode;
  struct Case {
    const char* name;
    u32 word;
    bool dropped;
  };
  const Case cases[] = {
      {"nop", NOP, true},
      {"addu r0", addu(0, 1, 2), true},
      {"addiu into r0", addiu(0, 1, 5), true},
      {"lui into r0", lui(0, 5), true},
      {"mflo into r0", R(0, 0, 0, 0, 18), true},
      {"addu r1", addu(1, 0, 0), false},
      {"mtlo r0 writes lo", R(0, 0, 0, 0, 19), false},
      {"mult writes hi and lo", R(1, 2, 0, 0, 24), false},
      {"lw into r0 still reads", lw(0, 1, 0), false},
      {"jalr r0 still jumps", R(4, 0, 0, 0, 9), false},
  };
  const cache::Handler nop = cache::predecode(NOP, 0x08800000).handler;
  EXPECT_NE(nop, cache::op_generic);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache::predecode(c.word, 0x08800000).handler == nop, c.dropped);
  }
}

// ---- Edge cases, each checked on both engines ----

constexpr u32 B = 0x08804000;

void load(Memory& m, u32 at, const std::vector<u32>& words) {
  m.write_bytes(at, {reinterpret_cast<const u8*>(words.data()), 4 * words.size()});
}

void start(Cpu& cpu, u32 pc) {
  cpu.pc = pc;
  cpu.next_pc = pc + 4;
}

// A program, its entry and registers, run on both engines with the same budgets, from a clean
// stretch of memory and a new cache.
struct Pair {
  Memory& plain_mem = memory(0);
  Memory& cached_mem = memory(1);
  Cpu plain, cached;
  std::unique_ptr<BlockCache> cache = std::make_unique<BlockCache>();

  Pair() {
    for (Memory* m : {&plain_mem, &cached_mem}) {
      m->fill(B - 0x1000, 0, 0x12000);
      m->code_pages.clear();
      m->code_writes = m->bad_reads = m->bad_writes = 0;
    }
  }
  void load(u32 at, const std::vector<u32>& words) {
    tovrane::load(plain_mem, at, words);
    tovrane::load(cached_mem, at, words);
  }
  void start(u32 pc) {
    tovrane::start(plain, pc);
    tovrane::start(cached, pc);
  }
  void set(u32 r, u32 v) {
    plain.gpr[r] = v;
    cached.gpr[r] = v;
  }
  /// Runs both; fails the test when they differ; gives the cached side's exit.
  CpuExit run(u32 budget) {
    const CpuExit a = plain.run(budget, plain_mem);
    const CpuExit b = cache->run(cached, cached_mem, budget);
    EXPECT_EQ(exit_text(a), exit_text(b));
    EXPECT_EQ(state_diff(plain, cached), "");
    EXPECT_EQ(plain_mem.read_bytes(B, 0x400), cached_mem.read_bytes(B, 0x400));
    return b;
  }
  Cpu& cpu() { return cached; }
};

TEST(BlockCache, StoresIntoTheRunningBlockTakeEffectAtOnce) {
  using namespace encode;
  // r1 = "addiu r2, r0, 7", stored over the instruction right after the store.
  struct Case {
    const char* name;
    u32 store;
  };
  const Case cases[] = {
      {"sw", sw(1, 29, 16)},
      {"sb of the low byte", sb(1, 29, 16)},
      {"swl of the whole word", swl(1, 29, 19)},
      {"sc after ll", sc(1, 29, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.load(B, {lui(1, 0x2402), ori(1, 1, 7), ll(3, 29, 0), c.store, addiu(2, 0, 1), brk(0)});
    p.start(B);
    p.set(29, B);
    const CpuExit e = p.run(100);
    EXPECT_EQ(e.tag, CpuExit::BREAK);
    EXPECT_EQ(p.cpu().gpr[2], 7u);
    EXPECT_EQ(p.cpu().count, 6u);
  }
}

TEST(BlockCache, RewrittenCodePagesAreComparedBeforeDecodingAgain) {
  using namespace encode;
  Pair p;
  p.load(B, {addiu(2, 2, 1), brk(0)});
  auto again = [&] {
    p.start(B);
    EXPECT_EQ(p.run(100).tag, CpuExit::BREAK);
  };
  again();
  again();
  EXPECT_EQ(p.cache->blocks_built, 2u);  // the block, and the empty one at the break
  // A bulk write elsewhere in the same page (a file read, say): both are still good.
  p.load(B + 0x100, {0xDEADBEEF});
  again();
  EXPECT_EQ(p.cache->blocks_built, 2u);
  EXPECT_EQ(p.cpu().gpr[2], 3u);
  // Now over the block itself.
  p.load(B, {addiu(2, 2, 10)});
  again();
  EXPECT_EQ(p.cache->blocks_built, 3u);
  EXPECT_EQ(p.cpu().gpr[2], 13u);
}

TEST(BlockCache, ASyscallFirstMakesAnEmptyBlock) {
  using namespace encode;
  Pair p;
  p.load(B, {syscall(0x55), addiu(2, 2, 1)});
  p.start(B);
  const CpuExit e = p.run(100);
  EXPECT_EQ(e.tag, CpuExit::SYSCALL);
  EXPECT_EQ(e.code, 0x55u);
  EXPECT_EQ(p.cpu().pc, B + 4);
  EXPECT_EQ(p.cpu().count, 1u);
  EXPECT_EQ(p.cache->blocks_built, 1u);
  EXPECT_EQ(p.cache->block_instructions, 0u);
  EXPECT_EQ(p.cache->blocks[(B >> 2) & 0x3FFF].len, 0);
}

// Branches at the edges of blocks: a program from B to its break, r1 = 9 at the start.
TEST(BlockCache, BranchesAtTheEdgesOfBlocks) {
  using namespace encode;
  std::vector<u32> last_slot(31, addiu(2, 2, 1));
  for (u32 w : {beq(0, 0, 2), addiu(3, 3, 1), addiu(4, 4, 1), brk(0)}) last_slot.push_back(w);
  struct Case {
    const char* name;
    std::vector<u32> code;
    u8 first_len;  // of the block at B
    u32 r2, r3, r4;
    u64 count, in_blocks;
  };
  const Case cases[] = {
      // The block ends before the branch; the branch and its delay slot start the next one.
      {"a branch in the last slot", last_slot, 31, 31, 1, 0, 34, 33},
      // The count leaves out the skipped delay slot.
      {"a beql not taken", {beql(1, 0, 5), addiu(3, 3, 1), addiu(4, 4, 1), brk(0)}, 3, 0, 0, 1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.load(B, c.code);
    p.set(1, 9);
    p.start(B);
    EXPECT_EQ(p.run(1000).tag, CpuExit::BREAK);
    EXPECT_EQ(p.cache->blocks[(B >> 2) & 0x3FFF].len, c.first_len);
    EXPECT_EQ(p.cpu().gpr[2], c.r2);
    EXPECT_EQ(p.cpu().gpr[3], c.r3);
    EXPECT_EQ(p.cpu().gpr[4], c.r4);
    EXPECT_EQ(p.cpu().count, c.count);
    EXPECT_EQ(p.cache->block_instructions, c.in_blocks);
  }
}

TEST(BlockCache, AddressesSixtyFourKilobytesApartTakeTurnsInOneSlot) {
  using namespace encode;
  Pair p;
  p.load(B, {addiu(2, 2, 1), brk(0)});
  p.load(B + 0x10000, {addiu(2, 2, 2), brk(0)});
  const u32 order[] = {B, B + 0x10000, B};
  for (u32 i = 0; i < 3; ++i) {
    p.start(order[i]);
    EXPECT_EQ(p.run(100).tag, CpuExit::BREAK);
    EXPECT_EQ(p.cache->blocks_built, 2 * (i + 1));  // each program's block and the break's
  }
  EXPECT_EQ(p.cpu().gpr[2], 4u);
}

TEST(BlockCache, ABlockLongerThanTheBudgetLeftIsStepped) {
  using namespace encode;
  std::vector<u32> code(20, addiu(2, 2, 1));
  code.push_back(brk(0));
  Pair p;
  p.load(B, code);
  p.start(B);
  EXPECT_EQ(p.run(7).tag, CpuExit::BUDGET_SPENT);
  EXPECT_EQ(p.cpu().count, 7u);
  EXPECT_EQ(p.cpu().pc, B + 28);
  EXPECT_EQ(p.cpu().next_pc, B + 32);
  EXPECT_EQ(p.cache->block_instructions, 0u);
  EXPECT_EQ(p.run(100).tag, CpuExit::BREAK);
  EXPECT_EQ(p.cpu().gpr[2], 20u);
  EXPECT_EQ(p.cache->block_instructions, 13u);
}

TEST(BlockCache, AFaultLeavesTheStateAsBeforeTheFaultingInstruction) {
  using namespace encode;
  struct Case {
    const char* name;
    std::vector<u32> code;
    u32 pc, next_pc, addr;
    u64 count;
    Exception exc;
  };
  const Case cases[] = {
      {"lw misaligned", {addiu(2, 2, 1), lw(1, 0, 2), brk(0)}, B + 4, B + 8, 2, 1, Exception::AdEL},
      {"in a taken branch's delay slot",
       {beq(0, 0, 3), lw(1, 0, 2), brk(0)},
       B + 4,
       B + 16,
       2,
       1,
       Exception::AdEL},
      {"in a jump's delay slot", {j(B + 0x40), sw(1, 0, 1), brk(0)}, B + 4, B + 0x40, 1, 1, Exception::AdES},
      {"add overflows",
       {addiu(2, 0, 1), lui(1, 0x7FFF), ori(1, 1, 0xFFFF), R(1, 2, 3, 0, 32)},
       B + 12,
       B + 16,
       B + 12,
       3,
       Exception::Ov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.load(B, c.code);
    p.start(B);
    const CpuExit e = p.run(100);
    ASSERT_TRUE(e.is_fault());
    EXPECT_EQ(e.exc(), c.exc);
    EXPECT_EQ(e.pc, c.pc);
    EXPECT_EQ(e.addr, c.addr);
    EXPECT_EQ(e.op, c.code[(c.pc - B) / 4]);
    EXPECT_EQ(p.cpu().pc, c.pc);
    EXPECT_EQ(p.cpu().next_pc, c.next_pc);
    EXPECT_EQ(p.cpu().count, c.count);
  }
}

TEST(BlockCache, ZeroBudgetReturnsAtOnce) {
  using namespace encode;
  Pair p;
  p.load(B, {addiu(2, 2, 1)});
  p.start(B);
  EXPECT_EQ(p.run(0).tag, CpuExit::BUDGET_SPENT);
  EXPECT_EQ(p.cpu().count, 0u);
  EXPECT_EQ(p.cpu().pc, B);
  EXPECT_EQ(p.cache->blocks_built, 0u);
}

// One cache, then another RAM buffer holding the same code: the block is reused after comparing, and
// a later store into that code in the new buffer must still be noticed.
TEST(BlockCache, AnotherRamBufferIsComparedAndWatched) {
  using namespace encode;
  Pair p;  // for its clean memories
  Memory& first = p.plain_mem;
  Memory& second = p.cached_mem;
  Cpu a, b;
  load(first, B, {addiu(2, 2, 1), addiu(2, 2, 100), brk(0)});
  load(second, B, {addiu(2, 2, 1), addiu(2, 2, 100), brk(0)});
  start(a, B);
  start(b, B);
  EXPECT_EQ(p.cache->run(a, first, 100).tag, CpuExit::BREAK);
  EXPECT_EQ(p.cache->run(b, second, 100).tag, CpuExit::BREAK);
  EXPECT_EQ(p.cache->blocks_built, 2u);  // the block and the empty one at the break
  EXPECT_EQ(b.gpr[2], 101u);
  second.write_u32(B + 4, addiu(2, 2, 5));
  start(b, B);
  EXPECT_EQ(p.cache->run(b, second, 100).tag, CpuExit::BREAK);
  EXPECT_EQ(b.gpr[2], 107u);
}

TEST(BlockCache, TheMachineOptionsChooseTheEngine) {
  const auto plain = std::make_unique<Psp>(MachineOptions{.block_cache = false});
  EXPECT_EQ(plain->cpu.block_cache, nullptr);
  EXPECT_FALSE(plain->block_cache_stats());
  const auto cached = std::make_unique<Psp>();
  ASSERT_NE(cached->cpu.block_cache, nullptr);
  cached->cpu.block_cache->blocks_built = 3;
  cached->cpu.block_cache->block_instructions = 40;
  const std::optional<BlockCacheStats> stats = cached->block_cache_stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->blocks_built, 3u);
  EXPECT_EQ(stats->block_instructions, 40u);
}

TEST(BlockCache, CpuOwnsAnOptionalCache) {
  Cpu cpu;
  EXPECT_EQ(cpu.block_cache, nullptr);
  cpu.set_block_cache(true);
  ASSERT_NE(cpu.block_cache, nullptr);
  EXPECT_EQ(cpu.block_cache->epoch, 1u);
  EXPECT_EQ(cpu.block_cache->blocks.size(), 16384u);
  const Block& slot = cpu.block_cache->blocks[7];
  EXPECT_EQ(slot.start, 1u);
  EXPECT_EQ(slot.len, 0);
  EXPECT_EQ(slot.epoch, 0u);
  for (const cache::Op& op : slot.ops) {
    EXPECT_EQ(op.handler, cache::op_generic);
    EXPECT_EQ(op.word, 0u);
  }
  cpu.block_cache->blocks_built = 5;
  cpu.set_block_cache(true);
  EXPECT_EQ(cpu.block_cache->blocks_built, 0u);
  cpu.set_block_cache(false);
  EXPECT_EQ(cpu.block_cache, nullptr);
}

// ---- Chained blocks, exact invalidation, the FPU and the VFPU inside blocks ----

namespace fpu {
constexpr u32 mtc1(u32 rt, u32 fs) {
  return (17u << 26) | (4u << 21) | (rt << 16) | (fs << 11);
}
constexpr u32 mfc1(u32 rt, u32 fs) {
  return (17u << 26) | (rt << 16) | (fs << 11);
}
constexpr u32 op_s(u32 funct, u32 fd, u32 fs, u32 ft = 0) {
  return (17u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
constexpr u32 cvt_s_w(u32 fd, u32 fs) {
  return (17u << 26) | (20u << 21) | (fs << 11) | (fd << 6) | 32;
}
constexpr u32 bc1(u32 tf_likely, i32 off) {
  return (17u << 26) | (8u << 21) | (tf_likely << 16) | (off & 0xFFFF);
}
constexpr u32 lwc1(u32 ft, u32 s, i32 imm) {
  return encode::I(49, s, ft, static_cast<u32>(imm));
}
constexpr u32 swc1(u32 ft, u32 s, i32 imm) {
  return encode::I(57, s, ft, static_cast<u32>(imm));
}
constexpr u32 ADD = 0, SUB = 1, MUL = 2, DIV = 3, SQRT = 4, NEG = 7, TRUNC_W = 13, C_LT = 60, C_EQ = 50;
}  // namespace fpu

namespace vec {
constexpr u32 QUAD = (1u << 15) | (1u << 7);
constexpr u32 mtv(u32 rt, u32 vd) {
  return (18u << 26) | (7u << 21) | (rt << 16) | vd;
}
constexpr u32 mfv(u32 rt, u32 vs) {
  return (18u << 26) | (3u << 21) | (rt << 16) | vs;
}
constexpr u32 vadd_q(u32 vd, u32 vs, u32 vt) {
  return (24u << 26) | (vt << 16) | (vs << 8) | vd | QUAD;
}
constexpr u32 vdot_q(u32 vd, u32 vs, u32 vt) {
  return (25u << 26) | (1u << 23) | (vt << 16) | (vs << 8) | vd | QUAD;
}
constexpr u32 vcmp_lt_q(u32 vs, u32 vt) {
  return (27u << 26) | (vt << 16) | (vs << 8) | 2 | QUAD;
}
constexpr u32 bv(u32 cc, u32 tf_likely, i32 off) {
  return (18u << 26) | (8u << 21) | (cc << 18) | (tf_likely << 16) | (off & 0xFFFF);
}
constexpr u32 lv_q(u32 vt, u32 s, i32 off) {
  return (54u << 26) | (s << 21) | ((vt & 31) << 16) | (off & 0xFFFC);
}
constexpr u32 sv_q(u32 vt, u32 s, i32 off) {
  return (62u << 26) | (s << 21) | ((vt & 31) << 16) | (off & 0xFFFC);
}
constexpr u32 sv_s(u32 vt, u32 s, i32 off) {
  return (58u << 26) | (s << 21) | ((vt & 31) << 16) | (off & 0xFFFC) | ((vt >> 5) & 3);
}
}  // namespace vec

// Runs a program on both engines in slices of the given budgets until both stop at its break (every
// slice compared by Pair::run); gives the cached side's total.
u64 run_to_break(Pair& p, std::initializer_list<u32> budgets) {
  const bool failed_before = ::testing::Test::HasFailure();
  for (int round = 0; round < 10000; ++round) {
    for (u32 budget : budgets) {
      const CpuExit e = p.run(budget);
      if (!failed_before && ::testing::Test::HasFailure()) return 0;
      if (e.tag != CpuExit::BUDGET_SPENT) {
        EXPECT_EQ(e.tag, CpuExit::BREAK);
        return p.cpu().count;
      }
    }
  }
  ADD_FAILURE() << "no break";
  return 0;
}

// A loop of three blocks (a call, its return and a conditional branch back) with data stores into
// the page that holds the code: slices of every size agree with the plain interpreter, the blocks
// are decoded once, and nearly everything runs inside them.
TEST(BlockCacheChains, LoopsThroughChainedBlocksInSlicesOfAnySize) {
  using namespace encode;
  const u32 F = B + 0x100;
  const std::vector<u32> loop = {
      addiu(8, 8, -1), sw(8, 29, 0x200),                                   // data beside the code
      jal(F),          addu(10, 10, 8),  bne(8, 0, -5), addiu(11, 11, 3),  // delay slot, taken or not
      brk(0),
  };
  const std::vector<u32> func = {lw(12, 29, 0x200), addu(9, 9, 12), jr(31), sb(9, 29, 0x204)};
  struct Case {
    const char* name;
    std::initializer_list<u32> budgets;
  };
  const Case cases[] = {
      {"whole", {100000}},
      {"odd slices", {7, 13, 1, 64}},
      {"slices shorter than the blocks", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.load(B, loop);
    p.load(F, func);
    p.set(8, 500);
    p.set(29, B);
    p.start(B);
    EXPECT_EQ(run_to_break(p, c.budgets), 500u * 10 + 1);
    EXPECT_EQ(p.cpu().gpr[11], 1500u);
  }
  Pair p;
  p.load(B, loop);
  p.load(F, func);
  p.set(8, 500);
  p.set(29, B);
  p.start(B);
  run_to_break(p, {100000});
  EXPECT_LE(p.cache->blocks_built, 4u);
  EXPECT_GT(p.cache->block_instructions, 500u * 10 - 10);
  // The data stores counted as code writes but dropped no block.
  EXPECT_GT(p.cached_mem.code_writes, 500u);
  EXPECT_EQ(p.cached_mem.code_dirty_end, 0u);
}

// The exits that go on into the next block without the runner (the sentinels, taken branches) over
// many blocks: skipped delay slots, faults in blocks entered that way (in delay slots too), stores
// into code from a taken branch's delay slot and budgets that end at any instruction stay exact. r8
// counts the passes down from 200; r1 holds "addiu r2, r2, 100".
TEST(BlockCacheChains, ExitsThatGoStraightOnKeepCountsAndDeadlinesExact) {
  using namespace encode;
  const u32 F = B + 0x100;
  struct Case {
    const char* name;
    std::vector<u32> code;  // at B
    std::vector<u32> func;  // at F
    bool faults;            // else it ends at a break
    u32 r2 = 0;
  };
  const Case cases[] = {
      // beql is never taken (r9 is not 0): its delay slot is skipped on every pass.
      {"a loop of one block with a skipped slot",
       {addiu(8, 8, -1), beql(0, 9, 2), addiu(10, 10, 7), addu(11, 11, 8), bne(8, 0, -5), NOP, brk(0)},
       {},
       false},
      // The sentinels of two blocks lead into each other; the last pass faults in the second.
      {"a fault in a block entered from a sentinel",
       {addiu(8, 8, -1), j(F), NOP},
       {addu(11, 11, 8), bne(8, 0, 2), NOP, lw(1, 0, 1), j(B), NOP},
       true},
      // The fault is in the delay slot of the jump that ends a block entered from a taken branch.
      {"a fault in a jump's delay slot",
       {addiu(8, 8, -1), bne(8, 0, -2), NOP, j(F), lw(1, 0, 2)},
       {brk(0)},
       true},
      // r14 = r29 + (r8 < 2): the load in the delay slot faults on the last pass that branches.
      {"a fault in a taken branch's delay slot",
       {addiu(8, 8, -1), I(11, 8, 14, 2), addu(14, 14, 29), bne(8, 0, -4), lw(1, 14, 0x200), brk(0)},
       {},
       true},
      // The delay slot rewrites the loop's first instruction on the first pass.
      {"a store into code from a taken branch's delay slot",
       {addiu(2, 2, 1), addiu(8, 8, -1), bne(8, 0, -3), sw(1, 29, 0), brk(0)},
       {},
       false,
       1 + 199 * 100},
  };
  const std::initializer_list<u32> slicings[] = {{100000}, {1}, {7, 13, 1, 64}, {63, 64, 65}};
  for (const Case& c : cases) {
    for (std::initializer_list<u32> budgets : slicings) {
      SCOPED_TRACE(std::string(c.name) + ", first slice " + std::to_string(*budgets.begin()));
      Pair p;
      p.load(B, c.code);
      if (!c.func.empty()) p.load(F, c.func);
      p.set(8, 200);
      p.set(9, 1);
      p.set(1, addiu(2, 2, 100));
      p.set(29, B);
      p.start(B);
      std::optional<CpuExit> end;
      const bool failed_before = ::testing::Test::HasFailure();
      for (int round = 0; round < 100000 && !end && failed_before == ::testing::Test::HasFailure(); ++round)
        for (u32 budget : budgets)
          if (const CpuExit e = p.run(budget); e.tag != CpuExit::BUDGET_SPENT) {
            end = e;
            break;
          }
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->is_fault(), c.faults);
      EXPECT_EQ(p.cpu().gpr[8], c.faults && c.func.empty() ? 1u : 0u);
      EXPECT_EQ(p.cpu().gpr[2], c.r2);
      if (*budgets.begin() == 100000) {
        EXPECT_GT(p.cache->block_instructions, p.cpu().count - 10);
      }
    }
  }
}

// Stores into decoded code, in the running block and across block boundaries: each must be seen the
// next time the stored-to instruction runs, exactly as the plain interpreter sees it. r1 holds
// "addiu r2, r2, 100", stored over one "addiu r2, r2, 1" of the program.
TEST(BlockCacheChains, StoresIntoDecodedCodeAreSeenBeforeItRunsAgain) {
  using namespace encode;
  const u32 NEW = addiu(2, 2, 100), OLD = addiu(2, 2, 1);
  const u32 OTHER = B + 0x10000;  // shares its slots with B
  struct Case {
    const char* name;
    std::vector<u32> code;   // at B; r8 counts the passes down from 3
    std::vector<u32> other;  // at OTHER
    u32 r2;
  };
  const Case cases[] = {
      // The store rewrites a later instruction of its own block, beyond a branch not taken.
      {"later in the running block", {sw(1, 29, 16), bne(0, 0, 8), NOP, OLD, OLD, brk(0)}, {}, 101},
      // The store rewrites the delay slot of the block's final jump.
      {"the running block's jump delay slot", {sw(1, 29, 8), j(B + 16), OLD, brk(0), brk(0)}, {}, 100},
      // Rewrites an instruction already run in a loop: the next pass runs the new one.
      {"earlier in a loop", {OLD, sw(1, 29, 0), addiu(8, 8, -1), bne(8, 0, -4), NOP, brk(0)}, {}, 201},
      // Rewrites the block that the running one is chained to, after the link was made.
      {"the chained successor",
       {jal(B + 0x40), NOP, sw(1, 29, 0x40), addiu(8, 8, -1), bne(8, 0, -5), NOP, brk(0)},
       {},
       201},
      // An FPU store and a VFPU store rewrite the other block's code (the VFPU register holds r1).
      {"by swc1",
       {fpu::mtc1(1, 4), jal(OTHER), NOP, fpu::swc1(4, 30, 0), addiu(8, 8, -1), bne(8, 0, -5), NOP, brk(0)},
       {OLD, jr(31), NOP},
       201},
      {"by sv.s",
       {vec::mtv(1, 5), jal(OTHER), NOP, vec::sv_s(5, 30, 0), addiu(8, 8, -1), bne(8, 0, -5), NOP, brk(0)},
       {OLD, jr(31), NOP},
       201},
      // A slot-sharing block evicts the first; the rewrite must still reach the first when it
      // comes back.
      {"a block evicted and decoded again",
       {jal(OTHER), NOP, OLD, sw(1, 29, 8), addiu(8, 8, -1), bne(8, 0, -6), NOP, brk(0)},
       {jr(31), NOP},
       201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::initializer_list<u32> budgets : {std::initializer_list<u32>{1000}, {5, 3}}) {
      Pair p;
      p.load(B, c.code);
      if (!c.other.empty()) p.load(OTHER, c.other);
      if (c.code.size() > 16) p.load(B + 0x40, {OLD, jr(31), NOP});
      p.set(1, NEW);
      p.set(8, 3);
      p.set(29, B);
      p.set(30, OTHER);
      p.start(B);
      if (c.name == std::string("the chained successor")) p.load(B + 0x40, {OLD, jr(31), NOP});
      run_to_break(p, budgets);
      EXPECT_EQ(p.cpu().gpr[2], c.r2);
    }
  }
}

// A store that lands beside decoded code leaves its blocks alone; one into it drops exactly the
// blocks that hold the word, which are decoded again at their next use.
TEST(BlockCacheChains, OnlyTheBlocksHoldingAStoredWordAreDropped) {
  using namespace encode;
  Pair p;
  const u32 F = B + 0x80;
  p.load(B, {jal(F), NOP, brk(0)});
  p.load(F, {addiu(2, 2, 1), jr(31), NOP});
  auto again = [&] {
    p.start(B);
    EXPECT_EQ(p.run(100).tag, CpuExit::BREAK);
  };
  again();
  const u64 built = p.cache->blocks_built;
  Memory& m = p.cached_mem;
  const u64 writes = m.code_writes;
  for (Memory* side : {&p.plain_mem, &m}) side->write_u32(F + 12, 0x12345678);  // the word after the function
  EXPECT_EQ(m.code_writes, writes + 1);
  EXPECT_EQ(m.code_dirty_end, 0u);
  again();
  EXPECT_EQ(p.cache->blocks_built, built);
  for (Memory* side : {&p.plain_mem, &m}) side->write_u32(F + 4, jr(31));  // the same word: still dropped
  EXPECT_EQ(m.code_dirty_begin, F + 4 - Memory::RAM_BASE);
  EXPECT_EQ(m.code_dirty_end, F + 8 - Memory::RAM_BASE);
  again();
  EXPECT_EQ(p.cache->blocks_built, built + 1);
  EXPECT_EQ(m.code_dirty_end, 0u);
  EXPECT_EQ(p.cpu().gpr[2], 3u);
}

// FPU and VFPU work with their branches and stores inside blocks: a loop over a table of floats
// that alternates taken and not-taken FPU and VFPU branches (likely forms included), agreeing with
// the plain interpreter in every slice.
TEST(BlockCacheChains, FpuAndVfpuSequencesMatchThePlainInterpreter) {
  using namespace encode;
  using namespace fpu;
  const u32 DATA_AT = B + 0x800;
  const std::vector<u32> body = {
      lwc1(1, 29, 0),  // f1 = table[i]
      mtc1(8, 2),
      cvt_s_w(2, 2),  // f2 = counter
      op_s(MUL, 3, 1, 2),
      op_s(ADD, 4, 3, 1),
      op_s(DIV, 5, 4, 2),
      op_s(SQRT, 6, 4),
      op_s(SUB, 7, 5, 6),
      op_s(NEG, 8, 7),
      op_s(TRUNC_W, 9, 7),
      mfc1(10, 9),
      op_s(C_LT, 0, 5, 6),
      bc1(1, 2),
      addiu(11, 11, 1),  // bc1t over one addiu
      addiu(12, 12, 1),
      op_s(C_EQ, 0, 1, 1),
      bc1(2, 2),
      addiu(13, 13, 1),  // bc1fl: not taken, skips its slot
      addiu(14, 14, 1),
      swc1(8, 29, 4),
      vec::lv_q(0, 28, 0),
      vec::mtv(8, 4),
      vec::vadd_q(8, 0, 0),
      vec::vdot_q(12, 8, 0),
      vec::vcmp_lt_q(0, 8),
      vec::bv(5, 1, 2),
      addiu(15, 15, 1),  // bvt on "all lanes"
      addiu(16, 16, 1),
      vec::bv(4, 2, 2),
      addiu(17, 17, 1),  // bvfl on "any lane"
      vec::mfv(18, 12),
      vec::sv_q(8, 28, 16),
      addiu(29, 29, 8),
      addiu(8, 8, -1),
  };
  std::vector<u32> code = body;
  code.push_back(bne(8, 0, -static_cast<i32>(body.size()) - 1));
  code.push_back(NOP);
  code.push_back(brk(0));
  std::vector<u32> table;
  for (u32 i = 0; i < 128; ++i) table.push_back(std::bit_cast<u32>(static_cast<float>(i) * 0.37f - 9.0f));
  struct Case {
    const char* name;
    std::initializer_list<u32> budgets;
  };
  const Case cases[] = {{"whole", {100000}}, {"slices", {11, 3, 40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.load(B, code);
    p.load(DATA_AT, table);
    p.set(8, 60);
    p.set(29, DATA_AT);
    p.set(28, DATA_AT + 0x400);
    p.start(B);
    run_to_break(p, c.budgets);
    EXPECT_EQ(p.plain_mem.read_bytes(DATA_AT, 0x600), p.cached_mem.read_bytes(DATA_AT, 0x600));
    EXPECT_EQ(std::memcmp(&p.plain.vfpu.regs, &p.cached.vfpu.regs, sizeof p.plain.vfpu.regs), 0);
  }
  Pair p;
  p.load(B, code);
  p.load(DATA_AT, table);
  p.set(8, 60);
  p.set(29, DATA_AT);
  p.set(28, DATA_AT + 0x400);
  p.start(B);
  const u64 total = run_to_break(p, {100000});
  // The FPU and VFPU branches no longer end blocks: all but the break run inside them.
  EXPECT_EQ(p.cache->block_instructions, total - 1);
}

// The CPU-bound guest program run by the frame step on both engines: the checksum of its first round
// (worked out on the host with the program's arithmetic) and the whole machine after the same frames
// agree.
TEST(BlockCache, CpuBoundGuestProgramAgreesWithThePlainInterpreter) {
  const std::string first_round = "round 0 checksum 0x0d9f2786\n";
  auto cached = std::make_unique<Psp>();
  ASSERT_NE(cached->cpu.block_cache, nullptr);
  ASSERT_EQ(test::boot_guest(*cached, "cpubench"), "");
  u32 frames = 0;
  while (cached->kernel.console_log.empty() && frames < 60) {
    cached->run_frame();
    ++frames;
  }
  EXPECT_EQ(cached->kernel.console_log, first_round);
  EXPECT_GT(cached->cpu.block_cache->block_instructions, cached->cpu.count / 2);

  auto plain = std::make_unique<Psp>();
  plain->cpu.set_block_cache(false);
  ASSERT_EQ(test::boot_guest(*plain, "cpubench"), "");
  for (u32 n = 0; n < frames; ++n) plain->run_frame();
  EXPECT_EQ(plain->kernel.console_log, first_round);
  EXPECT_EQ(state_diff(plain->cpu, cached->cpu), "");
  EXPECT_EQ(plain->kernel.clock_ps, cached->kernel.clock_ps);
  EXPECT_TRUE(plain->mem.ram == cached->mem.ram);
}

}  // namespace
}  // namespace tovrane
