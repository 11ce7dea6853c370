/*
 * Drives the scheduler through guest calls and direct kernel access, and checks the outcomes. It
 * checks which Ready thread becomes current: lowest priority value first, then lowest sequence
 * number, then earliest place in the thread table. It also checks how registers are saved into and
 * restored from each thread's context on a switch. Further tests cover how sleep, delay, wakeup,
 * suspend, resume, priority change and thread-end waits move threads between Running, Ready,
 * Waiting and Suspended. The time-out pass is tested for which expired waits it ends and what V0
 * and the time-out word then hold. Table-driven tests clear the thread table and the current
 * thread before each case, so every case starts from no threads.
 */
#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// Deadlines and k.clock_ps are in picoseconds, so microsecond arguments are multiplied by this
// before comparing.
constexpr u64 US = 1'000'000;  // picoseconds per microsecond

class ScheduleTest : public test::HleTest {
 protected:
  // Every thread created by these tests shares this one guest name string.
  u32 name = put_str(0x08000100, "t");

  /// A started thread of that priority whose entry address tells it apart.
  u32 spawn(u32 priority) {
    // Entry addresses differ by table size at creation, e.g. with three threads already present
    // the next gets 0x08804300; after k.threads.clear() the addresses start over at 0x08804000.
    const u32 entry = 0x08804000 + 0x100 * static_cast<u32>(k.threads.size());
    const u32 uid = call("sceKernelCreateThread", {name, entry, priority, 0x800, 0, 0});
    // Starting is what makes the thread Ready and gives it a sequence number. EXPECT rather than
    // ASSERT lets the uid be returned even when the start fails.
    EXPECT_EQ(call("sceKernelStartThread", {uid, 0, 0}), 0u);
    return uid;
  }
  void schedule() {
    // Clearing the request first means a true k.resched seen after this helper can only come from
    // calls made later.
    k.resched = false;
    k.reschedule(cpu);
  }
  // Dereferences without a check, so callers pass only uids they created and have not removed.
  Thread& th(u32 uid) { return *k.find_thread(uid); }
};

TEST_F(ScheduleTest, PriorityThenSequenceThenTableOrder) {
  // One selection case: threads are created in one order, started in another, and optionally given
  // forced sequence numbers.
  struct Case {
    const char* what;
    std::vector<u32> priorities;   ///< created in this order
    std::vector<size_t> start;     ///< started in this order (sequence numbers)
    std::vector<size_t> same_seq;  ///< threads whose sequence numbers are made equal
    // Index, in creation order, of the thread expected to become current.
    size_t runs;
  };
  // In the fourth case all three threads have priority 32. Threads 1 and 2 are forced to sequence
  // 1 and thread 0 to 100, so the tie between 1 and 2 goes to table position and thread 1 wins.
  // The fifth case does the same with thread 0 at the weaker priority 32.
  const Case cases[] = {
      {"lowest priority value", {32, 32, 16}, {0, 1, 2}, {}, 2},
      {"equal priority: started first", {32, 32, 32}, {2, 0, 1}, {}, 2},
      {"priority beats sequence", {40, 30}, {1, 0}, {}, 1},
      {"equal sequence: earlier in the table", {32, 32, 32}, {0, 2, 1}, {1, 2}, 1},
      {"equal sequence and priority below", {32, 20, 20}, {0, 2, 1}, {1, 2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no threads and no current thread, so selections from the previous case
    // cannot leak in.
    k.threads.clear();
    k.current.reset();
    std::vector<u32> uids;
    for (u32 p : c.priorities)
      uids.push_back(call("sceKernelCreateThread", {name, 0x08804000, p, 0x800, 0, 0}));
    for (size_t i : c.start) call("sceKernelStartThread", {uids[i], 0, 0});
    // The forced numbers overwrite those from starting. Threads outside the chosen set get 100, so
    // they can never win on sequence.
    if (!c.same_seq.empty()) {
      for (size_t i : c.same_seq) th(uids[i]).seq = 1;
      for (size_t i = 0; i < uids.size(); ++i)
        if (std::find(c.same_seq.begin(), c.same_seq.end(), i) == c.same_seq.end()) th(uids[i]).seq = 100;
    }
    schedule();
    EXPECT_EQ(k.current, uids[c.runs]);
    EXPECT_EQ(th(uids[c.runs]).status, ThreadStatus::Running);
  }
}

// A running thread keeps the CPU against an equal-priority Ready thread. It gives way only when it
// rotates its own priority's queue.
TEST_F(ScheduleTest, RunningThreadKeepsTheCpuAgainstAnEqualAndYields) {
  const u32 a = spawn(32);
  schedule();
  ASSERT_EQ(k.current, a);
  // Marks a live register so the test can later find it in a's saved context after a is switched
  // out.
  cpu.gpr[16] = 0xA;  // a's live register
  const u32 b = spawn(32);
  schedule();
  // b has equal priority and is merely Ready, which is not enough to take the CPU from a.
  EXPECT_EQ(k.current, a);
  EXPECT_EQ(th(b).status, ThreadStatus::Ready);

  // Rotating with another priority changes nothing but the request.
  const u64 seq = k.seq;
  // Rotating a priority no running thread has still returns 0, requests a reschedule and advances
  // k.seq by one, but a stays current.
  EXPECT_EQ(call("sceKernelRotateThreadReadyQueue", {40}), 0u);
  EXPECT_TRUE(k.resched);
  EXPECT_EQ(k.seq, seq + 1);
  schedule();
  EXPECT_EQ(k.current, a);

  // With 0 the rotation applies at a's own priority 32: a drops to Ready behind b.
  EXPECT_EQ(call("sceKernelRotateThreadReadyQueue", {0}), 0u);
  EXPECT_EQ(th(a).status, ThreadStatus::Ready);
  schedule();
  EXPECT_EQ(k.current, b);
  // The switch saved a's registers, started b at its entry point and cleared the load-linked bit.
  EXPECT_EQ(th(a).ctx.gpr[16], 0xAu);
  EXPECT_EQ(cpu.pc, th(b).entry);
  EXPECT_FALSE(cpu.ll_bit);

  // Alone at its priority, a yielding thread stays current, Ready.
  call("sceKernelSleepThread");
  schedule();
  ASSERT_EQ(k.current, a);
  EXPECT_EQ(call("sceKernelRotateThreadReadyQueue", {32}), 0u);
  schedule();
  EXPECT_EQ(k.current, a);
  // The rotation puts a back into Ready, and rescheduling keeps it current without setting it
  // Running again.
  EXPECT_EQ(th(a).status, ThreadStatus::Ready);
}

// Starting a thread with a lower priority value takes the CPU at the next reschedule.
TEST_F(ScheduleTest, MoreUrgentThreadPreemptsAndContextsTravel) {
  const u32 low = spawn(40);
  schedule();
  // Sets a general register, HI, an FPU register and the LL bit, to check that each is saved and,
  // except the LL bit, restored.
  cpu.gpr[16] = 0x1234;
  cpu.hi = 7;
  cpu.fpu.fpr[3] = 0x3F800000;
  cpu.ll_bit = true;
  const u32 high = spawn(20);
  schedule();
  EXPECT_EQ(k.current, high);
  EXPECT_EQ(th(low).status, ThreadStatus::Ready);
  EXPECT_EQ(th(low).ctx.gpr[16], 0x1234u);
  EXPECT_EQ(th(low).ctx.hi, 7u);
  EXPECT_EQ(th(low).ctx.fpu.fpr[3], 0x3F800000u);
  EXPECT_FALSE(cpu.ll_bit);
  // The new thread begins with its own zeroed registers, not with low's.
  EXPECT_EQ(cpu.gpr[16], 0u);
  // Once high exits, low is chosen again and its saved registers come back into the CPU.
  call("sceKernelExitThread", {0});
  schedule();
  EXPECT_EQ(k.current, low);
  EXPECT_EQ(cpu.gpr[16], 0x1234u);
  EXPECT_EQ(cpu.fpu.fpr[3], 0x3F800000u);
}

// Trace: runner (10) sleeps, so sleeper (32) runs and sleeps. Then peer (32) and lazy (50) start,
// and peer runs. Waking runner preempts peer. Waking sleeper gives it a newer sequence number than
// peer's, so after runner exits peer runs before sleeper.
TEST_F(ScheduleTest, WokenThreadQueuesBehindEarlierReadyOfItsPriority) {
  const u32 runner = spawn(10);
  const u32 sleeper = spawn(32);
  schedule();
  ASSERT_EQ(k.current, runner);
  // The sleeper runs first and sleeps; then a peer of its priority and a less urgent thread get ready.
  call("sceKernelSleepThread");  // runner sleeps for a moment
  schedule();
  ASSERT_EQ(k.current, sleeper);
  call("sceKernelSleepThread");
  const u32 peer = spawn(32);
  const u32 lazy = spawn(50);
  schedule();
  ASSERT_EQ(k.current, peer);
  EXPECT_EQ(call("sceKernelWakeupThread", {runner}), 0u);
  schedule();
  ASSERT_EQ(k.current, runner);
  EXPECT_EQ(call("sceKernelWakeupThread", {sleeper}), 0u);
  // The wakeup requests a reschedule even though sleeper cannot preempt the priority-10 runner.
  EXPECT_TRUE(k.resched);
  EXPECT_EQ(th(sleeper).status, ThreadStatus::Ready);
  call("sceKernelExitThread", {0});
  schedule();
  EXPECT_EQ(k.current, peer);  // woken before the sleeper
  call("sceKernelExitThread", {0});
  schedule();
  EXPECT_EQ(k.current, sleeper);
  EXPECT_EQ(th(lazy).status, ThreadStatus::Ready);
}

// When the only thread sleeps, no thread is current, and its register state and pc are kept in its
// context.
TEST_F(ScheduleTest, WhenEveryThreadWaitsNoneIsCurrent) {
  const u32 a = spawn(32);
  schedule();
  cpu.gpr[17] = 0x77;
  cpu.pc = 0x08804444;
  call("sceKernelSleepThread");
  schedule();
  EXPECT_FALSE(k.current);
  EXPECT_EQ(th(a).status, ThreadStatus::Waiting);
  EXPECT_EQ(th(a).ctx.gpr[17], 0x77u);
  EXPECT_EQ(th(a).ctx.pc, 0x08804444u);
  // Rescheduling with no current and no Ready thread leaves things as they are.
  schedule();  // nothing to do
  EXPECT_FALSE(k.current);
}

TEST_F(ScheduleTest, DelayDeadlines) {
  struct Case {
    u32 us;
    u64 waits_us;
  };
  // A request under 200 microseconds waits 200, one above waits what it asks, and the largest u32
  // does not overflow. That extreme gives 0xFFFFFFFF × 10^6 picoseconds, about 4.3e15, which fits
  // in u64.
  const Case cases[] = {{0, 200}, {150, 200}, {199, 200}, {200, 200}, {201, 201}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const char* fn : {"sceKernelDelayThread", "sceKernelDelayThreadCB"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << fn << " " << c.us);
      k.threads.clear();
      k.current.reset();
      const u32 t = spawn(32);
      schedule();
      // An odd clock value shows the deadline is counted from the current clock, not from zero.
      k.clock_ps = 5'000'000'123;
      // A leftover 9 in V0 ensures the 0 checked below is the call's own result.
      cpu.gpr[reg::V0] = 9;
      EXPECT_EQ(call(fn, {c.us}), 0u);
      EXPECT_TRUE(k.resched);
      EXPECT_EQ(th(t).status, ThreadStatus::Waiting);
      EXPECT_EQ(th(t).wait, WaitReason::of(WaitKind::Delay));
      EXPECT_EQ(th(t).timeout, 5'000'000'123 + c.waits_us * US);
      EXPECT_EQ(th(t).timeout_addr, 0u);
      // Only the callback variant marks the wait as one that may run callbacks.
      EXPECT_EQ(th(t).callbacks, std::string_view(fn).ends_with("CB"));
    }
  }
}

TEST_F(ScheduleTest, SleepCountsWakeups) {
  const u32 t = spawn(32), other = spawn(40);
  schedule();
  ASSERT_EQ(k.current, t);
  // Waking a thread that is not sleeping only adds to its wakeup count. Here other is Ready and
  // gets 1.
  EXPECT_EQ(call("sceKernelWakeupThread", {other}), 0u);
  EXPECT_EQ(call("sceKernelWakeupThread", {t}), 0u);
  EXPECT_EQ(call("sceKernelWakeupThread", {t}), 0u);
  EXPECT_EQ(th(t).wakeup_count, 2u);
  EXPECT_EQ(th(other).wakeup_count, 1u);
  // Uid 0 is not accepted as the caller for wakeup.
  EXPECT_EQ(call("sceKernelWakeupThread", {0}), ERR_UNKNOWN_THID);
  k.resched = false;
  // Each sleep with a stored wakeup uses one up and returns at once, without waiting or requesting
  // a reschedule. The third sleep really waits, with no time-out.
  EXPECT_EQ(call("sceKernelSleepThread"), 0u);
  EXPECT_EQ(call("sceKernelSleepThreadCB"), 0u);
  EXPECT_FALSE(k.resched);
  EXPECT_EQ(th(t).status, ThreadStatus::Running);
  EXPECT_EQ(call("sceKernelSleepThread"), 0u);
  EXPECT_EQ(th(t).status, ThreadStatus::Waiting);
  EXPECT_EQ(th(t).wait, WaitReason::of(WaitKind::Sleep));
  EXPECT_FALSE(th(t).timeout);
  schedule();
  ASSERT_EQ(k.current, other);
  EXPECT_EQ(call("sceKernelWakeupThread", {t}), 0u);
  EXPECT_EQ(th(t).status, ThreadStatus::Ready);
  // A thread woken from sleep gets 0 in V0, and its count stays at 0.
  EXPECT_EQ(th(t).ctx.gpr[reg::V0], 0u);
  EXPECT_EQ(th(t).wakeup_count, 0u);
}

TEST_F(ScheduleTest, SuspendAndResume) {
  // dormant is created but never started.
  const u32 self = spawn(32), ready = spawn(40), waiter = spawn(40);
  const u32 dormant = call("sceKernelCreateThread", {name, 0x08804000, 32, 0x800, 0, 0});
  schedule();
  ASSERT_EQ(k.current, self);
  th(waiter).status = ThreadStatus::Waiting;
  th(waiter).wait = WaitReason::of(WaitKind::Sleep);
  struct Case {
    const char* fn;
    u32 uid;
    u32 result;
  };
  // Suspending uid 0 or the caller itself is refused as illegal. Resuming uid 0 is unknown. A
  // second suspend of the same thread reports it already suspended.
  const Case cases[] = {
      {"sceKernelSuspendThread", 0, ERR_ILLEGAL_THID},
      {"sceKernelSuspendThread", self, ERR_ILLEGAL_THID},
      {"sceKernelSuspendThread", 0x100001, ERR_UNKNOWN_THID},
      {"sceKernelSuspendThread", dormant, ERR_DORMANT},
      {"sceKernelResumeThread", ready, ERR_NOT_SUSPENDED},
      {"sceKernelResumeThread", 0, ERR_UNKNOWN_THID},
      {"sceKernelSuspendThread", ready, 0},
      {"sceKernelSuspendThread", ready, ERR_SUSPENDED},
      {"sceKernelSuspendThread", waiter, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.fn, {c.uid}), c.result) << c.fn << " " << std::hex << c.uid;
  EXPECT_EQ(th(ready).status, ThreadStatus::Suspended);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Waiting);
  // The guest-visible status is built from both the state and the suspended flag.
  EXPECT_EQ(guest_status(th(waiter).status, th(waiter).suspended), 12u);

  // A suspended thread is not scheduled; a suspended waiter that is woken stays out too.
  call("sceKernelSleepThread");
  schedule();
  EXPECT_FALSE(k.current);
  // Ending the wait of a suspended waiter turns it Suspended, not Ready.
  k.wake_thread(waiter, 0);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Suspended);

  k.resched = false;
  const u64 seq = k.seq;
  // Resuming makes it Ready with a fresh sequence number and requests a reschedule.
  EXPECT_EQ(call("sceKernelResumeThread", {waiter}), 0u);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Ready);
  EXPECT_EQ(th(waiter).seq, seq + 1);
  EXPECT_TRUE(k.resched);
  // Resuming a suspended waiter only clears the flag.
  th(ready).status = ThreadStatus::Waiting;
  k.resched = false;
  EXPECT_EQ(call("sceKernelResumeThread", {ready}), 0u);
  EXPECT_EQ(th(ready).status, ThreadStatus::Waiting);
  EXPECT_FALSE(th(ready).suspended);
  EXPECT_FALSE(k.resched);
}

TEST_F(ScheduleTest, ChangePriority) {
  const u32 self = spawn(40), other = spawn(50);
  schedule();
  ASSERT_EQ(k.current, self);
  struct Case {
    const char* what;
    u32 uid, priority;
    u32 result;
    u32 self_after, other_after;
    bool seq_grows;
  };
  // Valid priorities run from 8 to 119. Uid 0 means the caller, and priority 0 means the caller's
  // own priority. The unknown-thread case fails but still advances k.seq by one.
  const Case cases[] = {
      {"0, 0 keeps the caller's priority", 0, 0, 0, 40, 50, true},
      {"7 refused", 0, 7, ERR_ILLEGAL_PRIORITY, 40, 50, false},
      {"120 refused", other, 120, ERR_ILLEGAL_PRIORITY, 40, 50, false},
      {"unknown thread", 0x100001, 60, ERR_UNKNOWN_THID, 40, 50, true},
      {"other to 0 takes the caller's", other, 0, 0, 40, 40, true},
      {"self to 119", 0, 119, 0, 119, 40, true},
      {"other to 8", other, 8, 0, 119, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const u64 seq = k.seq, self_seq = th(self).seq;
    k.resched = false;
    EXPECT_EQ(call("sceKernelChangeThreadPriority", {c.uid, c.priority}), c.result);
    EXPECT_EQ(th(self).priority, c.self_after);
    EXPECT_EQ(th(other).priority, c.other_after);
    EXPECT_EQ(k.seq, seq + (c.seq_grows ? 1 : 0));
    // The running thread keeps its sequence number whatever happens to its priority.
    EXPECT_EQ(th(self).seq, self_seq);  // running: keeps its number
    if (c.result == 0) {
      EXPECT_TRUE(k.resched);
      if (c.uid == other) {
        EXPECT_EQ(th(other).seq, k.seq);  // ready: takes the new number
      }
    }
  }
  // other now has 8 against self's 119, so it preempts.
  schedule();
  EXPECT_EQ(k.current, other);

  // Without a current thread priority 0 means 32; a caller outside 8..119 cannot lend its own.
  k.current.reset();
  EXPECT_EQ(call("sceKernelChangeThreadPriority", {self, 0}), 0u);
  EXPECT_EQ(th(self).priority, 32u);
  k.current = self;
  th(self).priority = 5;
  // A caller whose own priority is outside 8..119 cannot lend it through priority 0.
  EXPECT_EQ(call("sceKernelChangeThreadPriority", {other, 0}), ERR_ILLEGAL_PRIORITY);
}

TEST_F(ScheduleTest, WaitThreadEnd) {
  const u32 waiter = spawn(20), target = spawn(30);
  // done is never started, so waiting for its end returns its exit status at once.
  const u32 done = call("sceKernelCreateThread", {name, 0x08804000, 32, 0x800, 0, 0});
  schedule();
  ASSERT_EQ(k.current, waiter);
  th(done).exit_status = 0x1234;
  EXPECT_EQ(call("sceKernelWaitThreadEnd", {done, 0}), 0x1234u);
  EXPECT_EQ(call("sceKernelWaitThreadEnd", {0x100001, 0}), ERR_UNKNOWN_THID);
  // Neither immediate answer puts the caller into a wait.
  EXPECT_EQ(th(waiter).status, ThreadStatus::Running);

  mem.write_u32(0x08000200, 1000);
  k.clock_ps = 77;
  // The word at the address holds the time-out in microseconds, e.g. 1000 gives a deadline of 77 +
  // 1,000,000,000 picoseconds.
  call("sceKernelWaitThreadEnd", {target, 0x08000200});
  EXPECT_EQ(th(waiter).wait, WaitReason::of(WaitKind::ThreadEnd, {target}));
  EXPECT_EQ(th(waiter).timeout, 77 + 1000 * US);
  EXPECT_EQ(th(waiter).timeout_addr, 0x08000200u);
  schedule();
  ASSERT_EQ(k.current, target);
  call("sceKernelExitThread", {0x42});
  // The target's exit status reaches the waiter through V0.
  EXPECT_EQ(th(waiter).status, ThreadStatus::Ready);
  EXPECT_EQ(th(waiter).ctx.gpr[reg::V0], 0x42u);
  // The time-out word is left alone because the wait ended before its deadline.
  EXPECT_EQ(mem.read_u32(0x08000200), 1000u);
}

// The contract of the time-out pass: which waits end, what their threads get.
TEST_F(ScheduleTest, TimeOuts) {
  // One wait kind, whether it has a time-out word, and the deadline relative to the pass. The last
  // two fields give the expected outcome.
  struct Case {
    WaitKind kind;
    u32 word;      ///< time-out word address, 0 for none
    u64 deadline;  ///< relative to the clock at the pass
    bool ends;
    u32 v0;
  };
  const u32 w = 0x08000300;
  // Delay, Audio and Io waits end leaving V0 as it was. Sleep, Sema, ThreadEnd and Umd waits end
  // with the time-out error. A deadline one picosecond ahead ends nothing.
  const Case cases[] = {
      {WaitKind::Delay, 0, 0, true, 0x5A},
      {WaitKind::Audio, 0, 0, true, 0x5A},
      {WaitKind::Io, 0, 0, true, 0x5A},
      {WaitKind::Sleep, 0, 0, true, ERR_WAIT_TIMEOUT},
      {WaitKind::Sema, w, 0, true, ERR_WAIT_TIMEOUT},
      {WaitKind::ThreadEnd, w, 0, true, ERR_WAIT_TIMEOUT},
      {WaitKind::Umd, 0, 0, true, ERR_WAIT_TIMEOUT},
      {WaitKind::Sema, w, 1, false, 0x5A},
      {WaitKind::Delay, 0, 1, false, 0x5A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " +" << c.deadline);
    k.threads.clear();
    k.current.reset();
    const u32 t = spawn(32);
    schedule();
    mem.write_u32(w, 55);
    // 0x5A in V0 shows which kinds overwrite the result and which leave it.
    cpu.gpr[reg::V0] = 0x5A;
    HleCtx ctx{cpu, mem, k};
    thread::wait_current(ctx, WaitReason::of(c.kind), c.word);
    // Overwrites the deadline wait_current set, so each case controls exactly how far ahead it
    // lies.
    th(t).timeout = k.clock_ps + c.deadline;
    schedule();
    const u64 seq = k.seq;
    k.time_out_waits(mem);
    EXPECT_EQ(th(t).status, c.ends ? ThreadStatus::Ready : ThreadStatus::Waiting);
    EXPECT_EQ(th(t).ctx.gpr[reg::V0], c.v0);
    if (c.ends) {
      EXPECT_EQ(th(t).wait, WaitReason{});
      EXPECT_FALSE(th(t).timeout);
      // Each thread the pass ends gets the next sequence number, so it queues behind those already
      // Ready.
      EXPECT_EQ(th(t).seq, seq + 1);
    }
    // The word is zeroed only when a wait with a word actually timed out.
    EXPECT_EQ(mem.read_u32(w), c.ends && c.word ? 0u : 55u);
  }
}

// A time-out word of 0 sets the deadline to the current clock. The table is swapped so that b
// comes first, and the pass then ends b first even though it began waiting later.
TEST_F(ScheduleTest, TimeOutsInTableOrderAndAZeroWordEndsAtOnce) {
  const u32 a = spawn(32), b = spawn(32);
  HleCtx ctx{cpu, mem, k};
  mem.write_u32(0x08000300, 0);
  k.clock_ps = 1000;
  schedule();
  ASSERT_EQ(k.current, a);
  thread::wait_current(ctx, WaitReason::of(WaitKind::Sema, {3, 1}), 0x08000300);
  EXPECT_EQ(th(a).timeout, 1000u);
  schedule();
  ASSERT_EQ(k.current, b);
  thread::wait_current(ctx, WaitReason::of(WaitKind::Mbx, {5, 0}), 0x08000300);
  schedule();
  // b began to wait later, but the pass goes in table order.
  std::swap(k.threads[0], k.threads[1]);
  k.time_out_waits(mem);
  // Table order is confirmed by b receiving the lower sequence number.
  EXPECT_LT(th(b).seq, th(a).seq);
}

// With no current thread, wait_current still reads the time-out word. Here that is at unmapped
// address 0x10, which shows as one bad read. No thread state, sequence number or reschedule
// request changes.
TEST_F(ScheduleTest, WaitWithoutCurrentThreadOnlyReadsTheWord) {
  HleCtx ctx{cpu, mem, k};
  const u64 reads = mem.bad_reads;
  thread::wait_current(ctx, WaitReason::of(WaitKind::Sleep), 0x10);
  EXPECT_EQ(mem.bad_reads, reads + 1);
  EXPECT_EQ(k.seq, 0u);
  EXPECT_FALSE(k.resched);
  // Rotating and delaying without a current thread also return 0 and leave k.seq at 0.
  EXPECT_EQ(call("sceKernelRotateThreadReadyQueue", {0}), 0u);
  EXPECT_EQ(call("sceKernelDelayThread", {5}), 0u);
  EXPECT_EQ(k.seq, 0u);
}

}  // namespace
}  // namespace tovrane
