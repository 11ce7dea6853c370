#include <gtest/gtest.h>

#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/tests/support/frame_fixture.h"

namespace tovrane {
namespace {

using namespace test::frame;
using test::FrameTest;

TEST_F(FrameTest, IdleFramesAdvanceByExactlyTheFramePeriod) {
  const u32 sleeper = spawn(CODE);
  code(CODE, {syscall_word(code_of("sceKernelSleepThread")), LOOP, NOP});
  boot();
  for (u64 n = 1; n <= 120; ++n) {
    psp.run_frame();
    ASSERT_EQ(k.clock_ps, n * FRAME);
    ASSERT_EQ(k.vblank_count, n);
    ASSERT_EQ(k.next_vblank_ps, (n + 1) * FRAME);
  }
  EXPECT_EQ(th(sleeper).status, ThreadStatus::Waiting);
  EXPECT_FALSE(k.current);
  EXPECT_EQ(cpu.count, 1u);
  EXPECT_FALSE(k.stop);
}

TEST_F(FrameTest, SlicesEndAtTheDeadline) {
  struct Case {
    u64 ps_per_insn;
    u64 before_vblank;  ///< picoseconds from the clock to the vertical blank
    u64 instructions;
  };
  const Case cases[] = {
      {PS, FRAME, 3'704'119},  // 0x100000 at most per slice; the last one passes the blank
      {PS, 100, 1},           {PS, PS, 1}, {PS, PS + 1, 2}, {3003, 9009, 3}, {1'000'000, 999'999, 1},
  };
  spawn(CODE);
  code(CODE, {LOOP, NOP});
  boot();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ps_per_insn << " " << c.before_vblank);
    k.ps_per_insn = c.ps_per_insn;
    k.clock_ps = k.next_vblank_ps - c.before_vblank;
    const u64 count = cpu.count, clock = k.clock_ps, vblanks = k.vblank_count;
    psp.run_frame();
    EXPECT_EQ(cpu.count - count, c.instructions);
    EXPECT_EQ(k.clock_ps, clock + c.instructions * c.ps_per_insn);
    EXPECT_EQ(k.vblank_count, vblanks + 1);
  }
}

TEST_F(FrameTest, DelayEndsAtItsDeadline) {
  const u32 t = spawn(CODE);
  code(CODE, {ori(4, 0, 1000), syscall_word(code_of("sceKernelDelayThread")), break_word(1)});
  boot();
  psp.run_frame();
  // ori and syscall ran, 1000 µs of nothing, then the break.
  const u64 deadline = 2 * PS + 1000 * US;
  EXPECT_EQ(stop_text(), "Kernel(\"break 0x1 at 08804008\")");
  EXPECT_EQ(k.clock_ps, deadline + PS);
  EXPECT_EQ(k.vblank_count, 0u);
  EXPECT_EQ(k.current, t);
  EXPECT_EQ(cpu.gpr[2], 0u);
}

TEST_F(FrameTest, StopTexts) {
  struct Case {
    u32 entry;
    std::vector<u32> words;
    const char* text;
  };
  const Case cases[] = {
      {CODE, {break_word(7)}, "Kernel(\"break 0x7 at 08804000\")"},
      {CODE, {syscall_word(0xF0004)}, "Kernel(\"unknown kernel trampoline 0xf0004\")"},
      {CODE, {syscall_word(0xFFF)}, "Kernel(\"unknown syscall 0xfff at 08804004\")"},
      {CODE, {0x8C010001}, "Fault { exc: AdEL, pc: 142622720, addr: 1, op: 2348875777 }"},  // lw at, 1(zero)
      {0x08000008, {}, "Kernel(\"callback return with nothing saved\")"},
      {0x08000018, {}, "Kernel(\"guest return with no HLE call waiting\")"},
      {CODE, {syscall_word(0x1000), NOP}, "Game"},  // sceKernelExitGame, imported first below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    code_of("sceKernelExitGame");
    code(CODE, c.words);
    spawn(c.entry);
    boot();
    psp.run_frame();
    EXPECT_EQ(stop_text(), c.text);
    EXPECT_EQ(k.vblank_count, 0u);
    // Stopped: a further frame only resets the GE budget.
    const u64 clock = k.clock_ps, count = cpu.count;
    k.ge.budget = 5;
    psp.run_frame();
    EXPECT_EQ(k.ge.budget, 5'000'000u);
    EXPECT_EQ(k.clock_ps, clock);
    EXPECT_EQ(cpu.count, count);
  }
}

TEST(StopForm, DebugTexts) {
  struct Case {
    Stop stop;
    const char* text;
  };
  const Case cases[] = {
      {Stop::game(), "Game"},
      {Stop::fault(Exception::AdEL, 0, 0x08804000, 1, 0x8C010001),
       "Fault { exc: AdEL, pc: 142622720, addr: 1, op: 2348875777 }"},
      {Stop::fault(Exception::CpU, 1, 8, 8, 0x44000000),
       "Fault { exc: CpU(1), pc: 8, addr: 8, op: 1140850688 }"},
      {Stop::fault(Exception::AdES, 0, 0xFFFFFFFF, 0, 0),
       "Fault { exc: AdES, pc: 4294967295, addr: 0, op: 0 }"},
      {Stop::fault(Exception::Ri, 0, 1, 2, 3), "Fault { exc: Ri, pc: 1, addr: 2, op: 3 }"},
      {Stop::fault(Exception::Ov, 0, 1, 2, 3), "Fault { exc: Ov, pc: 1, addr: 2, op: 3 }"},
      {Stop::fault(Exception::Trap, 0, 1, 2, 3), "Fault { exc: Trap, pc: 1, addr: 2, op: 3 }"},
      {Stop::kernel("break 0x7 at 08804000"), "Kernel(\"break 0x7 at 08804000\")"},
      {Stop::kernel("a \"quoted\" \\path\\\nnext\tcol\r\x01\x7F"),
       "Kernel(\"a \\\"quoted\\\" \\\\path\\\\\\nnext\\tcol\\r\\u{1}\\u{7f}\")"},
      {Stop::kernel(std::string("nul\0end", 7)), "Kernel(\"nul\\0end\")"},
      {Stop::kernel("caf\xC3\xA9 'x'"), "Kernel(\"caf\xC3\xA9 'x'\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stop.fmt(), c.text);
}

TEST_F(FrameTest, ThreadReturnEndsTheThread) {
  const u32 worker = spawn(CODE, 30);
  code(CODE, {ori(2, 0, 7), JR_RA, NOP});
  // The waiter runs first, waits for the worker's end, then breaks.
  const u32 w = CODE + 0x100;
  code(w, {lui(4, worker >> 16), ori(4, 4, worker & 0xFFFF), ori(5, 0, 0),
           syscall_word(code_of("sceKernelWaitThreadEnd")), break_word(2)});
  spawn(w, 20);
  boot();
  psp.run_frame();
  EXPECT_EQ(stop_text(), "Kernel(\"break 0x2 at 08804110\")");
  EXPECT_EQ(th(worker).status, ThreadStatus::Dormant);
  EXPECT_EQ(th(worker).exit_status, 7u);
  EXPECT_EQ(cpu.gpr[2], 7u);
}

TEST_F(FrameTest, CallbackReturnRestoresTheWait) {
  struct Case {
    const char* what;
    u32 result;  ///< what the callback function returns
    u32 spin;    ///< loop iterations inside the callback (3 instructions each)
    bool waits_again;
  };
  const Case cases[] = {
      {"returns 0: kept, wait goes on", 0, 1, true},
      {"returns 1: deleted", 1, 1, true},
      {"deadline passes meanwhile", 0, 20000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const u32 cb_code = CODE + 0x200;
    code(CODE, {ori(4, 0, 0), syscall_word(code_of("sceKernelDelayThreadCB")), break_word(3)});
    code(cb_code, {LUI_T0_0810, sw(4, 0, 8), sw(5, 4, 8), sw(6, 8, 8), sw(29, 12, 8), ori(9, 0, c.spin),
                   0x2529FFFF /* addiu t1, t1, -1 */, 0x1520FFFE /* bnez t1, -2 */, NOP, ori(2, 0, c.result),
                   JR_RA, NOP});
    const u32 t = spawn(CODE);
    const u32 cb = k.take_uid();
    k.objects.emplace(cb, Callback{"cb", t, cb_code, 0x55, 0x08900000, 2, 0x66});
    boot();
    psp.run_frame();
    EXPECT_EQ(stop_text(), "Kernel(\"break 0x3 at 08804008\")");
    EXPECT_EQ(mem.read_u32(DATA), 2u);         // notify count
    EXPECT_EQ(mem.read_u32(DATA + 4), 0x66u);  // notify argument
    EXPECT_EQ(mem.read_u32(DATA + 8), 0x55u);  // the callback's own argument
    const u32 sp = th(t).stack_addr + th(t).stack_size - 64;
    EXPECT_EQ(mem.read_u32(DATA + 12), (sp & ~15u) - 256);
    EXPECT_EQ(k.objects.contains(cb), c.result == 0);
    EXPECT_TRUE(th(t).saved.empty());
    EXPECT_EQ(cpu.gpr[2], 0u);
    const u64 deadline = 2 * PS + 200 * US;
    if (c.waits_again) {
      EXPECT_EQ(k.clock_ps, deadline + PS);  // waited on until the deadline, then ran the break
    } else {
      EXPECT_GT(k.clock_ps, deadline + PS);
    }
  }
}

// Handler code that appends its a0 and a1 to a log whose end pointer is the word at DATA.
constexpr u32 LOG_HANDLER[] = {LUI_T0_0810,
                               0x8D090000 /* lw t1, 0(t0) */,
                               sw(4, 0, 9),
                               sw(5, 0x100, 9),
                               0x25290004 /* addiu t1, t1, 4 */,
                               sw(9, 0, 8),
                               JR_RA,
                               NOP};

TEST_F(FrameTest, VblankInterruptHandlersRunInSubInterruptOrder) {
  const u32 handler = CODE + 0x400;
  code(handler, LOG_HANDLER);
  mem.write_u32(DATA, DATA + 0x10);
  k.subintr[{30, 5}] = SubIntr{handler, 0x50, true};
  k.subintr[{30, 2}] = SubIntr{handler, 0x20, true};
  k.subintr[{30, 7}] = SubIntr{handler, 0x70, false};
  k.subintr[{29, 1}] = SubIntr{handler, 0x10, true};
  // The interrupted thread holds values in t0 and t1, which the handlers clobber.
  const u32 t = spawn(CODE);
  code(CODE, {LOOP, NOP});
  th(t).ctx.gpr[8] = 0xAAAA;
  th(t).ctx.gpr[9] = 0xBBBB;
  boot();

  // The frame ends right after the blank: the first handler is entered, not yet run.
  psp.run_frame();
  EXPECT_TRUE(k.intr.active);
  EXPECT_EQ(k.intr.queue, (std::deque<IntrCall>{{handler, 5, 0x50}}));
  EXPECT_EQ(cpu.pc, handler);
  EXPECT_EQ(cpu.next_pc, handler + 4);
  EXPECT_EQ(cpu.gpr[4], 2u);
  EXPECT_EQ(cpu.gpr[5], 0x20u);
  EXPECT_EQ(cpu.gpr[29], 0x08020000u);
  EXPECT_EQ(cpu.gpr[31], 0x08000010u);
  EXPECT_EQ(k.intr.ctx.gpr[8], 0xAAAAu);

  psp.run_frame();
  EXPECT_EQ(mem.read_u32(DATA), DATA + 0x18);
  EXPECT_EQ(mem.read_u32(DATA + 0x10), 2u);
  EXPECT_EQ(mem.read_u32(DATA + 0x14), 5u);
  EXPECT_EQ(mem.read_u32(DATA + 0x110), 0x20u);
  EXPECT_EQ(mem.read_u32(DATA + 0x114), 0x50u);
  // Between the two blanks the thread ran on with its own registers; now the next pair is entered.
  EXPECT_EQ(k.intr.ctx.gpr[8], 0xAAAAu);
  EXPECT_EQ(k.intr.ctx.gpr[9], 0xBBBBu);
  EXPECT_EQ(k.current, t);
  EXPECT_FALSE(k.stop);
}

TEST_F(FrameTest, NoThreadSwitchWhileHandlersRun) {
  const u32 high_code = CODE + 0x100, waker = CODE + 0x200, logger = CODE + 0x400;
  code(high_code, {syscall_word(code_of("sceKernelSleepThread")), break_word(9)});
  const u32 high = spawn(high_code, 10);
  spawn(CODE, 40);
  code(CODE, {LOOP, NOP});
  code(waker, {lui(4, high >> 16), ori(4, 4, high & 0xFFFF), syscall_word(code_of("sceKernelWakeupThread")),
               JR_RA, NOP});
  code(logger, LOG_HANDLER);
  mem.write_u32(DATA, DATA + 0x10);
  k.subintr[{30, 2}] = SubIntr{waker, 0, true};
  k.subintr[{30, 5}] = SubIntr{logger, 0, true};
  boot();
  psp.run_frame();  // high sleeps, low loops; the blank enters the waker
  EXPECT_EQ(th(high).status, ThreadStatus::Waiting);
  psp.run_frame();
  // The woken thread ran only after the logger, the last handler, had returned.
  EXPECT_EQ(stop_text(), "Kernel(\"break 0x9 at 08804104\")");
  EXPECT_EQ(mem.read_u32(DATA), DATA + 0x14);
  EXPECT_FALSE(k.intr.active);
  EXPECT_EQ(k.current, high);
}

TEST_F(FrameTest, GuestFunctionReturnResumesTheRingbufferPut) {
  struct Case {
    const char* what;
    u32 packets;
    u64 written;
    u32 total;
    std::vector<u32> results;                ///< what each callback call returns
    std::vector<std::pair<u32, u32>> calls;  ///< a0 slot and a1 of each call
    u32 v0;
    u64 written_after;
    bool stream_end;
  };
  const u32 ring = 0x08200000, slots = 0x08300000;
  const u32 neg5 = static_cast<u32>(-5);
  const Case cases[] = {
      {"all at once", 4, 0, 3, {100}, {{0, 3}}, 3, 3, false},
      {"wraps to slot 0", 4, 3, 3, {100, 100}, {{3, 1}, {0, 2}}, 3, 6, false},
      {"whole ring twice round", 2, 5, 2, {100, 100}, {{1, 1}, {0, 1}}, 2, 7, false},
      {"runs dry", 4, 0, 3, {1}, {{0, 3}}, 1, 1, true},
      {"error first", 4, 0, 3, {neg5}, {{0, 3}}, neg5, 0, false},
      {"error after some", 4, 3, 3, {1, neg5}, {{3, 1}, {0, 2}}, 1, 4, false},
      {"nothing asked", 4, 0, 0, {}, {}, 0, 0, false},
      {"ring of no slots", 0, 0, 3, {}, {}, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const u32 callback = CODE + 0x200;
    // The callback returns the next value of a list and logs a0 and a1.
    code(callback,
         {LUI_T0_0810, 0x8D090000 /* lw t1, 0(t0) */, 0x8D220000 /* lw v0, 0(t1) */, sw(4, 0x100, 9),
          sw(5, 0x200, 9), 0x25290004 /* addiu t1, t1, 4 */, sw(9, 0, 8), JR_RA, NOP});
    mem.write_u32(DATA, DATA + 0x10);
    for (size_t i = 0; i < c.results.size(); ++i)
      mem.write_u32(DATA + 0x10 + 4 * static_cast<u32>(i), c.results[i]);
    k.mpeg_ringbuffers[ring] = Ringbuffer{c.packets, slots, callback, 0x77, c.written, false};
    code(CODE, {LOOP, NOP, break_word(4)});
    const u32 t = spawn(CODE);
    boot();
    // As the put handler does, from the thread, returning to the break.
    cpu.pc = CODE + 8;
    cpu.next_pc = CODE + 12;
    cpu.gpr[2] = 0xEEEE;
    mpeg::ringbuffer_put_step(cpu, k, ring, c.total, 0);
    psp.run_frame();
    EXPECT_EQ(stop_text(), "Kernel(\"break 0x4 at 08804008\")");
    EXPECT_EQ(cpu.gpr[2], c.v0);
    EXPECT_TRUE(th(t).frames.empty());
    EXPECT_EQ(k.mpeg_ringbuffers[ring].written, c.written_after);
    EXPECT_EQ(k.mpeg_ringbuffers[ring].stream_end, c.stream_end);
    EXPECT_EQ(mem.read_u32(DATA), DATA + 0x10 + 4 * static_cast<u32>(c.calls.size()));
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(mem.read_u32(DATA + 0x110 + 4 * static_cast<u32>(i)), slots + 2048 * c.calls[i].first) << i;
      EXPECT_EQ(mem.read_u32(DATA + 0x210 + 4 * static_cast<u32>(i)), c.calls[i].second) << i;
    }
  }
}

TEST_F(FrameTest, VerticalBlankLatchesWakesAndSamples) {
  k.display.pending = DisplayFrameBuf{0x04000000, 512, 3};
  // Two threads wait for the blank; the later one is more urgent.
  const u32 lazy = spawn(CODE, 40);
  code(CODE, {syscall_word(code_of("sceDisplayWaitVblankStart")), LOOP, NOP});
  boot();
  psp.run_frame();
  ASSERT_EQ(th(lazy).status, ThreadStatus::Running);  // the first blank woke it; it waits again below
  k.display.pending = DisplayFrameBuf{0x04100000, 512, 1};
  const u32 urgent = spawn(CODE, 20);
  HleCtx ctx{cpu, mem, k};
  // lazy begins to wait first, then urgent.
  k.resched = false;
  thread::wait_current(ctx, WaitReason::of(WaitKind::Vblank), 0);
  k.reschedule(cpu);
  ASSERT_EQ(k.current, urgent);
  thread::wait_current(ctx, WaitReason::of(WaitKind::Vblank), 0);
  k.reschedule(cpu);
  ASSERT_FALSE(k.current);
  psp.run_frame();
  EXPECT_EQ(k.display.framebuffer, (DisplayFrameBuf{0x04100000, 512, 1}));
  EXPECT_FALSE(k.display.pending);
  EXPECT_LT(th(lazy).seq, th(urgent).seq);
  EXPECT_EQ(th(lazy).ctx.gpr[2], 0u);
  EXPECT_EQ(k.current, urgent);
}

TEST_F(FrameTest, ControllerSampleServesBlockedReads) {
  const u32 first = spawn(CODE), second = spawn(CODE);
  code(CODE, {LOOP, NOP});
  HleCtx ctx{cpu, mem, k};
  boot();
  thread::wait_current(ctx, WaitReason::of(WaitKind::Ctrl, {DATA, 4}, true), 0);
  k.reschedule(cpu);
  ASSERT_EQ(k.current, second);
  thread::wait_current(ctx, WaitReason::of(WaitKind::Ctrl, {DATA + 0x100, 4}), 0);
  k.reschedule(cpu);
  psp.set_buttons(0x10);
  psp.set_stick(0x20, 0x30);
  psp.run_frame();
  EXPECT_EQ(k.ctrl.total, 1u);
  EXPECT_EQ(k.ctrl.samples[0], (CtrlSample{static_cast<u32>(FRAME / US), 0x10, 128, 128}));
  EXPECT_EQ(k.ctrl.make, 0x10u);
  EXPECT_EQ(th(first).ctx.gpr[2], 1u);
  EXPECT_EQ(th(second).ctx.gpr[2], 0u);
  EXPECT_EQ(mem.read_u32(DATA), static_cast<u32>(FRAME / US));
  EXPECT_EQ(mem.read_u32(DATA + 4), ~0x10u);  // negative read
  EXPECT_EQ(mem.read_u32(DATA + 8), 0x8080u);
  // With analog sampling the stick bytes go into the sample.
  k.ctrl.mode = 1;
  psp.run_frame();
  EXPECT_EQ(k.ctrl.samples[1].x, 0x20);
  EXPECT_EQ(k.ctrl.samples[1].y, 0x30);
}

TEST_F(FrameTest, TimeOutWritesTheWordAndGivesTheError) {
  const u32 t = spawn(CODE);
  code(CODE, {LOOP, NOP});
  boot();
  HleCtx ctx{cpu, mem, k};
  mem.write_u32(DATA, 100);
  cpu.gpr[2] = 0x1234;
  thread::wait_current(ctx, WaitReason::of(WaitKind::Sema, {0x100003, 1}), DATA);
  k.reschedule(cpu);
  psp.run_frame();
  EXPECT_EQ(mem.read_u32(DATA), 0u);
  EXPECT_EQ(cpu.gpr[2], 0x800201A8u);
  EXPECT_EQ(k.current, t);
  EXPECT_EQ(th(t).status, ThreadStatus::Running);
}

}  // namespace
}  // namespace tovrane
