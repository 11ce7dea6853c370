#include "core/kernel/threads/callback.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/tests/support/frame_fixture.h"

namespace tovrane {
namespace {

using namespace test::frame;
using test::FrameTest;

constexpr u32 FUNC = CODE + 0x800;

class CallbackTest : public FrameTest {
 protected:
  /// A callback function that appends its a0, a1 and a2 to a log (end pointer at DATA, a0 at +0x100,
  /// a1 at +0x200), spins `spin` times three instructions, and returns `result`.
  void logging_callback(u32 addr, u32 spin = 1, u32 result = 0) {
    mem.write_u32(DATA, DATA + 0x10);
    code(addr,
         {LUI_T0_0810, 0x8D090000 /* lw t1, 0(t0) */, sw(6, 0, 9), sw(4, 0x100, 9), sw(5, 0x200, 9),
          0x25290004 /* addiu t1, t1, 4 */, sw(9, 0, 8), ori(9, 0, spin), 0x2529FFFF /* addiu t1, t1, -1 */,
          0x1520FFFE /* bnez t1, -2 */, NOP, ori(2, 0, result), JR_RA, NOP});
  }
  /// The callback arguments (a2) logged so far, in call order.
  std::vector<u32> logged() {
    std::vector<u32> out;
    for (u32 a = DATA + 0x10; a < mem.read_u32(DATA); a += 4) out.push_back(mem.read_u32(a));
    return out;
  }
  u32 add_callback(u32 owner, u32 arg, u32 count = 0, u32 notify_arg = 0) {
    const u32 uid = k.take_uid();
    k.objects.emplace(uid, Callback{"cb", owner, FUNC, arg, 0x08900000, count, notify_arg});
    return uid;
  }
};

TEST_F(CallbackTest, CreateBelongsToTheCallerAndReferWritesTheRecord) {
  EXPECT_EQ(call("sceKernelCreateCallback", {put_str(DATA, "x"), FUNC, 0}), ERR_ILLEGAL_CONTEXT);
  const u32 t = spawn(CODE);
  boot();
  cpu.gpr[reg::GP] = 0x08912345;
  const std::string long_name = "a callback name of forty characters long";
  const u32 id = call("sceKernelCreateCallback", {put_str(DATA, long_name), FUNC, 0x77});
  EXPECT_EQ(id % 2, 1u);
  ASSERT_TRUE(k.objects.contains(id));
  EXPECT_EQ(std::get<Callback>(k.objects.at(id)), (Callback{long_name, t, FUNC, 0x77, 0x08912345, 0, 0}));
  EXPECT_EQ(call("sceKernelNotifyCallback", {id, 5}), 0u);
  EXPECT_EQ(call("sceKernelNotifyCallback", {id, 9}), 0u);
  EXPECT_EQ(call("sceKernelGetCallbackCount", {id}), 2u);

  // Size, 31 bytes of the name and a zero, owner, function, argument, count, last argument.
  auto put = [](std::vector<u8>& v, size_t at, u32 w) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(w >> (8 * i));
  };
  std::vector<u8> full(56, 0);
  std::copy_n(long_name.begin(), 31, full.begin() + 4);
  put(full, 36, t);
  put(full, 40, FUNC);
  put(full, 44, 0x77);
  put(full, 48, 2);
  put(full, 52, 9);
  const u32 rec = DATA + 0x100;
  for (u32 size : {0u, 12u, 56u, 200u}) {
    SCOPED_TRACE(size);
    mem.fill(rec, 0xEE, 64);
    mem.write_u32(rec, size);
    EXPECT_EQ(call("sceKernelReferCallbackStatus", {id, rec}), 0u);
    const u32 written = std::min(size, 56u);
    std::vector<u8> want(64, 0xEE);
    std::copy_n(full.begin(), written, want.begin());
    put(want, 0, written);  // a size of 0 writes nothing: the guest's 0 stays
    EXPECT_EQ(mem.read_bytes(rec, 64), want);
  }
}

TEST_F(CallbackTest, UnknownIdsAnswerTheCallbackError) {
  const u32 t = spawn(CODE);
  boot();
  const u32 id = add_callback(t, 0);
  for (const u32 uid : {0u, id + 2, t}) {
    for (const char* fn : {"sceKernelDeleteCallback", "sceKernelNotifyCallback", "sceKernelCancelCallback",
                           "sceKernelGetCallbackCount", "sceKernelReferCallbackStatus"}) {
      mem.write_u32(DATA, 56);
      EXPECT_EQ(call(fn, {uid, DATA}), ERR_UNKNOWN_CBID) << fn << " " << uid;
    }
  }
  EXPECT_EQ(mem.read_u32(DATA), 56u);
  EXPECT_EQ(call("sceKernelNotifyCallback", {id, 3}), 0u);
  EXPECT_EQ(call("sceKernelCancelCallback", {id}), 0u);
  EXPECT_EQ(std::get<Callback>(k.objects.at(id)).notify_count, 0u);
  EXPECT_EQ(std::get<Callback>(k.objects.at(id)).notify_arg, 0u);
  EXPECT_EQ(call("sceKernelDeleteCallback", {id}), 0u);
  EXPECT_FALSE(k.objects.contains(id));
  EXPECT_EQ(call("sceKernelGetCallbackCount", {id}), ERR_UNKNOWN_CBID);
}

// Two pending callbacks run on the caller, lower id first, the second straight from the first one's
// return; the caller then continues with its own registers and sees 1, and later checks see 0.
TEST_F(CallbackTest, CheckCallbackRunsThePendingOnesOnTheCaller) {
  const u32 t = spawn(CODE);
  code(CODE,
       {LUI_T0_0810, ori(16, 0, 0x5150), syscall_word(code_of("sceKernelCheckCallback")), sw(2, 0x40, 8),
        syscall_word(code_of("sceKernelCheckCallback")), sw(2, 0x44, 8), sw(16, 0x48, 8), break_word(1)});
  logging_callback(FUNC);
  const u32 first = add_callback(t, 0xA1);
  const u32 second = add_callback(t, 0xA2);
  boot();
  call("sceKernelNotifyCallback", {second, 0x22});
  call("sceKernelNotifyCallback", {first, 0x11});
  call("sceKernelNotifyCallback", {first, 0x12});
  psp.run_frame();
  EXPECT_EQ(stop_text(), "Kernel(\"break 0x1 at 0880401c\")");
  EXPECT_EQ(logged(), (std::vector<u32>{0xA1, 0xA2}));
  EXPECT_EQ(mem.read_u32(DATA + 0x110), 2u);  // first: notified twice, the last argument
  EXPECT_EQ(mem.read_u32(DATA + 0x210), 0x12u);
  EXPECT_EQ(mem.read_u32(DATA + 0x114), 1u);
  EXPECT_EQ(mem.read_u32(DATA + 0x214), 0x22u);
  EXPECT_EQ(mem.read_u32(DATA + 0x40), 1u);
  EXPECT_EQ(mem.read_u32(DATA + 0x44), 0u);
  EXPECT_EQ(mem.read_u32(DATA + 0x48), 0x5150u);  // s0 survived both callbacks
  EXPECT_TRUE(th(t).saved.empty());
}

TEST_F(CallbackTest, NotifyDeliversAtOnceOnlyInACallbackWait) {
  struct Case {
    const char* wait;  ///< the owner's call, or "" to stay Ready
    bool delivered;
  };
  const Case cases[] = {{"sceKernelSleepThreadCB", true}, {"sceKernelSleepThread", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    reset();
    const u32 owner = spawn(CODE, 20);
    const u32 other = spawn(CODE, 30);
    boot();
    const u32 id = add_callback(owner, 0x33);
    if (*c.wait) {
      call(c.wait);
    } else {
      call("sceKernelChangeThreadPriority", {0, 40});  // Ready behind the other
    }
    k.resched = false;
    k.reschedule(cpu);
    ASSERT_EQ(k.current, other);
    const u64 seq = k.seq;
    EXPECT_EQ(call("sceKernelNotifyCallback", {id, 0x44}), 0u);
    const Thread& o = th(owner);
    EXPECT_EQ(std::get<Callback>(k.objects.at(id)).notify_count, c.delivered ? 0u : 1u);
    EXPECT_EQ(o.saved.size(), c.delivered ? 1u : 0u);
    if (!c.delivered) continue;
    EXPECT_EQ(o.status, ThreadStatus::Ready);
    EXPECT_EQ(o.seq, seq + 1);
    EXPECT_EQ(o.saved[0].status, ThreadStatus::Waiting);
    EXPECT_EQ(o.saved[0].wait.kind, WaitKind::Sleep);
    EXPECT_TRUE(o.saved[0].callbacks);
    EXPECT_EQ(o.ctx.pc, FUNC);
    EXPECT_EQ(o.ctx.gpr[reg::A0], 1u);
    EXPECT_EQ(o.ctx.gpr[reg::A1], 0x44u);
    EXPECT_EQ(o.ctx.gpr[reg::A2], 0x33u);
    EXPECT_EQ(o.ctx.gpr[reg::GP], 0x08900000u);
    EXPECT_TRUE(k.resched);
  }
}

// A callback wait runs the callback, then the wait is checked again as it stood.
TEST_F(CallbackTest, TheRestoredWaitIsCheckedAgain) {
  struct Case {
    const char* what;
    const char* fn;
    u32 spin;  ///< callback loop iterations, 3 instructions each: 20000 take 270 µs
    bool ends;
    u32 timeout_us;
    u32 result;
    u32 word;  ///< the time-out word afterwards
  };
  const Case cases[] = {
      {"sleep goes on", "sceKernelSleepThreadCB", 1, false, 100, 0, 100},
      {"thread end, time left", "sceKernelWaitThreadEndCB", 1, false, 100'000'000, 0, 100'000'000},
      {"thread end, time up meanwhile", "sceKernelWaitThreadEndCB", 20000, true, 100, ERR_WAIT_TIMEOUT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const u32 looper = spawn(CODE + 0x100, 40);
    code(CODE + 0x100, {LOOP, NOP});
    const u32 word = DATA + 0x80;
    mem.write_u32(word, c.timeout_us);
    code(CODE, {lui(4, looper >> 16), ori(4, 4, looper & 0xFFFF), lui(5, DATA >> 16), ori(5, 5, 0x80),
                syscall_word(code_of(c.fn)), break_word(2)});
    const u32 t = spawn(CODE, 20);
    logging_callback(FUNC, c.spin);
    add_callback(t, 0xC0, 1, 0);
    boot();
    psp.run_frame();
    EXPECT_EQ(logged(), (std::vector<u32>{0xC0}));
    EXPECT_TRUE(th(t).saved.empty());
    EXPECT_EQ(mem.read_u32(word), c.word);
    if (c.ends) {
      EXPECT_EQ(stop_text(), "Kernel(\"break 0x2 at 08804014\")");
      EXPECT_EQ(cpu.gpr[reg::V0], c.result);
    } else {
      EXPECT_EQ(stop_text(), "running");
      EXPECT_EQ(th(t).status, ThreadStatus::Waiting);
      EXPECT_TRUE(th(t).callbacks);
      EXPECT_EQ(k.current, looper);
    }
  }
}

}  // namespace
}  // namespace tovrane
