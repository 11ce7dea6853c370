#pragma once
// Instruction decoding: one flat list of the instructions the interpreter knows, and the tables that
// map a word to its entry. The tables are built at compile time; a slot claimed twice fails the build.
// The block cache reuses `decode` to pick its handlers and block kinds.

#include <array>
#include <cstddef>

#include "base/error.h"
#include "base/types.h"

namespace tovrane::cpu {

enum class Insn : u8 {
  Ri,  // reserved instruction: every encoding the tables leave unclaimed
  // Primary opcodes.
  J,
  Jal,
  Beq,
  Bne,
  Blez,
  Bgtz,
  Beql,
  Bnel,
  Blezl,
  Bgtzl,
  Addi,
  Addiu,
  Slti,
  Sltiu,
  Andi,
  Ori,
  Xori,
  Lui,
  Lb,
  Lh,
  Lwl,
  Lw,
  Lbu,
  Lhu,
  Lwr,
  Sb,
  Sh,
  Swl,
  Sw,
  Swr,
  Cache,
  Ll,
  Lwc1,
  Sc,
  Swc1,
  // SPECIAL.
  Sll,
  Srl,
  Rotr,
  Sra,
  Sllv,
  Srlv,
  Rotrv,
  Srav,
  Jr,
  Jalr,
  Movz,
  Movn,
  Sync,
  Mfhi,
  Mthi,
  Mflo,
  Mtlo,
  Clz,
  Clo,
  Mult,
  Multu,
  Div,
  Divu,
  Madd,
  Maddu,
  Msub,
  Msubu,
  Add,
  Addu,
  Sub,
  Subu,
  And,
  Or,
  Xor,
  Nor,
  Slt,
  Sltu,
  Max,
  Min,
  // REGIMM.
  Bltz,
  Bgez,
  Bltzl,
  Bgezl,
  Bltzal,
  Bgezal,
  Bltzall,
  Bgezall,
  // COP0.
  Mfc0,
  Mtc0,
  // SPECIAL2: the interrupt-control moves.
  Mfic,
  Mtic,
  // SPECIAL3.
  Ext,
  Ins,
  Wsbh,
  Wsbw,
  Seb,
  Bitrev,
  Seh,
  // COP1.
  Mfc1,
  Cfc1,
  Mtc1,
  Ctc1,
  Bc1f,
  Bc1t,
  Bc1fl,
  Bc1tl,
  AddS,
  SubS,
  MulS,
  DivS,
  SqrtS,
  AbsS,
  MovS,
  NegS,
  RoundWS,
  TruncWS,
  CeilWS,
  FloorWS,
  CvtWS,
  CondS,
  CvtSW,
  // VFPU, decoded further by its own executors.
  VfpuTransfer,   // opcode 18: moves and control transfers
  VfpuBranch,     // opcode 18 with s = 8: bvf, bvt, bvfl, bvtl
  VfpuLoadStore,  // lv.s, lvl.q / lvr.q, lv.q, sv.s, svl.q / svr.q, sv.q
  VfpuOp,         // the arithmetic opcodes
  // These two end the run before executing; kept last so one comparison finds them.
  Syscall,
  Break,
  Count
};

constexpr u32 op_field(u32 w) {
  return w >> 26;
}
constexpr u32 s_field(u32 w) {
  return (w >> 21) & 31;
}
constexpr u32 t_field(u32 w) {
  return (w >> 16) & 31;
}
constexpr u32 d_field(u32 w) {
  return (w >> 11) & 31;
}
constexpr u32 sa_field(u32 w) {
  return (w >> 6) & 31;
}
constexpr u32 funct_field(u32 w) {
  return w & 63;
}
constexpr u32 simm(u32 w) {
  return static_cast<u32>(static_cast<i32>(static_cast<i16>(w & 0xFFFF)));
}
constexpr u32 uimm(u32 w) {
  return w & 0xFFFF;
}
/// bits 6-25: the code of syscall and break.
constexpr u32 code_field(u32 w) {
  return (w >> 6) & 0xFFFFF;
}
/// Branch target counted from n, the value next_pc had when the branch was fetched.
constexpr u32 branch_target(u32 w, u32 n) {
  return n + (simm(w) << 2);
}
constexpr u32 jump_target(u32 w, u32 n) {
  return (n & 0xF0000000) | ((w & 0x03FFFFFF) << 2);
}

namespace detail {

template <std::size_t N>
struct DecodeTable {
  std::array<Insn, N> slot{};
  std::array<bool, N> claimed{};

  constexpr void claim(std::size_t i, Insn in) {
    if (claimed[i]) fatal("two encodings claim one decode slot");
    claimed[i] = true;
    slot[i] = in;
  }
  constexpr void claim(std::size_t first, std::size_t last, Insn in) {
    for (std::size_t i = first; i <= last; ++i) claim(i, in);
  }
};

// Primary-table entries past Count stand for a second-level table.
enum Group : u8 { SPECIAL = 200, REGIMM, COP0, COP1, COP2, SPECIAL2, SPECIAL3 };

constexpr Insn group(Group g) {
  return static_cast<Insn>(g);
}

constexpr DecodeTable<64> make_primary() {
  DecodeTable<64> t;
  t.claim(0, group(SPECIAL));
  t.claim(1, group(REGIMM));
  t.claim(2, Insn::J);
  t.claim(3, Insn::Jal);
  t.claim(4, Insn::Beq);
  t.claim(5, Insn::Bne);
  t.claim(6, Insn::Blez);
  t.claim(7, Insn::Bgtz);
  t.claim(8, Insn::Addi);
  t.claim(9, Insn::Addiu);
  t.claim(10, Insn::Slti);
  t.claim(11, Insn::Sltiu);
  t.claim(12, Insn::Andi);
  t.claim(13, Insn::Ori);
  t.claim(14, Insn::Xori);
  t.claim(15, Insn::Lui);
  t.claim(16, group(COP0));
  t.claim(17, group(COP1));
  t.claim(18, group(COP2));
  t.claim(20, Insn::Beql);
  t.claim(21, Insn::Bnel);
  t.claim(22, Insn::Blezl);
  t.claim(23, Insn::Bgtzl);
  for (std::size_t op : {24, 25, 27, 52, 55, 60, 63}) t.claim(op, Insn::VfpuOp);
  t.claim(28, group(SPECIAL2));
  t.claim(31, group(SPECIAL3));
  t.claim(32, Insn::Lb);
  t.claim(33, Insn::Lh);
  t.claim(34, Insn::Lwl);
  t.claim(35, Insn::Lw);
  t.claim(36, Insn::Lbu);
  t.claim(37, Insn::Lhu);
  t.claim(38, Insn::Lwr);
  t.claim(40, Insn::Sb);
  t.claim(41, Insn::Sh);
  t.claim(42, Insn::Swl);
  t.claim(43, Insn::Sw);
  t.claim(46, Insn::Swr);
  t.claim(47, Insn::Cache);
  t.claim(48, Insn::Ll);
  t.claim(49, Insn::Lwc1);
  for (std::size_t op : {50, 53, 54, 58, 61, 62}) t.claim(op, Insn::VfpuLoadStore);
  t.claim(56, Insn::Sc);
  t.claim(57, Insn::Swc1);
  return t;
}

constexpr DecodeTable<64> make_special() {
  DecodeTable<64> t;
  t.claim(0, Insn::Sll);
  t.claim(2, Insn::Srl);  // rotr when the s field is 1
  t.claim(3, Insn::Sra);
  t.claim(4, Insn::Sllv);
  t.claim(6, Insn::Srlv);  // rotrv when the sa field is 1
  t.claim(7, Insn::Srav);
  t.claim(8, Insn::Jr);
  t.claim(9, Insn::Jalr);
  t.claim(10, Insn::Movz);
  t.claim(11, Insn::Movn);
  t.claim(12, Insn::Syscall);
  t.claim(13, Insn::Break);
  t.claim(15, Insn::Sync);
  t.claim(16, Insn::Mfhi);
  t.claim(17, Insn::Mthi);
  t.claim(18, Insn::Mflo);
  t.claim(19, Insn::Mtlo);
  t.claim(22, Insn::Clz);
  t.claim(23, Insn::Clo);
  t.claim(24, Insn::Mult);
  t.claim(25, Insn::Multu);
  t.claim(26, Insn::Div);
  t.claim(27, Insn::Divu);
  t.claim(28, Insn::Madd);
  t.claim(29, Insn::Maddu);
  t.claim(32, Insn::Add);
  t.claim(33, Insn::Addu);
  t.claim(34, Insn::Sub);
  t.claim(35, Insn::Subu);
  t.claim(36, Insn::And);
  t.claim(37, Insn::Or);
  t.claim(38, Insn::Xor);
  t.claim(39, Insn::Nor);
  t.claim(42, Insn::Slt);
  t.claim(43, Insn::Sltu);
  t.claim(44, Insn::Max);
  t.claim(45, Insn::Min);
  t.claim(46, Insn::Msub);
  t.claim(47, Insn::Msubu);
  return t;  // 48-63 (the traps) and the gaps stay reserved
}

constexpr DecodeTable<32> make_regimm() {
  DecodeTable<32> t;
  t.claim(0, Insn::Bltz);
  t.claim(1, Insn::Bgez);
  t.claim(2, Insn::Bltzl);
  t.claim(3, Insn::Bgezl);
  t.claim(16, Insn::Bltzal);
  t.claim(17, Insn::Bgezal);
  t.claim(18, Insn::Bltzall);
  t.claim(19, Insn::Bgezall);
  return t;
}

constexpr DecodeTable<32> make_cop0() {
  DecodeTable<32> t;
  t.claim(0, Insn::Mfc0);
  t.claim(4, Insn::Mtc0);
  return t;
}

// COP1 by fmt; fmt 8 picks by bits 16-17, fmt 16 and 20 by funct.
enum CopGroup : u8 { BC = 210, SINGLE, WORD };

constexpr DecodeTable<32> make_cop1() {
  DecodeTable<32> t;
  t.claim(0, Insn::Mfc1);
  t.claim(2, Insn::Cfc1);
  t.claim(4, Insn::Mtc1);
  t.claim(6, Insn::Ctc1);
  t.claim(8, static_cast<Insn>(BC));
  t.claim(16, static_cast<Insn>(SINGLE));
  t.claim(20, static_cast<Insn>(WORD));
  return t;
}

constexpr DecodeTable<4> make_bc1() {
  DecodeTable<4> t;
  t.claim(0, Insn::Bc1f);
  t.claim(1, Insn::Bc1t);
  t.claim(2, Insn::Bc1fl);
  t.claim(3, Insn::Bc1tl);
  return t;
}

constexpr DecodeTable<64> make_single() {
  DecodeTable<64> t;
  t.claim(0, Insn::AddS);
  t.claim(1, Insn::SubS);
  t.claim(2, Insn::MulS);
  t.claim(3, Insn::DivS);
  t.claim(4, Insn::SqrtS);
  t.claim(5, Insn::AbsS);
  t.claim(6, Insn::MovS);
  t.claim(7, Insn::NegS);
  t.claim(12, Insn::RoundWS);
  t.claim(13, Insn::TruncWS);
  t.claim(14, Insn::CeilWS);
  t.claim(15, Insn::FloorWS);
  t.claim(36, Insn::CvtWS);
  t.claim(48, 63, Insn::CondS);
  return t;
}

constexpr DecodeTable<64> make_word() {
  DecodeTable<64> t;
  t.claim(32, Insn::CvtSW);
  return t;
}

constexpr DecodeTable<64> make_special2() {
  DecodeTable<64> t;
  t.claim(36, Insn::Mfic);
  t.claim(38, Insn::Mtic);
  return t;  // the MIPS32 SPECIAL2 words (mul, madd, clz, sdbbp, ...) do not exist on this core
}

constexpr DecodeTable<64> make_special3() {
  DecodeTable<64> t;
  t.claim(0, Insn::Ext);
  t.claim(4, Insn::Ins);
  return t;  // funct 32 (bshfl) is picked by the sa field below
}

constexpr DecodeTable<32> make_bshfl() {
  DecodeTable<32> t;
  t.claim(2, Insn::Wsbh);
  t.claim(3, Insn::Wsbw);
  t.claim(16, Insn::Seb);
  t.claim(20, Insn::Bitrev);
  t.claim(24, Insn::Seh);
  return t;
}

inline constexpr auto PRIMARY = make_primary().slot;
inline constexpr auto SPECIAL_TABLE = make_special().slot;
inline constexpr auto REGIMM_TABLE = make_regimm().slot;
inline constexpr auto COP0_TABLE = make_cop0().slot;
inline constexpr auto COP1_TABLE = make_cop1().slot;
inline constexpr auto BC1_TABLE = make_bc1().slot;
inline constexpr auto SINGLE_TABLE = make_single().slot;
inline constexpr auto WORD_TABLE = make_word().slot;
inline constexpr auto SPECIAL2_TABLE = make_special2().slot;
inline constexpr auto SPECIAL3_TABLE = make_special3().slot;
inline constexpr auto BSHFL_TABLE = make_bshfl().slot;

constexpr Insn decode_cop1(u32 w) {
  const Insn in = COP1_TABLE[s_field(w)];
  switch (static_cast<u8>(in)) {
    case BC:
      return BC1_TABLE[(w >> 16) & 3];
    case SINGLE:
      return SINGLE_TABLE[funct_field(w)];
    case WORD:
      return WORD_TABLE[funct_field(w)];
    default:
      return in;
  }
}

}  // namespace detail

/// The instruction a word encodes; Insn::Ri for every reserved encoding.
constexpr Insn decode(u32 w) {
  using namespace detail;
  const Insn in = PRIMARY[op_field(w)];
  if (static_cast<u8>(in) < static_cast<u8>(Insn::Count)) return in;
  switch (static_cast<u8>(in)) {
    case SPECIAL: {
      const Insn sp = SPECIAL_TABLE[funct_field(w)];
      if (sp == Insn::Srl && s_field(w) == 1) return Insn::Rotr;
      if (sp == Insn::Srlv && sa_field(w) == 1) return Insn::Rotrv;
      return sp;
    }
    case REGIMM:
      return REGIMM_TABLE[t_field(w)];
    case COP0:
      return COP0_TABLE[s_field(w)];
    case COP1:
      return decode_cop1(w);
    case COP2:
      return s_field(w) == 8 ? Insn::VfpuBranch : Insn::VfpuTransfer;
    case SPECIAL2:
      return SPECIAL2_TABLE[funct_field(w)];
    case SPECIAL3:
      if (funct_field(w) == 32) return BSHFL_TABLE[sa_field(w)];
      return SPECIAL3_TABLE[funct_field(w)];
  }
  return Insn::Ri;
}

}  // namespace tovrane::cpu
