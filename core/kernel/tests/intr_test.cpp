#include "core/kernel/threads/intr.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/tests/support/frame_fixture.h"

namespace tovrane {
namespace {

using namespace test::frame;
using test::FrameTest;

class IntrTest : public FrameTest {};

TEST_F(IntrTest, CpuInterruptFlagIsKeptButGatesNothing) {
  EXPECT_EQ(call("sceKernelIsCpuIntrEnable"), 1u);
  EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 1u);
  EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 0u);
  EXPECT_EQ(call("sceKernelIsCpuIntrEnable"), 0u);
  EXPECT_EQ(call("sceKernelCpuResumeIntr", {7}), 0u);
  EXPECT_EQ(call("sceKernelIsCpuIntrEnable"), 1u);
  EXPECT_EQ(call("sceKernelCpuResumeIntrWithSync", {0}), 0u);
  EXPECT_FALSE(k.intr_enabled);
  // The argument alone decides.
  EXPECT_EQ(call("sceKernelIsCpuIntrSuspended", {0}), 1u);
  EXPECT_EQ(call("sceKernelIsCpuIntrSuspended", {1}), 0u);
  EXPECT_EQ(call("sceKernelIsCpuIntrSuspended", {0x80}), 0u);

  // Suspended or not, the vertical-blank handler is entered.
  call("sceKernelRegisterSubIntrHandler", {30, 0, CODE, 0});
  call("sceKernelEnableSubIntr", {30, 0});
  psp.run_frame();
  EXPECT_TRUE(k.intr.active);
}

TEST_F(IntrTest, SubInterruptHandlersAreRegisteredOnce) {
  struct Step {
    const char* fn;
    std::initializer_list<u32> args;
    u32 result;
  };
  const Step steps[] = {
      {"sceKernelRegisterSubIntrHandler", {68, 0, 0x08805000, 1}, ERR_ILLEGAL_INTRCODE},
      {"sceKernelRegisterSubIntrHandler", {30, 32, 0x08805000, 1}, ERR_ILLEGAL_INTRCODE},
      {"sceKernelRegisterSubIntrHandler", {67, 31, 0x08805000, 1}, 0},
      {"sceKernelRegisterSubIntrHandler", {30, 2, 0x08805000, 0x22}, 0},
      {"sceKernelRegisterSubIntrHandler", {30, 2, 0x08806000, 0x33}, ERR_FOUND_HANDLER},
      {"sceKernelReleaseSubIntrHandler", {30, 3}, ERR_NOTFOUND_HANDLER},
      {"sceKernelReleaseSubIntrHandler", {68, 2}, ERR_ILLEGAL_INTRCODE},
      {"sceKernelEnableSubIntr", {30, 3}, ERR_NOTFOUND_HANDLER},
      {"sceKernelEnableSubIntr", {30, 32}, ERR_ILLEGAL_INTRCODE},
      {"sceKernelDisableSubIntr", {29, 2}, ERR_NOTFOUND_HANDLER},
      {"sceKernelDisableSubIntr", {0xFFFFFFFF, 2}, ERR_ILLEGAL_INTRCODE},
      {"sceKernelEnableSubIntr", {30, 2}, 0},
      {"sceKernelEnableSubIntr", {67, 31}, 0},
      {"sceKernelDisableSubIntr", {67, 31}, 0},
      {"sceKernelReleaseSubIntrHandler", {67, 31}, 0},
      {"sceKernelReleaseSubIntrHandler", {67, 31}, ERR_NOTFOUND_HANDLER},
  };
  for (const auto& s : steps) EXPECT_EQ(call(s.fn, s.args), s.result) << s.fn << " " << *s.args.begin();
  EXPECT_EQ(k.subintr, (std::map<std::pair<u32, u32>, SubIntr>{{{30, 2}, SubIntr{0x08805000, 0x22, true}}}));
}

// A handler counts the blanks at DATA; it runs only once enabled, and stops when disabled again.
TEST_F(IntrTest, OnlyEnabledHandlersRunAtTheBlank) {
  const u32 handler = CODE + 0x100;
  code(handler, {LUI_T0_0810, 0x8D090000 /* lw t1, 0(t0) */, 0x25290001 /* addiu t1, t1, 1 */, sw(9, 0, 8),
                 sw(4, 4, 8), sw(5, 8, 8), JR_RA, NOP});
  EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 9, handler, 0x99}), 0u);
  for (int i = 0; i < 3; ++i) psp.run_frame();
  EXPECT_EQ(mem.read_u32(DATA), 0u);
  EXPECT_FALSE(k.intr.active);
  EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 9}), 0u);
  for (int i = 0; i < 4; ++i) psp.run_frame();  // each frame ends with the handler entered
  EXPECT_EQ(mem.read_u32(DATA), 3u);
  EXPECT_EQ(mem.read_u32(DATA + 4), 9u);
  EXPECT_EQ(mem.read_u32(DATA + 8), 0x99u);
  psp.run_frame();
  EXPECT_EQ(call("sceKernelDisableSubIntr", {30, 9}), 0u);
  for (int i = 0; i < 3; ++i) psp.run_frame();
  EXPECT_EQ(mem.read_u32(DATA), 5u);
  EXPECT_FALSE(k.intr.active);
  EXPECT_FALSE(k.stop);
}

// A handler that makes a call which would wait gets an answer at once; the interrupted thread never
// waits and keeps its own v0.
TEST_F(IntrTest, CallsThatWouldWaitAnswerAtOnceInsideAHandler) {
  struct Case {
    const char* fn;
    bool with_thread;  ///< a0 = the interrupted thread's id
    u32 first, second;
  };
  const Case cases[] = {
      {"sceKernelDelayThread", false, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceKernelDelayThreadCB", false, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceKernelSleepThread", false, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceKernelSleepThreadCB", false, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceKernelWaitThreadEnd", true, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceKernelWaitThreadEndCB", true, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceDisplayWaitVblankStart", false, ERR_ILLEGAL_CONTEXT, ERR_ILLEGAL_CONTEXT},
      {"sceCtrlReadBufferPositive", false, 1, ERR_ILLEGAL_CONTEXT},  // the blank's sample, then nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    reset();
    code(CODE, {ori(2, 0, 0x1234), LOOP, NOP});
    const u32 t = spawn(CODE);
    // The handler makes the call twice and stores both answers; a1 = 1 (the count of a controller read).
    const u32 handler = CODE + 0x100;
    const u32 a0 = c.with_thread ? t : std::string_view(c.fn).starts_with("sceCtrl") ? DATA + 0x100 : 1000;
    const u32 sc = syscall_word(code_of(c.fn));
    code(handler, {lui(4, a0 >> 16), ori(4, 4, a0 & 0xFFFF), ori(5, 0, 1), sc, LUI_T0_0810, sw(2, 0x40, 8),
                   lui(4, a0 >> 16), ori(4, 4, a0 & 0xFFFF), ori(5, 0, 1), sc, LUI_T0_0810, sw(2, 0x44, 8),
                   JR_RA, NOP});
    k.subintr[{30, 1}] = SubIntr{handler, 0, true};
    boot();
    psp.run_frame();  // the blank enters the handler
    psp.run_frame();  // it runs and returns; the thread loops on; the next blank enters it again
    EXPECT_EQ(mem.read_u32(DATA + 0x40), c.first);
    EXPECT_EQ(mem.read_u32(DATA + 0x44), c.second);
    EXPECT_EQ(k.current, t);
    EXPECT_EQ(th(t).status, ThreadStatus::Running);
    EXPECT_EQ(th(t).wait.kind, WaitKind::None);
    EXPECT_TRUE(th(t).saved.empty());
    EXPECT_EQ(k.intr.ctx.gpr[reg::V0], 0x1234u);
    EXPECT_EQ(k.intr.ctx.pc, CODE + 4);
    EXPECT_FALSE(k.stop);
  }
}

}  // namespace
}  // namespace tovrane
