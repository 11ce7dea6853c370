#pragma once
// The arithmetic of the instructions whose results take more than one host operation, shared by the
// interpreter and the block cache's handlers.

#include <bit>
#include <cmath>

#include "base/types.h"

namespace tovrane::cpu {

struct HiLo {
  u32 hi, lo;
};

constexpr u64 hilo(u32 hi, u32 lo) {
  return (u64{hi} << 32) | lo;
}
constexpr HiLo split(u64 v) {
  return {static_cast<u32>(v >> 32), static_cast<u32>(v)};
}

constexpr u64 mul_signed(u32 s, u32 t) {
  return static_cast<u64>(i64{static_cast<i32>(s)} * i64{static_cast<i32>(t)});
}
constexpr u64 mul_unsigned(u32 s, u32 t) {
  return u64{s} * t;
}

/// Division never traps: by zero and INT_MIN / -1 give fixed results.
constexpr HiLo div_signed(u32 s, u32 t) {
  const i32 a = static_cast<i32>(s), b = static_cast<i32>(t);
  if (b == 0) return {s, a >= 0 ? 0xFFFFFFFFu : 1u};
  if (s == 0x80000000u && b == -1) return {0, 0x80000000u};
  return {static_cast<u32>(a % b), static_cast<u32>(a / b)};
}

constexpr HiLo div_unsigned(u32 s, u32 t) {
  if (t == 0) return {s, 0xFFFFFFFFu};
  return {s % t, s / t};
}

/// true when a + b overflows as signed 32-bit.
constexpr bool add_overflows(u32 a, u32 b) {
  return (~(a ^ b) & (a ^ (a + b))) >> 31;
}
constexpr bool sub_overflows(u32 a, u32 b) {
  return ((a ^ b) & (a ^ (a - b))) >> 31;
}

// lwl/lwr merge into the old register value; the unaligned bytes come from one aligned word (k = addr & 3).
constexpr u32 lwl_merge(u32 word, u32 t, u32 k) {
  return (word << (24 - 8 * k)) | (t & (0x00FFFFFFu >> (8 * k)));
}
constexpr u32 lwr_merge(u32 word, u32 t, u32 k) {
  return (word >> (8 * k)) | (t & (0xFFFFFF00u << (24 - 8 * k)));
}
constexpr u32 swl_merge(u32 word, u32 t, u32 k) {
  return (t >> (24 - 8 * k)) | (word & ~(0xFFFFFFFFu >> (24 - 8 * k)));
}
constexpr u32 swr_merge(u32 word, u32 t, u32 k) {
  return (t << (8 * k)) | (word & ~(0xFFFFFFFFu << (8 * k)));
}

/// ext: size - 1 in msbd, position in lsb; position plus size past bit 31 is not checked.
constexpr u32 ext(u32 s, u32 lsb, u32 msbd) {
  const u32 mask = msbd == 31 ? 0xFFFFFFFFu : (1u << (msbd + 1)) - 1;
  return (s >> lsb) & mask;
}

/// ins: with msb below lsb the target stays as it was.
constexpr u32 ins(u32 t, u32 s, u32 lsb, u32 msb) {
  if (msb < lsb) return t;
  const u32 size = msb - lsb + 1;
  const u32 mask = (size == 32 ? 0xFFFFFFFFu : (1u << size) - 1) << lsb;
  return (t & ~mask) | ((s << lsb) & mask);
}

constexpr u32 wsbh(u32 x) {
  return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
}
constexpr u32 wsbw(u32 x) {
  return std::rotr(wsbh(x), 16);
}
constexpr u32 bitrev(u32 x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return wsbw(x);
}

/// Rounding modes as fcr31 & 3 numbers them.
enum class Round : u8 { Nearest = 0, Zero = 1, Up = 2, Down = 3 };

/// Float to word with the FPU's saturation: NaN and every out-of-range value give 0x7FFFFFFF.
/// Works in double, where the value and its distance to the floor are exact, so the host's
/// rounding mode plays no part.
inline u32 float_to_word(float f, Round mode) {
  if (std::isnan(f)) return 0x7FFFFFFF;
  const double x = f;
  double r;
  switch (mode) {
    case Round::Zero:
      r = std::trunc(x);
      break;
    case Round::Up:
      r = std::ceil(x);
      break;
    case Round::Down:
      r = std::floor(x);
      break;
    default: {
      r = std::floor(x);
      const double frac = x - r;
      if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
      break;
    }
  }
  if (r >= 2147483648.0 || r < -2147483648.0) return 0x7FFFFFFF;
  return static_cast<u32>(static_cast<i32>(r));
}

}  // namespace tovrane::cpu
