#pragma once
// The cached engine: straight runs of guest code in main RAM are decoded once into blocks of up to
// 32 operations (a handler plus its extracted operands) and kept in a direct-mapped table. Whatever a
// block cannot run (code outside RAM, a pending delay slot, the tail of a budget, syscalls and the
// coprocessor branches) goes through Cpu::step, so the results match the plain interpreter exactly.
//
// Stale code is caught with an epoch: stores into pages that hold decoded code raise code_writes of
// Memory; a new count (or a new RAM buffer) starts a new epoch, and a block from an older epoch is
// compared word by word with memory before it runs again. A store that lands inside the running
// block ends it at once.

#include <array>
#include <optional>
#include <vector>

#include "cpu/cpu.h"
#include "types.h"

namespace tovrane {

class Memory;

namespace cache {

// Handlers are threaded: a handler whose result is "next" calls the handler of the following
// operation itself (a tail call), so a run of plain operations costs one indirect jump each. Every
// other result goes back to the block runner, which decides and carries on. A block ends with a
// sentinel operation that answers END.

/// What a handler hands back to the block runner.
enum Result : u8 {
  NEXT,    ///< go on with the next operation (only from a handler run on its own)
  SKIP,    ///< a branch-likely was not taken: skip its delay slot
  VERIFY,  ///< memory may have changed: compare the rest of the block with it
  STORED,  ///< a plain store to `addr`
  TAKEN,   ///< a conditional branch was taken (next_pc holds the target): run the delay slot and leave
  FAULT,   ///< `exc`, `cop` and `addr` describe the fault
  END,     ///< the block's sentinel was reached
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
  ENDER = 3,   ///< cannot stand in a block: the block ends before it
};

using Handler = Outcome (*)(Cpu&, Memory&, const Op&);

/// Runs any one instruction with the interpreter's semantics (never a syscall or break); answers
/// NEXT or FAULT.
Outcome op_generic(Cpu& cpu, Memory& mem, const Op& op);

/// One pre-decoded instruction.
struct Op {
  Handler handler = op_generic;  ///< goes on into the next operation
  Handler solo = op_generic;     ///< stops after this one (a taken branch's delay slot)
  u32 imm = 0;   ///< the operand prepared for the handler (extended immediate, or branch/jump target)
  u32 word = 0;  ///< the instruction word
  u32 addr = 0;  ///< the instruction's guest address
  u8 s = 0, t = 0, d = 0, sa = 0;
  u8 kind = PLAIN;
};

/// Decodes one instruction for a block.
Op predecode(u32 word, u32 addr);

}  // namespace cache

struct Block {
  static constexpr u32 MAX_OPS = 32;

  u32 start = 1;  ///< guest address of the first instruction; 1 never equals an aligned pc
  u8 len = 0;     ///< valid operations, 0 to 32
  bool ends_with_jump = false;  ///< the last two operations are a jump and its delay slot
  u64 epoch = 0;  ///< cache epoch at which the block last matched memory
  std::array<u32, MAX_OPS> words{};
  std::array<cache::Op, MAX_OPS + 1> ops{};  ///< ops[len] is the END sentinel

  /// Runs the whole block (the caller checked that it fits the budget): the instructions executed
  /// (skipped delay slots not counted). A fault ends it early and leaves its exit in `fault`.
  u32 execute(Cpu& cpu, Memory& mem, u32 ram_offset, std::optional<CpuExit>& fault) const;
  /// The Fault exit of a handler's fault at operation `op`, after `completed` instructions.
  static CpuExit fault_exit(Cpu& cpu, const cache::Op& op, cache::Outcome r, u32 completed);
};

class BlockCache {
 public:
  static constexpr u32 SLOTS = 16384;

  std::vector<Block> blocks;  ///< slot = (pc >> 2) & 0x3FFF
  u64 blocks_built = 0;
  u64 block_instructions = 0;
  u64 epoch = 1;
  const u8* seen_ram = nullptr;
  u64 seen_code_writes = 0;

  BlockCache();

  /// Runs up to `budget` instructions, in blocks where they fit and one by one elsewhere.
  CpuExit run(Cpu& cpu, Memory& mem, u32 budget);

 private:
  void decode(Block& b, const Memory& mem, u32 pc, u32 ram_offset);
  /// Brings a slot up to date for `pc` at the current epoch: compared with memory, decoded anew
  /// (and counted) when it differs, and its code pages marked.
  void refresh(Block& b, Memory& mem, u32 pc, u32 ram_offset);
};

}  // namespace tovrane
