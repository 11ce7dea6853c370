#pragma once
// The cached engine: straight runs of guest code in main RAM are decoded once into blocks of up to
// 32 operations (a handler plus its extracted operands) and kept in a direct-mapped table. Whatever a
// block cannot run (code outside RAM, a pending delay slot, the tail of a budget, syscalls) goes
// through Cpu::step, so the results match the plain interpreter exactly.
//
// Blocks are chained: each exit (a taken branch, the block's end) remembers the block it led to last
// time, and the runner goes straight into it while it still starts at the new pc and fits the budget.
//
// Stale code is dropped exactly: Memory keeps one bit per word that a block holds. A store that
// touches such a word clears its bit and widens Memory's dirty span; the cache then drops the blocks
// that overlap the span before it runs anything again. A handler's own store into decoded code goes
// back to the runner at once, which drops the blocks and leaves the running block after the store.
// A new RAM buffer raises the epoch: every block is then compared with it and kept only when equal.

#include <array>
#include <optional>
#include <vector>

#include "base/types.h"
#include "core/cpu/cpu.h"

namespace tovrane {

class Memory;
struct Block;

namespace cache {

// Handlers are threaded: a handler whose result is "next" calls the handler of the following
// operation itself (a tail call), so a run of plain operations costs one indirect jump each. Every
// other result goes back to the block runner, which decides and carries on. A block ends with a
// sentinel operation. The sentinel and a taken branch (after its delay slot) leave the block
// themselves: into the linked block when it still starts at pc and fits the budget, else back to the
// runner with LEFT.

/// What a handler hands back to the block runner.
enum Result : u8 {
  NEXT,         ///< go on with the next operation (only from a handler run on its own)
  SKIP,         ///< a branch-likely was not taken: skip its delay slot
  VERIFY,       ///< memory may have changed through Memory's own stores: look at its dirty span
  STORED,       ///< a store into decoded code: drop what it overwrote and leave the block after it
  SLOT_FAULT,   ///< the delay slot (`at`) of a taken branch faulted; next_pc holds the branch target
  SLOT_STORED,  ///< the delay slot of the taken branch `at` stored into decoded code: drop it and leave
  FAULT,        ///< `exc`, `cop` and `addr` describe the fault
  LEFT,         ///< the exit `at` left its block (count, pc and next_pc set) but did not go on into its link
};

struct Op;

/// A handler's answer, small enough to come back in two registers.
struct Outcome {
  Result result;
  Exception exc;
  u16 cop;
  u32 addr;
  const Op* at;  ///< the operation that answered
};

/// Where an operation may stand in a block.
enum Kind : u8 {
  PLAIN = 0,   ///< anything that does not branch
  BRANCH = 1,  ///< conditional branch: the block goes on after its delay slot
  JUMP = 2,    ///< jump or unconditional branch: the block ends after its delay slot
  ENDER = 3,   ///< cannot stand in a block: the block ends before it; also the kind of a sentinel
};

using Handler = Outcome (*)(Cpu&, Memory&, const Op&);

/// Runs any one instruction with the interpreter's semantics (never a syscall or break); answers
/// NEXT or FAULT.
Outcome op_generic(Cpu& cpu, Memory& mem, const Op& op);

/// One pre-decoded instruction.
struct Op {
  Handler handler = op_generic;  ///< goes on into the next operation
  Handler solo = op_generic;     ///< stops after this one (a taken branch's delay slot)
  /// At an exit (a branch, the sentinel): the block it last led to, tried first next time.
  mutable Block* next = nullptr;
  u32 imm = 0;   ///< the operand prepared for the handler (extended immediate, or branch/jump target)
  u32 word = 0;  ///< the instruction word
  u32 addr = 0;  ///< the instruction's guest address
  u8 s = 0, t = 0, d = 0, sa = 0;
  u8 kind = PLAIN;
  u8 index = 0;  ///< position in its block
};

/// Decodes one instruction for a block.
Op predecode(u32 word, u32 addr);

}  // namespace cache

struct Block {
  static constexpr u32 MAX_OPS = 32;

  u32 start = 1;                ///< guest address of the first instruction; 1 never equals an aligned pc
  u8 len = 0;                   ///< valid operations, 0 to 32
  bool ends_with_jump = false;  ///< the last two operations are a jump and its delay slot
  u64 epoch = 0;                ///< cache epoch at which the block last matched memory
  std::array<u32, MAX_OPS> words{};
  std::array<cache::Op, MAX_OPS + 1> ops{};  ///< ops[len] is the sentinel

  /// Runs the whole block (the caller checked that it fits the budget and set cpu.block_limit), and
  /// the blocks its exits lead into while they fit, adding the instructions executed to count
  /// (skipped delay slots not counted). Gives the operation whose successor comes next (a taken
  /// branch or a sentinel, of the last block run), or null when a block stopped early and the next
  /// block must be looked up, or when a fault ended it (its exit is then left in `fault`).
  const cache::Op* execute(Cpu& cpu, Memory& mem, BlockCache& cache, std::optional<CpuExit>& fault) const;
  /// The Fault exit of a handler's fault at operation `op`, after `completed` instructions.
  static CpuExit fault_exit(Cpu& cpu, const cache::Op& op, cache::Outcome r, u32 completed);
};

class BlockCache {
 public:
  static constexpr u32 SLOTS = 16384;

  std::vector<Block> blocks;  ///< slot = (pc >> 2) & 0x3FFF
  u64 blocks_built = 0;
  u64 block_instructions = 0;
  u64 epoch = 1;  ///< raised when the RAM buffer changes
  const u8* seen_ram = nullptr;

  BlockCache();

  /// Runs up to `budget` instructions, in blocks where they fit and one by one elsewhere.
  CpuExit run(Cpu& cpu, Memory& mem, u32 budget);

  /// Drops every block that holds a word of the ram offsets [begin, end).
  void invalidate(u32 begin, u32 end);
  /// Drops the blocks under Memory's dirty span and empties it.
  void drop_dirty(Memory& mem);

 private:
  void decode(Block& b, const Memory& mem, u32 pc, u32 ram_offset);
  /// The block for `pc`, decoded (and counted, and its code marked) unless the slot holds it.
  Block& lookup(Memory& mem, u32 pc, u32 ram_offset);
  /// The block at the cpu's pc when one may start there (aligned, in RAM, no delay slot pending).
  Block* enterable(Cpu& cpu, Memory& mem);
  /// After a change of RAM buffer: keeps only the blocks that match it, and marks their code there.
  void adopt(Memory& mem);
};

}  // namespace tovrane
