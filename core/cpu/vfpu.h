#pragma once
// The VFPU register file and the entry points the interpreter hands VFPU instructions to.
//
// Registers are named by 7-bit numbers: matrix = bits 2-4, column = bits 0-1, row = bits 5-6; register
// (m, x, y) lives at regs[16m + 4x + y]. Vector and matrix operands pick their registers from the same
// number according to the operand size (see vector_index and matrix_index).

#include <array>
#include <span>

#include "base/types.h"
#include "core/cpu/exec.h"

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

  /// Bit-for-bit equality: a NaN register equals the same NaN.
  bool operator==(const Vfpu& o) const;
};

/// The registers are saved as eight 4 x 4 matrices without lengths: 565 bytes.
template <class Ar>
void fields(Ar& ar, Vfpu& v) {
  for (size_t m = 0; m < 8; ++m) ar(std::span<float, 16>(v.regs.data() + 16 * m, 16));
  ar(v.spfx, v.tpfx, v.dpfx, v.prefix_pending, v.cc, v.rcx, v.rng_state);
}

namespace vfpu {

using Vec = std::array<float, 4>;
using RawVec = std::array<u32, 4>;
/// m[i][j] is element j of vector i of a matrix operand.
using Mat = std::array<Vec, 4>;

constexpr u32 IDENTITY_PREFIX = 0xE4;

/// Start row of an n-element vector operand named by r (for n = 1, its own row).
constexpr u32 start_row(u32 r, u32 n) {
  switch (n) {
    case 1:
      return (r >> 5) & 3;
    case 2:
      return ((r >> 6) & 1) * 2;
    case 3:
      return (r >> 6) & 1;
    default:
      return 0;
  }
}

/// Index into regs of position i (0-3) of the n-element vector named by r; positions wrap within the
/// column (or row), so a source prefix can reach all four. A single walks down its column.
constexpr u32 vector_index(u32 r, u32 n, u32 i) {
  const u32 m = (r >> 2) & 7, x = r & 3;
  const u32 y = (start_row(r, n) + i) & 3;
  const bool row = n >= 2 && (r & 0x20);
  return 16 * m + (row ? 4 * y + x : 4 * x + y);
}

/// Index into regs of the single register numbered r.
constexpr u32 reg_index(u32 r) {
  return vector_index(r, 1, 0);
}

/// Index into regs of element j of vector i of the n × n matrix named by r. Bit 5 transposes.
constexpr u32 matrix_index(u32 r, u32 n, u32 i, u32 j) {
  if (n == 1) return reg_index(r);
  const u32 m = (r >> 2) & 7;
  u32 x0 = 0, y0 = 0;
  if (n == 2) {
    x0 = ((r >> 1) & 1) * 2;
    y0 = ((r >> 6) & 1) * 2;
  } else if (n == 3) {
    x0 = r & 1;
    y0 = (r >> 6) & 1;
  }
  return (r & 0x20) ? 16 * m + 4 * (y0 + j) + (x0 + i) : 16 * m + 4 * (x0 + i) + (y0 + j);
}

/// The four positions of the vector named by r; lanes 0..n-1 go through the source prefix `pfx` when
/// a prefix is pending and `pfx` is not the identity.
Vec read_vector(const Vfpu& v, u32 r, u32 n, u32 pfx);
/// The four positions' bit patterns, no prefix.
RawVec read_vector_raw(const Vfpu& v, u32 r, u32 n);
/// Writes lanes 0..n-1; a pending destination prefix masks and saturates them.
void write_vector(Vfpu& v, u32 r, u32 n, const Vec& lanes);
/// Writes bit patterns to lanes 0..n-1; a pending destination prefix masks them but never saturates.
void write_vector_raw(Vfpu& v, u32 r, u32 n, const RawVec& lanes);
/// The n × n matrix named by r (other entries zero); prefixes never apply to matrices.
Mat read_matrix(const Vfpu& v, u32 r, u32 n);
void write_matrix(Vfpu& v, u32 r, u32 n, const Mat& m);

/// Control register c (128 = spfx ... 143 = rcx7); 0 where there is none.
u32 read_control(const Vfpu& v, u32 c);
/// Stores into control register c; the prefix registers become pending.
void write_control(Vfpu& v, u32 c, u32 value);
/// Resets the prefixes after an operation that used them.
inline void consume_prefixes(Vfpu& v) {
  if (v.prefix_pending) {
    v.spfx = IDENTITY_PREFIX;
    v.tpfx = IDENTITY_PREFIX;
    v.dpfx = 0;
    v.prefix_pending = false;
  }
}

/// COP2 transfers and VFPU branches (opcode 18); `branch_target` is where a taken branch goes.
ExecStatus exec_transfer(Cpu& cpu, u32 word, u32 addr, u32 branch_target);
/// lv.s, lvl.q/lvr.q, lv.q, sv.s, svl.q/svr.q, sv.q.
ExecStatus exec_load_store(Cpu& cpu, Memory& mem, u32 word, u32 addr);
/// VFPU arithmetic (opcodes 24, 25, 27, 52, 55, 60, 63).
ExecStatus exec(Cpu& cpu, u32 word, u32 addr);
/// The executor of one opcode group, so that a decoded instruction can skip the opcode switch.
using Executor = ExecStatus (*)(Cpu& cpu, u32 word, u32 addr);
/// What exec calls for `word`: one of the group executors below, or a reserved-instruction fault.
Executor executor(u32 word);
ExecStatus exec_add(Cpu& cpu, u32 word, u32 addr);        ///< opcode 24
ExecStatus exec_mul(Cpu& cpu, u32 word, u32 addr);        ///< opcode 25
ExecStatus exec_compare(Cpu& cpu, u32 word, u32 addr);    ///< opcode 27
ExecStatus exec_single_op(Cpu& cpu, u32 word, u32 addr);  ///< opcode 52
ExecStatus exec_prefix(Cpu& cpu, u32 word, u32 addr);     ///< opcode 55
ExecStatus exec_matrix(Cpu& cpu, u32 word, u32 addr);     ///< opcode 60
ExecStatus exec_nothing(Cpu& cpu, u32 word, u32 addr);    ///< opcode 63

// The unit's own function algorithms: fixed-length series in double, rounded to single at the end.

/// sin of x quarter turns.
float sin_quarter(double x);
/// Base-2 logarithm.
float log2(float x);
/// 2^x.
float exp2(double x);
/// Arcsine in radians, for 0 <= x <= 1.
double asin(double x);
float half_to_float(u16 h);
/// IEEE binary16 with round-to-nearest-even; NaN becomes 0x7E00 with its sign.
u16 float_to_half(float f);

}  // namespace vfpu
}  // namespace tovrane
