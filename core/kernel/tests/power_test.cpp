/*
 * Drives the power, impose, volatile-memory and DMA-copy calls through the fixture's call helper,
 * checking each returned v0 together with the kernel and memory state the call leaves. The clock
 * calls are checked against k.cpu_mhz, k.bus_mhz and k.ps_per_insn. The last test runs a small
 * guest loop on a thread to show that the clock the guest sets scales k.clock_ps. Memory effects
 * are read back through mem, and its bad_writes and code_writes counters show refused writes and
 * writes that touch code.
 */
#include "core/kernel/system/power.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// Scratch main-RAM address that receives the words the calls write out.
constexpr u32 WORDS = 0x08300000;

class PowerTest : public test::HleTest {};

TEST_F(PowerTest, ClocksAndTheTimeOfAnInstruction) {
  // Each row is one call: its arguments, the expected v0, then the clocks and picoseconds per
  // instruction the kernel must hold afterwards, so a refused set can be seen to leave all three
  // unchanged.
  struct Step {
    const char* fn;
    std::vector<u32> args;
    u32 v0;
    u32 cpu, bus;
    u64 ps;
  };
  // Rows run in order and share kernel state. The picosecond value is 1,000,000 / CPU MHz,
  // truncated: 222 gives 4504, 333 gives 3003 and 100 gives 10000. The refused rows bound the
  // accepted ranges at 1..333 for the CPU and 1..166 for the bus. A first argument of 999 to
  // scePower_EBD177D6 is still accepted.
  const Step steps[] = {
      {"scePowerGetCpuClockFrequency", {}, 222, 222, 111, 4504},
      {"scePowerGetCpuClockFrequencyInt", {}, 222, 222, 111, 4504},
      {"scePowerGetBusClockFrequency", {}, 111, 222, 111, 4504},
      {"scePowerGetBusClockFrequencyInt", {}, 111, 222, 111, 4504},
      {"scePowerGetPllClockFrequencyInt", {}, 222, 222, 111, 4504},
      {"scePowerSetClockFrequency", {333, 333, 166}, 0, 333, 166, 3003},
      {"scePowerGetPllClockFrequencyInt", {}, 333, 333, 166, 3003},
      // Both clocks change, or neither.
      {"scePower_EBD177D6", {0, 222, 167}, ERR_INVALID_VALUE, 333, 166, 3003},
      {"scePowerSetClockFrequency", {0, 0, 100}, ERR_INVALID_VALUE, 333, 166, 3003},
      {"scePowerSetClockFrequency", {0, 334, 100}, ERR_INVALID_VALUE, 333, 166, 3003},
      {"scePowerSetClockFrequency", {0, 100, 0}, ERR_INVALID_VALUE, 333, 166, 3003},
      {"scePower_EBD177D6", {999, 100, 50}, 0, 100, 50, 10000},
      {"scePowerSetCpuClockFrequency", {1}, 0, 1, 50, 1'000'000},
      {"scePowerSetCpuClockFrequency", {0}, ERR_INVALID_VALUE, 1, 50, 1'000'000},
      {"scePowerSetCpuClockFrequency", {334}, ERR_INVALID_VALUE, 1, 50, 1'000'000},
      {"scePowerSetBusClockFrequency", {0}, ERR_INVALID_VALUE, 1, 50, 1'000'000},
      {"scePowerSetBusClockFrequency", {167}, ERR_INVALID_VALUE, 1, 50, 1'000'000},
      {"scePowerSetBusClockFrequency", {166}, 0, 1, 166, 1'000'000},
      {"scePowerSetCpuClockFrequency", {222}, 0, 222, 166, 4504},
      {"scePowerGetPllClockFrequencyInt", {}, 332, 222, 166, 4504},
      {"scePowerGetCpuClockFrequency", {}, 222, 222, 166, 4504},
      {"scePowerGetBusClockFrequencyInt", {}, 166, 222, 166, 4504},
  };
  for (const auto& s : steps) {
    // Function names repeat across rows, so the last argument is added to tell the rows apart in a
    // failure.
    SCOPED_TRACE(::testing::Message() << s.fn << " " << (s.args.empty() ? 0 : s.args.back()));
    // Arguments go to a0, a1 and a2 in order. Rows without arguments leave the registers as the
    // previous row set them.
    for (size_t i = 0; i < s.args.size(); ++i) cpu.gpr[reg::A0 + i] = s.args[i];
    EXPECT_EQ(call(s.fn), s.v0);
    EXPECT_EQ(k.cpu_mhz, s.cpu);
    EXPECT_EQ(k.bus_mhz, s.bus);
    EXPECT_EQ(k.ps_per_insn, s.ps);
  }
}

TEST_F(PowerTest, FixedAnswers) {
  struct Case {
    const char* fn;
    u32 v0;
    u32 first, second;  ///< the words written at a0 and a1 (a1 and a2 for the volatile memory)
  };
  const Case cases[] = {
      {"scePowerGetBatteryLifePercent", 100, 0, 0},
      {"scePowerGetBatteryLifeTime", 300, 0, 0},
      {"scePowerIsPowerOnline", 1, 0, 0},
      {"scePowerIsBatteryExist", 1, 0, 0},
      {"sceImposeGetLanguageMode", 0, 1, 1},
      {"sceImposeGetBatteryIconStatus", 0, 0, 3},
      {"sceKernelVolatileMemLock", 0, 0x08400000, 0x400000},
      {"sceKernelVolatileMemTryLock", 0, 0x08400000, 0x400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // The volatile-memory calls take their two pointers in a1 and a2, so they get a leading 0 in
    // a0.
    const bool volatile_mem = std::string_view(c.fn).starts_with("sceKernelVolatile");
    // A row whose expected words are both zero counts as writing nothing, and its sentinels must
    // survive. The sceImpose rows are always expected to write.
    const bool writes = c.first || c.second || std::string_view(c.fn).starts_with("sceImpose");
    // The 0xEEEE sentinels show which words a call left untouched.
    mem.write_u32(WORDS, 0xEEEE);
    mem.write_u32(WORDS + 4, 0xEEEE);
    EXPECT_EQ(volatile_mem ? call(c.fn, {0, WORDS, WORDS + 4}) : call(c.fn, {WORDS, WORDS + 4}), c.v0);
    EXPECT_EQ(mem.read_u32(WORDS), writes ? c.first : 0xEEEE);
    EXPECT_EQ(mem.read_u32(WORDS + 4), writes ? c.second : 0xEEEE);
    // Addresses of 0 are not written, and the call still succeeds.
    const u64 bad = mem.bad_writes;
    // With every pointer zero the call must return the same v0 and add no bad write, so null
    // outputs are skipped rather than written.
    EXPECT_EQ(call(c.fn, {0, 0, 0}), c.v0);
    EXPECT_EQ(mem.bad_writes, bad);
  }
  // Every lock succeeds at once: nobody waits and there is nothing to unlock.
  EXPECT_EQ(call("sceKernelVolatileMemLock", {0, WORDS, 0}), 0u);
  EXPECT_EQ(call("sceKernelVolatileMemUnlock", {0}), 0u);
}

TEST_F(PowerTest, DmaCopies) {
  struct Case {
    const char* what;
    u32 dst, src, len;
    u32 v0;
  };
  constexpr u32 RAM_END = Memory::RAM_BASE + Memory::RAM_SIZE;
  constexpr u32 A = 0x08400000;
  const Case cases[] = {
      {"main RAM to video memory", 0x04000100, A, 64, 0},
      {"from a video memory mirror", A + 0x100, 0x04600100, 32, 0},
      {"uncached and kernel views", 0x48400800, 0x88400000, 16, 0},
      {"into the scratchpad's end", 0x00013FF0, A, 16, 0},
      {"overlapping, forward", A + 4, A, 64, 0},
      {"overlapping, backward", A, A + 4, 64, 0},
      {"up to the end of main RAM", RAM_END - 16, A, 16, 0},
      {"no length", A + 0x100, A, 0, ERR_INVALID_POINTER},
      {"source leaves main RAM", A, RAM_END - 8, 16, ERR_INVALID_POINTER},
      {"destination leaves main RAM", RAM_END - 8, A, 16, ERR_INVALID_POINTER},
      {"destination leaves the scratchpad", 0x00013FF0, A, 17, ERR_INVALID_POINTER},
      {"source leaves video memory", A, 0x041FFFF8, 16, ERR_INVALID_POINTER},
      {"unmapped source", A, 0x00000000, 4, ERR_INVALID_POINTER},
      {"unmapped destination", 0x10000000, A, 4, ERR_INVALID_POINTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh memory, so an earlier copy cannot alter the pattern.
    reset();
    // A pattern everywhere both ranges may touch, then the copy a memory move would make.
    for (u32 i = 0; i < 0x200; ++i) {
      // The four bases are main RAM at A, video memory, the scratchpad's last 0x200 bytes and the
      // end of main RAM. Adding base >> 20 makes each region's bytes differ: byte 0 is 0x84 at A
      // and 0x40 in video memory.
      for (u32 base : {A, 0x04000000u, 0x00013E00u, RAM_END - 0x200})
        mem.write_u8(base + i, static_cast<u8>(i * 7 + (base >> 20)));
    }
    const u32 window = 0x200;
    // The window starts 0x100 before the destination and spans 0x200 bytes, so the bytes on both
    // sides of the copy are checked to stay as they were.
    const u32 dst_view = c.dst - 0x100;
    std::vector<u8> want = mem.read_bytes(dst_view, window);
    // A refused copy leaves want as the untouched pattern.
    if (c.v0 == 0) {
      const std::vector<u8> src = mem.read_bytes(c.src, c.len);
      // Stops the case if the source was not read in full, before memmove could read past it.
      ASSERT_EQ(src.size(), c.len);
      // memmove gives the result of a copy that handles overlap. For A + 4 from A, a forward byte
      // loop would repeat the first 4 bytes across all 64, while memmove shifts the original
      // bytes.
      std::memmove(want.data() + (c.dst - dst_view), src.data(), c.len);
    }
    EXPECT_EQ(call("sceDmacMemcpy", {c.dst, c.src, c.len}), c.v0);
    EXPECT_EQ(mem.read_bytes(dst_view, window), want);
    // No case, refused ones included, may attempt a write outside mapped memory.
    EXPECT_EQ(mem.bad_writes, 0u);
  }
  // The try variant refuses a zero length the same way.
  EXPECT_EQ(call("sceDmacTryMemcpy", {A, A + 0x100, 0}), ERR_INVALID_POINTER);
}

TEST_F(PowerTest, DmaOverCodeCountsACodeWrite) {
  // Only the 4 bytes at 0x08804000 are marked as code.
  mem.mark_code(0x08804000, 4);
  EXPECT_EQ(call("sceDmacMemcpy", {0x08804000, 0x08900000, 16}), 0u);
  // The 16-byte copy covers the marked bytes and is counted once.
  EXPECT_EQ(mem.code_writes, 1u);
  EXPECT_EQ(call("sceDmacMemcpy", {0x08806000, 0x08900000, 16}), 0u);
  // A copy that misses the marked range leaves the count unchanged.
  EXPECT_EQ(mem.code_writes, 1u);
}

// The same loop of 3 * 100,000 + 3 instructions after the guest set the CPU clock: its emulated time
// follows the clock, 1,000,000 / MHz picoseconds per instruction (integer division).
TEST_F(PowerTest, ClockSetsTheEmulatedSpeed) {
  struct Case {
    u32 mhz;
    u64 loop_ps;
  };
  // The three instructions outside the loop body are lui, ori and the closing syscall. Each of the
  // 100,000 iterations runs addiu, bnez and the nop in its delay slot.
  constexpr u64 LOOP = 3 * 100'000 + 3;
  const Case cases[] = {
      {222, LOOP * 4504}, {333, LOOP * 3003}, {111, LOOP * 9009}, {100, LOOP * 10'000}, {1, LOOP * 1'000'000},
  };
  constexpr u32 CODE = 0x08804000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mhz);
    reset();
    // Codes shifted into bits 6 and up of the SYSCALL words, function 0x0C. The test relies on the
    // two imports below receiving these codes in this order.
    const u32 set = 0x1000, exit = 0x1001;
    import("scePower", "scePowerSetCpuClockFrequency");
    import("LoadExecForUser", "sceKernelExitGame");
    // bnez's offset of -2 words counts from its delay slot, so the branch goes back to the addiu.
    const u32 words[] = {
        0x34040000 | c.mhz,  // ori a0, zero, mhz
        (set << 6) | 0x0C,   // syscall: the two instructions so far take the power-on time each
        0x3C080001,          // lui t0, 1
        0x350886A0,          // ori t0, t0, 0x86a0: 100,000
        0x2508FFFF,          // addiu t0, t0, -1
        0x1500FFFE,          // bnez t0, -8
        0,                   // nop
        (exit << 6) | 0x0C,  // syscall
    };
    for (u32 i = 0; i < std::size(words); ++i) mem.write_u32(CODE + 4 * i, words[i]);
    const u32 t = k.create_thread(mem, "loop", CODE, 32, 0x1000, 0, 0);
    k.start_thread(mem, t, 0, 0);
    k.reschedule(cpu);
    // Runs at most 100 frames and stops as soon as the exit call sets k.stop.
    for (int frame = 0; frame < 100 && !k.stop; ++frame) psp.run_frame();
    ASSERT_TRUE(k.stop);
    EXPECT_EQ(*k.stop, Stop::game());
    EXPECT_EQ(k.cpu_mhz, c.mhz);
    // The two instructions before the clock change, plus LOOP after it.
    EXPECT_EQ(cpu.count, 2 + LOOP);
    // The first two instructions are charged at the power-on 4504 ps, which is 222 MHz. At 111 MHz
    // the rest takes 300,003 * 9009 ps.
    EXPECT_EQ(k.clock_ps - 2 * 4504, c.loop_ps);
  }
}

}  // namespace
}  // namespace tovrane
