#pragma once
// Machines driven by the frame step with code placed in memory: instruction words, a fixture whose
// threads are created and started through the handlers, and the import codes of HLE functions.

#include <initializer_list>
#include <span>
#include <string>

#include "core/kernel/kernel.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane::test {

namespace frame {

inline constexpr u64 FRAME = 16'683'350'016;
inline constexpr u64 PS = 4504;  // picoseconds per instruction at power-on
inline constexpr u64 US = 1'000'000;

// Instruction words, checked with llvm-mc --triple=mipsel.
inline constexpr u32 NOP = 0;
inline constexpr u32 LOOP = 0x1000FFFF;  // b .
inline constexpr u32 JR_RA = 0x03E00008;
inline constexpr u32 LUI_T0_0810 = 0x3C080810;  // lui t0, 0x0810
constexpr u32 syscall_word(u32 code) {
  return (code << 6) | 0x0C;
}
constexpr u32 break_word(u32 code) {
  return (code << 6) | 0x0D;
}
constexpr u32 ori(u32 rt, u32 rs, u32 imm) {
  return 0x34000000 | (rs << 21) | (rt << 16) | imm;
}
constexpr u32 lui(u32 rt, u32 imm) {
  return 0x3C000000 | (rt << 16) | imm;
}
constexpr u32 sw(u32 rt, u32 off, u32 base) {
  return 0xAC000000 | (base << 21) | (rt << 16) | off;
}

inline constexpr u32 CODE = 0x08804000;
inline constexpr u32 DATA = 0x08100000;

}  // namespace frame

class FrameTest : public HleTest {
 protected:
  u32 name = put_str(0x08000100, "t");

  void code(u32 addr, std::span<const u32> words) {
    for (u32 w : words) {
      mem.write_u32(addr, w);
      addr += 4;
    }
  }
  void code(u32 addr, std::initializer_list<u32> words) {
    code(addr, std::span(words.begin(), words.size()));
  }
  /// Created and started through the handlers.
  u32 spawn(u32 entry, u32 priority = 32) {
    const u32 uid = call("sceKernelCreateThread", {name, entry, priority, 0x1000, 0, 0});
    EXPECT_EQ(call("sceKernelStartThread", {uid, 0, 0}), 0u);
    return uid;
  }
  u32 code_of(const char* fn) {
    const auto row = k.nid_map.at(nid::nid_of(fn));
    return import(HLE_MODULES[row.module].name, fn);
  }
  /// As booting does: the new threads get the CPU before the first frame.
  void boot() { k.reschedule(cpu); }
  Thread& th(u32 uid) { return *k.find_thread(uid); }
  std::string stop_text() { return k.stop ? k.stop->fmt() : "running"; }
};

}  // namespace tovrane::test
