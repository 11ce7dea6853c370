// Integer instructions, control flow and faults of the interpreter. Words come from
// `llvm-mc --triple=mipsel -mcpu=mips32r2 --show-encoding`; words that only this core has are
// encoded by hand, with their fields spelled out.
#include "core/tests/support/cpu_harness.h"

namespace tovrane::test {
namespace {

// Packs rs, rt, rd, sa and funct under opcode 0. No field is masked, so each argument must already
// fit its width: 5 bits, or 6 bits for funct.
constexpr u32 SPECIAL(u32 s, u32 t, u32 d, u32 sa, u32 funct) {
  return (s << 21) | (t << 16) | (d << 11) | (sa << 6) | funct;
}
// Uses the same fields under opcode 31, where ext, ins and the byte-shuffle group sit.
constexpr u32 SPECIAL3(u32 s, u32 t, u32 d, u32 sa, u32 funct) {
  return (31u << 26) | SPECIAL(s, t, d, sa, funct);
}

// addi, addiu, slti and sltiu sign-extend their immediate, so 0xFFFF is -1, and sltiu compares
// 0xFFFFFFFE with 0xFFFFFFFF as unsigned values. andi, ori and xori zero-extend, so andi with
// 0x8001 keeps just 0x8001. addi of 1 to 0x7FFFFFFE still fits; addiu wraps where addi would
// fault.
TEST_F(CpuTest, ImmediateArithmetic) {
  const Vector vs[] = {
      {"addi $t0, $t1, -1", 0x2128FFFF, {{t1, 5}}, {{t0, 4}}},
      {"addi $t0, $t1, 1 (just below overflow)", 0x21280001, {{t1, 0x7FFFFFFE}}, {{t0, 0x7FFFFFFF}}},
      {"addiu $t0, $t1, 1 wraps without a fault", 0x25280001, {{t1, 0x7FFFFFFF}}, {{t0, 0x80000000}}},
      {"addiu $zero, $t1, 5 leaves r0 at 0", 0x25200005, {{t1, 1}}, {}},
      {"slti $t0, $t1, -1", 0x2928FFFF, {{t1, 0xFFFFFFFE}}, {{t0, 1}}},
      {"slti $t0, $t1, 1 with INT_MIN", 0x29280001, {{t1, 0x80000000}}, {{t0, 1}}},
      {"sltiu $t0, $t1, -1 compares with 0xFFFFFFFF", 0x2D28FFFF, {{t1, 0xFFFFFFFE}}, {{t0, 1}}},
      {"sltiu $t0, $t1, 1", 0x2D280001, {{t1, 0xFFFFFFFF}, {t0, 9}}, {{t0, 0}}},
      {"andi $t0, $t1, 0x8001 zero-extends", 0x31288001, {{t1, 0xFFFFFFFF}}, {{t0, 0x8001}}},
      {"ori $t0, $t1, 0x8000 zero-extends", 0x35288000, {{t1, 0x12340000}}, {{t0, 0x12348000}}},
      {"xori $t0, $t1, 0xffff", 0x3928FFFF, {{t1, 0xFFFF0F0F}}, {{t0, 0xFFFFF0F0}}},
      {"lui $t0, 0x8001", 0x3C088001, {{t0, 0x1234}}, {{t0, 0x80010000}}},
  };
  check_all(vs);
}

// srl and srlv rotate only when their s or sa field is 1, as in 0x00294102. A field of 2 still
// shifts, so srlv moves 1 right by 1 to give 0 where a rotate would give 0x80000000. Variable
// amounts keep the low 5 bits: 33 -> 1 and 35 -> 3, so srav turns 0x80000000 into 0xF0000000.
TEST_F(CpuTest, Shifts) {
  const Vector vs[] = {
      {"sll $t0, $t1, 4", 0x00094100, {{t1, 0x80000001}}, {{t0, 0x00000010}}},
      {"srl $t0, $t1, 4", 0x00094102, {{t1, 0x80000010}}, {{t0, 0x08000001}}},
      {"rotr $t0, $t1, 4", 0x00294102, {{t1, 0x80000011}}, {{t0, 0x18000001}}},
      {"srl with s field 2 is still a logical shift",
       SPECIAL(2, t1, t0, 4, 2),
       {{t1, 0x80000010}},
       {{t0, 0x08000001}}},
      {"sra $t0, $t1, 4", 0x00094103, {{t1, 0x80000010}}, {{t0, 0xF8000001}}},
      {"sllv $t0, $t1, $t2 uses the low 5 bits", 0x01494004, {{t1, 1}, {t2, 33}}, {{t0, 2}}},
      {"srlv $t0, $t1, $t2", 0x01494006, {{t1, 0x80000000}, {t2, 0xFFFFFFFF}}, {{t0, 1}}},
      {"rotrv $t0, $t1, $t2", 0x01494046, {{t1, 1}, {t2, 1}}, {{t0, 0x80000000}}},
      {"srlv with sa field 2 is still a logical shift",
       SPECIAL(t2, t1, t0, 2, 6),
       {{t1, 1}, {t2, 1}},
       {{t0, 0}}},
      {"srav $t0, $t1, $t2", 0x01494007, {{t1, 0x80000000}, {t2, 35}}, {{t0, 0xF0000000}}},
      {"sll with a non-zero s field does not fault", SPECIAL(5, t1, t0, 1, 0), {{t1, 3}}, {{t0, 6}}},
      {"sll $t0, $t1, 1 (reference)", 0x00094040, {{t1, 3}}, {{t0, 6}}},
  };
  check_all(vs);
}

// max and min (funct 44, 45) compare signed, so 1 beats -1 in max. clz of 0x00010000 counts the 15
// zeros above bit 16, and clz of 0 gives 32; clo of 0xFFF00000 gives 12. sync and cache change no
// register.
TEST_F(CpuTest, RegisterArithmeticAndMoves) {
  const Vector vs[] = {
      {"add $t0, $t1, $t2 without overflow",
       0x012A4020,
       {{t1, 0x7FFFFFFF}, {t2, 0x80000000}},
       {{t0, 0xFFFFFFFF}}},
      {"addu $t0, $t1, $t2 wraps", 0x012A4021, {{t1, 0x7FFFFFFF}, {t2, 1}}, {{t0, 0x80000000}}},
      {"sub $t0, $t1, $t2", 0x012A4022, {{t1, 0x80000000}, {t2, 0x80000000}, {t0, 7}}, {{t0, 0}}},
      {"subu $t0, $t1, $t2", 0x012A4023, {{t2, 1}}, {{t0, 0xFFFFFFFF}}},
      {"and $t0, $t1, $t2", 0x012A4024, {{t1, 0xF0F0FF00}, {t2, 0x0FF0F0F0}}, {{t0, 0x00F0F000}}},
      {"or $t0, $t1, $t2", 0x012A4025, {{t1, 0xF0F0FF00}, {t2, 0x0FF0F0F0}}, {{t0, 0xFFF0FFF0}}},
      {"xor $t0, $t1, $t2", 0x012A4026, {{t1, 0xF0F0FF00}, {t2, 0x0FF0F0F0}}, {{t0, 0xFF000FF0}}},
      {"nor $t0, $t1, $t2", 0x012A4027, {{t1, 0xF0F0FF00}, {t2, 0x0FF0F0F0}}, {{t0, 0x000F000F}}},
      {"slt $t0, $t1, $t2", 0x012A402A, {{t1, 0xFFFFFFFF}, {t2, 1}}, {{t0, 1}}},
      {"sltu $t0, $t1, $t2", 0x012A402B, {{t1, 0xFFFFFFFF}, {t2, 1}}, {}},
      {"max $t0, $t1, $t2 is signed", SPECIAL(t1, t2, t0, 0, 44), {{t1, 0xFFFFFFFF}, {t2, 1}}, {{t0, 1}}},
      {"min $t0, $t1, $t2 is signed",
       SPECIAL(t1, t2, t0, 0, 45),
       {{t1, 0xFFFFFFFF}, {t2, 1}},
       {{t0, 0xFFFFFFFF}}},
      {"movz $t0, $t1, $t2 moves when t2 = 0", 0x012A400A, {{t0, 1}, {t1, 7}}, {{t0, 7}}},
      {"movz $t0, $t1, $t2 keeps when t2 != 0", 0x012A400A, {{t0, 1}, {t1, 7}, {t2, 1}}, {}},
      {"movn $t0, $t1, $t2 moves when t2 != 0", 0x012A400B, {{t0, 1}, {t1, 7}, {t2, 5}}, {{t0, 7}}},
      {"mfhi $t0", 0x00004010, {{HI, 0x1234}}, {{t0, 0x1234}}},
      {"mthi $t1", 0x01200011, {{t1, 0x55}}, {{HI, 0x55}}},
      {"mflo $t0", 0x00004012, {{LO, 0x4321}}, {{t0, 0x4321}}},
      {"mtlo $t1", 0x01200013, {{t1, 0x66}}, {{LO, 0x66}}},
      {"clz $t0, $t1 of 0", SPECIAL(t1, 0, t0, 0, 22), {{t0, 5}}, {{t0, 32}}},
      {"clz $t0, $t1", SPECIAL(t1, 0, t0, 0, 22), {{t1, 0x00010000}}, {{t0, 15}}},
      {"clo $t0, $t1 of all ones", SPECIAL(t1, 0, t0, 0, 23), {{t1, 0xFFFFFFFF}}, {{t0, 32}}},
      {"clo $t0, $t1", SPECIAL(t1, 0, t0, 0, 23), {{t1, 0xFFF00000}}, {{t0, 12}}},
      {"addu $zero, $t1, $t2 leaves r0 at 0", 0x012A0021, {{t1, 1}, {t2, 2}}, {}},
      {"sync does nothing", 0x0000000F, {{t1, 1}}, {}},
      {"cache does nothing", 0xBD340000, {{t1, 0}}, {}},
      {"mtc0 $t1, $12", 0x40896000, {{t1, 0xCAFE}}, {{C0(12), 0xCAFE}}},
      {"mfc0 $t0, $12", 0x40086000, {{C0(12), 0xBEEF}}, {{t0, 0xBEEF}}},
  };
  check_all(vs);
}

// mult takes -1 * 2 = -2 to HI:LO 0xFFFFFFFF:0xFFFFFFFE, while multu takes 0xFFFFFFFF * 2 to
// 0x1:0xFFFFFFFE. div truncates toward zero (7 / -2 = -3, remainder 1). Division by zero raises
// nothing: HI gets the dividend, and LO gets 1 for a negative dividend and 0xFFFFFFFF otherwise.
TEST_F(CpuTest, MultiplyAndDivide) {
  // The madd family accumulates into 64-bit HI:LO. 0x7FFFFFFF:0xFFFFFFFF + 1 carries to
  // 0x80000000:0, and 0xFFFFFFFF:0xFFFFFFFF + 0x1:0xFFFFFFFE wraps to 0x1:0xFFFFFFFD. msubu from 0
  // subtracts 0xFFFFFFFF, leaving 0xFFFFFFFF:0x00000001.
  const Vector vs[] = {
      {"mult $t1, $t2", 0x012A0018, {{t1, 0xFFFFFFFF}, {t2, 2}}, {{HI, 0xFFFFFFFF}, {LO, 0xFFFFFFFE}}},
      {"multu $t1, $t2", 0x012A0019, {{t1, 0xFFFFFFFF}, {t2, 2}}, {{HI, 1}, {LO, 0xFFFFFFFE}}},
      {"div 7 / -2", 0x012A001A, {{t1, 7}, {t2, 0xFFFFFFFE}}, {{LO, 0xFFFFFFFD}, {HI, 1}}},
      {"div -7 / 2: remainder takes the dividend's sign",
       0x012A001A,
       {{t1, 0xFFFFFFF9}, {t2, 2}},
       {{LO, 0xFFFFFFFD}, {HI, 0xFFFFFFFF}}},
      {"div -5 / 0", 0x012A001A, {{t1, 0xFFFFFFFB}}, {{HI, 0xFFFFFFFB}, {LO, 1}}},
      {"div 5 / 0", 0x012A001A, {{t1, 5}}, {{HI, 5}, {LO, 0xFFFFFFFF}}},
      {"div 0 / 0", 0x012A001A, {{HI, 9}, {LO, 9}}, {{HI, 0}, {LO, 0xFFFFFFFF}}},
      {"div INT_MIN / -1", 0x012A001A, {{t1, 0x80000000}, {t2, 0xFFFFFFFF}}, {{HI, 0}, {LO, 0x80000000}}},
      {"divu 7 / 0", 0x012A001B, {{t1, 7}}, {{HI, 7}, {LO, 0xFFFFFFFF}}},
      {"divu 0xFFFFFFFF / 16", 0x012A001B, {{t1, 0xFFFFFFFF}, {t2, 16}}, {{HI, 15}, {LO, 0x0FFFFFFF}}},
      {"madd adds the signed product",
       SPECIAL(t1, t2, 0, 0, 28),
       {{t1, 0xFFFFFFFF}, {t2, 1}, {LO, 0xFFFFFFFF}},
       {{LO, 0xFFFFFFFE}}},
      {"madd carries into hi",
       SPECIAL(t1, t2, 0, 0, 28),
       {{t1, 1}, {t2, 1}, {HI, 0x7FFFFFFF}, {LO, 0xFFFFFFFF}},
       {{HI, 0x80000000}, {LO, 0}}},
      {"maddu wraps modulo 2^64",
       SPECIAL(t1, t2, 0, 0, 29),
       {{t1, 0xFFFFFFFF}, {t2, 2}, {HI, 0xFFFFFFFF}, {LO, 0xFFFFFFFF}},
       {{HI, 1}, {LO, 0xFFFFFFFD}}},
      {"msub subtracts the signed product",
       SPECIAL(t1, t2, 0, 0, 46),
       {{t1, 0xFFFFFFFF}, {t2, 3}},
       {{LO, 3}}},
      {"msubu subtracts the unsigned product",
       SPECIAL(t1, t2, 0, 0, 47),
       {{t1, 0xFFFFFFFF}, {t2, 1}},
       {{HI, 0xFFFFFFFF}, {LO, 1}}},
  };
  check_all(vs);
}

// ext with pos 4 and size 8 gives (0x12345678 >> 4) & 0xFF = 0x67. With pos 28 and size 8 only
// bits 28..31 exist, so the result is 0xF and there is no fault. ins with pos 8 and size 8 puts
// 0x78 into bits 8..15. wsbh swaps the bytes inside each halfword, wsbw (sa 3) reverses all four
// bytes, and bitrev (sa 20) reverses all 32 bits.
TEST_F(CpuTest, BitFieldsAndByteShuffles) {
  const Vector vs[] = {
      {"ext $t0, $t1, 4, 8", 0x7D283900, {{t1, 0x12345678}}, {{t0, 0x67}}},
      {"ext $t0, $t1, 0, 32 copies whole", 0x7D28F800, {{t1, 0x89ABCDEF}}, {{t0, 0x89ABCDEF}}},
      {"ext pos 28 size 8 runs past bit 31 unchecked",
       SPECIAL3(t1, t0, 7, 28, 0),
       {{t1, 0xF1234567}},
       {{t0, 0xF}}},
      {"ins $t0, $t1, 8, 8", 0x7D287A04, {{t0, 0xFFFFFFFF}, {t1, 0x12345678}}, {{t0, 0xFFFF78FF}}},
      {"ins $t0, $t1, 0, 32", 0x7D28F804, {{t0, 0xFFFFFFFF}, {t1, 0x12345678}}, {{t0, 0x12345678}}},
      {"ins with msb 4 < lsb 8 changes nothing",
       SPECIAL3(t1, t0, 4, 8, 4),
       {{t0, 0xAAAAAAAA}, {t1, 0x12345678}},
       {}},
      {"wsbh $t0, $t1", 0x7C0940A0, {{t1, 0x11223344}}, {{t0, 0x22114433}}},
      {"wsbw $t0, $t1", SPECIAL3(0, t1, t0, 3, 32), {{t1, 0x11223344}}, {{t0, 0x44332211}}},
      {"seb $t0, $t1", 0x7C094420, {{t1, 0x00000080}}, {{t0, 0xFFFFFF80}}},
      {"seb $t0, $t1 positive", 0x7C094420, {{t1, 0xFFFFFF7F}}, {{t0, 0x7F}}},
      {"seh $t0, $t1", 0x7C094620, {{t1, 0x00018000}}, {{t0, 0xFFFF8000}}},
      {"bitrev $t0, $t1 of 1", SPECIAL3(0, t1, t0, 20, 32), {{t1, 1}}, {{t0, 0x80000000}}},
      {"bitrev $t0, $t1", SPECIAL3(0, t1, t0, 20, 32), {{t1, 0x12345678}}, {{t0, 0x1E6A2C48}}},
  };
  check_all(vs);
}

// A likely branch that is not taken skips its slot: pc becomes slot + 4 and next_pc slot + 8.
// Linking forms write BASE + 8 to ra whether they branch or not. bltzal $ra tests the old ra,
// which is 0xFFFFFFFF and so negative, before overwriting it.
TEST_F(CpuTest, BranchesSetNextPcFromTheSlotAddress) {
  // Each branch at BASE; its delay slot is BASE + 4, so a taken target is BASE + 4 + imm * 4.
  const u32 slot = BASE + 4;
  // With next_pc preset to 0x08A00000, a taken offset of 4 lands at 0x08A00010. j keeps the top
  // four bits of 0x18000000, which gives 0x18900000.
  const Vector vs[] = {
      {"beq taken", 0x112A0004, {{t1, 3}, {t2, 3}}, {{NPC, slot + 16}}},
      {"beq not taken", 0x112A0004, {{t1, 3}, {t2, 4}}, {}},
      {"bne taken", 0x152A0004, {{t1, 3}, {t2, 4}}, {{NPC, slot + 16}}},
      {"blez taken on 0, backwards", 0x1920FFFE, {}, {{NPC, slot - 8}}},
      {"blez not taken", 0x1920FFFE, {{t1, 1}}, {}},
      {"bgtz is signed", 0x1D20FFFE, {{t1, 0x80000000}}, {}},
      {"bgtz taken", 0x1D20FFFE, {{t1, 1}}, {{NPC, slot - 8}}},
      {"bltz taken", 0x05200004, {{t1, 0x80000000}}, {{NPC, slot + 16}}},
      {"bgez taken on 0", 0x05210004, {}, {{NPC, slot + 16}}},
      {"bltzal not taken still links", 0x05300004, {{t1, 1}}, {{ra, BASE + 8}}},
      {"bgezal taken links", 0x05310004, {{t1, 1}}, {{ra, BASE + 8}, {NPC, slot + 16}}},
      {"beql taken runs the slot", 0x512A0004, {}, {{NPC, slot + 16}}},
      {"beql not taken skips the slot", 0x512A0004, {{t1, 1}}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"bnel not taken skips the slot", 0x552A0004, {}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"blezl not taken", 0x59200004, {{t1, 1}}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"bgtzl taken", 0x5D200004, {{t1, 1}}, {{NPC, slot + 16}}},
      {"bltzl not taken", 0x05220004, {}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"bgezl taken", 0x05230004, {}, {{NPC, slot + 16}}},
      {"bltzall not taken links and skips",
       0x05320004,
       {},
       {{ra, BASE + 8}, {PC, slot + 4}, {NPC, slot + 8}}},
      {"bgezall taken", 0x05330004, {}, {{ra, BASE + 8}, {NPC, slot + 16}}},
      {"bltzal $ra: the test reads ra before the link",
       0x07F00004,
       {{ra, 0xFFFFFFFF}},
       {{ra, BASE + 8}, {NPC, slot + 16}}},
      {"j 0x08900000", 0x0A240000, {}, {{NPC, 0x08900000}}},
      {"jal 0x08900000", 0x0E240000, {}, {{ra, BASE + 8}, {NPC, 0x08900000}}},
      {"jr $t1 does not check alignment", 0x01200008, {{t1, 0x08900003}}, {{NPC, 0x08900003}}},
      {"jalr $t1, $t1 jumps to the old value",
       0x01204809,
       {{t1, 0x08900000}},
       {{t1, BASE + 8}, {NPC, 0x08900000}}},
      {"jalr $t1 links ra", 0x0120F809, {{t1, 0x08900000}}, {{ra, BASE + 8}, {NPC, 0x08900000}}},
      // In a delay slot n is the pending target: relative targets and the jump segment come from it.
      {"beq in a delay slot counts from the pending target",
       0x112A0004,
       {{NPC, 0x08A00000}},
       {{PC, 0x08A00000}, {NPC, 0x08A00010}}},
      {"j in a delay slot takes the segment of the pending target",
       0x0A240000,
       {{NPC, 0x18000000}},
       {{PC, 0x18000000}, {NPC, 0x18900000}}},
      {"bgezall in a delay slot links its own address + 8",
       0x05330004,
       {{NPC, 0x08A00000}},
       {{ra, BASE + 8}, {PC, 0x08A00000}, {NPC, 0x08A00010}}},
  };
  check_all(vs);
}

// The exit carries the whole 20-bit code field, bits 6 to 25: 0x00048D0C >> 6 = 0x1234. break 7,
// assembled into bits 16 to 25, arrives as 7 << 10.
TEST_F(CpuTest, SyscallAndBreakCarryTheirCodeAndCount) {
  const Vector vs[] = {
      {"syscall 0x1234", 0x00048D0C, {}, {}, {}, {}, CpuExit::syscall(0x1234)},
      {"break 7 (code bits 16-25)", 0x0007000D, {}, {}, {}, {}, CpuExit::brk(7 << 10)},
      {"syscall with every code bit", 0x03FFFFCC, {}, {}, {}, {}, CpuExit::syscall(0xFFFFF)},
  };
  check_all(vs);
}

// mfic rt / mtic rt: SPECIAL2 with funct 0x24 / 0x26, the register in the t field.
constexpr u32 SPECIAL2(u32 t, u32 funct) {
  // Only rt and funct are set; rs, rd and sa stay 0.
  return (28u << 26) | (t << 16) | funct;
}

// mfic reads 1 in the starting state and 0 after mtic $zero. mtic keeps the whole register value,
// so a saved 0x12345678 comes back unchanged.
TEST_F(CpuTest, InterruptControlMoves) {
  const Vector vs[] = {
      {"mfic $t0 reads the enabled state", SPECIAL2(t0, 0x24), {{t0, 7}}, {{t0, 1}}},
      {"mfic $zero leaves r0 at 0", SPECIAL2(zero, 0x24), {{IC, 5}}, {}},
      {"mtic $zero disables", SPECIAL2(zero, 0x26), {}, {{IC, 0}}},
      {"mtic $t1 restores a saved value",
       SPECIAL2(t1, 0x26),
       {{IC, 0}, {t1, 0x12345678}},
       {{IC, 0x12345678}}},
      {"mfic after a disable reads 0", SPECIAL2(v0, 0x24), {{IC, 0}, {v0, 9}}, {{v0, 0}}},
  };
  check_all(vs);
}

// Each case ends in a fault at BASE with nothing written: t0 keeps 9 after the add overflow, and
// the stores leave 0x11111111 in place. Traps, the SPECIAL2 arithmetic words, sdbbp, eret and
// unused opcodes and functs all raise reserved-instruction. Alignment is checked before the
// region, so lw from address 2 faults with AdEL rather than counting a bad read. The third fault
// argument is the effective address.
TEST_F(CpuTest, FaultsLeaveTheStateAsBeforeTheFetch) {
  const u32 d = DATA;
  const Vector vs[] = {
      {"add overflow",
       0x012A4020,
       {{t1, 0x7FFFFFFF}, {t2, 1}, {t0, 9}},
       {},
       {},
       {},
       fault_at_base(Exception::Ov, 0x012A4020)},
      {"sub overflow",
       0x012A4022,
       {{t1, 0x80000000}, {t2, 1}},
       {},
       {},
       {},
       fault_at_base(Exception::Ov, 0x012A4022)},
      {"addi overflow", 0x21280001, {{t1, 0x7FFFFFFF}}, {}, {}, {}, fault_at_base(Exception::Ov, 0x21280001)},
      {"addi negative overflow",
       0x2128FFFF,
       {{t1, 0x80000000}},
       {},
       {},
       {},
       fault_at_base(Exception::Ov, 0x2128FFFF)},
      {"teq", 0x012A0034, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x012A0034)},
      {"tne", 0x012A0036, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x012A0036)},
      {"tgei", 0x05280001, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x05280001)},
      {"tltiu", 0x052B0001, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x052B0001)},
      {"SPECIAL2 mul", 0x712A4002, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x712A4002)},
      {"SPECIAL2 madd", 0x712A0000, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x712A0000)},
      {"SPECIAL2 clz", 0x71284020, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x71284020)},
      {"sdbbp", 0x7000003F, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x7000003F)},
      {"eret", 0x42000018, {}, {}, {}, {}, fault_at_base(Exception::Ri, 0x42000018)},
      {"SPECIAL funct 1", SPECIAL(0, 0, 0, 0, 1), {}, {}, {}, {}, fault_at_base(Exception::Ri, 1)},
      {"SPECIAL funct 40",
       SPECIAL(1, 2, 3, 0, 40),
       {},
       {},
       {},
       {},
       fault_at_base(Exception::Ri, SPECIAL(1, 2, 3, 0, 40))},
      {"SPECIAL3 funct 1",
       SPECIAL3(t1, t0, 0, 0, 1),
       {},
       {},
       {},
       {},
       fault_at_base(Exception::Ri, SPECIAL3(t1, t0, 0, 0, 1))},
      {"bshfl sa 1",
       SPECIAL3(0, t1, t0, 1, 32),
       {},
       {},
       {},
       {},
       fault_at_base(Exception::Ri, SPECIAL3(0, t1, t0, 1, 32))},
      {"opcode 19 (coprocessor 3)", 19u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 19u << 26)},
      {"opcode 26", 26u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 26u << 26)},
      {"opcode 29", 29u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 29u << 26)},
      {"opcode 30", 30u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 30u << 26)},
      {"opcode 39", 39u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 39u << 26)},
      {"opcode 44", 44u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 44u << 26)},
      {"opcode 45", 45u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 45u << 26)},
      {"opcode 51", 51u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 51u << 26)},
      {"opcode 59", 59u << 26, {}, {}, {}, {}, fault_at_base(Exception::Ri, 59u << 26)},
      {"lw $t0, 2($t1)",
       0x8D280002,
       {{t1, d}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0x8D280002, d + 2)},
      {"lh $t0, 1($t1)",
       0x85280001,
       {{t1, d}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0x85280001, d + 1)},
      {"lhu $t0, 3($t1)",
       0x95280003,
       {{t1, d}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0x95280003, d + 3)},
      {"ll $t0, 1($t1) leaves ll_bit clear",
       0xC1280001,
       {{t1, d}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0xC1280001, d + 1)},
      {"lwc1 $f2, 2($t1)",
       0xC5220002,
       {{t1, d}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0xC5220002, d + 2)},
      {"lw unaligned outside every region still faults",
       0x8D280002,
       {{t1, 0}},
       {},
       {},
       {},
       fault_at_base(Exception::AdEL, 0x8D280002, 2)},
      {"sh $t0, 1($t1)",
       0xA5280001,
       {{t1, d}, {t0, 0xFFFF}},
       {},
       {{d, 0x11111111}},
       {},
       fault_at_base(Exception::AdES, 0xA5280001, d + 1)},
      {"sw $t0, 2($t1)",
       0xAD280002,
       {{t1, d}, {t0, 0xFFFF}},
       {},
       {{d, 0x11111111}, {d + 4, 0x22222222}},
       {},
       fault_at_base(Exception::AdES, 0xAD280002, d + 2)},
      {"sc $t0, 3($t1) keeps ll_bit and t0",
       0xE1280003,
       {{t1, d}, {t0, 5}, {LL, 1}},
       {},
       {{d, 0x11111111}},
       {},
       fault_at_base(Exception::AdES, 0xE1280003, d + 3)},
      {"swc1 $f2, 1($t1)",
       0xE5220001,
       {{t1, d}, {F(2), 0xFFFF}},
       {},
       {{d, 0x11111111}},
       {},
       fault_at_base(Exception::AdES, 0xE5220001, d + 1)},
  };
  check_all(vs);
}

// A failed fetch has no word to report, so op is 0, and both the exit pc and the bad address equal
// the fetch address. The whole Cpu, next_pc and count included, must match the copy taken before
// the run.
TEST_F(CpuTest, FetchFaultsReportOpZeroAndChangeNothing) {
  struct Case {
    const char* what;
    u32 pc;
  };
  const Case cases[] = {
      {"misaligned", BASE + 2},
      {"outside every region", 0x00000000},
      {"past the end of RAM", 0x0A000000},
      {"past the end of the scratchpad", 0x00014000},
      {"between the VRAM window and RAM", 0x04800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cpu = Cpu{};
    cpu.pc = c.pc;
    cpu.next_pc = 0x08900000;
    const Cpu before = cpu;
    const CpuExit e = cpu.run(10, mem);
    EXPECT_EQ(e, CpuExit::fault(Exception::AdEL, c.pc, c.pc, 0));
    expect_same_state(cpu, before);
  }
}

// Each word is written at one address and fetched through another. BASE is fetched through its
// uncached view at 0x48800000, and 0x04600100 mirrors VRAM at 0x04000100. After the break runs, pc
// lies just past it.
TEST_F(CpuTest, FetchReachesEveryRegionAndItsMirrors) {
  const u32 brk = 0x0007000D;
  struct Case {
    const char* what;
    u32 store_at, pc;
  };
  const Case cases[] = {
      {"last word of RAM", 0x09FFFFFC, 0x09FFFFFC},
      {"uncached RAM view", BASE, 0x48800000},
      {"VRAM mirror", 0x04000100, 0x04600100},
      {"scratchpad", 0x00013FFC, 0x40013FFC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem.write_u32(c.store_at, brk);
    cpu = Cpu{};
    start(c.pc);
    EXPECT_EQ(cpu.run(1, mem), CpuExit::brk(7 << 10));
    EXPECT_EQ(cpu.pc, c.pc + 4);
    // Clearing the break stops a later case that reaches the same word from fetching it.
    mem.write_u32(c.store_at, 0);
  }
}

// Programs: several instructions through Cpu::run.

constexpr u32 NOP = 0;
constexpr u32 BREAK = 0x0007000D;

// Each program counts what runs: t0 counts instructions that must run, t1 must stay as it was, and
// t2 counts the instruction at the final target; every program ends with a break.
TEST_F(CpuTest, ControlFlowPrograms) {
  struct Case {
    const char* what;
    std::vector<u32> prog;
    u32 t1_in;
    u32 ran, reached;
    // count includes the break but not a nullified slot, which gives 4, 3 and 5 in the three
    // cases.
    u64 count;
  };
  const Case cases[] = {
      {"the delay slot runs before the target",
       {
           0x10000003,  // beq $zero, $zero, 12 -> BASE + 16
           0x25080001,  // addiu $t0, $t0, 1 (delay slot)
           0x25290001,  // addiu $t1, $t1, 1
           0x25290001,  // addiu $t1, $t1, 1
           0x254A0001,  // addiu $t2, $t2, 1 (target)
           BREAK,
       },
       0,
       1,
       1,
       4},
      {"beql not taken nullifies its slot",
       {
           0x51200003,  // beql $t1, $zero, 12 (t1 = 1: not taken)
           0x25290001,  // addiu $t1, $t1, 1 (nullified)
           0x254A0001,  // addiu $t2, $t2, 1
           BREAK,
       },
       1,
       0,
       1,
       3},
      {"a taken branch in the slot of a taken branch counts from the first target",
       {
           0x10000003,  // BASE+0:  beq $zero, $zero, 12 -> T1 = BASE + 16
           0x10000003,  // BASE+4:  beq $zero, $zero, 12 -> counted from n = T1: T1 + 12 = BASE + 28
           NOP,
           NOP,
           0x25080001,  // BASE+16 (T1): addiu $t0, $t0, 1, runs as the second branch's slot
           0x25290001,  // BASE+20: addiu $t1, $t1, 1
           0x25290001,  // BASE+24: addiu $t1, $t1, 1
           0x254A0001,  // BASE+28: addiu $t2, $t2, 1
           BREAK,
       },
       0,
       1,
       1,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.prog);
    cpu = Cpu{};
    start();
    cpu.gpr[t1] = c.t1_in;
    EXPECT_EQ(cpu.run(100, mem), CpuExit::brk(7 << 10));
    EXPECT_EQ(cpu.gpr[t0], c.ran);
    EXPECT_EQ(cpu.gpr[t1], c.t1_in);
    EXPECT_EQ(cpu.gpr[t2], c.reached);
    EXPECT_EQ(cpu.count, c.count);
    EXPECT_EQ(cpu.pc, BASE + 4 * static_cast<u32>(c.prog.size()));
  }
}

// After run(1) only the beq has run. The pending branch lives entirely in pc (the slot) and
// next_pc (the target), so the next run finishes it.
TEST_F(CpuTest, BudgetCanEndBetweenABranchAndItsSlot) {
  const u32 prog[] = {
      0x10000003,  // beq $zero, $zero, 12
      0x25080001,  // addiu $t0, $t0, 1
      NOP,        NOP,
      0x254A0001,  // addiu $t2, $t2, 1
  };
  load(prog);
  start();
  EXPECT_EQ(cpu.run(1, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.pc, BASE + 4);
  EXPECT_EQ(cpu.next_pc, BASE + 16);
  EXPECT_EQ(cpu.run(1, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.gpr[t0], 1u);
  EXPECT_EQ(cpu.pc, BASE + 16);
  EXPECT_EQ(cpu.next_pc, BASE + 20);
  EXPECT_EQ(cpu.run(1, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.gpr[t2], 1u);
  EXPECT_EQ(cpu.count, 3u);

  // A budget of 0 runs nothing and still reports budget_spent.
  const Cpu before = cpu;
  EXPECT_EQ(cpu.run(0, mem), CpuExit::budget_spent());
  expect_same_state(cpu, before);
}

// The syscall in the slot returns with pc already at the jump target, so resuming runs the target
// instead of repeating the jump; both instructions count.
TEST_F(CpuTest, SyscallInADelaySlotLeavesPcAtTheTarget) {
  const u32 prog[] = {
      0x0A240000,  // j 0x08900000
      0x0000014C,  // syscall 5
  };
  load(prog);
  start();
  EXPECT_EQ(cpu.run(100, mem), CpuExit::syscall(5));
  EXPECT_EQ(cpu.pc, 0x08900000u);
  EXPECT_EQ(cpu.next_pc, 0x08900004u);
  EXPECT_EQ(cpu.count, 2u);
}

// A faulting slot is reported at its own address and does not count. pc stays on the slot and
// next_pc keeps the branch target, so running again from here completes the branch.
TEST_F(CpuTest, FaultInADelaySlotReportsTheSlotAndKeepsTheTarget) {
  const u32 prog[] = {
      0x10000003,  // beq $zero, $zero, 12
      0x8D280002,  // lw $t0, 2($t1)
  };
  load(prog);
  start();
  cpu.gpr[t1] = DATA;
  EXPECT_EQ(cpu.run(100, mem), CpuExit::fault(Exception::AdEL, BASE + 4, DATA + 2, 0x8D280002));
  EXPECT_EQ(cpu.pc, BASE + 4);
  EXPECT_EQ(cpu.next_pc, BASE + 16);
  EXPECT_EQ(cpu.count, 1u);
}

// jr does not check its target, so the slot still runs (t0 = 1, count 2). The fault comes from the
// fetch at 0x08900002 with op 0.
TEST_F(CpuTest, MisalignedJumpTargetFaultsAtItsFetch) {
  const u32 prog[] = {
      0x01200008,  // jr $t1
      0x25080001,  // addiu $t0, $t0, 1
  };
  load(prog);
  start();
  cpu.gpr[t1] = 0x08900002;
  EXPECT_EQ(cpu.run(100, mem), CpuExit::fault(Exception::AdEL, 0x08900002, 0x08900002, 0));
  EXPECT_EQ(cpu.gpr[t0], 1u);
  EXPECT_EQ(cpu.count, 2u);
  EXPECT_EQ(cpu.pc, 0x08900002u);
  EXPECT_EQ(cpu.next_pc, 0x08900006u);
}

// Each exec_* runs one word of its group and returns an ExecStatus. For a reserved word it sets
// faulted and reports the address it was given as addr.
TEST_F(CpuTest, ExecutorsAnswerForTheirGroups) {
  cpu.gpr[t1] = 0x12345678;
  EXPECT_FALSE(cpu.exec_special3(0x7D283900, BASE).faulted);  // ext $t0, $t1, 4, 8
  EXPECT_EQ(cpu.gpr[t0], 0x67u);
  EXPECT_FALSE(cpu.exec_cop0(0x40896000, BASE).faulted);  // mtc0 $t1, $12
  EXPECT_EQ(cpu.cop0.regs[12], 0x12345678u);
  EXPECT_FALSE(cpu.exec_cop1(0x44894000, BASE).faulted);  // mtc1 $t1, $f8
  EXPECT_EQ(cpu.fpu.fpr[8], 0x12345678u);
  const ExecStatus ri = cpu.exec_special2(0x712A4002, BASE + 8);
  EXPECT_TRUE(ri.faulted);
  EXPECT_EQ(ri.exc, Exception::Ri);
  EXPECT_EQ(ri.addr, BASE + 8);
  const ExecStatus eret = cpu.exec_cop0(0x42000018, BASE + 12);
  EXPECT_TRUE(eret.faulted);
  EXPECT_EQ(eret.addr, BASE + 12);

  // execute() is the single step without the fetch and without undoing a fault.
  start(BASE + 4);
  cpu.next_pc = BASE + 8;
  cpu.count = 1;
  // execute() moves neither pc nor count. After one success and one overflow fault, pc is still
  // BASE + 4 and count is still 1.
  const ExecStatus ov = cpu.execute(mem, 0x21280001, BASE);  // addi $t0, $t1, 1
  EXPECT_FALSE(ov.faulted);
  EXPECT_EQ(cpu.gpr[t0], 0x12345679u);
  cpu.gpr[t1] = 0x7FFFFFFF;
  const ExecStatus fault = cpu.execute(mem, 0x21280001, BASE);
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(fault.exc, Exception::Ov);
  EXPECT_EQ(cpu.pc, BASE + 4);
  EXPECT_EQ(cpu.count, 1u);
}

}  // namespace
}  // namespace tovrane::test
