/*
 * Tests the emulated thread calls: creation with its argument checks and stack block, start with a
 * fresh register context and copied arguments, exit and deletion with the wake-up of waiting
 * threads, termination, the status record and game exit. Threads are created through call(), then
 * inspected or edited in place through k.threads. run() stands in for the scheduler by making one
 * thread Running and current. Wake-up order is checked through the seq numbers the kernel issues
 * from k.seq, never through position in the thread table.
 */
#include "core/kernel/threads/thread.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// A word-aligned entry address in the user area; ENTRY + 2 is refused as an entry.
constexpr u32 ENTRY = 0x08804100;
// Top of the user area; thread stacks are placed downward from here.
constexpr u32 USER_END = 0x0A000000;

class ThreadTest : public test::HleTest {
 protected:
  u32 name = put_str(0x08000100, "worker");

  // Argument order follows sceKernelCreateThread: name, entry, priority, stack size, attributes
  // and a final 0.
  u32 create(u32 priority = 32, u32 stack = 0x1000, u32 attr = 0, u32 entry = ENTRY) {
    return call("sceKernelCreateThread", {name, entry, priority, stack, attr, 0});
  }
  // Looks up a thread for inspection or direct editing. EXPECT_NE records a test failure when the
  // id is unknown.
  Thread& thread(u32 uid) {
    Thread* t = k.find_thread(uid);
    EXPECT_NE(t, nullptr);
    return *t;
  }
  // Makes a started thread the running one, as the scheduler would.
  void run(u32 uid) {
    // Only the current id and the status change; no context is loaded into the CPU.
    k.current = uid;
    thread(uid).status = ThreadStatus::Running;
  }
};

TEST_F(ThreadTest, CreationChecksInOrder) {
  struct Case {
    u32 priority, stack, entry;
    u32 result;  ///< 0: a new id
  };
  // Valid priorities are 8..119, the smallest stack is 512 bytes, and the entry must be nonzero
  // and 4-byte aligned. The checks run in that order: {7, 100, 0} reports the priority although
  // all three values are bad, and {32, 100, 0} reports the stack.
  const Case cases[] = {
      {8, 512, ENTRY, 0},
      {119, 0x1000, ENTRY, 0},
      {7, 0x1000, ENTRY, ERR_ILLEGAL_PRIORITY},
      {120, 0x1000, ENTRY, ERR_ILLEGAL_PRIORITY},
      {7, 100, 0, ERR_ILLEGAL_PRIORITY},
      {32, 511, ENTRY, ERR_ILLEGAL_STACK_SIZE},
      {32, 100, 0, ERR_ILLEGAL_STACK_SIZE},
      {32, 0x1000, 0, ERR_ILLEGAL_ENTRY},
      {32, 0x1000, ENTRY + 2, ERR_ILLEGAL_ENTRY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.priority << " " << c.stack << " " << std::hex << c.entry);
    const u32 uid = k.next_uid;
    const u32 v0 = create(c.priority, c.stack, 0, c.entry);
    if (c.result == 0) {
      EXPECT_EQ(v0, uid);
      // A thread takes two ids, its own and its stack block's (uid + 2), so the counter moves by
      // 4. A refused call takes none.
      EXPECT_EQ(k.next_uid, uid + 4);
    } else {
      EXPECT_EQ(v0, c.result);
      EXPECT_EQ(k.next_uid, uid);
    }
  }
}

TEST_F(ThreadTest, CreatedThreadAndItsStack) {
  cpu.gpr[reg::GP] = 0x08900000;
  // Stack size 513 rounds up to the next multiple of 256, 768, and the stack is placed high at
  // USER_END - 768.
  const u32 uid = create(40, 513, 0x80000000);
  // The first id after the reserved block's 0x100001.
  EXPECT_EQ(uid, 0x100003u);
  const Thread& t = thread(uid);
  EXPECT_EQ(t.name, "worker");
  EXPECT_EQ(t.status, ThreadStatus::Dormant);
  EXPECT_EQ(t.priority, 40u);
  EXPECT_EQ(t.init_priority, 40u);
  // gp is taken from the caller's GP register at creation time.
  EXPECT_EQ(t.gp, 0x08900000u);
  EXPECT_EQ(t.attr, 0x80000000u);
  EXPECT_EQ(t.stack_size, 768u);
  EXPECT_EQ(t.stack_addr, USER_END - 768);
  EXPECT_EQ(t.stack_block, uid + 2);
  // The context starts default-constructed, and its default VFPU prefix word is 0xE4.
  EXPECT_EQ(t.ctx, ThreadCtx{});
  EXPECT_EQ(t.ctx.vfpu.spfx, 0xE4u);
  const MemBlock* b = k.sysmem.find(uid + 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "stack:worker");
  EXPECT_EQ(b->address, t.stack_addr);
  // Without ATTR_NO_FILL_STACK the stack is filled with 0xFFFFFFFF words, checked here at its
  // first and last words.
  EXPECT_EQ(mem.read_u32(t.stack_addr), 0xFFFFFFFFu);
  EXPECT_EQ(mem.read_u32(USER_END - 4), 0xFFFFFFFFu);
  // Creating a thread does not ask for a reschedule.
  EXPECT_FALSE(k.resched);

  const u32 quiet = create(40, 0x100 * 4, thread::ATTR_NO_FILL_STACK);
  // With ATTR_NO_FILL_STACK the stack is left unfilled.
  EXPECT_EQ(mem.read_u32(thread(quiet).stack_addr), 0u);
  // Ids come from one counter: the next partition block follows the second stack.
  EXPECT_EQ(call("sceKernelAllocPartitionMemory", {2, name, 0, 0x100, 0}), quiet + 4);
}

TEST_F(ThreadTest, StackThatCannotBePlacedStillUsesItsIds) {
  // Leaves exactly 0x100 free bytes at the top of the user area, too few for a 0x200-byte stack.
  const u32 left = USER_END - 0x08804000 - 0x100;
  ASSERT_EQ(call("sceKernelAllocPartitionMemory", {2, name, 0, left, 0}), 0x100003u);
  const u32 uid = k.next_uid;
  EXPECT_EQ(create(32, 0x200), ERR_NO_MEMORY);
  // The two ids are consumed even though no thread is recorded.
  EXPECT_EQ(k.next_uid, uid + 4);
  EXPECT_TRUE(k.threads.empty());
}

TEST_F(ThreadTest, StartSetsAFreshContext) {
  cpu.gpr[reg::GP] = 0x08900000;
  const u32 uid = create(40, 0x1000);
  Thread& t = thread(uid);
  // Start must undo these edits: priority goes back to init_priority and wakeup_count to 0.
  t.priority = 60;
  t.wakeup_count = 3;
  const u32 top = t.stack_addr + t.stack_size;
  // Clearing the caller's GP shows that start uses the gp stored at creation.
  cpu.gpr[reg::GP] = 0;
  EXPECT_EQ(call("sceKernelStartThread", {uid, 0, 0}), 0u);
  EXPECT_EQ(t.status, ThreadStatus::Ready);
  EXPECT_EQ(t.seq, 1u);
  EXPECT_EQ(k.seq, 1u);
  // seq 1 is the first sequence number issued, and starting a thread asks for a reschedule.
  EXPECT_TRUE(k.resched);
  EXPECT_EQ(t.priority, 40u);
  EXPECT_EQ(t.wakeup_count, 0u);
  // SP sits 64 bytes below the stack top, pc is the entry and next_pc one instruction later. Every
  // other register is zero.
  ThreadCtx want;
  want.gpr[reg::SP] = top - 64;
  want.gpr[reg::GP] = 0x08900000;
  want.gpr[reg::RA] = 0x08000000;
  want.pc = ENTRY;
  want.next_pc = ENTRY + 4;
  EXPECT_EQ(t.ctx, want);
  EXPECT_EQ(call("sceKernelStartThread", {uid, 0, 0}), ERR_NOT_DORMANT);
  // 0x100001 is the reserved memory block, not a thread.
  EXPECT_EQ(call("sceKernelStartThread", {0x100001, 0, 0}), ERR_UNKNOWN_THID);
}

TEST_F(ThreadTest, StartArgumentsGoOnTheStack) {
  struct Case {
    const char* what;
    u32 len, addr;
    u32 result;
    u32 a0;  ///< also the length copied
  };
  const u32 src = 0x08010000;
  // Fills the source with a varying byte pattern, so misplaced or shortened copies show up in the
  // comparison.
  for (u32 i = 0; i < 0x1000; ++i) mem.write_u8(src + i, static_cast<u8>(i * 7 + 1));
  const u32 stack = 0x1000;
  // Arguments are copied to (top - len) rounded down to 16, and SP goes 64 below that. On this
  // 0x1000 stack, len = 0x0FC0 puts dest at stack_addr + 64, so SP lands exactly on stack_addr.
  // One byte more gives dest = stack_addr + 48 and SP 16 bytes below the stack, so start fails.
  // 0xFFFFFFF8 makes top - len wrap.
  const Case cases[] = {
      {"five bytes", 5, src, 0, 5},
      {"sixteen bytes", 16, src, 0, 16},
      {"no address", 5, 0, 0, 0},
      {"no length", 0, src, 0, 0},
      {"largest that fits with its frame", stack - 64, src, 0, stack - 64},
      {"one byte more", stack - 63, src, ERR_NO_MEMORY, 0},
      {"longer than the stack", 0x2000, src, ERR_NO_MEMORY, 0},
      {"length near 2^32", 0xFFFFFFF8, src, ERR_NO_MEMORY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 uid = create(32, stack, thread::ATTR_NO_FILL_STACK);
    const Thread& t = thread(uid);
    const u32 top = t.stack_addr + t.stack_size;
    // A start must never write below its stack: the 0x100 bytes there and the bad_writes count are
    // compared after every case.
    const u64 writes = mem.bad_writes;
    std::vector<u8> below = mem.read_bytes(t.stack_addr - 0x100, 0x100);
    EXPECT_EQ(call("sceKernelStartThread", {uid, c.len, c.addr}), c.result);
    EXPECT_EQ(mem.read_bytes(t.stack_addr - 0x100, 0x100), below);
    EXPECT_EQ(mem.bad_writes, writes);
    if (c.result != 0) {
      EXPECT_EQ(t.status, ThreadStatus::Dormant);
      continue;
    }
    EXPECT_EQ(t.ctx.gpr[reg::A0], c.a0);
    if (c.a0 == 0) {
      EXPECT_EQ(t.ctx.gpr[reg::A1], 0u);
      EXPECT_EQ(t.ctx.gpr[reg::SP], top - 64);
      continue;
    }
    const u32 dest = (top - c.len) & ~15u;
    EXPECT_EQ(t.ctx.gpr[reg::A1], dest);
    EXPECT_EQ(t.ctx.gpr[reg::SP], dest - 64);
    EXPECT_GE(t.ctx.gpr[reg::SP], t.stack_addr);
    EXPECT_EQ(mem.read_bytes(dest, c.len), mem.read_bytes(src, c.len));
    // Deleted so its stack block is released before the next case creates another thread.
    call("sceKernelDeleteThread", {uid});
  }
}

TEST_F(ThreadTest, UnreadableArgumentBytesReadAsZero) {
  const u32 uid = create(32, 0x1000, thread::ATTR_NO_FILL_STACK);
  // The source starts 2 bytes before USER_END; only these two bytes are readable, and the 4 bytes
  // past the end must arrive as zeros.
  mem.write_u16(0x09FFFFFE, 0xBBAA);
  const Thread& t = thread(uid);
  ASSERT_EQ(call("sceKernelStartThread", {uid, 6, 0x09FFFFFE}), 0u);
  EXPECT_EQ(mem.read_bytes(t.ctx.gpr[reg::A1], 6), (std::vector<u8>{0xAA, 0xBB, 0, 0, 0, 0}));
}

TEST_F(ThreadTest, ExitWakesEndWaitersInArrivalOrder) {
  const u32 target = create(), first = create(), second = create(), starter = create();
  for (u32 uid : {target, first, second, starter}) call("sceKernelStartThread", {uid, 0, 0});
  // target is the caller of the exit below.
  run(target);
  // `second` began to wait before `first` although it stands later in the table.
  Thread& w2 = thread(second);
  w2.status = ThreadStatus::Waiting;
  w2.wait = WaitReason::of(WaitKind::ThreadEnd, {target});
  w2.seq = k.next_seq();
  // Set so the test can show that waking clears the pending timeout.
  w2.timeout = 123;
  Thread& w1 = thread(first);
  w1.status = ThreadStatus::Waiting;
  w1.wait = WaitReason::of(WaitKind::ThreadEnd, {target});
  w1.seq = k.next_seq();
  // A suspended waiter leaves its wait as Suspended, not Ready.
  w1.suspended = true;
  Thread& ms = thread(starter);
  ms.status = ThreadStatus::Waiting;
  // A ModuleStart wait on target carries a value for V0 (0x100123) and an address (0x08000200)
  // that receives the exit status.
  ms.wait = WaitReason::of(WaitKind::ModuleStart, {target, 0x100123, 0x08000200});
  ms.seq = k.next_seq();
  k.resched = false;
  // Baseline for the wake order: the three waiters must get seq + 1, + 2 and + 3 in the order they
  // began to wait.
  const u64 seq = k.seq;

  // The exiting caller's V0 must stay 0x77, while each woken waiter gets the exit status in its
  // saved V0.
  cpu.gpr[reg::V0] = 0x77;
  call("sceKernelExitThread", {0x55});
  const Thread& t = thread(target);
  EXPECT_EQ(t.status, ThreadStatus::Dormant);
  EXPECT_EQ(t.exit_status, 0x55u);
  EXPECT_EQ(cpu.gpr[reg::V0], 0x77u);
  EXPECT_TRUE(k.resched);
  // target stays current; switching away is left to the scheduler.
  EXPECT_EQ(k.current, target);
  EXPECT_EQ(w2.status, ThreadStatus::Ready);
  EXPECT_EQ(w2.seq, seq + 1);
  EXPECT_EQ(w2.ctx.gpr[reg::V0], 0x55u);
  EXPECT_FALSE(w2.timeout);
  EXPECT_EQ(w1.status, ThreadStatus::Suspended);
  EXPECT_EQ(w1.seq, seq + 2);
  EXPECT_EQ(w1.ctx.gpr[reg::V0], 0x55u);
  EXPECT_EQ(ms.status, ThreadStatus::Ready);
  EXPECT_EQ(ms.seq, seq + 3);
  EXPECT_EQ(ms.ctx.gpr[reg::V0], 0x100123u);
  EXPECT_EQ(mem.read_u32(0x08000200), 0x55u);
  EXPECT_EQ(call("sceKernelGetThreadExitStatus", {target}), 0x55u);
}

TEST_F(ThreadTest, ExitDeleteRemovesTheThreadAndItsStack) {
  const u32 a = create(), b = create();
  call("sceKernelStartThread", {a, 0, 0});
  run(a);
  call("sceKernelExitDeleteThread", {0});
  EXPECT_EQ(k.find_thread(a), nullptr);
  // The stack block id is the thread id + 2; only the exiting thread's block goes.
  EXPECT_EQ(k.sysmem.find(a + 2), nullptr);
  EXPECT_NE(k.sysmem.find(b + 2), nullptr);
  EXPECT_EQ(k.current, a);  // the scheduler switches away later
  // With no current thread, exit leaves V0 and every thread unchanged.
  k.current.reset();
  const u32 v0 = cpu.gpr[reg::V0] = 0x1234;
  call("sceKernelExitThread", {1});
  EXPECT_EQ(cpu.gpr[reg::V0], v0);
  EXPECT_EQ(thread(b).status, ThreadStatus::Dormant);
}

TEST_F(ThreadTest, DeleteAndTerminate) {
  const u32 self = create(), other = create(), idle = create();
  call("sceKernelStartThread", {self, 0, 0});
  call("sceKernelStartThread", {other, 0, 0});
  run(self);
  struct Case {
    const char* fn;
    u32 uid;
    u32 result;
  };
  // The cases run in order and build on one another. Delete needs a Dormant thread. Terminate
  // refuses 0 and the caller itself with ERR_ILLEGAL_THID. A never-started thread's exit status is
  // 0, a started one's is ERR_NOT_DORMANT, and a terminated one's is ERR_TERMINATED.
  const Case cases[] = {
      {"sceKernelDeleteThread", self, ERR_NOT_DORMANT},
      {"sceKernelDeleteThread", other, ERR_NOT_DORMANT},
      {"sceKernelDeleteThread", 0x100001, ERR_UNKNOWN_THID},
      {"sceKernelTerminateThread", 0, ERR_ILLEGAL_THID},
      {"sceKernelTerminateThread", self, ERR_ILLEGAL_THID},
      {"sceKernelTerminateDeleteThread", self, ERR_ILLEGAL_THID},
      {"sceKernelTerminateThread", 0x100001, ERR_UNKNOWN_THID},
      {"sceKernelGetThreadExitStatus", idle, 0},
      {"sceKernelGetThreadExitStatus", other, ERR_NOT_DORMANT},
      {"sceKernelGetThreadExitStatus", 0, ERR_UNKNOWN_THID},
      {"sceKernelTerminateThread", other, 0},
      {"sceKernelGetThreadExitStatus", other, ERR_TERMINATED},
      {"sceKernelDeleteThread", other, 0},
      {"sceKernelDeleteThread", other, ERR_UNKNOWN_THID},
      {"sceKernelTerminateDeleteThread", idle, 0},
      {"sceKernelGetThreadExitStatus", idle, ERR_UNKNOWN_THID},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.fn, {c.uid}), c.result) << c.fn << " " << std::hex << c.uid;
  // Only self survives. Its stack and the reserved block are the two blocks left.
  ASSERT_EQ(k.threads.size(), 1u);
  EXPECT_EQ(k.threads[0].uid, self);
  EXPECT_EQ(k.sysmem.blocks.size(), 2u);
  // A Dead thread may be deleted, even the current one.
  thread(self).status = ThreadStatus::Dead;
  EXPECT_EQ(call("sceKernelDeleteThread", {self}), 0u);
}

TEST_F(ThreadTest, CurrentThreadQueries) {
  // With no current thread both queries return 0, and the attribute change is accepted without
  // effect.
  EXPECT_EQ(call("sceKernelGetThreadId"), 0u);
  EXPECT_EQ(call("sceKernelGetThreadCurrentPriority"), 0u);
  EXPECT_EQ(call("sceKernelChangeCurrentThreadAttr", {0, 1}), 0u);
  const u32 uid = create(45, 0x1000, 0x80004000);
  call("sceKernelStartThread", {uid, 0, 0});
  run(uid);
  EXPECT_EQ(call("sceKernelGetThreadId"), uid);
  EXPECT_EQ(call("sceKernelGetThreadCurrentPriority"), 45u);
  // Clears 0x80000000 and sets 0x00F00000: 0x80004000 becomes 0x00004000 | 0x00F00000 =
  // 0x00F04000.
  EXPECT_EQ(call("sceKernelChangeCurrentThreadAttr", {0x80000000, 0x00F00000}), 0u);
  EXPECT_EQ(thread(uid).attr, 0x00F04000u);
}

TEST_F(ThreadTest, StatusRecord) {
  // Overwrites the name string before create, so the thread gets a 35-character name. The record's
  // 32-byte name field at offset 4 keeps only 31 characters.
  put_str(0x08000100, "a-thread-name-of-thirty-five-chars");
  cpu.gpr[reg::GP] = 0x08812345;
  const u32 uid = create(50, 0x1000, 0x800000);
  Thread& t = thread(uid);
  t.priority = 51;
  t.wakeup_count = 2;
  t.exit_status = 9;
  const u32 rec = 0x08002000;

  // The 0xEE fill shows which bytes the call writes.
  mem.fill(rec, 0xEE, 0x100);
  // A size word larger than the record: only 104 bytes are written, and the size word is set to
  // 104.
  mem.write_u32(rec, 200);
  EXPECT_EQ(call("sceKernelReferThreadStatus", {uid, rec}), 0u);
  std::vector<u8> want(104, 0);
  auto put = [&](u32 off, u32 v) { std::memcpy(want.data() + off, &v, 4); };
  put(0, 104);
  std::memcpy(want.data() + 4, "a-thread-name-of-thirty-five-ch", 31);
  put(36, 0x800000);
  put(40, 16);  // Dormant
  put(44, ENTRY);
  put(48, t.stack_addr);
  put(52, 0x1000);
  put(56, 0x08812345);
  put(60, 50);
  put(64, 51);
  put(76, 2);
  put(80, 9);
  EXPECT_EQ(mem.read_bytes(rec, 104), want);
  // The byte just past the record is untouched.
  EXPECT_EQ(mem.read_u8(rec + 104), 0xEE);

  // The record is cut at the guest's size word.
  mem.fill(rec, 0xEE, 0x100);
  mem.write_u32(rec, 8);
  EXPECT_EQ(call("sceKernelReferThreadStatus", {uid, rec}), 0u);
  // The size word 8 limits the write to 8 bytes, including the size word itself.
  EXPECT_EQ(mem.read_bytes(rec, 9), (std::vector<u8>{8, 0, 0, 0, 'a', '-', 't', 'h', 0xEE}));
  mem.fill(rec, 0xEE, 0x100);
  mem.write_u32(rec, 0);
  EXPECT_EQ(call("sceKernelReferThreadStatus", {uid, rec}), 0u);
  // A zero size writes nothing past the size word, yet the call still succeeds.
  EXPECT_EQ(mem.read_u32(rec + 4), 0xEEEEEEEEu);

  struct StatusCase {
    ThreadStatus status;
    bool suspended;
    WaitKind wait;
    u32 bits, wait_type;
  };
  // Status bits at offset 40: Running 1, Ready 2, Waiting 4, Suspended 8, Dead 32. A suspended
  // waiter combines them, 4 | 8 = 12. The wait type word at offset 68 follows the wait kind.
  const StatusCase statuses[] = {
      {ThreadStatus::Running, false, WaitKind::None, 1, 0},
      {ThreadStatus::Ready, false, WaitKind::None, 2, 0},
      {ThreadStatus::Waiting, false, WaitKind::Delay, 4, 2},
      {ThreadStatus::Waiting, true, WaitKind::Sleep, 12, 1},
      {ThreadStatus::Waiting, false, WaitKind::Vblank, 4, 20},
      {ThreadStatus::Waiting, false, WaitKind::ModuleStart, 4, 9},
      {ThreadStatus::Suspended, true, WaitKind::None, 8, 0},
      {ThreadStatus::Dead, false, WaitKind::None, 32, 0},
  };
  mem.write_u32(rec, 104);
  for (const auto& s : statuses) {
    t.status = s.status;
    t.suspended = s.suspended;
    t.wait = WaitReason::of(s.wait);
    EXPECT_EQ(call("sceKernelReferThreadStatus", {uid, rec}), 0u);
    EXPECT_EQ(mem.read_u32(rec + 40), s.bits);
    EXPECT_EQ(mem.read_u32(rec + 68), s.wait_type);
  }
  // Id 0 means the current thread, so it fails while there is none.
  EXPECT_EQ(call("sceKernelReferThreadStatus", {0, rec}), ERR_UNKNOWN_THID);
  run(uid);
  EXPECT_EQ(call("sceKernelReferThreadStatus", {0, rec}), 0u);
  // uid + 2 is the thread's stack block, not a thread.
  EXPECT_EQ(call("sceKernelReferThreadStatus", {uid + 2, rec}), ERR_UNKNOWN_THID);
}

TEST_F(ThreadTest, ExitGameStops) {
  for (const char* fn : {"sceKernelExitGame", "sceKernelExitGameWithStatus"}) {
    // An earlier kernel stop must be replaced by the game stop.
    k.stop = Stop::kernel("earlier");
    cpu.gpr[reg::V0] = 5;
    EXPECT_EQ(call(fn, {1}), 0u);
    EXPECT_EQ(k.stop, Stop::game());
  }
}

}  // namespace
}  // namespace tovrane
