#pragma once
// Hand encoders for VFPU instruction words and a fixture that runs them on a bare Cpu.
// Field layout: d = bits 0-6, size low bit 7, s = bits 8-14, size high bit 15, t = bits 16-22,
// sub = bits 23-25, opcode = bits 26-31.

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>

#include "core/cpu/cpu.h"
#include "core/cpu/vfpu.h"

namespace tovrane::vfpu_test {

inline u32 bits(float f) {
  return std::bit_cast<u32>(f);
}
inline float fl(u32 b) {
  return std::bit_cast<float>(b);
}

/// Size bits for n = 1 (single) .. 4 (quad).
constexpr u32 size_bits(u32 n) {
  return ((n - 1) & 1) << 7 | ((n - 1) >> 1) << 15;
}

/// A three-register operation.
constexpr u32 vop(u32 opcode, u32 sub, u32 n, u32 d, u32 s, u32 t) {
  return opcode << 26 | sub << 23 | t << 16 | size_bits(n) | s << 8 | d;
}
/// Opcode 52 with bits 16-23 = e (bits 24-25 = 0): the single-operand table.
constexpr u32 vsingle(u32 e, u32 n, u32 d, u32 s) {
  return 52u << 26 | e << 16 | size_bits(n) | s << 8 | d;
}
/// Opcode 52 with bits 24-25 = 2: conversions; kind = bits 21-23, low = bits 16-20.
constexpr u32 vconv(u32 kind, u32 low, u32 n, u32 d, u32 s) {
  return 52u << 26 | 2u << 24 | kind << 21 | low << 16 | size_bits(n) | s << 8 | d;
}
/// Opcode 55: 0 vpfxs, 1 vpfxt, 2 vpfxd (low = the prefix word), 3 viim / vfim.
constexpr u32 vpfx(u32 which, u32 low) {
  return 55u << 26 | which << 24 | low;
}

// Quad columns of matrix 0 used as operands: register numbers 0, 1, 2, 3 are columns 0-3, which
// sit at regs[0-3], [4-7], [8-11], [12-15].
constexpr u32 S = 0x00, T = 0x01, D = 0x02;

class VfpuExec : public ::testing::Test {
 protected:
  static constexpr u32 ADDR = 0x08000100;
  Cpu cpu;
  Vfpu& v = cpu.vfpu;

  ExecStatus run(u32 word) { return vfpu::exec(cpu, word, ADDR); }
  void ok(u32 word) {
    const ExecStatus st = run(word);
    ASSERT_FALSE(st.faulted) << std::hex << word;
  }
  /// Sets the first lanes of the column vector named by a quad-column register number.
  void set(u32 col, std::initializer_list<float> lanes) {
    u32 i = 0;
    for (float f : lanes) v.regs[4 * col + i++] = f;
  }
  void set_bits(u32 col, std::initializer_list<u32> lanes) {
    u32 i = 0;
    for (u32 b : lanes) v.regs[4 * col + i++] = fl(b);
  }
  u32 lane(u32 col, u32 i) const { return bits(v.regs[4 * col + i]); }
};

}  // namespace tovrane::vfpu_test
