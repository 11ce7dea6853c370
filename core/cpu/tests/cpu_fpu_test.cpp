// The single-precision FPU. Words from `llvm-mc --triple=mipsel -mcpu=mips32r2 --show-encoding`;
// float bit patterns from python3 struct.pack('<f', ...).
#include "core/tests/support/cpu_harness.h"

namespace tovrane::test {
namespace {

constexpr u32 ONE = 0x3F800000, ONE_HALF = 0x3FC00000, TWO = 0x40000000, TWO_QUARTER = 0x40100000;
constexpr u32 TWO_HALF = 0x40200000, THREE = 0x40400000, THREE_HALF = 0x40600000;
constexpr u32 M_ONE_HALF = 0xBFC00000, M_TWO_HALF = 0xC0200000, HALF = 0x3F000000, M_HALF = 0xBF000000;
constexpr u32 QNAN = 0x7FC00000, INF = 0x7F800000, M_INF = 0xFF800000, M_ZERO = 0x80000000;
// Bit 23 of fcr31 is the condition bit: the c.cond.s cases set or clear it, and bc1f and bc1t
// branch on it.
constexpr u32 COND = 1u << 23;

// Every arithmetic word reads $f2 (fs) and $f4 (ft) and writes $f0 (fd). ADD_S, for example, is
// opcode 17, fmt 16 (single), ft 4, fs 2, fd 0 and funct 0. The one-operand forms leave ft at 0,
// and CVT_S_W uses fmt 20 (word) so that $f2 is read as a signed integer.
constexpr u32 ADD_S = 0x46041000, SUB_S = 0x46041001, MUL_S = 0x46041002, DIV_S = 0x46041003;
constexpr u32 SQRT_S = 0x46001004, ABS_S = 0x46001005, MOV_S = 0x46001006, NEG_S = 0x46001007;
constexpr u32 ROUND_W = 0x4600100C, TRUNC_W = 0x4600100D, CEIL_W = 0x4600100E, FLOOR_W = 0x4600100F;
constexpr u32 CVT_W_S = 0x46001024, CVT_S_W = 0x46801020;

// The rounding field of fcr31 does not reach add.s. 1 + 2^-24 lies exactly halfway between 1 and
// the next float, and the result 1 is the tie-to-even choice although fcr31 = 2 asks for toward
// +inf. 1 + 3 * 2^-25 lies past halfway, so it rounds up to 0x3F800001 although fcr31 = 1 asks for
// toward zero. A register that a case leaves unset reads as 0, so "div.s 1 / 0" and "neg.s of 0"
// set no divisor or source.
TEST_F(CpuTest, ArithmeticRoundsToNearestWhateverFcr31Says) {
  const Vector vs[] = {
      {"add.s 1.5 + 2.25", ADD_S, {{F(2), ONE_HALF}, {F(4), TWO_QUARTER}}, {{F(0), 0x40700000}}},
      {"sub.s 1 - 3", SUB_S, {{F(2), ONE}, {F(4), THREE}}, {{F(0), 0xC0000000}}},
      {"mul.s 1.5 * 1.5", MUL_S, {{F(2), ONE_HALF}, {F(4), ONE_HALF}}, {{F(0), TWO_QUARTER}}},
      {"div.s 1 / 3", DIV_S, {{F(2), ONE}, {F(4), THREE}}, {{F(0), 0x3EAAAAAB}}},
      {"sqrt.s 2", SQRT_S, {{F(2), TWO}}, {{F(0), 0x3FB504F3}}},
      {"add.s 1 + 2^-24 ties to even under fcr31 = toward +inf",
       ADD_S,
       {{F(2), ONE}, {F(4), 0x33800000}, {FCR31, 2}},
       {{F(0), ONE}}},
      {"add.s 1 + 3 * 2^-25 rounds up to nearest under fcr31 = toward zero",
       ADD_S,
       {{F(2), ONE}, {F(4), 0x33C00000}, {FCR31, 1}},
       {{F(0), 0x3F800001}}},
      {"mul.s keeps a denormal result", MUL_S, {{F(2), 0x00800000}, {F(4), HALF}}, {{F(0), 0x00400000}}},
      {"add.s of two denormals", ADD_S, {{F(2), 1}, {F(4), 1}}, {{F(0), 2}}},
      {"div.s 1 / 0 sets no flag", DIV_S, {{F(2), ONE}}, {{F(0), INF}}},
      {"abs.s keeps a NaN payload", ABS_S, {{F(2), 0xFFC00001}}, {{F(0), 0x7FC00001}}},
      {"neg.s keeps a NaN payload", NEG_S, {{F(2), 0x7F800001}}, {{F(0), 0xFF800001}}},
      {"neg.s of 0", NEG_S, {}, {{F(0), M_ZERO}}},
      {"mov.s copies bits", MOV_S, {{F(2), 0x7F800001}}, {{F(0), 0x7F800001}}},
  };
  check_all(vs);
}

// round, trunc, ceil and floor each have a fixed direction, and round.w.s ties to even (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2). Only cvt.w.s follows fcr31, and it reads just the low two bits: 0
// nearest, 1 toward zero, 2 toward +inf, 3 toward -inf. So 0x01000003 acts as 3, and 1.5 -> 1.
TEST_F(CpuTest, FloatToWordRoundsAndSaturates) {
  // In these cases every NaN, infinity or value out of int range, negative ones included,
  // saturates to 0x7FFFFFFF. Only -2^31 itself fits, as 0x80000000, and 0x4EFFFFFF, the float just
  // below 2^31, converts exactly to 2147483520.
  const Vector vs[] = {
      {"round.w.s 2.5 -> 2", ROUND_W, {{F(2), TWO_HALF}}, {{F(0), 2}}},
      {"round.w.s 3.5 -> 4", ROUND_W, {{F(2), THREE_HALF}}, {{F(0), 4}}},
      {"round.w.s -2.5 -> -2", ROUND_W, {{F(2), M_TWO_HALF}}, {{F(0), 0xFFFFFFFE}}},
      {"round.w.s -0.5 -> 0", ROUND_W, {{F(2), M_HALF}, {F(0), 7}}, {{F(0), 0}}},
      {"round.w.s 1.75 -> 2", ROUND_W, {{F(2), 0x3FE00000}}, {{F(0), 2}}},
      {"round.w.s ignores fcr31", ROUND_W, {{F(2), ONE_HALF}, {FCR31, 1}}, {{F(0), 2}}},
      {"trunc.w.s -1.5 -> -1", TRUNC_W, {{F(2), M_ONE_HALF}}, {{F(0), 0xFFFFFFFF}}},
      {"ceil.w.s -1.5 -> -1", CEIL_W, {{F(2), M_ONE_HALF}}, {{F(0), 0xFFFFFFFF}}},
      {"ceil.w.s 1.25 -> 2", CEIL_W, {{F(2), 0x3FA00000}}, {{F(0), 2}}},
      {"floor.w.s -1.5 -> -2", FLOOR_W, {{F(2), M_ONE_HALF}}, {{F(0), 0xFFFFFFFE}}},
      {"floor.w.s 1.75 -> 1", FLOOR_W, {{F(2), 0x3FE00000}}, {{F(0), 1}}},
      {"floor.w.s of a denormal -> 0", FLOOR_W, {{F(2), 1}}, {{F(0), 0}}},
      {"floor.w.s of a negative denormal -> -1", FLOOR_W, {{F(2), 0x80000001}}, {{F(0), 0xFFFFFFFF}}},
      {"cvt.w.s 1.5 nearest", CVT_W_S, {{F(2), ONE_HALF}, {FCR31, 0}}, {{F(0), 2}}},
      {"cvt.w.s 1.5 toward zero", CVT_W_S, {{F(2), ONE_HALF}, {FCR31, 1}}, {{F(0), 1}}},
      {"cvt.w.s 1.5 toward +inf", CVT_W_S, {{F(2), ONE_HALF}, {FCR31, 2}}, {{F(0), 2}}},
      {"cvt.w.s 1.5 toward -inf", CVT_W_S, {{F(2), ONE_HALF}, {FCR31, 3}}, {{F(0), 1}}},
      {"cvt.w.s -1.5 nearest", CVT_W_S, {{F(2), M_ONE_HALF}, {FCR31, 0}}, {{F(0), 0xFFFFFFFE}}},
      {"cvt.w.s -1.5 toward zero", CVT_W_S, {{F(2), M_ONE_HALF}, {FCR31, 1}}, {{F(0), 0xFFFFFFFF}}},
      {"cvt.w.s -1.5 toward +inf", CVT_W_S, {{F(2), M_ONE_HALF}, {FCR31, 2}}, {{F(0), 0xFFFFFFFF}}},
      {"cvt.w.s -1.5 toward -inf", CVT_W_S, {{F(2), M_ONE_HALF}, {FCR31, 3}}, {{F(0), 0xFFFFFFFE}}},
      {"cvt.w.s 2.5 nearest ties to even", CVT_W_S, {{F(2), TWO_HALF}}, {{F(0), 2}}},
      {"cvt.w.s reads only the low two bits of fcr31",
       CVT_W_S,
       {{F(2), ONE_HALF}, {FCR31, 0x01000003}},
       {{F(0), 1}}},
      {"cvt.w.s NaN", CVT_W_S, {{F(2), QNAN}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s negative NaN", CVT_W_S, {{F(2), 0xFFC00000}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s 3.0e9", CVT_W_S, {{F(2), 0x4F32D05E}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s -3.0e9", CVT_W_S, {{F(2), 0xCF32D05E}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s +inf", CVT_W_S, {{F(2), INF}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s -inf", CVT_W_S, {{F(2), M_INF}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s 2^31", CVT_W_S, {{F(2), 0x4F000000}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.w.s -2^31 fits", CVT_W_S, {{F(2), 0xCF000000}}, {{F(0), 0x80000000}}},
      {"trunc.w.s just below -2^31", TRUNC_W, {{F(2), 0xCF000001}}, {{F(0), 0x7FFFFFFF}}},
      {"ceil.w.s 2147483520", CEIL_W, {{F(2), 0x4EFFFFFF}}, {{F(0), 0x7FFFFF80}}},
      {"round.w.s NaN", ROUND_W, {{F(2), 0x7F800001}}, {{F(0), 0x7FFFFFFF}}},
      {"floor.w.s -3.0e9", FLOOR_W, {{F(2), 0xCF32D05E}}, {{F(0), 0x7FFFFFFF}}},
      {"cvt.s.w 0x7FFFFFFF rounds to 2^31", CVT_S_W, {{F(2), 0x7FFFFFFF}}, {{F(0), 0x4F000000}}},
      {"cvt.s.w 16777217 ties to even", CVT_S_W, {{F(2), 0x01000001}}, {{F(0), 0x4B800000}}},
      {"cvt.s.w 16777219 ties to even upward", CVT_S_W, {{F(2), 0x01000003}}, {{F(0), 0x4B800002}}},
      {"cvt.s.w -1", CVT_S_W, {{F(2), 0xFFFFFFFF}}, {{F(0), 0xBF800000}}},
      {"cvt.s.w ignores fcr31", CVT_S_W, {{F(2), 0x01000001}, {FCR31, 2}}, {{F(0), 0x4B800000}}},
  };
  // cvt.s.w rounds to nearest-even whatever fcr31 says. 16777217 = 2^24 + 1 sits halfway and drops
  // to 2^24, while 16777219 = 2^24 + 3 rises to the even 2^24 + 4 (0x4B800002).
  check_all(vs);
}

// The funct values 0x30 to 0x3F are the c.cond.s compares of $f2 with $f4, and each writes only
// bit 23: "c.f.s clears" starts from COND | 1 and leaves 1. The ordered compares are false when an
// operand is NaN and the unordered ones are true. +0 and -0 compare equal.
TEST_F(CpuTest, CompareSetsOrClearsTheConditionBit) {
  const Vector vs[] = {
      {"c.f.s clears", 0x46041030, {{F(2), ONE}, {F(4), ONE}, {FCR31, COND | 1}}, {{FCR31, 1}}},
      {"c.un.s with NaN", 0x46041031, {{F(2), QNAN}, {F(4), ONE}}, {{FCR31, COND}}},
      {"c.un.s ordered", 0x46041031, {{F(2), ONE}, {F(4), TWO}, {FCR31, COND}}, {{FCR31, 0}}},
      {"c.eq.s 1, 2", 0x46041032, {{F(2), ONE}, {F(4), TWO}}, {}},
      {"c.eq.s 0, -0", 0x46041032, {{F(4), M_ZERO}}, {{FCR31, COND}}},
      {"c.eq.s NaN, NaN", 0x46041032, {{F(2), QNAN}, {F(4), QNAN}}, {}},
      {"c.ueq.s NaN", 0x46041033, {{F(2), QNAN}, {F(4), ONE}}, {{FCR31, COND}}},
      {"c.olt.s 1 < 2", 0x46041034, {{F(2), ONE}, {F(4), TWO}}, {{FCR31, COND}}},
      {"c.olt.s NaN", 0x46041034, {{F(2), QNAN}, {F(4), TWO}, {FCR31, COND}}, {{FCR31, 0}}},
      {"c.ult.s NaN", 0x46041035, {{F(2), QNAN}, {F(4), TWO}}, {{FCR31, COND}}},
      {"c.ole.s equal", 0x46041036, {{F(2), TWO}, {F(4), TWO}}, {{FCR31, COND}}},
      {"c.ule.s 2 <= 1", 0x46041037, {{F(2), TWO}, {F(4), ONE}}, {}},
      {"c.seq.s signals nothing on NaN", 0x4604103A, {{F(2), QNAN}, {F(4), QNAN}}, {}},
      {"c.lt.s -inf < 1", 0x4604103C, {{F(2), M_INF}, {F(4), ONE}}, {{FCR31, COND}}},
      {"c.ngt.s NaN", 0x4604103F, {{F(2), QNAN}, {F(4), ONE}}, {{FCR31, COND}}},
      {"c.ngt.s 2, 1", 0x4604103F, {{F(2), TWO}, {F(4), ONE}}, {}},
  };
  check_all(vs);
}

// mfc1 and mtc1 copy raw bits. cfc1 from $0 reads 0, ctc1 to $31 keeps only the bits of
// 0x0183FFFF, and ctc1 to $25 changes nothing. A branch offset of 4 gives slot + 16. 0x45050004
// sets cc field 1 and still tests bit 23.
TEST_F(CpuTest, MovesControlWordAndBranches) {
  const u32 slot = BASE + 4;
  const Vector vs[] = {
      {"mfc1 $t0, $f2", 0x44081000, {{F(2), 0xFFC00001}}, {{t0, 0xFFC00001}}},
      {"mtc1 $t0, $f2", 0x44881000, {{t0, 0x7F800001}}, {{F(2), 0x7F800001}}},
      {"cfc1 $t0, $31", 0x4448F800, {{FCR31, 0x00800003}}, {{t0, 0x00800003}}},
      {"cfc1 $t0, $0 reads 0", 0x44480000, {{t0, 5}}, {{t0, 0}}},
      {"ctc1 $t0, $31 keeps the writable bits", 0x44C8F800, {{t0, 0xFFFFFFFF}}, {{FCR31, 0x0183FFFF}}},
      {"ctc1 $t0, $25 is ignored", 0x44C8C800, {{t0, 0xFFFFFFFF}}, {}},
      {"bc1f taken", 0x45000004, {}, {{NPC, slot + 16}}},
      {"bc1f not taken", 0x45000004, {{FCR31, COND}}, {}},
      {"bc1t taken", 0x45010004, {{FCR31, COND}}, {{NPC, slot + 16}}},
      {"bc1fl not taken skips the slot", 0x45020004, {{FCR31, COND}}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"bc1tl not taken skips the slot", 0x45030004, {}, {{PC, slot + 4}, {NPC, slot + 8}}},
      {"bc1tl taken", 0x45030004, {{FCR31, COND}}, {{NPC, slot + 16}}},
      {"bc1t ignores the cc field", 0x45050004, {{FCR31, COND}}, {{NPC, slot + 16}}},
  };
  check_all(vs);
}

// None of these formats is decoded as FPU work. Each word must end the run with a
// reserved-instruction fault at BASE that carries the word, even though $f2 and $f4 hold valid
// operands.
TEST_F(CpuTest, OtherFormatsAreReserved) {
  const u32 words[] = {
      0x46241000,  // add.d $f0, $f2, $f4
      0x46201020,  // cvt.s.d $f0, $f2
      0x46001021,  // cvt.d.s $f0, $f2
      0x46801021,  // cvt.d.w $f0, $f2
      0x46001008,  // round.l.s $f0, $f2 (fmt 16, funct 8)
      0x46A01020,  // cvt.s.l $f0, $f2 (fmt 21)
      0x44600000,  // fmt 3 (mfhc1)
      0x45200004,  // fmt 9
  };
  for (u32 w : words) {
    const Vector v{"reserved FPU encoding",        w, {{F(2), ONE}, {F(4), ONE}}, {}, {}, {},
                   fault_at_base(Exception::Ri, w)};
    SCOPED_TRACE(::testing::Message() << std::hex << w);
    check(v);
  }
}

}  // namespace
}  // namespace tovrane::test
