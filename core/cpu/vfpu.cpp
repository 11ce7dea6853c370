/*
 * Carries out the VFPU's register-level work: operand reads and writes through the index helpers,
 * source and destination prefixes, control registers, COP2 transfers and branches, and vector
 * loads and stores. Prefixes affect reads and writes only while prefix_pending is set. Nothing
 * here clears that flag; the arithmetic executors must call consume_prefixes after using it.
 * Transfers and loads leave it untouched, and writing a prefix register through mtvc sets it.
 */
#include "core/cpu/vfpu.h"

#include <bit>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/vfpu_ops.h"
#include "core/mem.h"

namespace tovrane {

// memcmp makes register comparison bitwise, so a NaN equals the same NaN pattern and -0.0 differs
// from 0.0.
bool Vfpu::operator==(const Vfpu& o) const {
  return std::memcmp(regs.data(), o.regs.data(), sizeof regs) == 0 && spfx == o.spfx && tpfx == o.tpfx &&
         dpfx == o.dpfx && prefix_pending == o.prefix_pending && cc == o.cc && rcx == o.rcx &&
         rng_state == o.rng_state;
}

namespace vfpu {
namespace {

using detail::bits;
using detail::from_bits;
using detail::saturate;

// Source-prefix constants, indexed by [absolute bit][swizzle].
constexpr u32 PREFIX_CONSTANTS[2][4] = {
    {0x00000000, 0x3F800000, 0x40000000, 0x3F000000},  // 0, 1, 2, 1/2
    {0x40400000, 0x3EAAAAAB, 0x3E800000, 0x3E2AAAAB},  // 3, 1/3, 1/4, 1/6
};

}  // namespace

Vec read_vector(const Vfpu& v, u32 r, u32 n, u32 pfx) {
  Vec fetched;
  // All four positions are fetched even when n < 4, so a swizzle can pick positions past the
  // operand; lanes n..3 are returned as fetched.
  for (u32 i = 0; i < 4; ++i) fetched[i] = v.regs[vector_index(r, n, i)];
  if (!v.prefix_pending || pfx == IDENTITY_PREFIX) return fetched;
  Vec out = fetched;
  for (u32 i = 0; i < n; ++i) {
    // Lane i uses swizzle bits 2i..2i+1, abs bit 8+i, constant bit 12+i and negate bit 16+i. For
    // 0x111E7, lane 0 has sel 3, abs 1 and the constant bit, so it takes PREFIX_CONSTANTS[1][3]
    // and then the negate bit flips its sign.
    const u32 sel = (pfx >> (2 * i)) & 3;
    const u32 abs = (pfx >> (8 + i)) & 1;
    u32 b;
    if (pfx & (1u << (12 + i))) {
      b = PREFIX_CONSTANTS[abs][sel];
    } else {
      // With the constant bit clear, sel picks a fetched position, and abs clears only the sign
      // bit, so NaN payloads survive.
      b = bits(fetched[sel]);
      if (abs) b &= 0x7FFFFFFF;
    }
    if (pfx & (1u << (16 + i))) b ^= 0x80000000;
    out[i] = from_bits(b);
  }
  return out;
}

RawVec read_vector_raw(const Vfpu& v, u32 r, u32 n) {
  RawVec out;
  for (u32 i = 0; i < 4; ++i) out[i] = bits(v.regs[vector_index(r, n, i)]);
  return out;
}

void write_vector(Vfpu& v, u32 r, u32 n, const Vec& lanes) {
  if (!v.prefix_pending) {
    for (u32 i = 0; i < n; ++i) v.regs[vector_index(r, n, i)] = lanes[i];
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    // Bit 8+i masks lane i, leaving the old register value; bits 2i..2i+1 give the saturation
    // mode.
    if (v.dpfx & (0x100u << i)) continue;
    v.regs[vector_index(r, n, i)] = saturate(lanes[i], (v.dpfx >> (2 * i)) & 3);
  }
}

void write_vector_raw(Vfpu& v, u32 r, u32 n, const RawVec& lanes) {
  // Raw writes take only the mask bits from dpfx, and only while a prefix is pending; saturation
  // never applies.
  const u32 mask = v.prefix_pending ? v.dpfx : 0;
  for (u32 i = 0; i < n; ++i) {
    if (mask & (0x100u << i)) continue;
    v.regs[vector_index(r, n, i)] = from_bits(lanes[i]);
  }
}

Mat read_matrix(const Vfpu& v, u32 r, u32 n) {
  // Value-initialised, so entries outside the n x n operand read as zero.
  Mat m{};
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < n; ++j) m[i][j] = v.regs[matrix_index(r, n, i, j)];
  return m;
}

void write_matrix(Vfpu& v, u32 r, u32 n, const Mat& m) {
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < n; ++j) v.regs[matrix_index(r, n, i, j)] = m[i][j];
}

u32 read_control(const Vfpu& v, u32 c) {
  switch (c) {
    case 128:
      return v.spfx;
    case 129:
      return v.tpfx;
    case 130:
      return v.dpfx;
    case 131:
      return v.cc;
    default:
      // Numbers 132-135 and those at 144 or above have no register and read as zero.
      return c >= 136 && c < 144 ? v.rcx[c - 136] : 0;
  }
}

void write_control(Vfpu& v, u32 c, u32 value) {
  if (c >= 128 && c <= 130) {
    u32& prefix = c == 128 ? v.spfx : c == 129 ? v.tpfx : v.dpfx;
    // dpfx keeps 12 bits and the source prefixes keep 20; every prefix write marks them pending,
    // even one of the identity.
    prefix = value & (c == 130 ? 0xFFF : 0xFFFFF);
    v.prefix_pending = true;
  } else if (c == 131) {
    v.cc = value & 0x3F;
  } else if (c >= 136 && c < 144) {
    v.rcx[c - 136] = value;
  }
}

ExecStatus exec_transfer(Cpu& cpu, u32 word, u32 addr, u32 branch_target) {
  Vfpu& v = cpu.vfpu;
  const u32 t = (word >> 16) & 31;
  const bool control = word & 0x80;
  const u32 r = word & 0x7F;
  switch ((word >> 21) & 31) {
    case 3:  // mfv / mfvc
      // The t != 0 test keeps r0 at zero; bit 7 picks control register 128 + r.
      if (t != 0) cpu.gpr[t] = control ? read_control(v, 128 + r) : bits(v.regs[reg_index(r)]);
      return ExecStatus::ok();
    case 7:  // mtv / mtvc
      if (control) {
        write_control(v, 128 + r, cpu.gpr[t]);
      } else {
        v.regs[reg_index(r)] = from_bits(cpu.gpr[t]);
      }
      return ExecStatus::ok();
    case 8: {  // bvf, bvt, bvfl, bvtl
      // Bits 18-20 choose a cc bit, and the branch is taken when it equals bit 16. For example, cc
      // 0x04 with condition 2 and bit 16 set is taken.
      const u32 cond = (v.cc >> ((word >> 18) & 7)) & 1;
      if (cond == ((word >> 16) & 1)) {
        cpu.next_pc = branch_target;
      } else if (word & (1u << 17)) {
        // pc already points at the delay slot, so advancing both skips it.
        cpu.pc = cpu.next_pc;  // a likely branch not taken skips its delay slot
        cpu.next_pc += 4;
      }
      return ExecStatus::ok();
    }
    default:
      return ExecStatus::fault(Exception::Ri, addr);
  }
}

ExecStatus exec_load_store(Cpu& cpu, Memory& mem, u32 word, u32 addr) {
  Vfpu& v = cpu.vfpu;
  const u32 op = word >> 26;
  if (op != 50 && op != 53 && op != 54 && op != 58 && op != 61 && op != 62)
    return ExecStatus::fault(Exception::Ri, addr);
  const bool store = op >= 58;
  // The offset is sign-extended with its low two bits cleared because they carry flags. An
  // unaligned base still faults at the summed address.
  const u32 a =
      cpu.gpr[(word >> 21) & 31] + (static_cast<u32>(static_cast<i32>(static_cast<i16>(word))) & ~3u);
  if (a & 3) return ExecStatus::fault(store ? Exception::AdES : Exception::AdEL, a);

  if (op == 50 || op == 58) {  // lv.s / sv.s
    // Bits 16-20 plus immediate bits 0-1 as bits 5-6 form the register number.
    float& reg = v.regs[reg_index(((word >> 16) & 31) | ((word & 3) << 5))];
    if (store) {
      mem.write_u32(a, bits(reg));
    } else {
      reg = from_bits(mem.read_u32(a));
    }
    return ExecStatus::ok();
  }

  // A quad: column bits 16-17 of matrix bits 18-20, or that row when bit 0 is set.
  const u32 m = (word >> 18) & 7, x = (word >> 16) & 3;
  const bool row = word & 1;
  auto reg = [&](u32 j) -> float& { return v.regs[16 * m + (row ? 4 * j + x : 4 * x + j)]; };
  u32 first = 0, count = 4, base = a;
  if (op == 53 || op == 61) {
    // k is the word index within the 16-byte block. At a = base + 0x14, k = 1: lvr moves elements
    // 0-2 starting at a, and lvl moves elements 2-3 starting at the block's start.
    const u32 k = (a >> 2) & 3;
    if (word & 2) {  // lvr.q / svr.q: elements 0 .. 3-k from A on
      count = 4 - k;
    } else {  // lvl.q / svl.q: elements 3-k .. 3 from the aligned block's start
      first = 3 - k;
      count = k + 1;
      base = a & ~15u;
    }
  }
  for (u32 j = 0; j < count; ++j) {
    if (store) {
      mem.write_u32(base + 4 * j, bits(reg(first + j)));
    } else {
      reg(first + j) = from_bits(mem.read_u32(base + 4 * j));
    }
  }
  return ExecStatus::ok();
}

}  // namespace vfpu
}  // namespace tovrane
