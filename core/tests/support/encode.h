#pragma once
// Instruction encoders for CPU tests.

#include "base/types.h"

namespace tovrane::encode {

// The opcode field stays 0, the SPECIAL opcode that jr and addu use.
constexpr u32 R(u32 s, u32 t, u32 d, u32 sa, u32 funct) {
  return (s << 21) | (t << 16) | (d << 11) | (sa << 6) | funct;
}
constexpr u32 I(u32 op, u32 s, u32 t, u32 imm) {
  // Masking keeps the low 16 bits, so a negative i32 becomes its two's-complement halfword: -4
  // gives 0xFFFC.
  return (op << 26) | (s << 21) | (t << 16) | (imm & 0xFFFF);
}
constexpr u32 J(u32 op, u32 target) {
  // target is a byte address; dropping its low 2 bits and everything above bit 27 leaves the
  // 26-bit field.
  return (op << 26) | ((target >> 2) & 0x03FFFFFF);
}

constexpr u32 addiu(u32 t, u32 s, i32 imm) {
  return I(9, s, t, static_cast<u32>(imm));
}
constexpr u32 ori(u32 t, u32 s, u32 imm) {
  return I(13, s, t, imm);
}
constexpr u32 lui(u32 t, u32 imm) {
  return I(15, 0, t, imm);
}
constexpr u32 lw(u32 t, u32 s, i32 imm) {
  return I(35, s, t, static_cast<u32>(imm));
}
constexpr u32 sw(u32 t, u32 s, i32 imm) {
  return I(43, s, t, static_cast<u32>(imm));
}
constexpr u32 sb(u32 t, u32 s, i32 imm) {
  return I(40, s, t, static_cast<u32>(imm));
}
constexpr u32 swl(u32 t, u32 s, i32 imm) {
  return I(42, s, t, static_cast<u32>(imm));
}
constexpr u32 ll(u32 t, u32 s, i32 imm) {
  return I(48, s, t, static_cast<u32>(imm));
}
constexpr u32 sc(u32 t, u32 s, i32 imm) {
  return I(56, s, t, static_cast<u32>(imm));
}
/// Branch offsets count instructions from the delay slot.
constexpr u32 beq(u32 s, u32 t, i32 off) {
  // E.g. beq(0, 0, -1) branches to itself, giving 0x1000FFFF.
  return I(4, s, t, static_cast<u32>(off));
}
constexpr u32 bne(u32 s, u32 t, i32 off) {
  return I(5, s, t, static_cast<u32>(off));
}
constexpr u32 beql(u32 s, u32 t, i32 off) {
  return I(20, s, t, static_cast<u32>(off));
}
constexpr u32 j(u32 target) {
  return J(2, target);
}
constexpr u32 jal(u32 target) {
  return J(3, target);
}
constexpr u32 jr(u32 s) {
  return R(s, 0, 0, 0, 8);
}
constexpr u32 addu(u32 d, u32 s, u32 t) {
  return R(s, t, d, 0, 33);
}
constexpr u32 syscall(u32 code) {
  // The code sits in bits 6 and up, above the function field: 12 for syscall, 13 for break.
  return (code << 6) | 12;
}
constexpr u32 brk(u32 code) {
  return (code << 6) | 13;
}
constexpr u32 NOP = 0;

}  // namespace tovrane::encode
