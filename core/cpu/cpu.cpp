/*
 * A plain interpreter for the guest CPU: step_one fetches an aligned word through Memory::fit,
 * moves pc to the pending next_pc and next_pc four bytes on, counts the instruction, and only then
 * decodes and executes it. That order gives delay slots for free, since a branch only rewrites
 * next_pc while the slot's address is already in pc. Cpu::run repeats this for a budget, and
 * run_traced also logs calls at watched pcs and loads or stores in a watched range before each
 * step. Syscall and break leave the run before executing, and a fault puts pc, next_pc and count
 * back so the exit names the faulting instruction.
 */
#include "core/cpu/cpu.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/cpu/decode.h"
#include "core/cpu/ops.h"
#include "core/mem.h"

namespace tovrane {

// Gives the short name of an exception for reports; a value outside the listed enumerators gets
// "?".
const char* exception_name(Exception e) {
  switch (e) {
    case Exception::AdEL:
      return "AdEL";
    case Exception::AdES:
      return "AdES";
    case Exception::Ri:
      return "Ri";
    case Exception::Ov:
      return "Ov";
    case Exception::CpU:
      return "CpU";
    case Exception::Trap:
      return "Trap";
  }
  return "?";
}

namespace {

using cpu::Insn;

constexpr ExecStatus OK = ExecStatus::ok();

// Writes first and then forces r0 back to zero, so a write aimed at r0 is discarded without a test
// on the register number.
[[gnu::always_inline]] inline void set_gpr(Cpu& c, u32 r, u32 v) {
  c.gpr[r] = v;
  c.gpr[0] = 0;
}

[[gnu::always_inline]] inline void set_hilo(Cpu& c, cpu::HiLo r) {
  c.hi = r.hi;
  c.lo = r.lo;
}

// At execution `pc` already holds n, the address after the instruction (or the pending target).
[[gnu::always_inline]] inline void branch(Cpu& c, u32 w, bool taken) {
  // An untaken branch changes nothing: step_one already set next_pc to the slot's address plus 4,
  // so execution falls through after the delay slot. The target is computed from pc, which here
  // holds the slot's address.
  if (taken) c.next_pc = cpu::branch_target(w, c.pc);
}

// A branch-likely not taken skips its delay slot.
[[gnu::always_inline]] inline void branch_likely(Cpu& c, u32 w, bool taken) {
  // Untaken: pc steps over the slot. Example: a branch at 0x100 runs with pc 0x104; pc becomes
  // 0x108 and next_pc 0x10C, so the next fetch reads 0x108 and the word at 0x104 is never run.
  if (taken) {
    c.next_pc = cpu::branch_target(w, c.pc);
  } else {
    c.pc += 4;
    c.next_pc = c.pc + 4;
  }
}

// Reinterprets the bits of an FPU register as a float with no value conversion; bits() below does
// the reverse.
float f32(u32 bits) {
  return std::bit_cast<float>(bits);
}
u32 bits(float f) {
  return std::bit_cast<u32>(f);
}

// d selects the cop0 register and t the general register; any other instruction routed here faults
// Ri at the instruction's address.
ExecStatus exec_cop0_insn(Cpu& c, Insn in, u32 w, u32 addr) {
  switch (in) {
    case Insn::Mfc0:
      set_gpr(c, cpu::t_field(w), c.cop0.regs[cpu::d_field(w)]);
      return OK;
    case Insn::Mtc0:
      c.cop0.regs[cpu::d_field(w)] = c.gpr[cpu::t_field(w)];
      return OK;
    default:
      return ExecStatus::fault(Exception::Ri, addr);
  }
}

ExecStatus exec_special2_insn(Cpu& c, Insn in, u32 w, u32 addr) {
  switch (in) {
    case Insn::Mfic:
      set_gpr(c, cpu::t_field(w), c.ic);
      return OK;
    case Insn::Mtic:
      c.ic = c.gpr[cpu::t_field(w)];
      return OK;
    default:
      return ExecStatus::fault(Exception::Ri, addr);
  }
}

// Both sources are read before the switch, so Ins still sees the old rt when it merges into it.
// Ext and Ins write rt and hand sa and rd to the helpers as operands; the others write rd. Seb
// example: t 0x00000080 gives 0xFFFFFF80.
ExecStatus exec_special3_insn(Cpu& c, Insn in, u32 w, u32 addr) {
  const u32 s = c.gpr[cpu::s_field(w)], t = c.gpr[cpu::t_field(w)];
  const u32 rt = cpu::t_field(w), rd = cpu::d_field(w), sa = cpu::sa_field(w);
  switch (in) {
    case Insn::Ext:
      set_gpr(c, rt, cpu::ext(s, sa, rd));
      return OK;
    case Insn::Ins:
      set_gpr(c, rt, cpu::ins(t, s, sa, rd));
      return OK;
    case Insn::Wsbh:
      set_gpr(c, rd, cpu::wsbh(t));
      return OK;
    case Insn::Wsbw:
      set_gpr(c, rd, cpu::wsbw(t));
      return OK;
    case Insn::Seb:
      set_gpr(c, rd, static_cast<u32>(static_cast<i32>(static_cast<i8>(t))));
      return OK;
    case Insn::Seh:
      set_gpr(c, rd, static_cast<u32>(static_cast<i32>(static_cast<i16>(t))));
      return OK;
    case Insn::Bitrev:
      set_gpr(c, rd, cpu::bitrev(t));
      return OK;
    default:
      return ExecStatus::fault(Exception::Ri, addr);
  }
}

// Arithmetic always rounds to nearest-even whatever fcr31 says; no flag or cause bit is ever set.
ExecStatus exec_cop1_insn(Cpu& c, Insn in, u32 w, u32 addr) {
  auto& fpr = c.fpu.fpr;
  // The cop1 layout keeps fs in the d field, fd in the sa field and ft in the t field, so rt and
  // ft are the same number.
  const u32 rt = cpu::t_field(w), fs = cpu::d_field(w), ft = cpu::t_field(w), fd = cpu::sa_field(w);
  // Read for every cop1 instruction, transfers included; only the arithmetic, conversion and
  // compare cases use them.
  const float a = f32(fpr[fs]), b = f32(fpr[ft]);
  // The condition bit that the compares write and the bc1 branches test.
  constexpr u32 COND = 1u << 23;
  switch (in) {
    case Insn::Mfc1:
      set_gpr(c, rt, fpr[fs]);
      return OK;
    case Insn::Mtc1:
      fpr[fs] = c.gpr[rt];
      return OK;
    case Insn::Cfc1:
      // Only control register 31 can be read; any other number reads as 0.
      set_gpr(c, rt, fs == 31 ? c.fpu.fcr31 : 0);
      return OK;
    case Insn::Ctc1:
      // Only register 31 can be written, and only the bits in the mask are kept; writes to other
      // numbers are dropped.
      if (fs == 31) c.fpu.fcr31 = c.gpr[rt] & 0x0183FFFF;
      return OK;
    case Insn::Bc1f:
      branch(c, w, !(c.fpu.fcr31 & COND));
      return OK;
    case Insn::Bc1t:
      branch(c, w, c.fpu.fcr31 & COND);
      return OK;
    case Insn::Bc1fl:
      branch_likely(c, w, !(c.fpu.fcr31 & COND));
      return OK;
    case Insn::Bc1tl:
      branch_likely(c, w, c.fpu.fcr31 & COND);
      return OK;
    case Insn::AddS:
      fpr[fd] = bits(a + b);
      return OK;
    case Insn::SubS:
      fpr[fd] = bits(a - b);
      return OK;
    case Insn::MulS:
      fpr[fd] = bits(a * b);
      return OK;
    case Insn::DivS:
      fpr[fd] = bits(a / b);
      return OK;
    case Insn::SqrtS:
      // The square root of a negative value yields NaN through std::sqrt.
      fpr[fd] = bits(std::sqrt(a));
      return OK;
    case Insn::AbsS:
      // Abs and Neg act on the sign bit alone, so a NaN keeps its payload and no arithmetic takes
      // place.
      fpr[fd] = fpr[fs] & 0x7FFFFFFF;
      return OK;
    case Insn::MovS:
      fpr[fd] = fpr[fs];
      return OK;
    case Insn::NegS:
      fpr[fd] = fpr[fs] ^ 0x80000000;
      return OK;
    case Insn::RoundWS:
      fpr[fd] = cpu::float_to_word(a, cpu::Round::Nearest);
      return OK;
    case Insn::TruncWS:
      fpr[fd] = cpu::float_to_word(a, cpu::Round::Zero);
      return OK;
    case Insn::CeilWS:
      fpr[fd] = cpu::float_to_word(a, cpu::Round::Up);
      return OK;
    case Insn::FloorWS:
      fpr[fd] = cpu::float_to_word(a, cpu::Round::Down);
      return OK;
    case Insn::CvtWS:
      // The rounding mode is fcr31's low two bits cast straight to cpu::Round.
      fpr[fd] = cpu::float_to_word(a, static_cast<cpu::Round>(c.fpu.fcr31 & 3));
      return OK;
    case Insn::CvtSW:
      // Treats the register's bits as a signed integer; values too large for a float's 24-bit
      // mantissa round to nearest-even.
      fpr[fd] = bits(static_cast<float>(static_cast<i32>(fpr[fs])));
      return OK;
    case Insn::CondS: {
      // Low funct bits: 1 unordered, 2 equal, 4 less; the signalling bit is ignored.
      const u32 f = cpu::funct_field(w);
      const bool unordered = std::isnan(a) || std::isnan(b);
      // Example: f 6 (equal or less) with a 1 and b 2 sets the bit. With a NaN both comparisons
      // are false, so only the unordered bit can make the condition true.
      const bool cond = ((f & 1) && unordered) || ((f & 2) && a == b) || ((f & 4) && a < b);
      c.fpu.fcr31 = cond ? (c.fpu.fcr31 | COND) : (c.fpu.fcr31 & ~COND);
      return OK;
    }
    default:
      return ExecStatus::fault(Exception::Ri, addr);
  }
}

/// One instruction after its fetch: `pc` and `next_pc` have already moved past it.
/// Syscall and break never get here.
[[gnu::always_inline]] inline ExecStatus execute_insn(Cpu& c, Memory& m, Insn in, u32 w, u32 addr) {
  using namespace cpu;
  // All operands are read before any register is written, so an instruction whose destination is
  // also a source uses the old value. ea is computed for every instruction but only loads and
  // stores use it.
  const u32 rs = s_field(w), rt = t_field(w), rd = d_field(w), sa = sa_field(w);
  const u32 S = c.gpr[rs], T = c.gpr[rt];
  const u32 ea = S + simm(w);
  switch (in) {
    case Insn::Ri:
    case Insn::Syscall:
    case Insn::Break:
    case Insn::Count:
      // Listed so the switch covers every enumerator; Syscall and Break are already filtered out
      // by the callers.
      return ExecStatus::fault(Exception::Ri, addr);

    case Insn::J:
      c.next_pc = jump_target(w, c.pc);
      return OK;
    case Insn::Jal:
      c.next_pc = jump_target(w, c.pc);
      // The link skips the delay slot: a jal at 0x100 writes 0x108.
      set_gpr(c, 31, addr + 8);
      return OK;
    case Insn::Beq:
      branch(c, w, S == T);
      return OK;
    case Insn::Bne:
      branch(c, w, S != T);
      return OK;
    case Insn::Blez:
      branch(c, w, static_cast<i32>(S) <= 0);
      return OK;
    case Insn::Bgtz:
      branch(c, w, static_cast<i32>(S) > 0);
      return OK;
    case Insn::Beql:
      branch_likely(c, w, S == T);
      return OK;
    case Insn::Bnel:
      branch_likely(c, w, S != T);
      return OK;
    case Insn::Blezl:
      branch_likely(c, w, static_cast<i32>(S) <= 0);
      return OK;
    case Insn::Bgtzl:
      branch_likely(c, w, static_cast<i32>(S) > 0);
      return OK;

    case Insn::Addi:
      // The overflow check comes before the write, so rt keeps its value when Ov is raised.
      if (add_overflows(S, simm(w))) return ExecStatus::fault(Exception::Ov, addr);
      set_gpr(c, rt, S + simm(w));
      return OK;
    case Insn::Addiu:
      set_gpr(c, rt, S + simm(w));
      return OK;
    case Insn::Slti:
      set_gpr(c, rt, static_cast<i32>(S) < static_cast<i32>(simm(w)));
      return OK;
    case Insn::Sltiu:
      set_gpr(c, rt, S < simm(w));
      return OK;
    case Insn::Andi:
      set_gpr(c, rt, S & uimm(w));
      return OK;
    case Insn::Ori:
      set_gpr(c, rt, S | uimm(w));
      return OK;
    case Insn::Xori:
      set_gpr(c, rt, S ^ uimm(w));
      return OK;
    case Insn::Lui:
      set_gpr(c, rt, uimm(w) << 16);
      return OK;

    case Insn::Lb:
      set_gpr(c, rt, static_cast<u32>(static_cast<i32>(m.read<i8>(ea))));
      return OK;
    case Insn::Lbu:
      set_gpr(c, rt, m.read<u8>(ea));
      return OK;
    case Insn::Lh:
      // Alignment faults on data report the effective address, not the instruction's address.
      if (ea & 1) return ExecStatus::fault(Exception::AdEL, ea);
      set_gpr(c, rt, static_cast<u32>(static_cast<i32>(m.read<i16>(ea))));
      return OK;
    case Insn::Lhu:
      if (ea & 1) return ExecStatus::fault(Exception::AdEL, ea);
      set_gpr(c, rt, m.read<u16>(ea));
      return OK;
    case Insn::Lw:
      if (ea & 3) return ExecStatus::fault(Exception::AdEL, ea);
      set_gpr(c, rt, m.read<u32>(ea));
      return OK;
    case Insn::Ll:
      if (ea & 3) return ExecStatus::fault(Exception::AdEL, ea);
      set_gpr(c, rt, m.read<u32>(ea));
      // Arms the link bit that a following Sc checks.
      c.ll_bit = true;
      return OK;
    case Insn::Lwc1:
      if (ea & 3) return ExecStatus::fault(Exception::AdEL, ea);
      c.fpu.fpr[rt] = m.read<u32>(ea);
      return OK;
    case Insn::Lwl:
      // Lwl and Lwr read the aligned word holding ea and merge its bytes into the old rt by ea's
      // low two bits, so they never raise an alignment fault.
      set_gpr(c, rt, lwl_merge(m.read<u32>(ea & ~3u), T, ea & 3));
      return OK;
    case Insn::Lwr:
      set_gpr(c, rt, lwr_merge(m.read<u32>(ea & ~3u), T, ea & 3));
      return OK;
    case Insn::Sb:
      m.write<u8>(ea, static_cast<u8>(T));
      return OK;
    case Insn::Sh:
      if (ea & 1) return ExecStatus::fault(Exception::AdES, ea);
      m.write<u16>(ea, static_cast<u16>(T));
      return OK;
    case Insn::Sw:
      if (ea & 3) return ExecStatus::fault(Exception::AdES, ea);
      m.write<u32>(ea, T);
      return OK;
    case Insn::Swc1:
      if (ea & 3) return ExecStatus::fault(Exception::AdES, ea);
      m.write<u32>(ea, c.fpu.fpr[rt]);
      return OK;
    case Insn::Swl:
      // Read-modify-write of the aligned word: only the bytes chosen by ea's low two bits change.
      m.write<u32>(ea & ~3u, swl_merge(m.read<u32>(ea & ~3u), T, ea & 3));
      return OK;
    case Insn::Swr:
      m.write<u32>(ea & ~3u, swr_merge(m.read<u32>(ea & ~3u), T, ea & 3));
      return OK;
    case Insn::Sc:
      if (ea & 3) return ExecStatus::fault(Exception::AdES, ea);
      // Stores only while the link bit is set, writes 1 or 0 to rt to report it, and clears the
      // bit in both cases.
      if (c.ll_bit) m.write<u32>(ea, T);
      set_gpr(c, rt, c.ll_bit);
      c.ll_bit = false;
      return OK;
    // Accepted and ignored: neither one changes any state here.
    case Insn::Cache:
    case Insn::Sync:
      return OK;

    case Insn::Sll:
      set_gpr(c, rd, T << sa);
      return OK;
    case Insn::Srl:
      set_gpr(c, rd, T >> sa);
      return OK;
    case Insn::Rotr:
      set_gpr(c, rd, std::rotr(T, static_cast<int>(sa)));
      return OK;
    case Insn::Sra:
      set_gpr(c, rd, static_cast<u32>(static_cast<i32>(T) >> sa));
      return OK;
    case Insn::Sllv:
      // The variable shifts use only the low five bits of S: S 33 shifts by 1.
      set_gpr(c, rd, T << (S & 31));
      return OK;
    case Insn::Srlv:
      set_gpr(c, rd, T >> (S & 31));
      return OK;
    case Insn::Rotrv:
      set_gpr(c, rd, std::rotr(T, static_cast<int>(S & 31)));
      return OK;
    case Insn::Srav:
      set_gpr(c, rd, static_cast<u32>(static_cast<i32>(T) >> (S & 31)));
      return OK;
    case Insn::Jr:
      c.next_pc = S;
      return OK;
    case Insn::Jalr:  // the target was read before the link, so d = s jumps to the old value
      c.next_pc = S;
      set_gpr(c, rd, addr + 8);
      return OK;
    case Insn::Movz:
      if (T == 0) set_gpr(c, rd, S);
      return OK;
    case Insn::Movn:
      if (T != 0) set_gpr(c, rd, S);
      return OK;
    case Insn::Mfhi:
      set_gpr(c, rd, c.hi);
      return OK;
    case Insn::Mthi:
      c.hi = S;
      return OK;
    case Insn::Mflo:
      set_gpr(c, rd, c.lo);
      return OK;
    case Insn::Mtlo:
      c.lo = S;
      return OK;
    case Insn::Clz:
      // A zero source gives 32.
      set_gpr(c, rd, static_cast<u32>(std::countl_zero(S)));
      return OK;
    case Insn::Clo:
      set_gpr(c, rd, static_cast<u32>(std::countl_one(S)));
      return OK;
    case Insn::Mult:
      // The full 64-bit product is split into hi and lo.
      set_hilo(c, split(mul_signed(S, T)));
      return OK;
    case Insn::Multu:
      set_hilo(c, split(mul_unsigned(S, T)));
      return OK;
    case Insn::Div:
      set_hilo(c, div_signed(S, T));
      return OK;
    case Insn::Divu:
      set_hilo(c, div_unsigned(S, T));
      return OK;
    case Insn::Madd:
      // hi:lo is treated as one 64-bit accumulator; the sum or difference wraps modulo 2^64.
      set_hilo(c, split(hilo(c.hi, c.lo) + mul_signed(S, T)));
      return OK;
    case Insn::Maddu:
      set_hilo(c, split(hilo(c.hi, c.lo) + mul_unsigned(S, T)));
      return OK;
    case Insn::Msub:
      set_hilo(c, split(hilo(c.hi, c.lo) - mul_signed(S, T)));
      return OK;
    case Insn::Msubu:
      set_hilo(c, split(hilo(c.hi, c.lo) - mul_unsigned(S, T)));
      return OK;
    case Insn::Add:
      if (add_overflows(S, T)) return ExecStatus::fault(Exception::Ov, addr);
      set_gpr(c, rd, S + T);
      return OK;
    case Insn::Sub:
      if (sub_overflows(S, T)) return ExecStatus::fault(Exception::Ov, addr);
      set_gpr(c, rd, S - T);
      return OK;
    case Insn::Addu:
      set_gpr(c, rd, S + T);
      return OK;
    case Insn::Subu:
      set_gpr(c, rd, S - T);
      return OK;
    case Insn::And:
      set_gpr(c, rd, S & T);
      return OK;
    case Insn::Or:
      set_gpr(c, rd, S | T);
      return OK;
    case Insn::Xor:
      set_gpr(c, rd, S ^ T);
      return OK;
    case Insn::Nor:
      set_gpr(c, rd, ~(S | T));
      return OK;
    case Insn::Slt:
      set_gpr(c, rd, static_cast<i32>(S) < static_cast<i32>(T));
      return OK;
    case Insn::Sltu:
      set_gpr(c, rd, S < T);
      return OK;
    case Insn::Max:
      // Signed comparison: S 0xFFFFFFFF (-1) against T 1 picks T.
      set_gpr(c, rd, static_cast<i32>(S) > static_cast<i32>(T) ? S : T);
      return OK;
    case Insn::Min:
      set_gpr(c, rd, static_cast<i32>(S) < static_cast<i32>(T) ? S : T);
      return OK;

    // Linking forms write r31 whether or not they branch.
    case Insn::Bltz:
      branch(c, w, static_cast<i32>(S) < 0);
      return OK;
    case Insn::Bgez:
      branch(c, w, static_cast<i32>(S) >= 0);
      return OK;
    case Insn::Bltzl:
      branch_likely(c, w, static_cast<i32>(S) < 0);
      return OK;
    case Insn::Bgezl:
      branch_likely(c, w, static_cast<i32>(S) >= 0);
      return OK;
    case Insn::Bltzal:
      branch(c, w, static_cast<i32>(S) < 0);
      // The condition used S, which was read before this link, so rs 31 is compared with its old
      // value.
      set_gpr(c, 31, addr + 8);
      return OK;
    case Insn::Bgezal:
      branch(c, w, static_cast<i32>(S) >= 0);
      set_gpr(c, 31, addr + 8);
      return OK;
    case Insn::Bltzall:
      branch_likely(c, w, static_cast<i32>(S) < 0);
      set_gpr(c, 31, addr + 8);
      return OK;
    case Insn::Bgezall:
      branch_likely(c, w, static_cast<i32>(S) >= 0);
      set_gpr(c, 31, addr + 8);
      return OK;

    case Insn::Mfc0:
    case Insn::Mtc0:
      return exec_cop0_insn(c, in, w, addr);

    case Insn::Mfic:
    case Insn::Mtic:
      return exec_special2_insn(c, in, w, addr);

    case Insn::Ext:
    case Insn::Ins:
    case Insn::Wsbh:
    case Insn::Wsbw:
    case Insn::Seb:
    case Insn::Bitrev:
    case Insn::Seh:
      return exec_special3_insn(c, in, w, addr);

    case Insn::Mfc1:
    case Insn::Cfc1:
    case Insn::Mtc1:
    case Insn::Ctc1:
    case Insn::Bc1f:
    case Insn::Bc1t:
    case Insn::Bc1fl:
    case Insn::Bc1tl:
    case Insn::AddS:
    case Insn::SubS:
    case Insn::MulS:
    case Insn::DivS:
    case Insn::SqrtS:
    case Insn::AbsS:
    case Insn::MovS:
    case Insn::NegS:
    case Insn::RoundWS:
    case Insn::TruncWS:
    case Insn::CeilWS:
    case Insn::FloorWS:
    case Insn::CvtWS:
    case Insn::CondS:
    case Insn::CvtSW:
      return exec_cop1_insn(c, in, w, addr);

    case Insn::VfpuTransfer:
    case Insn::VfpuBranch:
      // The target passed in is taken from pc, the delay slot's address, as for the other
      // branches.
      return vfpu::exec_transfer(c, w, addr, branch_target(w, c.pc));
    case Insn::VfpuLoadStore:
      return vfpu::exec_load_store(c, m, w, addr);
    case Insn::VfpuOp:
      return vfpu::exec(c, w, addr);
  }
  return ExecStatus::fault(Exception::Ri, addr);
}

/// Fetch, execute, and on a fault put pc, next_pc and count back as they were before the fetch.
[[gnu::always_inline]] inline std::optional<CpuExit> step_one(Cpu& c, Memory& m) {
  const u32 addr = c.pc;
  // Fetch needs a 4-byte aligned pc that Memory::fit can map for four bytes; otherwise AdEL comes
  // back before pc, next_pc or count change.
  const u8* p = (addr & 3) ? nullptr : m.fit(addr, 4);
  if (!p) [[unlikely]]
    return CpuExit::fault(Exception::AdEL, addr, addr, 0);
  u32 w;
  std::memcpy(&w, p, 4);
  // pc takes the pending next_pc. Example: a taken branch at 0x100 leaves pc 0x104 and next_pc
  // 0x200; fetching the slot at 0x104 then sets pc 0x200 and next_pc 0x204.
  const u32 n = c.next_pc;
  c.pc = n;
  c.next_pc = n + 4;
  // Counted before execution, so a syscall or break is counted and its exit leaves pc already past
  // it.
  ++c.count;
  const Insn in = cpu::decode(w);
  if (in >= Insn::Syscall) [[unlikely]] {
    if (in == Insn::Syscall) return CpuExit::syscall(cpu::code_field(w));
    return CpuExit::brk(cpu::code_field(w));
  }
  const ExecStatus st = execute_insn(c, m, in, w, addr);
  if (st.faulted) [[unlikely]] {
    // Undoes the three updates above so the exit reports the faulting instruction as not run. The
    // handlers check before they write, so no register has changed either.
    --c.count;
    c.next_pc = n;
    c.pc = addr;
    return CpuExit::fault(st.exc, addr, st.addr, w, st.cop);
  }
  return std::nullopt;
}

/// The instruction word at `a`, when it can be fetched; never counts a bad read.
std::optional<u32> peek_word(const Memory& m, u32 a) {
  // Unlike step_one, a word that cannot be fetched just gives nothing: no fault, no count.
  const u8* p = (a & 3) ? nullptr : m.fit(a, 4);
  if (!p) return std::nullopt;
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}

constexpr u32 RA = 31, SP = 29, V0 = 2, A0 = 4;

// Return addresses: aligned words in the user-code range whose call site (w - 8) is a jal or jalr.
CallRecord record_call(const Cpu& c, const Memory& m) {
  CallRecord r;
  const u32 sp = c.gpr[SP];
  for (u32 i = 0; i < 256 && r.return_addresses.size() < 12; ++i) {
    const u8* p = m.fit(sp + 4 * i, 4);
    if (!p) continue;
    u32 w;
    std::memcpy(&w, p, 4);
    // The unsigned subtraction wraps for masked values below 0x08800000, so only masked values
    // from 0x08800000 to 0x09800000 pass. Example: 0x08804000 leaves 0x4000 and is kept;
    // 0x00001000 wraps to a huge value and is skipped.
    if ((w & 3) || (w & 0x1F800000) - 0x08800000 > 0x1000000) continue;
    const auto site = peek_word(m, w - 8);
    if (!site) continue;
    // Opcode 3 is jal; opcode 0 with funct 9 is jalr.
    const bool jal = cpu::op_field(*site) == 3;
    const bool jalr = cpu::op_field(*site) == 0 && cpu::funct_field(*site) == 9;
    if (jal || jalr) r.return_addresses.push_back(w);
  }
  for (u32 i = 0; i < 4; ++i) r.a[i] = c.gpr[A0 + i];
  r.pc = c.pc;
  r.ra = c.gpr[RA];
  r.sp = sp;
  r.v0 = c.gpr[V0];
  return r;
}

// Opcodes a watched access is recorded for: 0 not an access, 1 load, 2 store, 3 a VFPU access
// whose immediate drops its low two bits (a load for opcodes 50 and 54).
constexpr std::array<u8, 64> ACCESS_KINDS = [] {
  std::array<u8, 64> k{};
  for (u32 op : {32, 33, 34, 35, 36, 37, 38, 39, 48, 49}) k[op] = 1;
  for (u32 op : {40, 41, 42, 43, 44, 45, 46, 56, 57}) k[op] = 2;
  for (u32 op : {50, 54, 58, 62}) k[op] = 3;
  return k;
}();

void record_access(Cpu& c, const Memory& m) {
  // Peeks at the instruction about to run; when it cannot be fetched nothing is logged and
  // step_one then reports the fault.
  const auto w = peek_word(m, c.pc);
  if (!w) return;
  const u32 op = cpu::op_field(*w);
  const u8 kind = ACCESS_KINDS[op];
  if (kind == 0) return;
  u32 imm = cpu::simm(*w);
  // These accesses ignore the immediate's low two bits, so the logged address matches the word
  // actually accessed.
  if (kind == 3) imm &= ~3u;
  // Both the address and the watch bounds are masked with ADDR_MASK before the half-open
  // comparison [start, end).
  const u32 a = (c.gpr[cpu::s_field(*w)] + imm) & Memory::ADDR_MASK;
  // Dereferenced without a check: run_traced calls this only while access_watch is set.
  const auto [start, end] = *c.access_watch;
  if (a < (start & Memory::ADDR_MASK) || a >= (end & Memory::ADDR_MASK)) return;
  // Among the VFPU accesses, opcodes 58 and 62 count as stores.
  const bool store = kind == 2 || op == 58 || op == 62;
  c.access_log.push_back({c.pc, a, static_cast<u8>(store ? 1 : 0), c.gpr[RA]});
}

}  // namespace

CpuExit Cpu::run(u32 budget, Memory& mem) {
  // Any watch sends the whole run through the traced loop; otherwise a tight loop of step_one
  // stops at the first exit or when the budget is used up.
  if (!pc_watch.empty() || access_watch) return run_traced(budget, mem);
  for (u32 i = 0; i < budget; ++i) {
    if (auto e = step_one(*this, mem)) return *e;
  }
  return CpuExit::budget_spent();
}

CpuExit Cpu::run_traced(u32 budget, Memory& mem) {
  for (u32 i = 0; i < budget; ++i) {
    // Tested before the step, so each record holds the state on arrival at the watched pc, before
    // its instruction runs.
    if (std::find(pc_watch.begin(), pc_watch.end(), pc) != pc_watch.end())
      call_log.push_back(record_call(*this, mem));
    if (access_watch) record_access(*this, mem);
    if (auto e = step_one(*this, mem)) return *e;
  }
  return CpuExit::budget_spent();
}

// Runs exactly one instruction with the same fault and exit rules as run, without any tracing.
std::optional<CpuExit> Cpu::step(Memory& mem) {
  return step_one(*this, mem);
}

ExecStatus Cpu::execute(Memory& mem, u32 word, u32 addr) {
  const Insn in = cpu::decode(word);
  // This entry point has no exit to report a syscall or break, so reaching it with one ends the
  // program.
  if (in >= Insn::Syscall) fatal("syscall and break end the run before they execute");
  return execute_insn(*this, mem, in, word, addr);
}

ExecStatus Cpu::exec_cop0(u32 word, u32 addr) {
  // Each of these helpers decodes the word itself; a word outside its group faults Ri at addr.
  return exec_cop0_insn(*this, cpu::decode(word), word, addr);
}
ExecStatus Cpu::exec_cop1(u32 word, u32 addr) {
  return exec_cop1_insn(*this, cpu::decode(word), word, addr);
}
ExecStatus Cpu::exec_special2(u32 word, u32 addr) {
  return exec_special2_insn(*this, cpu::decode(word), word, addr);
}
ExecStatus Cpu::exec_special3(u32 word, u32 addr) {
  return exec_special3_insn(*this, cpu::decode(word), word, addr);
}

}  // namespace tovrane
