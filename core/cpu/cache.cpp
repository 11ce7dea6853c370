#include "core/cpu/cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/error.h"
#include "core/cpu/decode.h"
#include "core/cpu/ops.h"
#include "core/mem.h"

namespace tovrane {
namespace cache {
namespace {

constexpr Outcome answer(Result r, const Op& o, u32 addr = 0) {
  return {r, Exception::AdEL, 0, addr, &o};
}
constexpr Outcome fault(const Op& o, Exception e, u32 addr, u16 cop = 0) {
  return {FAULT, e, cop, addr, &o};
}

/// The end of a handler that completed: into the next operation, or back to the runner.
template <bool CHAIN>
[[gnu::always_inline]] inline Outcome proceed(Cpu& c, Memory& m, const Op& o) {
  if constexpr (CHAIN) {
    const Op& n = (&o)[1];
    return n.handler(c, m, n);
  } else {
    return answer(NEXT, o);
  }
}

template <bool CHAIN>
inline Outcome after(Cpu& c, Memory& m, const Op& o, const ExecStatus& st) {
  if (st.faulted) return fault(o, st.exc, st.addr, st.cop);
  return proceed<CHAIN>(c, m, o);
}

constexpr i32 sx(u32 v) {
  return static_cast<i32>(v);
}
inline void set_hilo(Cpu& c, u64 v) {
  const cpu::HiLo r = cpu::split(v);
  c.hi = r.hi;
  c.lo = r.lo;
}
inline u64 hilo(const Cpu& c) {
  return cpu::hilo(c.hi, c.lo);
}

// The bodies of the operations that cannot fault. Decoding gave every one whose only effect is a
// write to r0 the no-operation instead, so these write their destination without clearing r0 again.
using Body = void (*)(Cpu&, const Op&);

void nop(Cpu&, const Op&) {}
void sll(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.t] << o.sa;
}
void srl(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.t] >> o.sa;
}
void rotr(Cpu& c, const Op& o) {
  c.gpr[o.d] = std::rotr(c.gpr[o.t], o.sa);
}
void sra(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(sx(c.gpr[o.t]) >> o.sa);
}
void sllv(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.t] << (c.gpr[o.s] & 31);
}
void srlv(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.t] >> (c.gpr[o.s] & 31);
}
void rotrv(Cpu& c, const Op& o) {
  c.gpr[o.d] = std::rotr(c.gpr[o.t], static_cast<int>(c.gpr[o.s] & 31));
}
void srav(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(sx(c.gpr[o.t]) >> (c.gpr[o.s] & 31));
}

void addu(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] + c.gpr[o.t];
}
void subu(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] - c.gpr[o.t];
}
void and_(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] & c.gpr[o.t];
}
void or_(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] | c.gpr[o.t];
}
void xor_(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] ^ c.gpr[o.t];
}
void nor(Cpu& c, const Op& o) {
  c.gpr[o.d] = ~(c.gpr[o.s] | c.gpr[o.t]);
}
void slt(Cpu& c, const Op& o) {
  c.gpr[o.d] = sx(c.gpr[o.s]) < sx(c.gpr[o.t]);
}
void sltu(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.gpr[o.s] < c.gpr[o.t];
}
void max(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(std::max(sx(c.gpr[o.s]), sx(c.gpr[o.t])));
}
void min(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(std::min(sx(c.gpr[o.s]), sx(c.gpr[o.t])));
}
void movz(Cpu& c, const Op& o) {
  if (c.gpr[o.t] == 0) c.gpr[o.d] = c.gpr[o.s];
}
void movn(Cpu& c, const Op& o) {
  if (c.gpr[o.t] != 0) c.gpr[o.d] = c.gpr[o.s];
}
void clz(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(std::countl_zero(c.gpr[o.s]));
}
void clo(Cpu& c, const Op& o) {
  c.gpr[o.d] = static_cast<u32>(std::countl_one(c.gpr[o.s]));
}
void mfhi(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.hi;
}
void mflo(Cpu& c, const Op& o) {
  c.gpr[o.d] = c.lo;
}
void mthi(Cpu& c, const Op& o) {
  c.hi = c.gpr[o.s];
}
void mtlo(Cpu& c, const Op& o) {
  c.lo = c.gpr[o.s];
}

void addiu(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.gpr[o.s] + o.imm;
}
void slti(Cpu& c, const Op& o) {
  c.gpr[o.t] = sx(c.gpr[o.s]) < sx(o.imm);
}
void sltiu(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.gpr[o.s] < o.imm;
}
void andi(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.gpr[o.s] & o.imm;
}
void ori(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.gpr[o.s] | o.imm;
}
void xori(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.gpr[o.s] ^ o.imm;
}
void lui(Cpu& c, const Op& o) {
  c.gpr[o.t] = o.imm;
}

void mult(Cpu& c, const Op& o) {
  set_hilo(c, cpu::mul_signed(c.gpr[o.s], c.gpr[o.t]));
}
void multu(Cpu& c, const Op& o) {
  set_hilo(c, cpu::mul_unsigned(c.gpr[o.s], c.gpr[o.t]));
}
void madd(Cpu& c, const Op& o) {
  set_hilo(c, hilo(c) + cpu::mul_signed(c.gpr[o.s], c.gpr[o.t]));
}
void maddu(Cpu& c, const Op& o) {
  set_hilo(c, hilo(c) + cpu::mul_unsigned(c.gpr[o.s], c.gpr[o.t]));
}
void msub(Cpu& c, const Op& o) {
  set_hilo(c, hilo(c) - cpu::mul_signed(c.gpr[o.s], c.gpr[o.t]));
}
void msubu(Cpu& c, const Op& o) {
  set_hilo(c, hilo(c) - cpu::mul_unsigned(c.gpr[o.s], c.gpr[o.t]));
}

template <Body F, bool CHAIN>
Outcome simple(Cpu& c, Memory& m, const Op& o) {
  F(c, o);
  return proceed<CHAIN>(c, m, o);
}

// Loads may target r0: the read still happens (and may be counted as bad), so they are never
// dropped and clear r0 afterwards.
template <class T, class R, bool CHAIN>
Outcome load(Cpu& c, Memory& m, const Op& o) {
  const u32 a = c.gpr[o.s] + o.imm;
  if (a & (sizeof(T) - 1)) return fault(o, Exception::AdEL, a);
  c.gpr[o.t] = static_cast<u32>(static_cast<R>(m.read<T>(a)));
  c.gpr[0] = 0;
  return proceed<CHAIN>(c, m, o);
}
template <bool CHAIN>
Outcome lwc1(Cpu& c, Memory& m, const Op& o) {
  const u32 a = c.gpr[o.s] + o.imm;
  if (a & 3) return fault(o, Exception::AdEL, a);
  c.fpu.fpr[o.t] = m.read<u32>(a);
  return proceed<CHAIN>(c, m, o);
}

// An aligned store that stays on the fast path: main RAM, a word that no block holds. In main RAM the
// store stays inside one word, so the page test is one byte and the test for decoded code one bit.
// Data beside code (as games keep it) is counted as a code write and stays here. The maps come
// through the cpu's views of them (null for an empty map), which the runner set.
template <class T>
[[gnu::always_inline]] inline bool write_fast(const Cpu& c, Memory& m, u32 a, T v) {
  const u32 o = (a & Memory::ADDR_MASK) - Memory::RAM_BASE;
  if (o >= Memory::RAM_SIZE) return false;
  const u8* pages = c.code_pages_view;
  if (pages && pages[o >> Memory::PAGE_SHIFT]) {
    const u64* words = c.code_words_view;
    const u32 w = o >> 2;
    if (!words || ((words[w >> 6] >> (w & 63)) & 1)) return false;
    ++m.code_writes;
  }
  std::memcpy(m.ram.data() + o, &v, sizeof(T));
  return true;
}

using Value = u32 (*)(const Cpu&, const Op&);
u32 gpr_t(const Cpu& c, const Op& o) {
  return c.gpr[o.t];
}
u32 fpr_t(const Cpu& c, const Op& o) {
  return c.fpu.fpr[o.t];
}

// The rest: outside main RAM, or into a word a block may hold. Apart so that the fast path saves no
// registers.
template <class T, Value VALUE, bool CHAIN>
[[gnu::noinline]] Outcome store_slow(Cpu& c, Memory& m, const Op& o, u32 a) {
  const T v = static_cast<T>(VALUE(c, o));
  const u32 off = (a & Memory::ADDR_MASK) - Memory::RAM_BASE;
  if (off >= Memory::RAM_SIZE) {
    m.write<T>(a, v);
    return proceed<CHAIN>(c, m, o);
  }
  ++m.code_writes;
  const bool code = m.take_code_words(off, sizeof(T));
  std::memcpy(m.ram.data() + off, &v, sizeof(T));
  if (code) return answer(STORED, o, a);
  return proceed<CHAIN>(c, m, o);
}

// Stores go on inside the block unless they overwrote decoded code.
template <class T, Value VALUE, bool CHAIN>
Outcome store(Cpu& c, Memory& m, const Op& o) {
  const u32 a = c.gpr[o.s] + o.imm;
  if (a & (sizeof(T) - 1)) return fault(o, Exception::AdES, a);
  if (write_fast<T>(c, m, a, static_cast<T>(VALUE(c, o)))) return proceed<CHAIN>(c, m, o);
  return store_slow<T, VALUE, CHAIN>(c, m, o, a);
}

// The FPU: fs is the d field, ft the t field, fd the sa field. Arithmetic is single precision with
// the host's round-to-nearest-even, as in the interpreter.
inline float f32(u32 b) {
  return std::bit_cast<float>(b);
}
inline u32 bits(float f) {
  return std::bit_cast<u32>(f);
}
constexpr u32 FPU_COND = 1u << 23;

void mfc1(Cpu& c, const Op& o) {
  c.gpr[o.t] = c.fpu.fpr[o.d];
}
void mtc1(Cpu& c, const Op& o) {
  c.fpu.fpr[o.d] = c.gpr[o.t];
}
void cfc1(Cpu& c, const Op& o) {
  c.gpr[o.t] = o.d == 31 ? c.fpu.fcr31 : 0;
}
void ctc1(Cpu& c, const Op& o) {
  if (o.d == 31) c.fpu.fcr31 = c.gpr[o.t] & 0x0183FFFF;
}
void add_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(f32(c.fpu.fpr[o.d]) + f32(c.fpu.fpr[o.t]));
}
void sub_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(f32(c.fpu.fpr[o.d]) - f32(c.fpu.fpr[o.t]));
}
void mul_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(f32(c.fpu.fpr[o.d]) * f32(c.fpu.fpr[o.t]));
}
void div_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(f32(c.fpu.fpr[o.d]) / f32(c.fpu.fpr[o.t]));
}
void sqrt_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(std::sqrt(f32(c.fpu.fpr[o.d])));
}
void abs_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = c.fpu.fpr[o.d] & 0x7FFFFFFF;
}
void mov_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = c.fpu.fpr[o.d];
}
void neg_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = c.fpu.fpr[o.d] ^ 0x80000000;
}
template <cpu::Round MODE>
void to_word(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = cpu::float_to_word(f32(c.fpu.fpr[o.d]), MODE);
}
void cvt_w_s(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = cpu::float_to_word(f32(c.fpu.fpr[o.d]), static_cast<cpu::Round>(c.fpu.fcr31 & 3));
}
void cvt_s_w(Cpu& c, const Op& o) {
  c.fpu.fpr[o.sa] = bits(static_cast<float>(static_cast<i32>(c.fpu.fpr[o.d])));
}
// c.cond.s: funct bit 0 unordered, 1 equal, 2 less; the signalling bit is ignored.
void c_cond_s(Cpu& c, const Op& o) {
  const float a = f32(c.fpu.fpr[o.d]), b = f32(c.fpu.fpr[o.t]);
  const u32 f = o.word;
  const bool unordered = std::isnan(a) || std::isnan(b);
  const bool cond = ((f & 1) && unordered) || ((f & 2) && a == b) || ((f & 4) && a < b);
  c.fpu.fcr31 = cond ? (c.fpu.fcr31 | FPU_COND) : (c.fpu.fcr31 & ~FPU_COND);
}

template <bool CHAIN>
Outcome cop2(Cpu& c, Memory& m, const Op& o) {
  return after<CHAIN>(c, m, o, vfpu::exec_transfer(c, o.word, o.addr, o.imm));
}
// Each VFPU opcode group goes straight to its executor.
template <vfpu::Executor EXEC, bool CHAIN>
Outcome vfpu_op(Cpu& c, Memory& m, const Op& o) {
  return after<CHAIN>(c, m, o, EXEC(c, o.word, o.addr));
}
template <bool CHAIN>
Outcome vfpu_load(Cpu& c, Memory& m, const Op& o) {
  return after<CHAIN>(c, m, o, vfpu::exec_load_store(c, m, o.word, o.addr));
}
// Stores through Memory's own accessors: the runner looks at the dirty span only when it has grown.
template <bool CHAIN>
Outcome vfpu_store(Cpu& c, Memory& m, const Op& o) {
  const ExecStatus st = vfpu::exec_load_store(c, m, o.word, o.addr);
  if (st.faulted) return fault(o, st.exc, st.addr, st.cop);
  if (m.code_dirty_end != 0) return answer(VERIFY, o);
  return proceed<CHAIN>(c, m, o);
}
template <bool CHAIN>
Outcome generic(Cpu& c, Memory& m, const Op& o) {
  const Outcome r = op_generic(c, m, o);
  if (r.result == FAULT) return r;
  return proceed<CHAIN>(c, m, o);
}
template <bool CHAIN>
Outcome generic_store(Cpu& c, Memory& m, const Op& o) {
  const Outcome r = op_generic(c, m, o);
  if (r.result == FAULT) return r;
  if (m.code_dirty_end != 0) return answer(VERIFY, o);
  return proceed<CHAIN>(c, m, o);
}
constexpr Handler NOP_SOLO = simple<nop, false>;
constexpr u32 HOPS = 64;  // block-to-block steps between two visits to the runner

// Leaves a block at exit `o` once count, pc and next_pc are set: straight into the block the exit led
// to last time while it still starts at pc and fits the budget, else back to the runner.
[[gnu::noinline]] Outcome leave(Cpu& c, Memory& m, const Op& o) {
  const Block* n = o.next;
  // len - 1 < what is left: a block that is not empty and fits.
  if (n && n->start == c.pc && n->len - 1u < c.block_limit - c.count && --c.block_hops != 0) {
    const Op& first = n->ops[0];
    return first.handler(c, m, first);
  }
  return answer(LEFT, o);
}

// The sentinel. Skipped delay slots were taken off count as they were skipped, so the index counts.
// After a jump's delay slot next_pc holds the target; else on past the block. (Not from the block's
// start: a store in the block may have dropped it.)
template <bool AFTER_JUMP>
Outcome end(Cpu& c, Memory& m, const Op& o) {
  c.count += o.index;
  c.pc = AFTER_JUMP ? c.next_pc : o.addr;
  c.next_pc = c.pc + 4;
  return leave(c, m, o);
}

// Branches and jumps leave their target in next_pc. Inside a block a branch never sits in a delay
// slot, so targets were computed from the instruction's own address at decode time. A jump (and a
// branch that cannot fall through) goes on into its delay slot, the last operation of its block; a
// conditional branch that is taken goes back to the runner, which runs the delay slot on its own.
using Cond = bool (*)(const Cpu&, const Op&);

bool beq(const Cpu& c, const Op& o) {
  return c.gpr[o.s] == c.gpr[o.t];
}
bool bne(const Cpu& c, const Op& o) {
  return c.gpr[o.s] != c.gpr[o.t];
}
bool blez(const Cpu& c, const Op& o) {
  return sx(c.gpr[o.s]) <= 0;
}
bool bgtz(const Cpu& c, const Op& o) {
  return sx(c.gpr[o.s]) > 0;
}
bool bltz(const Cpu& c, const Op& o) {
  return sx(c.gpr[o.s]) < 0;
}
bool bgez(const Cpu& c, const Op& o) {
  return sx(c.gpr[o.s]) >= 0;
}
bool bc1f(const Cpu& c, const Op&) {
  return !(c.fpu.fcr31 & FPU_COND);
}
bool bc1t(const Cpu& c, const Op&) {
  return c.fpu.fcr31 & FPU_COND;
}
// bvf / bvt: the condition bit named by bits 18-20 against bit 16.
bool bv(const Cpu& c, const Op& o) {
  return ((c.vfpu.cc >> ((o.word >> 18) & 7)) & 1) == ((o.word >> 16) & 1);
}

// A taken conditional branch, after its delay slot: on to the target in next_pc.
[[gnu::always_inline]] inline void past_slot(Cpu& c, const Op& o) {
  c.count += o.index + 2u;
  c.pc = c.next_pc;
  c.next_pc = c.pc + 4;
}

// A taken conditional branch whose delay slot does something: the slot on its own, then out of the
// block. A slot that faulted or stored into decoded code goes back to the runner.
[[gnu::noinline]] Outcome take_slot(Cpu& c, Memory& m, const Op& o) {
  const Op& slot = (&o)[1];
  const Outcome d = slot.solo(c, m, slot);
  if (d.result == FAULT) return {SLOT_FAULT, d.exc, d.cop, d.addr, &slot};
  if (d.result != NEXT) return answer(SLOT_STORED, o);
  past_slot(c, o);
  return leave(c, m, o);
}

// A taken conditional branch. Most delay slots are no-operations: no call for them on this, the
// hottest exit. Apart from the branches so that their calls stay jumps.
[[gnu::noinline]] Outcome take(Cpu& c, Memory& m, const Op& o) {
  if ((&o)[1].solo != NOP_SOLO) return take_slot(c, m, o);
  past_slot(c, o);
  return leave(c, m, o);
}

// The linking forms write r31 whether or not they branch, after reading s.
template <Cond COND, bool LIKELY, bool LINK>
Outcome branch(Cpu& c, Memory& m, const Op& o) {
  const bool taken = COND(c, o);
  if constexpr (LINK) c.gpr[31] = o.addr + 8;
  if (taken) {
    c.next_pc = o.imm;
    return take(c, m, o);
  }
  if constexpr (LIKELY) return answer(SKIP, o);
  return proceed<true>(c, m, o);
}

template <bool LINK>
Outcome jump(Cpu& c, Memory& m, const Op& o) {
  if constexpr (LINK) c.gpr[31] = o.addr + 8;
  c.next_pc = o.imm;
  return proceed<true>(c, m, o);
}
Outcome jr(Cpu& c, Memory& m, const Op& o) {
  c.next_pc = c.gpr[o.s];
  return proceed<true>(c, m, o);
}
Outcome jalr(Cpu& c, Memory& m, const Op& o) {
  const u32 target = c.gpr[o.s];
  c.gpr[o.d] = o.addr + 8;
  c.gpr[0] = 0;
  c.next_pc = target;
  return proceed<true>(c, m, o);
}

// The handlers of each instruction the interpreter's decoder names. `dest` is the field of a
// destination whose r0 form becomes the no-operation; `always` marks the branches that cannot fall
// through when s = t (beq, beql) or s = 0 (the bgez family), which then run as jumps.
enum Dest : u8 { NO_DEST, DEST_D, DEST_T };
enum Imm : u8 { IMM_SIGNED, IMM_ZERO, IMM_HIGH, IMM_BRANCH, IMM_JUMP };
enum Always : u8 { NEVER, WHEN_S_IS_T, WHEN_S_IS_0 };

struct Entry {
  Handler chain = generic<true>;
  Handler solo = op_generic;
  u8 kind = PLAIN;
  Dest dest = NO_DEST;
  Imm imm = IMM_SIGNED;
  Always always = NEVER;
  Handler as_jump = nullptr;  ///< the handler when `always` holds
};

template <Body F>
constexpr Entry body(Dest dest = NO_DEST, Imm imm = IMM_SIGNED) {
  return {simple<F, true>, simple<F, false>, PLAIN, dest, imm};
}
template <Handler CHAIN, Handler SOLO>
constexpr Entry plain() {
  return {CHAIN, SOLO, PLAIN};
}
template <Cond COND, bool LIKELY, bool LINK = false>
constexpr Entry branch_entry(Always always = NEVER) {
  const Handler h = branch<COND, LIKELY, LINK>;
  return {h, h, BRANCH, NO_DEST, IMM_BRANCH, always, jump<LINK>};
}
constexpr Entry jump_entry(Handler h, Imm imm = IMM_SIGNED) {
  return {h, h, JUMP, NO_DEST, imm};
}

using cpu::Insn;
constexpr size_t INSN_COUNT = static_cast<size_t>(Insn::Count);

constexpr std::array<Entry, INSN_COUNT> HANDLERS = [] {
  std::array<Entry, INSN_COUNT> t{};
  // Set one by one: GCC 12 drops the member initializers when it value-initializes a long constexpr
  // array of them.
  for (Entry& e : t) e = Entry{generic<true>, op_generic, PLAIN};
  std::array<bool, INSN_COUNT> claimed{};
  auto set = [&](Insn in, Entry e) {
    if (claimed[static_cast<size_t>(in)]) fatal("two handlers for one instruction");
    claimed[static_cast<size_t>(in)] = true;
    t[static_cast<size_t>(in)] = e;
  };

  set(Insn::Sll, body<sll>(DEST_D));
  set(Insn::Srl, body<srl>(DEST_D));
  set(Insn::Rotr, body<rotr>(DEST_D));
  set(Insn::Sra, body<sra>(DEST_D));
  set(Insn::Sllv, body<sllv>(DEST_D));
  set(Insn::Srlv, body<srlv>(DEST_D));
  set(Insn::Rotrv, body<rotrv>(DEST_D));
  set(Insn::Srav, body<srav>(DEST_D));
  set(Insn::Addu, body<addu>(DEST_D));
  set(Insn::Subu, body<subu>(DEST_D));
  set(Insn::And, body<and_>(DEST_D));
  set(Insn::Or, body<or_>(DEST_D));
  set(Insn::Xor, body<xor_>(DEST_D));
  set(Insn::Nor, body<nor>(DEST_D));
  set(Insn::Slt, body<slt>(DEST_D));
  set(Insn::Sltu, body<sltu>(DEST_D));
  set(Insn::Max, body<max>(DEST_D));
  set(Insn::Min, body<min>(DEST_D));
  set(Insn::Movz, body<movz>(DEST_D));
  set(Insn::Movn, body<movn>(DEST_D));
  set(Insn::Clz, body<clz>(DEST_D));
  set(Insn::Clo, body<clo>(DEST_D));
  set(Insn::Mfhi, body<mfhi>(DEST_D));
  set(Insn::Mflo, body<mflo>(DEST_D));
  set(Insn::Mthi, body<mthi>());
  set(Insn::Mtlo, body<mtlo>());
  set(Insn::Addiu, body<addiu>(DEST_T));
  set(Insn::Slti, body<slti>(DEST_T));
  set(Insn::Sltiu, body<sltiu>(DEST_T));
  set(Insn::Andi, body<andi>(DEST_T, IMM_ZERO));
  set(Insn::Ori, body<ori>(DEST_T, IMM_ZERO));
  set(Insn::Xori, body<xori>(DEST_T, IMM_ZERO));
  set(Insn::Lui, body<lui>(DEST_T, IMM_HIGH));
  set(Insn::Mult, body<mult>());
  set(Insn::Multu, body<multu>());
  set(Insn::Madd, body<madd>());
  set(Insn::Maddu, body<maddu>());
  set(Insn::Msub, body<msub>());
  set(Insn::Msubu, body<msubu>());
  set(Insn::Sync, body<nop>());
  set(Insn::Cache, body<nop>());

  set(Insn::Lb, plain<load<u8, i8, true>, load<u8, i8, false>>());
  set(Insn::Lh, plain<load<u16, i16, true>, load<u16, i16, false>>());
  set(Insn::Lw, plain<load<u32, u32, true>, load<u32, u32, false>>());
  set(Insn::Lbu, plain<load<u8, u8, true>, load<u8, u8, false>>());
  set(Insn::Lhu, plain<load<u16, u16, true>, load<u16, u16, false>>());
  set(Insn::Lwc1, plain<lwc1<true>, lwc1<false>>());
  set(Insn::Sb, plain<store<u8, gpr_t, true>, store<u8, gpr_t, false>>());
  set(Insn::Sh, plain<store<u16, gpr_t, true>, store<u16, gpr_t, false>>());
  set(Insn::Sw, plain<store<u32, gpr_t, true>, store<u32, gpr_t, false>>());
  set(Insn::Swc1, plain<store<u32, fpr_t, true>, store<u32, fpr_t, false>>());
  set(Insn::Swl, plain<generic_store<true>, generic_store<false>>());
  set(Insn::Swr, plain<generic_store<true>, generic_store<false>>());
  set(Insn::Sc, plain<generic_store<true>, generic_store<false>>());

  set(Insn::Mfc1, body<mfc1>(DEST_T));
  set(Insn::Mtc1, body<mtc1>());
  set(Insn::Cfc1, body<cfc1>(DEST_T));
  set(Insn::Ctc1, body<ctc1>());
  set(Insn::AddS, body<add_s>());
  set(Insn::SubS, body<sub_s>());
  set(Insn::MulS, body<mul_s>());
  set(Insn::DivS, body<div_s>());
  set(Insn::SqrtS, body<sqrt_s>());
  set(Insn::AbsS, body<abs_s>());
  set(Insn::MovS, body<mov_s>());
  set(Insn::NegS, body<neg_s>());
  set(Insn::RoundWS, body<to_word<cpu::Round::Nearest>>());
  set(Insn::TruncWS, body<to_word<cpu::Round::Zero>>());
  set(Insn::CeilWS, body<to_word<cpu::Round::Up>>());
  set(Insn::FloorWS, body<to_word<cpu::Round::Down>>());
  set(Insn::CvtWS, body<cvt_w_s>());
  set(Insn::CvtSW, body<cvt_s_w>());
  set(Insn::CondS, body<c_cond_s>());
  set(Insn::Bc1f, branch_entry<bc1f, false>());
  set(Insn::Bc1t, branch_entry<bc1t, false>());
  set(Insn::Bc1fl, branch_entry<bc1f, true>());
  set(Insn::Bc1tl, branch_entry<bc1t, true>());
  // The likely forms are picked out by bit 17 in predecode.
  set(Insn::VfpuBranch, branch_entry<bv, false>());
  set(Insn::VfpuTransfer, {cop2<true>, cop2<false>, PLAIN, NO_DEST, IMM_BRANCH});
  // The group is picked out by opcode in predecode.
  set(Insn::VfpuOp, plain<generic<true>, op_generic>());
  // The stores among these are picked out by opcode in predecode.
  set(Insn::VfpuLoadStore, plain<vfpu_load<true>, vfpu_load<false>>());

  set(Insn::J, jump_entry(jump<false>, IMM_JUMP));
  set(Insn::Jal, jump_entry(jump<true>, IMM_JUMP));
  set(Insn::Jr, jump_entry(jr));
  set(Insn::Jalr, jump_entry(jalr));
  set(Insn::Beq, branch_entry<beq, false>(WHEN_S_IS_T));
  set(Insn::Bne, branch_entry<bne, false>());
  set(Insn::Blez, branch_entry<blez, false>());
  set(Insn::Bgtz, branch_entry<bgtz, false>());
  set(Insn::Bltz, branch_entry<bltz, false>());
  set(Insn::Bgez, branch_entry<bgez, false>(WHEN_S_IS_0));
  set(Insn::Bltzal, branch_entry<bltz, false, true>());
  set(Insn::Bgezal, branch_entry<bgez, false, true>(WHEN_S_IS_0));
  set(Insn::Beql, branch_entry<beq, true>(WHEN_S_IS_T));
  set(Insn::Bnel, branch_entry<bne, true>());
  set(Insn::Blezl, branch_entry<blez, true>());
  set(Insn::Bgtzl, branch_entry<bgtz, true>());
  set(Insn::Bltzl, branch_entry<bltz, true>());
  set(Insn::Bgezl, branch_entry<bgez, true>(WHEN_S_IS_0));
  set(Insn::Bltzall, branch_entry<bltz, true, true>());
  set(Insn::Bgezall, branch_entry<bgez, true, true>(WHEN_S_IS_0));

  for (Insn in : {Insn::Syscall, Insn::Break}) set(in, {generic<true>, op_generic, ENDER});
  // Everything else (addi, add, sub, div, divu, lwl, lwr, ll, COP0, SPECIAL3, reserved encodings)
  // runs through the generic operation.
  return t;
}();

constexpr Handler NOP_CHAIN = simple<nop, true>;

}  // namespace

Op predecode(u32 word, u32 addr) {
  Op op;
  op.word = word;
  op.addr = addr;
  op.s = static_cast<u8>(cpu::s_field(word));
  op.t = static_cast<u8>(cpu::t_field(word));
  op.d = static_cast<u8>(cpu::d_field(word));
  op.sa = static_cast<u8>(cpu::sa_field(word));

  const Insn in = cpu::decode(word);
  const Entry& e = HANDLERS[static_cast<size_t>(in)];
  switch (e.imm) {
    case IMM_SIGNED:
      op.imm = cpu::simm(word);
      break;
    case IMM_ZERO:
      op.imm = cpu::uimm(word);
      break;
    case IMM_HIGH:
      op.imm = cpu::uimm(word) << 16;
      break;
    case IMM_BRANCH:
      op.imm = cpu::branch_target(word, addr + 4);
      break;
    case IMM_JUMP:
      op.imm = cpu::jump_target(word, addr + 4);
      break;
  }
  op.handler = e.chain;
  op.solo = e.solo;
  op.kind = e.kind;
  if (in == Insn::VfpuLoadStore && cpu::op_field(word) >= 58) {
    op.handler = vfpu_store<true>;
    op.solo = vfpu_store<false>;
  }
  if (in == Insn::VfpuBranch && (word & (1u << 17))) op.handler = op.solo = branch<bv, true, false>;
  if (in == Insn::VfpuOp) {
    struct Group {
      vfpu::Executor exec;
      Handler chain, solo;
    };
    static constexpr Group GROUPS[] = {
        {vfpu::exec_add, vfpu_op<vfpu::exec_add, true>, vfpu_op<vfpu::exec_add, false>},
        {vfpu::exec_mul, vfpu_op<vfpu::exec_mul, true>, vfpu_op<vfpu::exec_mul, false>},
        {vfpu::exec_compare, vfpu_op<vfpu::exec_compare, true>, vfpu_op<vfpu::exec_compare, false>},
        {vfpu::exec_single_op, vfpu_op<vfpu::exec_single_op, true>, vfpu_op<vfpu::exec_single_op, false>},
        {vfpu::exec_prefix, vfpu_op<vfpu::exec_prefix, true>, vfpu_op<vfpu::exec_prefix, false>},
        {vfpu::exec_matrix, vfpu_op<vfpu::exec_matrix, true>, vfpu_op<vfpu::exec_matrix, false>},
        {vfpu::exec_nothing, vfpu_op<vfpu::exec_nothing, true>, vfpu_op<vfpu::exec_nothing, false>},
    };
    const vfpu::Executor exec = vfpu::executor(word);
    for (const Group& g : GROUPS)
      if (g.exec == exec) {
        op.handler = g.chain;
        op.solo = g.solo;
      }
  }
  if ((e.dest == DEST_D && op.d == 0) || (e.dest == DEST_T && op.t == 0)) {
    op.handler = NOP_CHAIN;
    op.solo = NOP_SOLO;
  }
  if ((e.always == WHEN_S_IS_T && op.s == op.t) || (e.always == WHEN_S_IS_0 && op.s == 0)) {
    op.handler = op.solo = e.as_jump;
    op.kind = JUMP;
  }
  return op;
}

Outcome op_generic(Cpu& cpu, Memory& mem, const Op& op) {
  const u32 opcode = op.word >> 26, funct = op.word & 63;
  if (opcode == 0 && (funct == 12 || funct == 13)) fatal("syscall and break end blocks");
  // Executors see pc and next_pc as the interpreter shows them; a pending branch target in next_pc
  // (this is a delay slot) survives.
  const u32 saved = cpu.next_pc;
  cpu.pc = op.addr + 4;
  cpu.next_pc = op.addr + 8;
  const ExecStatus st = cpu.execute(mem, op.word, op.addr);
  cpu.next_pc = saved;
  return st.faulted ? fault(op, st.exc, st.addr, st.cop) : answer(NEXT, op);
}

}  // namespace cache

using cache::Outcome;

namespace {
constexpr u32 EMPTY = 1;  // the start of a slot that holds no block
u32 ram_offset_of(u32 pc) {
  return (pc & Memory::ADDR_MASK) - Memory::RAM_BASE;
}
}  // namespace

CpuExit Block::fault_exit(Cpu& cpu, const cache::Op& op, Outcome r, u32 completed) {
  cpu.count += completed;
  cpu.pc = op.addr;
  return CpuExit::fault(r.exc, op.addr, r.addr, op.word, r.cop);
}

[[gnu::always_inline]] inline const cache::Op* Block::execute(Cpu& cpu, Memory& mem, BlockCache& cache,
                                                              std::optional<CpuExit>& fault) const {
  // The operations that answer here may belong to any block the handlers went on into. Each
  // skipped delay slot is taken off count at once, so an operation's index counts what its block ran.
  // Ends the block after `op`, with pc at the instruction that follows it.
  auto stop_after = [&](const cache::Op* op) -> const cache::Op* {
    cpu.count += op->index + 1u;
    cpu.pc = op->addr + 4;
    cpu.next_pc = op->addr + 8;
    return nullptr;
  };
  auto from = [&](const cache::Op* op) { return op->handler(cpu, mem, *op); };

  cpu.block_hops = cache::HOPS;
  // Nothing that runs in a block resizes the maps: only decoding marks code.
  cpu.code_pages_view = mem.code_pages.empty() ? nullptr : mem.code_pages.data();
  cpu.code_words_view = mem.code_words.empty() ? nullptr : mem.code_words.data();
  Outcome r = from(ops.data());
  for (;;) {
    const cache::Op* op = r.at;
    switch (r.result) {
      case cache::NEXT:
        r = from(op + 1);
        break;
      case cache::LEFT:
        return op;
      case cache::SKIP:
        --cpu.count;
        r = from(op + 2);
        break;
      case cache::VERIFY:
      case cache::STORED:
        // Code was overwritten, perhaps this block's own: what follows is fetched again. The last
        // operation needs no stop: the block ends after it anyway.
        cache.drop_dirty(mem);
        if (op[1].kind != cache::ENDER) return stop_after(op);
        r = from(op + 1);
        break;
      case cache::SLOT_FAULT:
        // The delay slot of a taken branch: next_pc keeps the target.
        fault = fault_exit(cpu, *op, r, op->index);
        return nullptr;
      case cache::SLOT_STORED:
        cache.drop_dirty(mem);
        cpu.count += op->index + 2u;
        cpu.pc = cpu.next_pc;
        cpu.next_pc = cpu.pc + 4;
        return op;
      case cache::FAULT: {
        // A jump's delay slot keeps the target in next_pc.
        if (op[1].handler != cache::end<true>) cpu.next_pc = op->addr + 4;
        fault = fault_exit(cpu, *op, r, op->index);
        return nullptr;
      }
    }
  }
}

BlockCache::BlockCache() : blocks(SLOTS) {}

void BlockCache::decode(Block& b, const Memory& mem, u32 pc, u32 o) {
  const u8* ram = mem.ram.data();
  auto word_at = [&](u32 i) {
    u32 w;
    std::memcpy(&w, ram + o + 4 * i, 4);
    return w;
  };
  auto in_ram = [&](u32 i) { return o + 4 * i + 4 <= Memory::RAM_SIZE; };
  auto put = [&](u32 i, const cache::Op& op) {
    b.ops[i] = op;
    b.ops[i].index = static_cast<u8>(i);
    b.words[i] = op.word;
  };

  b.start = pc;
  b.ends_with_jump = false;
  u32 n = 0;
  // Slot 0 always holds the first word, so an empty block can still be compared with memory.
  const cache::Op first = cache::predecode(word_at(0), pc);
  put(0, first);
  for (cache::Op op = first;;) {
    if (op.kind == cache::PLAIN) {
      put(n++, op);
      if (n == Block::MAX_OPS) break;
    } else if (op.kind == cache::BRANCH || op.kind == cache::JUMP) {
      if (n == Block::MAX_OPS - 1 || !in_ram(n + 1)) break;
      const cache::Op slot = cache::predecode(word_at(n + 1), pc + 4 * (n + 1));
      if (slot.kind != cache::PLAIN) break;
      put(n, op);
      put(n + 1, slot);
      n += 2;
      b.ends_with_jump = op.kind == cache::JUMP;
      if (op.kind == cache::JUMP || n == Block::MAX_OPS) break;
    } else {
      break;
    }
    if (!in_ram(n)) break;
    op = cache::predecode(word_at(n), pc + 4 * n);
  }
  b.len = static_cast<u8>(n);
  if (n > 0) {
    cache::Op& sentinel = b.ops[n];
    sentinel = cache::Op{};
    sentinel.handler = sentinel.solo = b.ends_with_jump ? cache::end<true> : cache::end<false>;
    sentinel.kind = cache::ENDER;
    sentinel.addr = pc + 4 * n;
    sentinel.index = static_cast<u8>(n);
  }
}

Block& BlockCache::lookup(Memory& mem, u32 pc, u32 ram_offset) {
  Block& b = blocks[(pc >> 2) & (SLOTS - 1)];
  if (b.start != pc) [[unlikely]] {
    decode(b, mem, pc, ram_offset);
    ++blocks_built;
    mem.mark_code(pc, std::max<u32>(b.len, 1));
    b.epoch = epoch;
  }
  return b;
}

void BlockCache::invalidate(u32 begin, u32 end) {
  auto drop_if_overlapping = [&](Block& b) {
    if (b.start == EMPTY) return;
    const u32 o = ram_offset_of(b.start);
    if (o < end && begin < o + 4 * std::max<u32>(b.len, 1)) b.start = EMPTY;
  };
  // Only blocks that start at most 31 words before `begin` can reach it.
  const u32 from = begin > 4 * (Block::MAX_OPS - 1) ? begin - 4 * (Block::MAX_OPS - 1) : 0;
  if ((end - from) / 4 >= SLOTS) {
    for (Block& b : blocks) drop_if_overlapping(b);
  } else {
    for (u32 a = from & ~3u; a < end; a += 4) drop_if_overlapping(blocks[(a >> 2) & (SLOTS - 1)]);
  }
}

void BlockCache::drop_dirty(Memory& mem) {
  if (mem.code_dirty_end == 0) return;
  invalidate(mem.code_dirty_begin, mem.code_dirty_end);
  mem.code_dirty_begin = mem.code_dirty_end = 0;
}

void BlockCache::adopt(Memory& mem) {
  seen_ram = mem.ram.data();
  ++epoch;
  for (Block& b : blocks) {
    if (b.start == EMPTY) continue;
    const u32 o = ram_offset_of(b.start);
    const u32 n = std::max<u32>(b.len, 1);
    if (o + 4 * n > Memory::RAM_SIZE || std::memcmp(mem.ram.data() + o, b.words.data(), 4 * n) != 0) {
      b.start = EMPTY;
      continue;
    }
    mem.mark_code(b.start, n);
    b.epoch = epoch;
  }
  // Every block left was just compared with this memory.
  mem.code_dirty_begin = mem.code_dirty_end = 0;
}

Block* BlockCache::enterable(Cpu& cpu, Memory& mem) {
  const u32 pc = cpu.pc;
  const u32 o = ram_offset_of(pc);
  if ((pc & 3) != 0 || o >= Memory::RAM_SIZE || cpu.next_pc != pc + 4) return nullptr;
  return &lookup(mem, pc, o);
}

CpuExit BlockCache::run(Cpu& cpu, Memory& mem, u32 budget) {
  if (budget == 0) return CpuExit::budget_spent();
  if (mem.ram.data() != seen_ram) [[unlikely]]
    adopt(mem);
  // The budget and the share run in blocks follow from count: both engines add each completed
  // instruction to it.
  const u64 first = cpu.count, limit = first + budget;
  u64 stepped = 0;
  auto leave = [&](const CpuExit& e) {
    block_instructions += cpu.count - first - stepped;
    return e;
  };
  std::optional<CpuExit> fault;
  cpu.block_limit = limit;
  for (;;) {
    drop_dirty(mem);
    Block* b = enterable(cpu, mem);
    // len - 1 < what is left: a block that is not empty and fits.
    if (!b || b->len - 1u >= limit - cpu.count) {
      const u64 before = cpu.count;
      const std::optional<CpuExit> exit = cpu.step(mem);
      stepped += cpu.count - before;
      if (exit) return leave(*exit);
      if (cpu.count == limit) return leave(CpuExit::budget_spent());
      continue;
    }
    // From block to block through the exits' links while the next one is still there and fits.
    for (;;) {
      const cache::Op* exit = b->execute(cpu, mem, *this, fault);
      if (fault) [[unlikely]]
        return leave(*fault);
      const u64 left = limit - cpu.count;
      if (left == 0) return leave(CpuExit::budget_spent());
      if (!exit) break;
      Block* next = exit->next;
      if (!next || next->start != cpu.pc) [[unlikely]] {
        next = enterable(cpu, mem);
        if (!next) break;
        exit->next = next;
      }
      if (next->len - 1u >= left) break;
      b = next;
    }
  }
}

void Cpu::set_block_cache(bool on) {
  block_cache.reset();
  if (on) block_cache = std::make_shared<BlockCache>();
}

}  // namespace tovrane
