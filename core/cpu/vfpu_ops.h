#pragma once
// Helpers shared by the VFPU executors (not part of the unit's interface).

#include <bit>
#include <cmath>

#include "core/cpu/vfpu.h"

namespace tovrane::vfpu::detail {

inline u32 bits(float f) {
  return std::bit_cast<u32>(f);
}
inline float from_bits(u32 b) {
  return std::bit_cast<float>(b);
}

/// Destination saturation: 1 clamps to [0, 1], 3 to [-1, 1], others leave the value.
/// Done as max(low, v) then min(1, v): a NaN fails both comparisons and passes, and -0 stays -0.
inline float saturate(float v, u32 mode) {
  if (mode == 1 || mode == 3) {
    const float low = mode == 1 ? 0.0f : -1.0f;
    if (low > v) v = low;
    if (1.0f < v) v = 1.0f;
  }
  return v;
}

/// min and max as vmin / vmax take them: a NaN in b gives a, a NaN in a alone gives b.
inline float vmin(float a, float b) {
  return a < b || std::isnan(b) ? a : b;
}
inline float vmax(float a, float b) {
  return b < a || std::isnan(b) ? a : b;
}

// Instruction fields.
inline u32 field_d(u32 w) {
  return w & 0x7F;
}
inline u32 field_s(u32 w) {
  return (w >> 8) & 0x7F;
}
inline u32 field_t(u32 w) {
  return (w >> 16) & 0x7F;
}
inline u32 field_imm5(u32 w) {
  return (w >> 16) & 31;
}
/// Vector size: 1 single, 2 pair, 3 triple, 4 quad.
inline u32 field_n(u32 w) {
  return ((w >> 7) & 1) + 2 * ((w >> 15) & 1) + 1;
}

/// Opcode 52: the single-operand table and the conversions. False for a reserved encoding, which
/// must then have changed nothing.
bool exec_single(Vfpu& v, u32 word);

}  // namespace tovrane::vfpu::detail
