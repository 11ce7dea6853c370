/*
 * Tests the emulated disc-drive calls: the medium check, activation and the drive-state word,
 * waits on state bits with an optional timeout and callbacks, cancellation, the registered
 * state-change callback and disc info. Every test starts with a disc image built in memory from
 * the fixture game tree. The drive state lives in k.umd_state. In these tests a state change wakes
 * the threads whose wanted bits match and notifies the registered callback. A waiting thread is
 * set up by making a new thread current, calling the wait function, then clearing k.current, so
 * that later calls act from no thread.
 */
#include "core/kernel/files/umd.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/disc_fixture.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// Entry given to test callbacks; a callback that runs moves pc here.
constexpr u32 CB_FUNC = 0x08805000;
constexpr u32 INFO = 0x08900000;
// Clock units per microsecond of k.clock_ps. A wait timeout in microseconds becomes a deadline by
// this factor: 1000 at clock 7 * US gives 7 * US + 1000 * US.
constexpr u64 US = 1'000'000;

class UmdTest : public test::HleTest {
 protected:
  void SetUp() override { insert_disc(); }

  void insert_disc() {
    auto r = std::make_unique<fixture::MemReader>(fixture::write_iso(fixture::game_tree()));
    // Resetting k.fm.disc removes the disc again.
    k.fm.disc = std::make_shared<Disc>(image::make_disc("mem", std::move(r)));
  }
  /// A new thread that becomes the running one.
  u32 run_new_thread() {
    const u32 uid = k.create_thread(mem, "t", 0x08804000, 32, 0x1000, 0, 0);
    // Demotes the previous running thread, so that only one thread is Running.
    if (Thread* cur = k.current_thread(); cur && cur->status == ThreadStatus::Running)
      cur->status = ThreadStatus::Ready;
    k.find_thread(uid)->status = ThreadStatus::Running;
    k.current = uid;
    return uid;
  }
  /// A new thread that calls `row` with `args` and is left waiting (or not) by it.
  u32 thread_calling(const char* row, std::initializer_list<u32> args) {
    const u32 uid = run_new_thread();
    call(row, args);
    // The thread keeps whatever state the call left it in.
    k.current.reset();
    return uid;
  }
  Thread& th(u32 uid) { return *k.find_thread(uid); }
  u32 make_callback(u32 owner = 0) {
    const u32 uid = k.take_uid();
    // The last two fields seed notify_count and notify_arg; a callback that runs receives them in
    // A0 and A1.
    k.objects.emplace(uid, Callback{"umd", owner, CB_FUNC, 0x77, 0, 0, 0});
    return uid;
  }
  const Callback& cb(u32 uid) { return std::get<Callback>(k.objects.at(uid)); }
};

TEST_F(UmdTest, WithoutADisc) {
  k.fm.disc.reset();
  // Without a disc: no medium, activation fails, and the state stays 0x12.
  EXPECT_EQ(call("sceUmdCheckMedium"), 0u);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), ERR_NO_DEVICE);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x12u);
  EXPECT_EQ(call("sceUmdDeactivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x12u);
  // The state can still be moved by deactivation alone.
  k.umd_state = 0x32;
  EXPECT_EQ(call("sceUmdDeactivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x12u);
}

TEST_F(UmdTest, ActivationMovesTheReadyBit) {
  EXPECT_EQ(call("sceUmdCheckMedium"), 1u);
  EXPECT_EQ(call("sceUmdGetErrorStat"), 0u);
  // Activation sets 0x20 (0x12 becomes 0x32); repeating it changes nothing.
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x32u);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x32u);
  EXPECT_EQ(call("sceUmdDeactivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdGetDriveStat"), 0x12u);
  // Medium presence is the state's bit, as long as there is a disc.
  k.umd_state = 0x10;
  // 0x10 lacks the 0x02 bit that 0x12 and 0x32 carry, so no medium is reported.
  EXPECT_EQ(call("sceUmdCheckMedium"), 0u);
}

TEST_F(UmdTest, WaitsStartOnlyWhenNoWantedBitIsSet) {
  k.clock_ps = 7 * US;
  struct Case {
    const char* row;
    std::initializer_list<u32> args;
    bool waits;
    std::optional<u64> deadline;
  };
  // The current state is 0x12. Wanted bits 0x02 and 0x12 match it and 0x10 also does, so those
  // calls return at once; 0x20 and 0 wait. A timer of 0 sets no deadline. 0xFFFFFFFF microseconds
  // still fits the u64 deadline.
  const Case cases[] = {
      {"sceUmdWaitDriveStat", {0x02}, false, {}},
      {"sceUmdWaitDriveStat", {0x12}, false, {}},
      {"sceUmdWaitDriveStat", {0x20}, true, {}},
      {"sceUmdWaitDriveStat", {0}, true, {}},  // nothing ever matches 0
      {"sceUmdWaitDriveStatWithTimer", {0x20, 1000}, true, 7 * US + 1000 * US},
      {"sceUmdWaitDriveStatWithTimer", {0x20, 0}, true, {}},
      {"sceUmdWaitDriveStatWithTimer", {0x10, 1000}, false, {}},
      {"sceUmdWaitDriveStatCB", {0x20, 0xFFFFFFFF}, true, 7 * US + 0xFFFFFFFF * US},
      {"sceUmdWaitDriveStatCB", {0x02, 5}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row + std::string(" ") + std::to_string(*c.args.begin()));
    k.resched = false;
    const u64 seq = k.seq;
    // Poisoned so the test can show that the call writes 0 in V0 whether or not it waits.
    cpu.gpr[reg::V0] = 0x1234;
    const u32 uid = thread_calling(c.row, c.args);
    const Thread& t = th(uid);
    EXPECT_EQ(cpu.gpr[reg::V0], 0u);
    if (!c.waits) {
      EXPECT_EQ(t.status, ThreadStatus::Running);
      EXPECT_FALSE(k.resched);
      continue;
    }
    EXPECT_EQ(t.status, ThreadStatus::Waiting);
    // The wait records the wanted bits for later state changes to match.
    EXPECT_EQ(t.wait, WaitReason::of(WaitKind::Umd, {*c.args.begin()}));
    EXPECT_EQ(t.timeout, c.deadline);
    EXPECT_EQ(t.timeout_addr, 0u);
    EXPECT_EQ(t.callbacks, std::string_view(c.row) == "sceUmdWaitDriveStatCB");
    EXPECT_EQ(t.seq, seq + 1);
    EXPECT_TRUE(k.resched);
  }
  // Without a current thread nothing waits.
  k.current.reset();
  EXPECT_EQ(call("sceUmdWaitDriveStat", {0x20}), 0u);
  EXPECT_FALSE(k.current);
}

TEST_F(UmdTest, StateChangesWakeTheMatchingWaitersInArrivalOrder) {
  const u32 late = thread_calling("sceUmdWaitDriveStat", {0x20});
  const u32 never = thread_calling("sceUmdWaitDriveStat", {0x40});
  const u32 any = thread_calling("sceUmdWaitDriveStatWithTimer", {0x21, 500});
  const u32 late2 = thread_calling("sceUmdWaitDriveStat", {0x20});
  // Shuffle the table order so that only the sequence numbers give the arrival order.
  std::swap(k.threads[0], k.threads[3]);
  // Poisoned so the test can show that waking writes 0 into the saved V0.
  th(late).ctx.gpr[reg::V0] = 0x1234;
  k.resched = false;
  // 0x12 becomes 0x32: waiters on 0x20 and 0x21 match, while 0x40 does not.
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_TRUE(k.resched);
  for (const u32 uid : {late, any, late2}) {
    EXPECT_EQ(th(uid).status, ThreadStatus::Ready) << uid;
    EXPECT_EQ(th(uid).ctx.gpr[reg::V0], 0u);
    EXPECT_FALSE(th(uid).timeout);
  }
  EXPECT_LT(th(late).seq, th(any).seq);
  EXPECT_LT(th(any).seq, th(late2).seq);
  EXPECT_EQ(th(never).status, ThreadStatus::Waiting);

  // An unchanged state wakes nobody.
  const u32 ready = thread_calling("sceUmdWaitDriveStat", {0x01});
  k.resched = false;
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_FALSE(k.resched);
  EXPECT_EQ(th(ready).status, ThreadStatus::Waiting);
}

TEST_F(UmdTest, TimedWaitEndsAtItsDeadline) {
  k.clock_ps = 3 * US;
  const u32 uid = thread_calling("sceUmdWaitDriveStatWithTimer", {0x20, 1000});
  // One unit before the deadline the wait continues; at the deadline it ends with a timeout code
  // in V0.
  k.clock_ps = 3 * US + 1000 * US - 1;
  k.time_out_waits(mem);
  EXPECT_EQ(th(uid).status, ThreadStatus::Waiting);
  k.clock_ps += 1;
  k.time_out_waits(mem);
  EXPECT_EQ(th(uid).status, ThreadStatus::Ready);
  EXPECT_EQ(th(uid).ctx.gpr[reg::V0], 0x800201A8u);
}

TEST_F(UmdTest, CancelWakesEveryDriveWaiterInArrivalOrder) {
  const u32 a = thread_calling("sceUmdWaitDriveStat", {0x20});
  // Wanted bits 0 never match, so only the cancel can end this wait.
  const u32 b = thread_calling("sceUmdWaitDriveStat", {0});
  const u32 other = run_new_thread();
  // A plain sleep, not a drive wait, so the cancel must leave it alone.
  call("sceKernelSleepThread");
  k.current.reset();
  const u32 c = thread_calling("sceUmdWaitDriveStatCB", {0x40, 100});
  std::swap(k.threads[0], k.threads[2]);
  const u32 cb_uid = make_callback();
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {cb_uid}), 0u);
  k.resched = false;
  // Cancelling wakes every drive waiter with ERR_WAIT_CANCEL. The state stays 0x12, and the
  // callback is not notified.
  EXPECT_EQ(call("sceUmdCancelWaitDriveStat"), 0u);
  EXPECT_TRUE(k.resched);
  for (const u32 uid : {a, b, c}) {
    EXPECT_EQ(th(uid).status, ThreadStatus::Ready);
    EXPECT_EQ(th(uid).ctx.gpr[reg::V0], ERR_WAIT_CANCEL);
  }
  EXPECT_LT(th(a).seq, th(b).seq);
  EXPECT_LT(th(b).seq, th(c).seq);
  EXPECT_EQ(th(other).status, ThreadStatus::Waiting);
  EXPECT_EQ(k.umd_state, 0x12u);
  EXPECT_EQ(cb(cb_uid).notify_count, 0u);
  k.resched = false;
  // With no drive waiters left, a second cancel asks for no reschedule.
  EXPECT_EQ(call("sceUmdCancelWaitDriveStat"), 0u);
  EXPECT_FALSE(k.resched);
}

TEST_F(UmdTest, TheCallbackHearsOfEachChange) {
  const u32 cb_uid = make_callback();
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {cb_uid}), 0u);
  EXPECT_EQ(cb(cb_uid).notify_count, 0u);  // registering does not notify
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  // The repeated activation changed nothing, so only one notification arrived. notify_arg holds
  // the new state.
  EXPECT_EQ(cb(cb_uid).notify_count, 1u);
  EXPECT_EQ(cb(cb_uid).notify_arg, 0x32u);
  EXPECT_EQ(call("sceUmdDeactivate", {1, 0}), 0u);
  EXPECT_EQ(cb(cb_uid).notify_count, 2u);
  EXPECT_EQ(cb(cb_uid).notify_arg, 0x12u);
  // A deleted callback is no longer notified, and nothing else breaks.
  k.objects.erase(cb_uid);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_EQ(k.umd_state, 0x32u);
}

TEST_F(UmdTest, RegistrationTakesOnlyCallbacks) {
  const u32 first = make_callback();
  const u32 second = make_callback();
  const u32 thread = k.create_thread(mem, "t", 0x08804000, 32, 0x1000, 0, 0);
  // A thread id and an unknown id are both refused, and nothing is registered.
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {thread}), ERR_INVALID);
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {0x12345}), ERR_INVALID);
  EXPECT_FALSE(k.umd_callback);
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {first}), 0u);
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {second}), 0u);  // replaces
  // Unregistering needs the id currently registered.
  EXPECT_EQ(call("sceUmdUnRegisterUMDCallBack", {first}), ERR_INVALID);
  EXPECT_EQ(k.umd_callback, second);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  EXPECT_EQ(cb(first).notify_count, 0u);
  EXPECT_EQ(cb(second).notify_count, 1u);
  EXPECT_EQ(call("sceUmdUnRegisterUMDCallBack", {second}), 0u);
  EXPECT_EQ(call("sceUmdUnRegisterUMDCallBack", {second}), ERR_INVALID);
  EXPECT_EQ(call("sceUmdDeactivate", {1, 0}), 0u);
  // After unregistering, the deactivation notifies nobody.
  EXPECT_EQ(cb(second).notify_count, 1u);
}

// A change notifies the callback of an owner in a callback wait, which runs it at once.
TEST_F(UmdTest, CallbackRunsOnItsOwnerInACallbackWait) {
  // Waits on 0x01 with callbacks allowed. 0x32 never matches 0x01, so only the callback ends this
  // wait.
  const u32 owner = thread_calling("sceUmdWaitDriveStatCB", {0x01, 0});
  const u32 cb_uid = make_callback(owner);
  EXPECT_EQ(call("sceUmdRegisterUMDCallBack", {cb_uid}), 0u);
  EXPECT_EQ(call("sceUmdActivate", {1, 0}), 0u);
  const Thread& t = th(owner);
  EXPECT_EQ(t.status, ThreadStatus::Ready);
  EXPECT_EQ(t.ctx.pc, CB_FUNC);
  // A0 is the notify count (1) and A1 the new state.
  EXPECT_EQ(t.ctx.gpr[reg::A0], 1u);
  EXPECT_EQ(t.ctx.gpr[reg::A1], 0x32u);
  ASSERT_EQ(t.saved.size(), 1u);
  // The Umd wait is saved, to resume after the callback returns.
  EXPECT_EQ(t.saved[0].wait, WaitReason::of(WaitKind::Umd, {0x01}));
}

TEST_F(UmdTest, CallbackWaitRunsAPendingCallbackAtOnce) {
  for (const u32 wanted : {0x02u, 0x20u}) {
    SCOPED_TRACE(wanted);
    const u32 uid = run_new_thread();
    const u32 cb_uid = make_callback(uid);
    // A pending notification (count 3, argument 9) exists before the wait begins.
    k.objects.at(cb_uid) = Callback{"umd", uid, CB_FUNC, 0x77, 0, 3, 9};
    cpu.pc = 0x08804100;
    EXPECT_EQ(call("sceUmdWaitDriveStatCB", {wanted, 0}), 0u);
    const Thread& t = th(uid);
    EXPECT_EQ(t.status, ThreadStatus::Running);  // the callback runs now, on the live CPU
    EXPECT_EQ(cpu.pc, CB_FUNC);
    EXPECT_EQ(cpu.gpr[reg::A0], 3u);
    EXPECT_EQ(cpu.gpr[reg::A1], 9u);
    ASSERT_EQ(t.saved.size(), 1u);
    // The wait's own result, 0, is kept in the saved context for after the callback.
    EXPECT_EQ(t.saved[0].ctx.gpr[reg::V0], 0u);
    // Matched at once: nothing to go back to; else the wait resumes after the callback.
    EXPECT_EQ(t.saved[0].status, wanted == 0x02 ? ThreadStatus::Running : ThreadStatus::Waiting);
    EXPECT_EQ(t.saved[0].callbacks, wanted == 0x20);
  }
}

// An interrupt handler runs on the interrupted thread's behalf: it neither waits nor runs callbacks.
TEST_F(UmdTest, InsideAnInterruptHandlerNothingWaits) {
  const u32 uid = run_new_thread();
  const u32 cb_uid = make_callback(uid);
  k.objects.at(cb_uid) = Callback{"umd", uid, CB_FUNC, 0x77, 0, 1, 0};
  k.intr.active = true;
  cpu.pc = 0x08804100;
  // Waits that would block return ERR_ILLEGAL_CONTEXT inside a handler.
  EXPECT_EQ(call("sceUmdWaitDriveStat", {0x20}), ERR_ILLEGAL_CONTEXT);
  EXPECT_EQ(call("sceUmdWaitDriveStatCB", {0x20, 0}), ERR_ILLEGAL_CONTEXT);
  // This one matches the state 0x12 at once, so it succeeds. The pending callback is not run: pc,
  // the saved list and notify_count stay as they were.
  EXPECT_EQ(call("sceUmdWaitDriveStatCB", {0x02, 0}), 0u);
  EXPECT_EQ(th(uid).status, ThreadStatus::Running);
  EXPECT_TRUE(th(uid).saved.empty());
  EXPECT_EQ(cpu.pc, 0x08804100u);
  EXPECT_EQ(cb(cb_uid).notify_count, 1u);
}

TEST_F(UmdTest, DiscInfo) {
  struct Case {
    u32 addr;
    u32 size_word;
    u32 result;
    u32 type_word;
  };
  // Only a size word of 8 is accepted; the call then writes the type word 0x10 at offset 4. Other
  // sizes return ERR_INVALID and leave offset 4 as it was.
  const Case cases[] = {
      {INFO, 8, 0, 0x10},
      {INFO, 12, ERR_INVALID, 0xEEEEEEEE},
      {INFO, 0, ERR_INVALID, 0xEEEEEEEE},
  };
  for (const auto& c : cases) {
    mem.write_u32(c.addr, c.size_word);
    mem.write_u32(c.addr + 4, 0xEEEEEEEE);
    EXPECT_EQ(call("sceUmdGetDiscInfo", {c.addr}), c.result) << c.size_word;
    EXPECT_EQ(mem.read_u32(c.addr + 4), c.type_word);
    // The size word itself is never rewritten.
    EXPECT_EQ(mem.read_u32(c.addr), c.size_word);
  }
  // An address outside the memory these tests use is refused.
  EXPECT_EQ(call("sceUmdGetDiscInfo", {0x01000000}), ERR_INVALID);
  k.fm.disc.reset();  // presence is not asked
  mem.write_u32(INFO, 8);
  EXPECT_EQ(call("sceUmdGetDiscInfo", {INFO}), 0u);
}

}  // namespace
}  // namespace tovrane
