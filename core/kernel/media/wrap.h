#pragma once
// Two's-complement arithmetic that wraps like the console's 32-bit (and 64-bit) registers. Signed
// overflow is undefined in C++, so the operations go through the unsigned types.

#include "base/types.h"

namespace tovrane::wrap {

inline i32 add(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b));
}
inline i32 sub(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b));
}
inline i32 mul(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(b));
}
/// (a × b) >> shift on 32 bits: the product wraps first, the shift is arithmetic.
inline i32 mul_shr(i32 a, i32 b, int shift) {
  return mul(a, b) >> shift;
}

inline i64 add64(i64 a, i64 b) {
  return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b));
}
inline i64 sub64(i64 a, i64 b) {
  return static_cast<i64>(static_cast<u64>(a) - static_cast<u64>(b));
}

/// Limits x to the signed 16-bit range.
inline i32 sat16(i64 x) {
  return x < -32768 ? -32768 : x > 32767 ? 32767 : static_cast<i32>(x);
}

}  // namespace tovrane::wrap
