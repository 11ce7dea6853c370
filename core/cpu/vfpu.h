#pragma once
// The VFPU register file and the entry points the interpreter hands VFPU instructions to.

#include <array>

#include "cpu/exec.h"
#include "types.h"

namespace tovrane {

class Memory;
struct Cpu;

struct Vfpu {
  std::array<float, 128> regs{};  ///< 8 matrices, each four columns of four values
  u32 spfx = 0xE4;
  u32 tpfx = 0xE4;
  u32 dpfx = 0;
  bool prefix_pending = false;
  u32 cc = 0;
  std::array<u32, 8> rcx{};
  u32 rng_state = 0x12345678;

  bool operator==(const Vfpu&) const = default;
};

namespace vfpu {

/// COP2 transfers and VFPU branches (opcode 18); `branch_target` is where a taken branch goes.
ExecStatus exec_transfer(Cpu& cpu, u32 word, u32 addr, u32 branch_target);
/// lv.s, lvl.q/lvr.q, lv.q, sv.s, svl.q/svr.q, sv.q.
ExecStatus exec_load_store(Cpu& cpu, Memory& mem, u32 word, u32 addr);
/// VFPU arithmetic (opcodes 24, 25, 27, 52, 55, 60, 63).
ExecStatus exec(Cpu& cpu, u32 word, u32 addr);

}  // namespace vfpu
}  // namespace tovrane
