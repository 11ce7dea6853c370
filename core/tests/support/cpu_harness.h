/*
 * Runs one CPU instruction against a table of expected effects. Locations are small codes: 0-31
 * for the general registers, 32-40 for special registers and memory counters, 64+n for FPU
 * registers and 96+n for COP0 registers. loc_ref and apply turn a code into a Cpu or Memory field.
 * CpuTest::check builds a fresh Cpu, applies the inputs and derives the wanted state from a copy
 * plus the outputs. It then steps once and compares every register, both bad-access counters and
 * the listed memory words.
 */
#pragma once
// Single-step vectors for the CPU: a word at BASE, the locations it starts with, the locations that
// must change and the memory words before and after. Everything not named must stay as it was.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/mem.h"

namespace tovrane::test {

// Enumerator values are the general register numbers 0-31, so they double as location codes.
enum Reg : u8 {
  zero,
  at,
  v0,
  v1,
  a0,
  a1,
  a2,
  a3,
  t0,
  t1,
  t2,
  t3,
  t4,
  t5,
  t6,
  t7,
  s0,
  s1,
  s2,
  s3,
  s4,
  s5,
  s6,
  s7,
  t8,
  t9,
  k0,
  k1,
  gp,
  sp,
  fp,
  ra
};

// Locations beyond the general registers (0-31).
constexpr u8 HI = 32, LO = 33, FCR31 = 34, LL = 35, NPC = 36, BAD_READS = 37, BAD_WRITES = 38, PC = 39,
             IC = 40;
// Location code of FPU register n, from 64 to 95 for n below 32.
constexpr u8 F(u8 n) {
  return static_cast<u8>(64 + n);
}
// Location code of COP0 register n, from 96 to 127 for n below 32.
constexpr u8 C0(u8 n) {
  return static_cast<u8>(96 + n);
}

struct Set {
  u8 loc;
  u32 value;
};

struct MemWord {
  u32 addr;
  u32 value;
};

// BASE lies in main RAM, where check places the word under test; DATA lies 64 KB above it.
constexpr u32 BASE = 0x08800000;
constexpr u32 DATA = 0x08810000;

struct Vector {
  const char* text;
  u32 word;
  std::vector<Set> in;
  std::vector<Set> out;
  std::vector<MemWord> mem_in = {};
  std::vector<MemWord> mem_out = {};
  std::optional<CpuExit> exit = std::nullopt;  ///< nothing: the instruction completes
};

// LL, BAD_READS and BAD_WRITES are not plain u32 fields of Cpu and must go through apply. They,
// and any code with no field, record a failure and return a shared scratch word, so a stray write
// lands there and not in the Cpu.
inline u32& loc_ref(Cpu& c, u8 loc) {
  static u32 scratch;
  if (loc < 32) return c.gpr[loc];
  if (loc == HI) return c.hi;
  if (loc == LO) return c.lo;
  if (loc == FCR31) return c.fpu.fcr31;
  if (loc == NPC) return c.next_pc;
  if (loc == PC) return c.pc;
  if (loc == IC) return c.ic;
  if (loc >= 64 && loc < 96) return c.fpu.fpr[loc - 64];
  if (loc >= 96 && loc < 128) return c.cop0.regs[loc - 96];
  ADD_FAILURE() << "no location " << int{loc};
  return scratch;
}

inline void apply(Cpu& c, Memory& m, const Set& s) {
  if (s.loc == LL)
    c.ll_bit = s.value != 0;
  else if (s.loc == BAD_READS)
    m.bad_reads = s.value;
  else if (s.loc == BAD_WRITES)
    m.bad_writes = s.value;
  else
    loc_ref(c, s.loc) = s.value;
}

inline void expect_same_state(const Cpu& got, const Cpu& want) {
  for (int r = 0; r < 32; ++r) EXPECT_EQ(got.gpr[r], want.gpr[r]) << "r" << r;
  EXPECT_EQ(got.hi, want.hi) << "hi";
  EXPECT_EQ(got.lo, want.lo) << "lo";
  EXPECT_EQ(got.pc, want.pc) << "pc";
  EXPECT_EQ(got.next_pc, want.next_pc) << "next_pc";
  EXPECT_EQ(got.count, want.count) << "count";
  EXPECT_EQ(got.ic, want.ic) << "ic";
  for (int r = 0; r < 32; ++r) EXPECT_EQ(got.fpu.fpr[r], want.fpu.fpr[r]) << "f" << r;
  EXPECT_EQ(got.fpu.fcr31, want.fpu.fcr31) << "fcr31";
  EXPECT_EQ(got.ll_bit, want.ll_bit) << "ll_bit";
  EXPECT_TRUE(got.cop0 == want.cop0) << "cop0";
  EXPECT_TRUE(got.vfpu == want.vfpu) << "vfpu";
}

class CpuTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Cpu cpu;

  void load(std::span<const u32> words, u32 at = BASE) {
    for (u32 w : words) {
      mem.write_u32(at, w);
      at += 4;
    }
  }

  // Puts next_pc one word past pc, as a plain sequential step would leave it.
  void start(u32 at = BASE) {
    cpu.pc = at;
    cpu.next_pc = at + 4;
  }

  /// Steps one vector from a fresh state and checks every location and the named memory words.
  void check(const Vector& v) {
    SCOPED_TRACE(v.text);
    mem.write_u32(BASE, v.word);
    for (const auto& w : v.mem_in) mem.write_u32(w.addr, w.value);
    // The counters are zeroed after the mem_in stores, so setup writes never count against the
    // vector.
    mem.bad_reads = mem.bad_writes = 0;
    cpu = Cpu{};
    start();
    for (const auto& s : v.in) apply(cpu, mem, s);

    // The wanted state starts as a copy of the inputs, so every location the vector does not name
    // must come out unchanged.
    Cpu want = cpu;
    u64 want_reads = mem.bad_reads, want_writes = mem.bad_writes;
    const bool faults = v.exit && v.exit->is_fault();
    // A completed instruction or a non-fault exit advances pc to next_pc and counts one step; a
    // fault leaves pc, next_pc and count as they were.
    if (!faults) {
      want.pc = cpu.next_pc;
      want.next_pc = cpu.next_pc + 4;
      want.count = 1;
    }
    for (const auto& s : v.out) {
      if (s.loc == BAD_READS)
        want_reads = s.value;
      else if (s.loc == BAD_WRITES)
        want_writes = s.value;
      else if (s.loc == LL)
        want.ll_bit = s.value != 0;
      else
        loc_ref(want, s.loc) = s.value;
    }

    const auto exit = cpu.step(mem);
    EXPECT_EQ(exit.has_value(), v.exit.has_value());
    // Exit fields are compared only when both sides have an exit; a mismatch in presence has
    // already failed above.
    if (exit && v.exit) {
      EXPECT_EQ(int{exit->tag}, int{v.exit->tag});
      EXPECT_EQ(exit->pc, v.exit->pc) << "exit pc";
      EXPECT_EQ(exit->addr, v.exit->addr) << "exit addr";
      EXPECT_EQ(exit->op, v.exit->op) << "exit op";
      EXPECT_EQ(exit->code, v.exit->code) << "exit code";
    }
    expect_same_state(cpu, want);
    EXPECT_EQ(mem.bad_reads, want_reads) << "bad reads";
    EXPECT_EQ(mem.bad_writes, want_writes) << "bad writes";
    // A word listed in mem_in must keep its value unless mem_out names the same address.
    for (const auto& w : v.mem_in) {
      u32 expected = w.value;
      for (const auto& o : v.mem_out)
        if (o.addr == w.addr) expected = o.value;
      EXPECT_EQ(mem.read_u32(w.addr), expected) << std::hex << "memory at " << w.addr;
    }
    for (const auto& o : v.mem_out)
      EXPECT_EQ(mem.read_u32(o.addr), o.value) << std::hex << "memory at " << o.addr;
    // The fixture's Memory persists across check calls, so the listed words are zeroed for the
    // next vector; the word at BASE is overwritten by the next check.
    for (const auto& w : v.mem_in) mem.write_u32(w.addr, 0);
    for (const auto& o : v.mem_out) mem.write_u32(o.addr, 0);
  }

  void check_all(std::span<const Vector> vs) {
    for (const auto& v : vs) check(v);
  }
};

/// The fault exit a vector at BASE expects.
inline CpuExit fault_at_base(Exception e, u32 word, u32 addr = BASE) {
  // Uses BASE as the exit pc, and addr defaults to BASE as well.
  return CpuExit::fault(e, BASE, addr, word);
}

}  // namespace tovrane::test
