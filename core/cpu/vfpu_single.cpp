// Opcode 52: the VFPU's single-operand operations and its float / integer conversions.

#include <cmath>

#include "core/cpu/vfpu_ops.h"

namespace tovrane::vfpu::detail {
namespace {

// vcst constants by index; 20-31 are zero.
constexpr u32 CONSTANTS[32] = {
    0x00000000, 0x7F7FFFFF, 0x3FB504F3, 0x3F3504F3, 0x3F906EBB, 0x3F22F983, 0x3EA2F983,
    0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x402DF854, 0x3FB8AA3B, 0x3EDE5BD9, 0x3F317218,
    0x40135D8E, 0x40C90FDB, 0x3F060A92, 0x3E9A209B, 0x40549A78, 0x3F5DB3D7,
};

constexpr u32 QUIET_NAN = 0x7FC00000;

u32 xorshift(u32 x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

float vasin(float x) {
  if (std::isnan(x) || std::fabs(x) > 1.0f) return from_bits(QUIET_NAN);
  const double a = asin(std::fabs(static_cast<double>(x))) * 0.6366197723675814;
  return static_cast<float>(std::signbit(x) ? -a : a);
}

// Packs an RGBA8888 colour (red in the low byte) into 16 bits.
u32 pack_colour(u32 c, u32 e) {
  const u32 r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
  switch (e) {
    case 89:
      return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
    case 90:
      return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
    default:
      return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
  }
}

/// Rounds by mode 0 nearest-even, 1 toward zero, 2 toward +inf, 3 toward -inf, saturating to i32.
u32 float_to_int(float f, u32 mode) {
  if (std::isnan(f)) return 0x7FFFFFFF;
  const double x = f;
  const double r = mode == 0   ? std::nearbyint(x)
                   : mode == 1 ? std::trunc(x)
                   : mode == 2 ? std::ceil(x)
                               : std::floor(x);
  if (r >= 2147483648.0) return 0x7FFFFFFF;
  if (r < -2147483648.0) return 0x80000000;
  return static_cast<u32>(static_cast<i32>(r));
}

// vf2in / vf2iz / vf2iu / vf2id, vi2f, vcmovt / vcmovf.
bool exec_convert(Vfpu& v, u32 w) {
  const u32 n = field_n(w), d = field_d(w), s = field_s(w), imm5 = field_imm5(w);
  const u32 kind = (w >> 21) & 7;
  if (kind < 4) {
    const Vec x = read_vector(v, s, n, v.spfx);
    RawVec r{};
    for (u32 i = 0; i < n; ++i) {
      r[i] = float_to_int(static_cast<float>(std::ldexp(static_cast<double>(x[i]), imm5)), kind);
    }
    write_vector_raw(v, d, n, r);
    return true;
  }
  if (kind == 4) {  // vi2f
    const RawVec x = read_vector_raw(v, s, n);
    Vec r{};
    for (u32 i = 0; i < n; ++i) {
      const float f = static_cast<float>(static_cast<i32>(x[i]));
      r[i] = static_cast<float>(std::ldexp(static_cast<double>(f), -static_cast<int>(imm5)));
    }
    write_vector(v, d, n, r);
    return true;
  }
  if (kind == 5) {  // vcmovt (bit 19 clear) / vcmovf (set), condition k = bits 16-18
    const u32 k = (w >> 16) & 7;
    const u32 want = (w & (1u << 19)) ? 0 : 1;
    const Vec x = read_vector(v, s, n, v.spfx);
    Vec r;
    for (u32 i = 0; i < 4; ++i) r[i] = v.regs[vector_index(d, n, i)];
    if (k != 7) {
      for (u32 i = 0; i < n; ++i) {
        const u32 cond = (v.cc >> (k == 6 ? i : k)) & 1;
        if (cond == want) r[i] = x[i];
      }
    }
    write_vector(v, d, n, r);
    return true;
  }
  return false;
}

}  // namespace

bool exec_single(Vfpu& v, u32 w) {
  const u32 group = (w >> 24) & 3;
  if (group == 2) {
    if (!exec_convert(v, w)) return false;
    consume_prefixes(v);
    return true;
  }
  if (group != 0) return false;

  const u32 e = (w >> 16) & 0xFF;
  const u32 n = field_n(w), d = field_d(w), s = field_s(w);
  Vec r{};
  RawVec raw{};
  u32 out_n = n;        // lanes written
  bool as_raw = false;  // written without saturation

  // Lane-wise operations on S read through its prefix.
  auto map = [&](auto f) {
    const Vec x = read_vector(v, s, n, v.spfx);
    for (u32 i = 0; i < n; ++i) r[i] = f(x[i]);
  };

  if (e >= 96 && e < 128) {  // vcst
    const float c = from_bits(CONSTANTS[e & 31]);
    r = {c, c, c, c};
  } else {
    switch (e) {
      case 0:  // vmov
        map([](float x) { return x; });
        break;
      case 1:  // vabs
        map([](float x) { return from_bits(bits(x) & 0x7FFFFFFF); });
        break;
      case 2:  // vneg
        map([](float x) { return from_bits(bits(x) ^ 0x80000000); });
        break;
      case 3: {  // vidt: the row of the identity this vector occupies
        const u32 x = d & 3, y0 = start_row(d, n);
        for (u32 i = 0; i < n; ++i) r[i] = x == ((y0 + i) & 3) ? 1.0f : 0.0f;
        break;
      }
      case 4:  // vsat0
        map([](float x) { return saturate(x, 1); });
        break;
      case 5:  // vsat1
        map([](float x) { return saturate(x, 3); });
        break;
      case 6:  // vzero
        break;
      case 7:  // vone
        r = {1.0f, 1.0f, 1.0f, 1.0f};
        break;
      case 16:  // vrcp
        map([](float x) { return 1.0f / x; });
        break;
      case 17:  // vrsq
        map([](float x) { return 1.0f / std::sqrt(x); });
        break;
      case 18:  // vsin
        map([](float x) { return sin_quarter(x); });
        break;
      case 19:  // vcos: sin of (x + 1) quarter turns, added in double
        map([](float x) { return sin_quarter(static_cast<double>(x) + 1.0); });
        break;
      case 20:  // vexp2
        map([](float x) { return exp2(x); });
        break;
      case 21:  // vlog2
        map([](float x) { return log2(x); });
        break;
      case 22:  // vsqrt
        map([](float x) { return std::sqrt(x); });
        break;
      case 23:  // vasin
        map(vasin);
        break;
      case 24:  // vnrcp
        map([](float x) { return -1.0f / x; });
        break;
      case 26:  // vnsin: a NaN comes out negative
        map([](float x) {
          const float y = sin_quarter(x);
          return std::isnan(y) ? from_bits(0xFFC00000) : -y;
        });
        break;
      case 28:  // vrexp2
        map([](float x) { return 1.0f / exp2(x); });
        break;
      case 32:  // vrnds: seed from the destination register's bits, never 0
        v.rng_state = bits(v.regs[reg_index(d)]) | 1;
        consume_prefixes(v);
        return true;
      case 33:
      case 34:
      case 35:  // vrndi, vrndf1, vrndf2: one generator step per lane
        for (u32 i = 0; i < n; ++i) {
          v.rng_state = xorshift(v.rng_state);
          raw[i] = e == 33 ? v.rng_state : (v.rng_state >> 9) | (e == 34 ? 0x3F800000 : 0x40000000);
        }
        as_raw = true;
        break;
      case 50: {  // vf2h: two halves per word, lane 0 (or 2) low
        const Vec x = read_vector(v, s, n, v.spfx);
        u32 h[4] = {};
        for (u32 i = 0; i < n; ++i) h[i] = float_to_half(x[i]);
        raw = {h[0] | h[1] << 16, h[2] | h[3] << 16, 0, 0};
        out_n = (n + 1) / 2;
        as_raw = true;
        break;
      }
      case 51: {  // vh2f: halves of S0 (and S1), low half first
        const RawVec x = read_vector_raw(v, s, n);
        out_n = n == 1 ? 2 : 4;
        for (u32 i = 0; i < out_n; ++i)
          raw[i] = bits(half_to_float(static_cast<u16>(x[i / 2] >> (16 * (i & 1)))));
        as_raw = true;
        break;
      }
      case 56:
      case 57: {  // vuc2i, vc2i: the four bytes of S0
        const u32 x = read_vector_raw(v, s, n)[0];
        for (u32 i = 0; i < 4; ++i) {
          const u32 byte = (x >> (8 * i)) & 0xFF;
          raw[i] = e == 56 ? (byte * 0x01010101u) >> 1 : byte << 24;
        }
        out_n = 4;
        as_raw = true;
        break;
      }
      case 58:
      case 59: {  // vus2i, vs2i: the halfwords of S0 (and S1)
        const RawVec x = read_vector_raw(v, s, n);
        out_n = n == 1 ? 2 : 4;
        for (u32 i = 0; i < out_n; ++i)
          raw[i] = ((x[i / 2] >> (16 * (i & 1))) & 0xFFFF) << (e == 58 ? 15 : 16);
        as_raw = true;
        break;
      }
      case 60:
      case 61: {  // vi2uc (negatives clamped to 0), vi2c: one byte per lane into one word
        const RawVec x = read_vector_raw(v, s, n);
        u32 word = 0;
        for (u32 i = 0; i < n; ++i) {
          const u32 byte = e == 60 ? (static_cast<i32>(x[i]) < 0 ? 0 : x[i] >> 23) : x[i] >> 24;
          word |= (byte & 0xFF) << (8 * i);
        }
        raw[0] = word;
        out_n = 1;
        as_raw = true;
        break;
      }
      case 62:
      case 63: {  // vi2us (negatives clamped to 0), vi2s: one halfword per lane, in pairs
        const RawVec x = read_vector_raw(v, s, n);
        for (u32 i = 0; i < n; ++i) {
          const u32 half = e == 62 ? (static_cast<i32>(x[i]) < 0 ? 0 : x[i] >> 15) : x[i] >> 16;
          raw[i / 2] |= (half & 0xFFFF) << (16 * (i & 1));
        }
        out_n = n / 2;
        as_raw = true;
        break;
      }
      case 64:
      case 65:
      case 72:
      case 73: {  // vsrt1-vsrt4
        const Vec x = read_vector(v, s, n, v.spfx);
        switch (e) {
          case 64:
            r = {vmin(x[0], x[1]), vmax(x[0], x[1]), vmin(x[2], x[3]), vmax(x[2], x[3])};
            break;
          case 65:
            r = {vmin(x[0], x[3]), vmin(x[1], x[2]), vmax(x[1], x[2]), vmax(x[0], x[3])};
            break;
          case 72:
            r = {vmax(x[0], x[1]), vmin(x[0], x[1]), vmax(x[2], x[3]), vmin(x[2], x[3])};
            break;
          default:
            r = {vmax(x[0], x[3]), vmax(x[1], x[2]), vmin(x[1], x[2]), vmin(x[0], x[3])};
            break;
        }
        break;
      }
      case 66:
      case 67: {  // vbfy1, vbfy2
        const Vec x = read_vector(v, s, n, v.spfx);
        if (e == 66) {
          r = {x[0] + x[1], x[0] - x[1], x[2] + x[3], x[2] - x[3]};
        } else {
          r = {x[0] + x[2], x[1] + x[3], x[0] - x[2], x[1] - x[3]};
        }
        break;
      }
      case 68:  // vocp
        map([](float x) { return 1.0f - x; });
        break;
      case 69: {  // vsocp
        const Vec x = read_vector(v, s, n, v.spfx);
        r = {saturate(1.0f - x[0], 1), saturate(x[0], 1), saturate(1.0f - x[1], 1), saturate(x[1], 1)};
        out_n = n >= 2 ? 4 : 2;
        break;
      }
      case 70:
      case 71: {  // vfad, vavg
        const Vec x = read_vector(v, s, n, v.spfx);
        float sum = 0.0f;
        for (u32 i = 0; i < n; ++i) sum += x[i];
        r[0] = e == 70 ? sum : sum / static_cast<float>(n);
        out_n = 1;
        break;
      }
      case 74:  // vsgn
        map([](float x) { return x < 0.0f ? -1.0f : x > 0.0f ? 1.0f : 0.0f; });
        break;
      case 80:  // vmfvc
        raw[0] = read_control(v, 128 + s);
        out_n = 1;
        as_raw = true;
        break;
      case 81:  // vmtvc: the prefixes it may set stay pending
        write_control(v, 128 + d, bits(v.regs[reg_index(s)]));
        return true;
      case 89:
      case 90:
      case 91: {  // vt4444, vt5551, vt5650: two colours per word
        const RawVec x = read_vector_raw(v, s, n);
        raw = {pack_colour(x[0], e) | pack_colour(x[1], e) << 16,
               pack_colour(x[2], e) | pack_colour(x[3], e) << 16, 0, 0};
        out_n = n == 1 ? 0 : n == 4 ? 2 : 1;
        as_raw = true;
        break;
      }
      default:
        return false;
    }
  }
  if (as_raw) {
    write_vector_raw(v, d, out_n, raw);
  } else {
    write_vector(v, d, out_n, r);
  }
  consume_prefixes(v);
  return true;
}

}  // namespace tovrane::vfpu::detail
