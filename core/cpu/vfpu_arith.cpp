// VFPU arithmetic: the executor for opcodes 24, 25, 27, 52 (through exec_single), 55, 60 and 63.
// Sums start from 0 and add in lane order; every step is single precision unless it says double.

#include <cmath>

#include "core/cpu/cpu.h"
#include "core/cpu/vfpu_ops.h"

namespace tovrane::vfpu {
namespace {

using namespace detail;

/// The operands of a two-source vector instruction, read through their prefixes.
struct Operands {
  u32 d, n;
  Vec s, t;
};

Operands operands(const Vfpu& v, u32 w) {
  const u32 n = field_n(w);
  return {field_d(w), n, read_vector(v, field_s(w), n, v.spfx), read_vector(v, field_t(w), n, v.tpfx)};
}

// Opcode 24: vadd, vsub, vsbn, vdiv.
bool exec_add_group(Vfpu& v, u32 w) {
  const u32 sub = (w >> 23) & 7;
  if (sub >= 3 && sub <= 6) return false;
  const Operands o = operands(v, w);
  Vec r{};
  if (sub == 2) {  // vsbn: S0 * 2^k with k the bits of T0, scaled in double
    i32 k = static_cast<i32>(bits(o.t[0]));
    k = k < -300 ? -300 : k > 300 ? 300 : k;
    r[0] = static_cast<float>(std::ldexp(static_cast<double>(o.s[0]), k));
  } else {
    for (u32 i = 0; i < o.n; ++i) {
      r[i] = sub == 0 ? o.s[i] + o.t[i] : sub == 1 ? o.s[i] - o.t[i] : o.s[i] / o.t[i];
    }
  }
  write_vector(v, o.d, o.n, r);
  return true;
}

// Opcode 25: vmul, vdot, vscl, vhdp, vcrs, vdet.
bool exec_mul_group(Vfpu& v, u32 w) {
  const u32 sub = (w >> 23) & 7;
  const u32 n = field_n(w), d = field_d(w);
  if (sub == 3 || sub == 7) return false;
  const Vec s = read_vector(v, field_s(w), n, v.spfx);
  const Vec t = read_vector(v, field_t(w), sub == 2 ? 1 : n, v.tpfx);
  Vec r{};
  switch (sub) {
    case 0:
      for (u32 i = 0; i < n; ++i) r[i] = s[i] * t[i];
      break;
    case 1: {
      float sum = 0.0f;
      for (u32 i = 0; i < n; ++i) sum += s[i] * t[i];
      r[0] = sum;
      write_vector(v, d, 1, r);
      return true;
    }
    case 2:
      for (u32 i = 0; i < n; ++i) r[i] = s[i] * t[0];
      break;
    case 4: {  // vhdp: the last lane of T is added as the homogeneous term
      float sum = 0.0f;
      for (u32 i = 0; i + 1 < n; ++i) sum += s[i] * t[i];
      r[0] = sum + t[n - 1];
      write_vector(v, d, 1, r);
      return true;
    }
    case 5:
      r = {s[1] * t[2], s[2] * t[0], s[0] * t[1], 0.0f};
      break;
    default:  // 6, vdet
      r[0] = s[0] * t[1] - s[1] * t[0];
      write_vector(v, d, 1, r);
      return true;
  }
  write_vector(v, d, n, r);
  return true;
}

bool compare(u32 cond, float s, float t) {
  switch (cond) {
    case 0:
      return false;
    case 1:
      return s == t;
    case 2:
      return s < t;
    case 3:
      return s <= t;
    case 4:
      return true;
    case 5:
      return s != t;
    case 6:
      return s >= t;
    case 7:
      return s > t;
    case 8:
      return s == 0.0f;
    case 9:
      return std::isnan(s);
    case 10:
      return std::isinf(s);
    case 11:
      return !std::isfinite(s);
    case 12:
      return s != 0.0f;
    case 13:
      return !std::isnan(s);
    case 14:
      return !std::isinf(s);
    default:
      return std::isfinite(s);
  }
}

float sign_of(float x) {
  return x < 0.0f ? -1.0f : x > 0.0f ? 1.0f : 0.0f;
}

// Opcode 27: vcmp, vmin, vmax, vscmp, vsge, vslt.
bool exec_compare_group(Vfpu& v, u32 w) {
  const u32 sub = (w >> 23) & 7;
  if (sub == 1 || sub == 4) return false;
  const Operands o = operands(v, w);
  if (sub == 0) {
    u32 lanes = 0;
    for (u32 i = 0; i < o.n; ++i) lanes |= u32{compare(w & 15, o.s[i], o.t[i])} << i;
    const u32 all = (1u << o.n) - 1;
    v.cc = (lanes == all ? 0x20 : 0) | (lanes ? 0x10 : 0) | lanes;
    return true;
  }
  Vec r{};
  for (u32 i = 0; i < o.n; ++i) {
    const float s = o.s[i], t = o.t[i];
    switch (sub) {
      case 2:
        r[i] = vmin(s, t);
        break;
      case 3:
        r[i] = vmax(s, t);
        break;
      case 5:
        r[i] = sign_of(s - t);
        break;
      case 6:
        r[i] = s >= t ? 1.0f : 0.0f;
        break;
      default:
        r[i] = s < t ? 1.0f : 0.0f;
        break;
    }
  }
  write_vector(v, o.d, o.n, r);
  return true;
}

// Opcode 55: the prefix setters, viim and vfim.
bool exec_prefix_group(Vfpu& v, u32 w) {
  const u32 which = (w >> 24) & 3;
  if (which < 3) {  // vpfxs, vpfxt, vpfxd: the same stores as mtvc to 128-130
    write_control(v, 128 + which, w);
    return true;
  }
  const u16 imm = static_cast<u16>(w);
  const float f = (w & (1u << 23)) ? half_to_float(imm) : static_cast<float>(static_cast<i16>(imm));
  write_vector(v, field_t(w), 1, {f, 0.0f, 0.0f, 0.0f});
  consume_prefixes(v);
  return true;
}

/// A single register read raw, with lane 0 of a pending source prefix applied.
float prefixed_single(const Vfpu& v, u32 r, u32 pfx) {
  return read_vector(v, r, 1, pfx)[0];
}

// Opcode 60: matrix operations, transforms, vcrsp / vqmul and vrot.
bool exec_matrix_group(Vfpu& v, u32 w) {
  const u32 sub = (w >> 23) & 7;
  const u32 n = field_n(w), d = field_d(w), s = field_s(w), t = field_t(w);
  switch (sub) {
    case 0: {  // vmmul: result vector a, element b = sum over j of S[b][j] * T[a][j]
      const Mat ms = read_matrix(v, s, n), mt = read_matrix(v, t, n);
      Mat r{};
      for (u32 a = 0; a < n; ++a)
        for (u32 b = 0; b < n; ++b) {
          float sum = 0.0f;
          for (u32 j = 0; j < n; ++j) sum += ms[b][j] * mt[a][j];
          r[a][b] = sum;
        }
      write_matrix(v, d, n, r);
      return true;
    }
    case 1:
    case 2:
    case 3: {  // vtfm / vhtfm: m x m matrix times a vector of m (plain) or m - 1 (homogeneous) lanes
      const u32 m = sub + 1;
      if (n != m && n + 1 != m) return false;
      const Mat ms = read_matrix(v, s, m);
      const Vec tv = read_vector(v, t, n, v.tpfx);
      Vec r{};
      for (u32 i = 0; i < m; ++i) {
        float sum = 0.0f;
        for (u32 j = 0; j < n; ++j) sum += ms[i][j] * tv[j];
        if (n != m) sum += ms[i][n];
        r[i] = sum;
      }
      write_vector(v, d, m, r);
      return true;
    }
    case 4: {  // vmscl
      Mat ms = read_matrix(v, s, n);
      const float k = prefixed_single(v, t, v.tpfx);
      for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j) ms[i][j] *= k;
      write_matrix(v, d, n, ms);
      return true;
    }
    case 5: {  // vcrsp.t / vqmul.q
      if (n != 3 && n != 4) return false;
      const Vec a = read_vector(v, s, n, v.spfx), b = read_vector(v, t, n, v.tpfx);
      Vec r{};
      if (n == 3) {
        r = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
      } else {
        r[0] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
        r[1] = -a[0] * b[2] + a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
        r[2] = a[0] * b[1] - a[1] * b[0] + a[2] * b[3] + a[3] * b[2];
        r[3] = -a[0] * b[0] - a[1] * b[1] - a[2] * b[2] + a[3] * b[3];
      }
      write_vector(v, d, n, r);
      return true;
    }
    case 7:
      if (((w >> 21) & 3) == 0) {  // vmmov, vmidt, vmzero, vmone
        const u32 which = field_imm5(w);
        if (which != 0 && which != 3 && which != 6 && which != 7) return false;
        Mat r = which == 0 ? read_matrix(v, s, n) : Mat{};
        if (which != 0)
          for (u32 i = 0; i < n; ++i)
            for (u32 j = 0; j < n; ++j) r[i][j] = which == 7 || (which == 3 && i == j) ? 1.0f : 0.0f;
        write_matrix(v, d, n, r);
        return true;
      }
      if (((w >> 21) & 3) == 1) {  // vrot
        const double angle = prefixed_single(v, s, v.spfx);
        const float sine = sin_quarter(angle), cosine = sin_quarter(angle + 1.0);
        const u32 p = (w >> 18) & 3, q = (w >> 16) & 3;
        // With p = q the (possibly negated) sine fills every lane but the cosine's, as the console does.
        const float s_lane = (w & (1u << 20)) ? -sine : sine;
        Vec r{};
        if (p == q) r = {s_lane, s_lane, s_lane, s_lane};
        r[p] = s_lane;
        r[q] = cosine;
        write_vector(v, d, n, r);
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

namespace {

/// A group whose operations consume the prefixes when they complete.
template <bool (*GROUP)(Vfpu&, u32)>
ExecStatus exec_group(Cpu& cpu, u32 word, u32 addr) {
  if (!GROUP(cpu.vfpu, word)) return ExecStatus::fault(Exception::Ri, addr);
  consume_prefixes(cpu.vfpu);
  return ExecStatus::ok();
}

ExecStatus exec_reserved(Cpu&, u32, u32 addr) {
  return ExecStatus::fault(Exception::Ri, addr);
}

}  // namespace

ExecStatus exec_add(Cpu& cpu, u32 word, u32 addr) {
  return exec_group<exec_add_group>(cpu, word, addr);
}
ExecStatus exec_mul(Cpu& cpu, u32 word, u32 addr) {
  return exec_group<exec_mul_group>(cpu, word, addr);
}
ExecStatus exec_compare(Cpu& cpu, u32 word, u32 addr) {
  return exec_group<exec_compare_group>(cpu, word, addr);
}
ExecStatus exec_matrix(Cpu& cpu, u32 word, u32 addr) {
  return exec_group<exec_matrix_group>(cpu, word, addr);
}
// Opcode 52 consumes the prefixes itself.
ExecStatus exec_single_op(Cpu& cpu, u32 word, u32 addr) {
  return exec_single(cpu.vfpu, word) ? ExecStatus::ok() : ExecStatus::fault(Exception::Ri, addr);
}
// Opcode 55 sets the prefixes (viim and vfim consume them).
ExecStatus exec_prefix(Cpu& cpu, u32 word, u32) {
  exec_prefix_group(cpu.vfpu, word);
  return ExecStatus::ok();
}
// vnop, vsync, vflush: nothing, prefixes stay.
ExecStatus exec_nothing(Cpu&, u32, u32) {
  return ExecStatus::ok();
}

Executor executor(u32 word) {
  switch (word >> 26) {
    case 24:
      return exec_add;
    case 25:
      return exec_mul;
    case 27:
      return exec_compare;
    case 52:
      return exec_single_op;
    case 55:
      return exec_prefix;
    case 60:
      return exec_matrix;
    case 63:
      return exec_nothing;
    default:
      return exec_reserved;
  }
}

ExecStatus exec(Cpu& cpu, u32 word, u32 addr) {
  return executor(word)(cpu, word, addr);
}

}  // namespace tovrane::vfpu
