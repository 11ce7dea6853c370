#pragma once
// The Allegrex register state and the plain interpreter.

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/types.h"
#include "core/cpu/exec.h"
#include "core/cpu/vfpu.h"

namespace tovrane {

class Memory;
class BlockCache;

const char* exception_name(Exception e);

/// Why a run ended. One tag: 0-5 a fault of that Exception, 6 BudgetSpent, 7 Syscall, 8 Break.
struct CpuExit {
  static constexpr u8 BUDGET_SPENT = 6;
  static constexpr u8 SYSCALL = 7;
  static constexpr u8 BREAK = 8;

  u8 tag = BUDGET_SPENT;
  u16 cop = 0;
  u32 pc = 0;    ///< fault: address of the faulting instruction
  u32 addr = 0;  ///< fault: data address, or the instruction's own address
  u32 op = 0;    ///< fault: instruction word (0 when the fetch failed)
  u32 code = 0;  ///< syscall / break: bits 6-25 of the word

  bool is_fault() const { return tag < BUDGET_SPENT; }
  Exception exc() const { return static_cast<Exception>(tag); }

  static CpuExit budget_spent() { return {}; }
  static CpuExit syscall(u32 code) { return {SYSCALL, 0, 0, 0, 0, code}; }
  static CpuExit brk(u32 code) { return {BREAK, 0, 0, 0, 0, code}; }
  static CpuExit fault(Exception e, u32 pc, u32 addr, u32 op, u16 cop = 0) {
    return {static_cast<u8>(e), cop, pc, addr, op, 0};
  }
  bool operator==(const CpuExit&) const = default;
};

struct Fpu {
  std::array<u32, 32> fpr{};  ///< single-precision registers as bit patterns
  u32 fcr31 = 0;
  bool operator==(const Fpu&) const = default;
};

template <class Ar>
void fields(Ar& ar, Fpu& f) {
  ar(f.fpr, f.fcr31);
}

struct Cop0 {
  std::array<u32, 32> regs{};
  bool operator==(const Cop0&) const = default;
};

template <class Ar>
void fields(Ar& ar, Cop0& c) {
  ar(c.regs);
}

/// What a traced run saw at a watched pc.
struct CallRecord {
  std::vector<u32> return_addresses;  ///< at most 12, in the order found walking up the stack
  std::array<u32, 4> a{};
  u32 pc = 0, ra = 0, sp = 0, v0 = 0;
};

/// A load or store inside the watched range.
struct AccessRecord {
  u32 pc = 0;
  u32 addr = 0;  ///< masked with 0x1FFFFFFF
  u8 kind = 0;   ///< 0 load, 1 store
  u32 ra = 0;
};

struct Cpu {
  // Serialised fields, in save-state order.
  std::array<u32, 32> gpr{};
  u32 hi = 0, lo = 0;
  u32 pc = 0;
  u32 next_pc = 4;
  Fpu fpu;
  Vfpu vfpu;
  bool ll_bit = false;
  Cop0 cop0;
  u64 count = 0;
  /// The interrupt-control register that mfic reads and mtic writes; games save it, clear it around
  /// critical sections and put it back. Non-zero while interrupts are enabled.
  u32 ic = 1;

  // Host-side, not saved: the pre-decoded block cache (absent when off; copies of a Cpu share it, which
  // is sound because the cache compares its blocks with any RAM buffer other than the one it ran on
  // last) and the debugging aids.
  std::shared_ptr<BlockCache> block_cache;
  std::vector<u32> pc_watch;
  std::vector<CallRecord> call_log;
  std::optional<std::pair<u32, u32>> access_watch;
  std::vector<AccessRecord> access_log;
  /// While the block cache runs: the count at which its budget ends, and the block-to-block steps
  /// its handlers may still take before they go back to the runner (which bounds the host stack
  /// where a build makes no tail calls).
  u64 block_limit = 0;
  u32 block_hops = 0;
  /// While the block cache runs a block: Memory's code_pages and code_words, null when empty, for
  /// the store handlers.
  const u8* code_pages_view = nullptr;
  const u64* code_words_view = nullptr;

  /// Runs up to `budget` instructions on the plain interpreter.
  CpuExit run(u32 budget, Memory& mem);
  /// As run, recording watched calls and accesses.
  CpuExit run_traced(u32 budget, Memory& mem);
  /// Executes exactly one instruction; nothing when it completed without ending the run.
  std::optional<CpuExit> step(Memory& mem);

  /// Drops any block cache, then builds a new empty one when `on`.
  void set_block_cache(bool on);

  /// Executes one instruction already fetched from `addr`, with `pc` = addr + 4 and `next_pc` past it,
  /// as the single step would; reports a fault without undoing pc, next_pc or count. Not for syscall
  /// or break, which end the run before they execute.
  ExecStatus execute(Memory& mem, u32 word, u32 addr);

  // Executors of instruction groups, shared with the block cache.
  ExecStatus exec_cop0(u32 word, u32 addr);
  ExecStatus exec_cop1(u32 word, u32 addr);
  ExecStatus exec_special2(u32 word, u32 addr);
  ExecStatus exec_special3(u32 word, u32 addr);
};

/// The saved record: 978 bytes. `ic` has no place in it, so a restored CPU starts with interrupts on.
template <class Ar>
void fields(Ar& ar, Cpu& c) {
  ar(c.gpr, c.hi, c.lo, c.pc, c.next_pc, c.fpu, c.vfpu, c.ll_bit, c.cop0, c.count);
}

}  // namespace tovrane
