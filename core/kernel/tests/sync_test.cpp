// The handlers of semaphores, event flags, mutexes, lightweight mutexes and message boxes called one by
// one from threads the tests switch between: every error code, what an error leaves alone, and the
// rules the guest programs cannot easily show.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/kernel/nid.h"
#include "core/kernel/threads/mutex.h"
#include "core/tests/support/wait_fixture.h"

namespace tovrane {
namespace {

// Guest address of the object name written in SetUp and passed to every create call.
constexpr u32 NAME = 0x08000100;
// Argument words the cases name symbolically; each setup says what they stand for.
constexpr u32 OBJ = 0xF0000001, OTHER = 0xF0000003, NONE = 0xF0000005, FREE = 0xF0000007, THEIRS = 0xF0000009,
              RECURSIVE = 0xF000000B, COPY = 0xF000000D, DEAD = 0xF000000F;
// -1 as an argument word.
constexpr u32 NEG1 = 0xFFFFFFFF;
constexpr u32 INT_MAX32 = 0x7FFFFFFF;

// Lightweight-mutex work areas.
constexpr u32 AREA = 0x08100000, AREA_FREE = 0x08100020, AREA_THEIRS = 0x08100040,
              AREA_RECURSIVE = 0x08100060, AREA_COPY = 0x08100080, AREA_DEAD = 0x081000A0;
// Covers all six 0x20-byte work areas, from AREA up to AREA_DEAD + 0x20 = 0x081000C0.
constexpr u32 AREA_BYTES = 0xC0;

// One refused call: handler name, arguments that may hold the symbolic words above, and the error
// it must return.
struct ErrorCase {
  const char* fn;
  std::vector<u32> args;
  u32 expected;
};

class SyncTest : public test::WaitTest {
 protected:
  u32 me = 0;    ///< the thread that makes the calls
  u32 them = 0;  ///< another thread, less urgent

  void SetUp() override {
    put_str(NAME, "obj");
    // me is more urgent (32) than them (50), so me stays current unless it waits.
    me = spawn(32);
    them = spawn(50);
    as(me);
  }

  /// A call made by thread `uid`, after which `me` runs again.
  u32 once_as(u32 uid, std::string_view fn, std::initializer_list<u32> args) {
    const u32 r = call_as(uid, fn, args);
    as(me);
    return r;
  }

  /// Imports `fn` now, so that a kept state restored later still holds the import.
  void import_early(std::string_view fn) {
    import(HLE_MODULES[k.nid_map.at(nid::nid_of(fn)).module].name, fn);
  }

  /// Each case from the state `setup` prepares (it gives the symbolic words their values): the call
  /// answers the error and leaves objects, threads, ids and work areas as they were.
  template <class Setup>
  void expect_errors(Setup setup, std::initializer_list<ErrorCase> cases) {
    // setup creates the objects and returns the map from symbolic words to real ids or addresses.
    std::map<u32, u32> names = setup();
    for (const ErrorCase& c : cases) import_early(c.fn);
    // The next uid has not been handed out yet, so NONE names no object at all.
    names[NONE] = k.next_uid;
    // Snapshots of kernel, CPU and every work area. Each case starts from these and is compared
    // against them.
    const Kernel before = k;
    const Cpu cpu_before = cpu;
    const std::vector<u8> areas = mem.read_bytes(AREA, AREA_BYTES);
    for (const ErrorCase& c : cases) {
      // Restoring before each case keeps one case's effects from deciding the next one's result.
      k = before;
      cpu = cpu_before;
      std::vector<u32> args;
      // Symbolic words become the setup's values; all other words pass through unchanged.
      for (u32 a : c.args) args.push_back(names.count(a) ? names[a] : a);
      std::string what = c.fn;
      // Arguments print as signed, so NEG1 shows as -1 in the trace.
      for (u32 a : args) what += " " + std::to_string(static_cast<i32>(a));
      SCOPED_TRACE(what);
      const u32 r = call_with(c.fn, args);
      EXPECT_EQ(r, c.expected) << std::hex << r;
      // An error must leave objects, threads, the sequence counter, the next uid and the work
      // areas as they were.
      EXPECT_TRUE(k.objects == before.objects);
      EXPECT_TRUE(k.threads == before.threads);
      EXPECT_EQ(k.seq, before.seq);
      EXPECT_EQ(k.next_uid, before.next_uid);
      EXPECT_EQ(mem.read_bytes(AREA, AREA_BYTES), areas);
    }
  }
};

TEST_F(SyncTest, SemaphoreErrors) {
  expect_errors(
      [&]() -> std::map<u32, u32> {
        // OBJ has count 1 and maximum 3. OTHER is a message box, so its id is of the wrong kind
        // for every semaphore call.
        return {{OBJ, call("sceKernelCreateSema", {NAME, 0, 1, 3, 0})},
                {OTHER, call("sceKernelCreateMbx", {NAME, 0, 0})}};
      },
      {
          {"sceKernelCreateSema", {NAME, 0, 2, 1}, ERR_ILLEGAL_COUNT},  // initial above max
          {"sceKernelCreateSema", {NAME, 0, NEG1, 1}, ERR_ILLEGAL_COUNT},
          {"sceKernelCreateSema", {NAME, 0, 0, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelCreateSema", {NAME, 0, 0, 0x80000000}, ERR_ILLEGAL_COUNT},  // a negative max
          {"sceKernelDeleteSema", {NONE}, ERR_UNKNOWN_SEMID},
          {"sceKernelDeleteSema", {OTHER}, ERR_UNKNOWN_SEMID},
          {"sceKernelSignalSema", {NONE, 1}, ERR_UNKNOWN_SEMID},
          {"sceKernelSignalSema", {OBJ, 3}, ERR_SEMA_OVF},
          {"sceKernelSignalSema",
           {OBJ, INT_MAX32},
           ERR_SEMA_OVF},  // saturates rather than wrapping below max
          {"sceKernelWaitSema", {NONE, 1, 0}, ERR_UNKNOWN_SEMID},
          {"sceKernelWaitSema", {OBJ, 0, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelWaitSema", {OBJ, NEG1, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelWaitSema", {OBJ, 4, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelWaitSemaCB", {OTHER, 1, 0}, ERR_UNKNOWN_SEMID},
          {"sceKernelWaitSemaCB", {OBJ, 4, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelPollSema", {NONE, 1}, ERR_UNKNOWN_SEMID},
          {"sceKernelPollSema", {OBJ, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelPollSema", {OBJ, 2}, ERR_SEMA_ZERO},
          {"sceKernelPollSema", {OBJ, 4}, ERR_SEMA_ZERO},  // poll never looks at the maximum
          {"sceKernelCancelSema", {NONE, 0, 0}, ERR_UNKNOWN_SEMID},
          {"sceKernelCancelSema", {OBJ, 4, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelReferSemaStatus", {NONE, 0x08100000}, ERR_UNKNOWN_SEMID},
          {"sceKernelReferSemaStatus", {OTHER, 0x08100000}, ERR_UNKNOWN_SEMID},
      });
}

// OBJ holds pattern 5 (bits 0 and 2), and THEIRS already has one waiter, them. The mode is checked
// before the object is looked up. Polling OBJ for bit 1 fails the condition because 5 & 2 is 0.
TEST_F(SyncTest, EventFlagErrors) {
  expect_errors(
      [&]() -> std::map<u32, u32> {
        const u32 busy = call("sceKernelCreateEventFlag", {NAME, 0, 0, 0});
        // them waits on bit 1 of a zero pattern, so it stays waiting on busy.
        once_as(them, "sceKernelWaitEventFlag", {busy, 1, 0, 0, 0});
        return {{OBJ, call("sceKernelCreateEventFlag", {NAME, 0, 5, 0})},
                {THEIRS, busy},
                {OTHER, call("sceKernelCreateSema", {NAME, 0, 0, 1, 0})}};
      },
      {
          {"sceKernelCreateEventFlag", {NAME, 0x100, 0, 0}, ERR_ILLEGAL_ATTR},
          {"sceKernelCreateEventFlag", {NAME, 0x400, 0, 0}, ERR_ILLEGAL_ATTR},
          {"sceKernelDeleteEventFlag", {NONE}, ERR_UNKNOWN_EVFID},
          {"sceKernelDeleteEventFlag", {OTHER}, ERR_UNKNOWN_EVFID},
          {"sceKernelSetEventFlag", {NONE, 1}, ERR_UNKNOWN_EVFID},
          {"sceKernelClearEventFlag", {OTHER, 0}, ERR_UNKNOWN_EVFID},
          {"sceKernelWaitEventFlag", {NONE, 1, 0, 0, 0}, ERR_UNKNOWN_EVFID},
          {"sceKernelWaitEventFlag", {OBJ, 1, 0x02, 0, 0}, ERR_ILLEGAL_MODE},
          {"sceKernelWaitEventFlag", {OBJ, 1, 0x40, 0, 0}, ERR_ILLEGAL_MODE},
          {"sceKernelWaitEventFlag", {NONE, 0, 0x02, 0, 0}, ERR_ILLEGAL_MODE},  // the mode is checked first
          {"sceKernelWaitEventFlag", {NONE, 0, 0, 0, 0}, ERR_EVF_ILPAT},        // then the bits
          {"sceKernelWaitEventFlag", {THEIRS, 2, 0, 0, 0}, ERR_EVF_MULTI},
          {"sceKernelWaitEventFlagCB", {OTHER, 1, 0, 0, 0}, ERR_UNKNOWN_EVFID},
          {"sceKernelWaitEventFlagCB", {THEIRS, 2, 1, 0, 0}, ERR_EVF_MULTI},
          {"sceKernelPollEventFlag", {NONE, 1, 0, 0}, ERR_UNKNOWN_EVFID},
          {"sceKernelPollEventFlag", {OBJ, 1, 0x80, 0}, ERR_ILLEGAL_MODE},
          {"sceKernelPollEventFlag", {NONE, 0, 0, 0}, ERR_EVF_ILPAT},
          {"sceKernelPollEventFlag", {OBJ, 2, 1, 0}, ERR_EVF_COND},
          {"sceKernelPollEventFlag",
           {THEIRS, 2, 0, 0},
           ERR_EVF_COND},  // not ERR_EVF_MULTI: poll ignores waiters
          {"sceKernelCancelEventFlag", {NONE, 0, 0}, ERR_UNKNOWN_EVFID},
          {"sceKernelReferEventFlagStatus", {OTHER, 0x08100000}, ERR_UNKNOWN_EVFID},
      });
}

// OBJ is locked once by me, and RECURSIVE (attribute 0x200) is also locked once by me. Adding
// INT_MAX32 to RECURSIVE's count of 1 overflows it. FREE is unlocked, and THEIRS is locked by
// them, so unlocking it is refused like an unlocked mutex. Unlocking OBJ by 2 exceeds its count of
// 1.
TEST_F(SyncTest, MutexErrors) {
  expect_errors(
      [&]() -> std::map<u32, u32> {
        return {{OBJ, call("sceKernelCreateMutex", {NAME, 0, 1, 0})},
                {RECURSIVE, call("sceKernelCreateMutex", {NAME, 0x200, 1, 0})},
                {FREE, call("sceKernelCreateMutex", {NAME, 0, 0, 0})},
                {THEIRS, once_as(them, "sceKernelCreateMutex", {NAME, 0, 1, 0})},
                {OTHER, call("sceKernelCreateSema", {NAME, 0, 0, 1, 0})}};
      },
      {
          {"sceKernelCreateMutex", {NAME, 0, 2, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelCreateMutex", {NAME, 0x200, NEG1, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelDeleteMutex", {NONE}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelDeleteMutex", {OTHER}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelLockMutex", {NONE, 1, 0}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelLockMutex", {FREE, 0, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelLockMutex", {FREE, NEG1, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelLockMutex", {FREE, 2, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelLockMutex", {OBJ, 1, 0}, ERR_MUTEX_RECURSIVE},
          {"sceKernelLockMutex", {RECURSIVE, INT_MAX32, 0}, ERR_MUTEX_LOCK_OVF},
          {"sceKernelLockMutexCB", {OTHER, 1, 0}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelLockMutexCB", {OBJ, 1, 0}, ERR_MUTEX_RECURSIVE},
          {"sceKernelTryLockMutex", {NONE, 1}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelTryLockMutex", {FREE, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelTryLockMutex", {THEIRS, 1}, ERR_MUTEX_LOCKED},
          {"sceKernelTryLockMutex", {OBJ, 1}, ERR_MUTEX_RECURSIVE},
          {"sceKernelTryLockMutex", {RECURSIVE, INT_MAX32}, ERR_MUTEX_LOCK_OVF},
          {"sceKernelUnlockMutex", {NONE, 1}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelUnlockMutex", {OBJ, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelUnlockMutex", {FREE, 1}, ERR_MUTEX_UNLOCKED},
          {"sceKernelUnlockMutex", {THEIRS, 1}, ERR_MUTEX_UNLOCKED},
          {"sceKernelUnlockMutex", {OBJ, 2}, ERR_MUTEX_UNLOCK_UNDERFLOW},
          {"sceKernelCancelMutex", {NONE, 0, 0}, ERR_UNKNOWN_MUTEXID},
          {"sceKernelCancelMutex", {OBJ, 2, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelReferMutexStatus", {OTHER, 0x08100000}, ERR_UNKNOWN_MUTEXID},
      });
}

// The areas mirror the mutex cases. COPY holds the same first 20 bytes as OBJ but is refused as
// not found. DEAD was created and then deleted. Unlike the kernel mutex, unlocking by 0 reports
// underflow rather than an illegal count.
TEST_F(SyncTest, LightweightMutexErrors) {
  expect_errors(
      [&]() -> std::map<u32, u32> {
        // Lightweight-mutex creation returns 0 rather than an id; the objects are named by their
        // work areas.
        EXPECT_EQ(call("sceKernelCreateLwMutex", {AREA, NAME, 0, 1, 0}), 0u);
        call("sceKernelCreateLwMutex", {AREA_FREE, NAME, 0, 0, 0});
        call("sceKernelCreateLwMutex", {AREA_RECURSIVE, NAME, 0x200, 1, 0});
        once_as(them, "sceKernelCreateLwMutex", {AREA_THEIRS, NAME, 0, 1, 0});
        mem.write_bytes(AREA_COPY, mem.read_bytes(AREA, 20));
        call("sceKernelCreateLwMutex", {AREA_DEAD, NAME, 0, 0, 0});
        call("sceKernelDeleteLwMutex", {AREA_DEAD});
        return {{OBJ, AREA},           {FREE, AREA_FREE}, {RECURSIVE, AREA_RECURSIVE},
                {THEIRS, AREA_THEIRS}, {COPY, AREA_COPY}, {DEAD, AREA_DEAD}};
      },
      {
          {"sceKernelCreateLwMutex", {AREA_COPY, NAME, 0, 2, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelCreateLwMutex", {AREA_COPY, NAME, 0x200, NEG1, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelDeleteLwMutex", {COPY}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelDeleteLwMutex", {DEAD}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelDeleteLwMutex", {0x10}, ERR_LWMUTEX_NOT_FOUND},  // unmapped: reads uid 0
          {"sceKernelLockLwMutex", {COPY, 1, 0}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelLockLwMutex", {FREE, 0, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelLockLwMutex", {FREE, 2, 0}, ERR_ILLEGAL_COUNT},
          {"sceKernelLockLwMutex", {OBJ, 1, 0}, ERR_LWMUTEX_RECURSIVE},
          {"sceKernelLockLwMutex", {RECURSIVE, INT_MAX32, 0}, ERR_LWMUTEX_LOCK_OVF},
          {"sceKernelLockLwMutexCB", {DEAD, 1, 0}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelLockLwMutexCB", {OBJ, 1, 0}, ERR_LWMUTEX_RECURSIVE},
          {"sceKernelTryLockLwMutex", {COPY, 1}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelTryLockLwMutex", {FREE, NEG1}, ERR_ILLEGAL_COUNT},
          {"sceKernelTryLockLwMutex", {THEIRS, 1}, ERR_LWMUTEX_LOCKED},
          {"sceKernelTryLockLwMutex", {OBJ, 1}, ERR_LWMUTEX_RECURSIVE},
          {"sceKernelTryLockLwMutex", {RECURSIVE, INT_MAX32}, ERR_LWMUTEX_LOCK_OVF},
          {"sceKernelUnlockLwMutex", {COPY, 1}, ERR_LWMUTEX_NOT_FOUND},
          {"sceKernelUnlockLwMutex", {FREE, 1}, ERR_LWMUTEX_UNLOCKED},
          {"sceKernelUnlockLwMutex", {THEIRS, 1}, ERR_LWMUTEX_UNLOCKED},
          {"sceKernelUnlockLwMutex", {OBJ, 0}, ERR_LWMUTEX_UNLOCK_UNDERFLOW},
          {"sceKernelUnlockLwMutex", {OBJ, 2}, ERR_LWMUTEX_UNLOCK_UNDERFLOW},
      });
}

// OBJ is an empty message box, so polling it reports no message.
TEST_F(SyncTest, MessageBoxErrors) {
  expect_errors(
      [&]() -> std::map<u32, u32> {
        return {{OBJ, call("sceKernelCreateMbx", {NAME, 0, 0})},
                {OTHER, call("sceKernelCreateSema", {NAME, 0, 0, 1, 0})}};
      },
      {
          {"sceKernelDeleteMbx", {NONE}, ERR_UNKNOWN_MBXID},
          {"sceKernelDeleteMbx", {OTHER}, ERR_UNKNOWN_MBXID},
          {"sceKernelSendMbx", {NONE, 0x08100000}, ERR_UNKNOWN_MBXID},
          {"sceKernelReceiveMbx", {OTHER, 0, 0}, ERR_UNKNOWN_MBXID},
          {"sceKernelReceiveMbxCB", {NONE, 0, 0}, ERR_UNKNOWN_MBXID},
          {"sceKernelPollMbx", {NONE, 0}, ERR_UNKNOWN_MBXID},
          {"sceKernelPollMbx", {OBJ, 0}, ERR_MBOX_NOMSG},
          {"sceKernelCancelReceiveMbx", {OTHER, 0}, ERR_UNKNOWN_MBXID},
          {"sceKernelReferMbxStatus", {NONE, 0x08100000}, ERR_UNKNOWN_MBXID},
      });
}

// Deleting and cancelling wake the waiters in the order they began to wait, even where the attribute
// asks for priority order elsewhere: the earlier waiter takes the lower sequence number.
TEST_F(SyncTest, DeleteAndCancelWakeInArrivalOrder) {
  struct Case {
    const char* create;
    std::vector<u32> create_args;
    const char* wait;
    std::vector<u32> wait_args;  ///< OBJ stands for the object
    const char* end;
    std::vector<u32> end_args;
    u32 result;
  };
  const Case cases[] = {
      {"sceKernelCreateSema",
       {NAME, 0x100, 0, 1, 0},
       "sceKernelWaitSema",
       {OBJ, 1, 0},
       "sceKernelDeleteSema",
       {OBJ},
       ERR_WAIT_DELETE},
      {"sceKernelCreateSema",
       {NAME, 0x100, 0, 1, 0},
       "sceKernelWaitSema",
       {OBJ, 1, 0},
       "sceKernelCancelSema",
       {OBJ, NEG1, 0},
       ERR_WAIT_CANCEL},
      {"sceKernelCreateEventFlag",
       {NAME, 0x200, 0, 0},
       "sceKernelWaitEventFlag",
       {OBJ, 1, 0, 0, 0},
       "sceKernelDeleteEventFlag",
       {OBJ},
       ERR_WAIT_DELETE},
      {"sceKernelCreateEventFlag",
       {NAME, 0x200, 0, 0},
       "sceKernelWaitEventFlag",
       {OBJ, 1, 0, 0, 0},
       "sceKernelCancelEventFlag",
       {OBJ, 0, 0},
       ERR_WAIT_CANCEL},
      {"sceKernelCreateMutex",
       {NAME, 0x100, 1, 0},
       "sceKernelLockMutex",
       {OBJ, 1, 0},
       "sceKernelDeleteMutex",
       {OBJ},
       ERR_WAIT_DELETE},
      {"sceKernelCreateMutex",
       {NAME, 0x100, 1, 0},
       "sceKernelLockMutex",
       {OBJ, 1, 0},
       "sceKernelCancelMutex",
       {OBJ, 1, 0},
       ERR_WAIT_CANCEL},
      {"sceKernelCreateLwMutex",
       {AREA, NAME, 0x100, 1, 0},
       "sceKernelLockLwMutex",
       {AREA, 1, 0},
       "sceKernelDeleteLwMutex",
       {AREA},
       ERR_WAIT_DELETE},
      {"sceKernelCreateMbx",
       {NAME, 0x100, 0},
       "sceKernelReceiveMbx",
       {OBJ, 0, 0},
       "sceKernelDeleteMbx",
       {OBJ},
       ERR_WAIT_DELETE},
      {"sceKernelCreateMbx",
       {NAME, 0x100, 0},
       "sceKernelReceiveMbx",
       {OBJ, 0, 0},
       "sceKernelCancelReceiveMbx",
       {OBJ, 0},
       ERR_WAIT_CANCEL},
  };
  // early (60) is less urgent than late (40) but waits first, so arrival order and priority order
  // disagree.
  const u32 late = spawn(40), early = spawn(60);  // the less urgent one waits first
  // All imports happen before the snapshot, so restoring k keeps them for every case.
  for (const Case& c : cases)
    for (const char* fn : {c.create, c.wait, c.end}) import_early(fn);
  const Kernel before = k;
  const Cpu cpu_before = cpu;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.create) + " then " + c.end);
    k = before;
    cpu = cpu_before;
    // Substitutes the created object's id for OBJ in an argument list.
    auto with = [](std::vector<u32> args, u32 obj) {
      for (u32& a : args) a = a == OBJ ? obj : a;
      return args;
    };
    const u32 obj = call_with(c.create, c.create_args);
    // early is made current first, so it begins waiting before late.
    for (u32 t : {early, late}) {
      as(t);
      call_with(c.wait, with(c.wait_args, obj));
      as(me);
      ASSERT_EQ(th(t).status, ThreadStatus::Waiting);
    }
    // Ending the object wakes both waiters with the case's error and requests a reschedule.
    EXPECT_EQ(call_with(c.end, with(c.end_args, obj)), 0u);
    EXPECT_TRUE(k.resched);
    for (u32 t : {early, late}) {
      EXPECT_EQ(th(t).status, ThreadStatus::Ready);
      EXPECT_EQ(result(t), c.result);
    }
    EXPECT_LT(th(early).seq, th(late).seq);
  }
}

// The guest's size word caps the record; the name keeps at most 31 bytes and its NUL; a record that
// would run past the end of memory is not written at all.
TEST_F(SyncTest, StatusRecordFollowsTheSizeWord) {
  struct Case {
    u32 addr;
    u32 size_word;
    std::string name;
    std::vector<u8> expected;  ///< the bytes from addr on, 60 of them at most
  };
  const std::string long_name = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
  // 0x38 = 56 is the record size, 4 + 32 + 5 × 4. A size word above 56 is written back as 56.
  std::vector<u8> full = {0x38, 0, 0, 0};
  for (int i = 0; i < 31; ++i) full.push_back(static_cast<u8>(long_name[i]));
  full.push_back(0);
  for (u8 b : {0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0, 0x55, 0, 0, 0}) full.push_back(b);
  std::vector<u8> full_then_ee = full;
  full_then_ee.insert(full_then_ee.end(), 4, 0xEE);
  // A size word of 0 writes nothing. A size of 10 writes the word plus 6 name bytes ('sema' and
  // two NULs). A record at 0x09FFFFE0 would need 56 bytes with only 32 left, so only the guest's
  // own word remains.
  const Case cases[] = {
      {0x08100000, 0, "sema", {0, 0, 0, 0, 0xEE, 0xEE}},
      {0x08100000, 10, "sema", {10, 0, 0, 0, 's', 'e', 'm', 'a', 0, 0, 0xEE, 0xEE}},
      {0x08100000, 56, long_name, full_then_ee},
      {0x08100000, 0xFFFFFFFF, long_name, full_then_ee},
      {0x09FFFFE0, 56, "sema", {56, 0, 0, 0, 0xEE, 0xEE}},  // 32 bytes before the end of main RAM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size_word);
    // Pre-filling with 0xEE shows exactly which bytes the record wrote.
    mem.fill(c.addr, 0xEE, 32);
    mem.fill(0x08100000, 0xEE, 64);
    mem.write_u32(c.addr, c.size_word);
    mutex::write_status_record(mem, c.addr, c.name, {0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(mem.read_bytes(c.addr, static_cast<u32>(c.expected.size())), c.expected);
  }
}

TEST_F(SyncTest, SemaphoreCountRules) {
  // Initial count 1, maximum 3.
  const u32 s = call("sceKernelCreateSema", {NAME, 0, 1, 3, 0});
  const u32 waiter = spawn(40);
  // A negative signal lowers the count below zero; the waiter is served only once it is refilled.
  EXPECT_EQ(call("sceKernelSignalSema", {s, static_cast<u32>(-2)}), 0u);
  once_as(waiter, "sceKernelWaitSema", {s, 2, 0});
  EXPECT_EQ(th(waiter).status, ThreadStatus::Waiting);
  EXPECT_EQ(call("sceKernelSignalSema", {s, 2}), 0u);
  EXPECT_EQ(std::get<Sema>(k.objects.at(s)).count, 1);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Waiting);
  // A poll takes the count from under the waiter's nose.
  EXPECT_EQ(call("sceKernelPollSema", {s, 1}), 0u);
  // Count goes 0, then 1, then 2. The second signal lets the waiter take 2, leaving 0.
  EXPECT_EQ(call("sceKernelSignalSema", {s, 1}), 0u);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Waiting);
  EXPECT_EQ(call("sceKernelSignalSema", {s, 1}), 0u);
  EXPECT_EQ(th(waiter).status, ThreadStatus::Ready);
  EXPECT_EQ(std::get<Sema>(k.objects.at(s)).count, 0);

  // A signal beyond the largest count saturates, and is then allowed when the maximum is that large.
  const u32 big = call("sceKernelCreateSema", {NAME, 0, INT_MAX32 - 1, INT_MAX32, 0});
  EXPECT_EQ(call("sceKernelSignalSema", {big, INT_MAX32}), 0u);
  EXPECT_EQ(std::get<Sema>(k.objects.at(big)).count, std::numeric_limits<i32>::max());
  // A new id still has bit 31 clear, so it reads as non-negative when viewed as a signed word.
  EXPECT_EQ(call("sceKernelCreateSema", {NAME, 0, 0, 1, 0}) & 0x80000000, 0u);
}

// Inside an interrupt handler no call may wait: a lock that would wait answers at once and leaves the
// lock and its work area as they were.
TEST_F(SyncTest, WaitsRefusedInsideAnInterruptHandlerChangeNothing) {
  // them holds both locks, so a lock by me would have to wait.
  const u32 m = once_as(them, "sceKernelCreateMutex", {NAME, 0, 1, 0});
  once_as(them, "sceKernelCreateLwMutex", {AREA, NAME, 0, 1, 0});
  const std::vector<u8> area = mem.read_bytes(AREA, 20);
  const auto objects = k.objects;
  // Marks execution as inside an interrupt handler.
  k.intr.active = true;
  EXPECT_EQ(call("sceKernelLockMutex", {m, 1, 0}), ERR_ILLEGAL_CONTEXT);
  EXPECT_EQ(call("sceKernelLockLwMutexCB", {AREA, 1, 0}), ERR_ILLEGAL_CONTEXT);
  EXPECT_EQ(mem.read_bytes(AREA, 20), area);
  EXPECT_TRUE(k.objects == objects);
  // The refused lock leaves me Running instead of putting it into a wait.
  EXPECT_EQ(th(me).status, ThreadStatus::Running);
}

}  // namespace
}  // namespace tovrane
