/*
 * Tests the Vpl and Fpl pool calls. It covers creation and where each pool lands in memory, how
 * sizes round, first-fit and free-block rules, which waiters a free serves, and how delete and
 * cancel end waits. It also checks the bytes the status calls write. The fixture creates pools in
 * partition 2, and addr_of finds a pool's base so offsets can be checked. result_word reads the
 * per-slot result words, which start UNTOUCHED. The last test runs a guest program and compares
 * its log.
 */
#include "core/kernel/threads/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/wait_fixture.h"

namespace tovrane {
namespace {

constexpr u32 NAME = 0x08000200;
constexpr u32 RES = 0x08300000;  // result words, one per slot
constexpr u32 STATUS = 0x08310000;
// Creation expects pools without attr 0x4000 to start at this address.
constexpr u32 FIRST_FREE = 0x08804000;  // the lowest user memory after the reserved "kernel" block
constexpr u32 UNTOUCHED = 0xEEEEEEEE;

class PoolTest : public test::WaitTest {
 protected:
  PoolTest() {
    put_str(NAME, "pool");
    for (u32 i = 0; i < 16; ++i) mem.write_u32(RES + 4 * i, UNTOUCHED);
  }
  // Arguments are name, partition 2, attr, size and a zero option pointer.
  u32 vpl(u32 size, u32 attr = 0) { return call("sceKernelCreateVpl", {NAME, 2, attr, size, 0}); }
  u32 fpl(u32 block_size, u32 count, u32 attr = 0) {
    return call("sceKernelCreateFpl", {NAME, 2, attr, block_size, count, 0});
  }
  // Looks the uid up as a Vpl first, then as an Fpl. The second lookup is dereferenced unchecked,
  // so uid must name one of the two.
  u32 addr_of(u32 uid) {
    if (const Vpl* v = k.find_object<Vpl>(uid)) return v->addr;
    return k.find_object<Fpl>(uid)->addr;
  }
  u32 result_word(u32 slot) { return mem.read_u32(RES + 4 * slot); }
  /// The status record's words after the name.
  std::vector<u32> status(const char* fn, u32 uid, u32 words) {
    // The size word covers 4 bytes of size, a 32-byte name field and the requested words.
    mem.write_u32(STATUS, 36 + 4 * words);
    EXPECT_EQ(call(fn, {uid, STATUS}), 0u);
    std::vector<u32> out;
    for (u32 i = 0; i < words; ++i) out.push_back(mem.read_u32(STATUS + 36 + 4 * i));
    return out;
  }
  /// attr, size, free size, waiting threads.
  std::vector<u32> vpl_status(u32 uid) { return status("sceKernelReferVplStatus", uid, 4); }
  /// attr, block size, blocks, free blocks, waiting threads.
  std::vector<u32> fpl_status(u32 uid) { return status("sceKernelReferFplStatus", uid, 5); }
};

TEST_F(PoolTest, Creation) {
  struct Case {
    const char* fn;
    std::vector<u32> args;  ///< partition, attr, then the sizes
    u32 v0;                 ///< 0: a new uid
    u32 ids_used;
    u32 addr;
  };
  // With attr 0x4000 a pool ends at 0x0A000000. That puts the 1000-byte Vpl 1024 bytes below it
  // and the Fpl 3 * 0x100 = 0x300 below. A 0x1000 * 0x1801 Fpl does not fit in memory.
  const Case cases[] = {
      {"sceKernelCreateVpl", {2, 0, 1000}, 0, 1, FIRST_FREE},
      {"sceKernelCreateVpl", {6, 0, 1}, 0, 1, FIRST_FREE},
      {"sceKernelCreateVpl", {2, 0x4000, 1000}, 0, 1, 0x0A000000 - 1024},
      {"sceKernelCreateVpl", {2, 0, 0}, ERR_ILLEGAL_MEMSIZE, 0, 0},
      {"sceKernelCreateVpl", {3, 0, 1000}, ERR_ILLEGAL_PARTITION, 1, 0},
      {"sceKernelCreateVpl", {0, 0, 0}, ERR_ILLEGAL_MEMSIZE, 0, 0},
      {"sceKernelCreateVpl", {2, 0, 0x01800000}, ERR_NO_MEMORY, 1, 0},
      {"sceKernelCreateVpl", {2, 0, 0xFFFFFFFF}, ERR_NO_MEMORY, 1, 0},
      {"sceKernelCreateFpl", {2, 0, 10, 2}, 0, 1, FIRST_FREE},
      {"sceKernelCreateFpl", {6, 0x4000, 0x100, 3}, 0, 1, 0x0A000000 - 0x300},
      {"sceKernelCreateFpl", {2, 0, 0, 2}, ERR_ILLEGAL_MEMSIZE, 0, 0},
      {"sceKernelCreateFpl", {2, 0, 10, 0}, ERR_ILLEGAL_MEMSIZE, 0, 0},
      {"sceKernelCreateFpl", {2, 0, 0x10000, 0x10000}, ERR_ILLEGAL_MEMSIZE, 0, 0},  // 2^32 bytes
      {"sceKernelCreateFpl", {2, 0, 0xFFFFFFFD, 1}, ERR_ILLEGAL_MEMSIZE, 0, 0},     // rounds up to 2^32
      {"sceKernelCreateFpl", {2, 0, 0xFFFFFF00, 1}, ERR_NO_MEMORY, 1, 0},
      {"sceKernelCreateFpl", {3, 0, 10, 2}, ERR_ILLEGAL_PARTITION, 1, 0},
      {"sceKernelCreateFpl", {2, 0, 0x1000, 0x1801}, ERR_NO_MEMORY, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << " " << c.args[0] << " " << c.args[2]);
    reset();
    std::vector<u32> args = {put_str(NAME, "pool")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(0);
    const u32 uid = k.next_uid;
    const u32 v0 = call_with(c.fn, args);
    // next_uid moves by 2 per id taken. Size errors take none, while partition and memory failures
    // still use one.
    EXPECT_EQ(k.next_uid, uid + 2 * c.ids_used);
    if (c.v0 != 0) {
      EXPECT_EQ(v0, c.v0);
      EXPECT_TRUE(k.objects.empty());
      EXPECT_EQ(k.sysmem.blocks.size(), 1u);  // the "kernel" block only
      continue;
    }
    // On success the call returns the uid, and the same uid names the pool's sysmem block.
    ASSERT_EQ(v0, uid);
    EXPECT_EQ(addr_of(uid), c.addr);
    const MemBlock* block = k.sysmem.find(uid);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->name, "pool");
    EXPECT_EQ(block->address, c.addr);
  }
}

TEST_F(PoolTest, VplFirstFitInBlocksOfEight) {
  struct Step {
    const char* what;
    bool free;
    u32 arg;  ///< size to allocate, or offset to free
    u32 v0;
    u32 offset;  ///< of the new block
  };
  // Sizes round up to 8. 1, 8 and 16 land at 0, 8 and 16, and freeing offset 8 leaves a gap of 8.
  // 9 rounds to 16, misses the gap and goes to 32. 3 fills the gap at 8. That leaves 1000 - 48 =
  // 952 for the last block, at 48.
  const Step steps[] = {
      {"1 byte takes 8", false, 1, 0, 0},
      {"992 are left", false, 1000, ERR_NO_MEMORY, 0},
      {"inside a block", true, 4, ERR_ILLEGAL_MEMBLOCK, 0},
      {"8", false, 8, 0, 8},
      {"16", false, 16, 0, 16},
      {"opens a gap of 8", true, 8, 0, 0},
      {"9 takes 16: not in the gap", false, 9, 0, 32},
      {"3 fits the gap", false, 3, 0, 8},
      {"nothing", false, 0, ERR_ILLEGAL_MEMSIZE, 0},
      {"above the pool", false, 1001, ERR_ILLEGAL_MEMSIZE, 0},
      {"above any size", false, 0xFFFFFFFF, ERR_ILLEGAL_MEMSIZE, 0},
      {"the rest exactly", false, 952, 0, 48},
      {"full", false, 1, ERR_NO_MEMORY, 0},
      {"already free", true, 8 * 1000, ERR_ILLEGAL_MEMBLOCK, 0},
      {"first", true, 0, 0, 0},
      {"into the first gap", false, 8, 0, 0},
  };
  const u32 uid = vpl(1000);
  const u32 base = addr_of(uid);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    mem.write_u32(RES, UNTOUCHED);
    if (s.free) {
      EXPECT_EQ(call("sceKernelFreeVpl", {uid, base + s.arg}), s.v0);
      continue;
    }
    EXPECT_EQ(call("sceKernelTryAllocateVpl", {uid, s.arg, RES}), s.v0);
    // The result word is written only when the allocation succeeds.
    EXPECT_EQ(result_word(0), s.v0 == 0 ? base + s.offset : UNTOUCHED);
  }
  // attr 0, size 1000, free 0, no waiters.
  EXPECT_EQ(vpl_status(uid), (std::vector<u32>{0, 1000, 0, 0}));

  // A size that is not a multiple of 8 leaves its last bytes unusable.
  const u32 odd = vpl(1001);
  // 1001 is not above the size, but it rounds to 1008, which cannot fit, so the call fails for
  // memory, not size.
  EXPECT_EQ(call("sceKernelTryAllocateVpl", {odd, 1001, RES}), ERR_NO_MEMORY);
  EXPECT_EQ(call("sceKernelTryAllocateVpl", {odd, 1000, RES}), 0u);
  // After 1000 bytes, 1 byte is left free.
  EXPECT_EQ(vpl_status(odd), (std::vector<u32>{0, 1001, 1, 0}));
}

TEST_F(PoolTest, FplBlocksAreRoundedToFourBytes) {
  struct Step {
    const char* what;
    bool free;
    u32 arg;  ///< offset to free
    u32 v0;
    u32 offset;  ///< of the allocated block
  };
  // 10-byte blocks round to 12, so the three blocks sit at 0, 12 and 24. A free must name the
  // start of an allocated block inside the pool. 0xFFFFFFF4 wraps base + arg to 12 bytes below
  // base.
  const Step steps[] = {
      {"block 0", false, 0, 0, 0},
      {"block 1", false, 0, 0, 12},
      {"block 2", false, 0, 0, 24},
      {"full", false, 0, ERR_NO_MEMORY, 0},
      {"block 1", true, 12, 0, 0},
      {"off the grid", true, 13, ERR_ILLEGAL_MEMBLOCK, 0},
      {"already free", true, 12, ERR_ILLEGAL_MEMBLOCK, 0},
      {"past the end", true, 36, ERR_ILLEGAL_MEMBLOCK, 0},
      {"below the pool", true, 0xFFFFFFF4, ERR_ILLEGAL_MEMBLOCK, 0},
      {"the lowest free", false, 0, 0, 12},
  };
  const u32 uid = fpl(10, 3);
  const u32 base = addr_of(uid);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    mem.write_u32(RES, UNTOUCHED);
    if (s.free) {
      EXPECT_EQ(call("sceKernelFreeFpl", {uid, base + s.arg}), s.v0);
      continue;
    }
    EXPECT_EQ(call("sceKernelTryAllocateFpl", {uid, RES}), s.v0);
    EXPECT_EQ(result_word(0), s.v0 == 0 ? base + s.offset : UNTOUCHED);
  }
  // attr 0, block size 12, 3 blocks, 0 free, no waiters.
  EXPECT_EQ(fpl_status(uid), (std::vector<u32>{0, 12, 3, 0, 0}));
}

TEST_F(PoolTest, HandlersAnswerOnlyForTheirKind) {
  struct Case {
    const char* fn;
    bool on_vpl;  ///< given the Vpl's uid, else the Fpl's
    u32 v0;
  };
  const Case cases[] = {
      {"sceKernelDeleteVpl", false, ERR_UNKNOWN_VPLID},
      {"sceKernelAllocateVpl", false, ERR_UNKNOWN_VPLID},
      {"sceKernelAllocateVplCB", false, ERR_UNKNOWN_VPLID},
      {"sceKernelTryAllocateVpl", false, ERR_UNKNOWN_VPLID},
      {"sceKernelFreeVpl", false, ERR_UNKNOWN_VPLID},
      {"sceKernelCancelVpl", false, ERR_UNKNOWN_VPLID},
      {"sceKernelReferVplStatus", false, ERR_UNKNOWN_VPLID},
      {"sceKernelDeleteFpl", true, ERR_UNKNOWN_FPLID},
      {"sceKernelAllocateFpl", true, ERR_UNKNOWN_FPLID},
      {"sceKernelAllocateFplCB", true, ERR_UNKNOWN_FPLID},
      {"sceKernelTryAllocateFpl", true, ERR_UNKNOWN_FPLID},
      {"sceKernelFreeFpl", true, ERR_UNKNOWN_FPLID},
      {"sceKernelCancelFpl", true, ERR_UNKNOWN_FPLID},
      {"sceKernelReferFplStatus", true, ERR_UNKNOWN_FPLID},
  };
  const u32 v = vpl(64), f = fpl(8, 8);
  as(spawn());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // Each call gets the same four arguments. Both the other kind's uid and an unused uid give
    // this kind's unknown-id error.
    EXPECT_EQ(call(c.fn, {c.on_vpl ? v : f, 8, RES, 0}), c.v0);
    EXPECT_EQ(call(c.fn, {k.next_uid, 8, RES, 0}), c.v0);
  }
  EXPECT_EQ(th(*k.current).status, ThreadStatus::Running);
  // No call blocked the caller, and no pool was created or deleted.
  EXPECT_EQ(k.objects.size(), 2u);
}

TEST_F(PoolTest, VplFreeServesWaitersUntilOneDoesNotFit) {
  struct Case {
    u32 attr;
    std::vector<u32> served;  ///< indexes into the waiters below, in the order they are served
  };
  // Waiters in arrival order: (priority, size). The pool of 104 is full until its block is freed.
  const std::pair<u32, u32> wanted[] = {{30, 40}, {20, 48}, {10, 64}, {40, 8}};
  const Case cases[] = {
      {0, {0, 1}},   // 40 and 48 fit; 64 does not, so the 8 behind it waits too
      {0x100, {2}},  // by priority: 64 first, then 48 does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    reset();
    for (u32 i = 0; i < 16; ++i) mem.write_u32(RES + 4 * i, UNTOUCHED);
    const u32 uid = vpl(104, c.attr);
    const u32 base = addr_of(uid);
    const u32 owner = spawn(50);
    // The owner holds all 104 bytes, so each request below waits.
    ASSERT_EQ(call_as(owner, "sceKernelAllocateVpl", {uid, 104, RES + 0x3C, 0}), 0u);
    std::vector<u32> threads;
    for (u32 i = 0; i < 4; ++i) {
      threads.push_back(spawn(wanted[i].first));
      // Odd-numbered waiters use the CB call, and the check below expects callbacks on for exactly
      // those.
      EXPECT_EQ(call_as(threads[i], i % 2 ? "sceKernelAllocateVplCB" : "sceKernelAllocateVpl",
                        {uid, wanted[i].second, RES + 4 * i, 0}),
                0u);
      ASSERT_TRUE(waiting(threads[i]));
      EXPECT_EQ(th(threads[i]).wait, WaitReason::of(WaitKind::Vpl, {uid, wanted[i].second, RES + 4 * i}));
      EXPECT_EQ(th(threads[i]).callbacks, i % 2 == 1);
    }
    EXPECT_EQ(vpl_status(uid), (std::vector<u32>{c.attr, 104, 0, 4}));
    k.resched = false;
    // Frees the owner's block. In arrival order 40 and 48 fit, making 88, but 64 does not fit the
    // 16 left and blocks the 8 behind it. By priority, 10 takes 64 first, and 64 + 48 = 112 does
    // not fit.
    EXPECT_EQ(call_as(owner, "sceKernelFreeVpl", {uid, base}), 0u);
    EXPECT_TRUE(k.resched);
    u32 offset = 0;
    u64 last_seq = 0;
    for (u32 i : c.served) {
      EXPECT_EQ(th(threads[i]).status, ThreadStatus::Ready) << i;
      EXPECT_EQ(result(threads[i]), 0u);
      EXPECT_EQ(result_word(i), base + offset) << i;
      EXPECT_GT(th(threads[i]).seq, last_seq);
      last_seq = th(threads[i]).seq;
      // Served blocks lie side by side at rounded sizes, so the 48 lands at offset 40.
      offset += (wanted[i].second + 7) & ~7u;
    }
    for (u32 i = 0; i < 4; ++i) {
      if (std::find(c.served.begin(), c.served.end(), i) != c.served.end()) continue;
      EXPECT_TRUE(waiting(threads[i])) << i;
      EXPECT_EQ(result_word(i), UNTOUCHED) << i;
    }
  }
}

TEST_F(PoolTest, WaitersDoNotHoldBackAnAllocationThatFits) {
  const u32 uid = vpl(1000);
  const u32 base = addr_of(uid);
  const u32 a = spawn(), b = spawn();
  // 1 byte takes 8 of the 1000, leaving 992.
  EXPECT_EQ(call_as(a, "sceKernelAllocateVpl", {uid, 1, RES, 0}), 0u);
  mem.write_u32(RES + 0x40, 5);
  // 1000 no longer fits, so a waits, with a time-out of 5 microseconds.
  EXPECT_EQ(call_as(a, "sceKernelAllocateVpl", {uid, 1000, RES + 4, RES + 0x40}), 0u);
  ASSERT_TRUE(waiting(a));
  EXPECT_EQ(th(a).timeout, k.clock_ps + 5'000'000);
  // b's 992 fits and is granted at base + 8 at once, though a is already waiting.
  EXPECT_EQ(call_as(b, "sceKernelAllocateVpl", {uid, 992, RES + 8, 0}), 0u);
  EXPECT_FALSE(waiting(b));
  EXPECT_EQ(result_word(2), base + 8);
  // A size above the pool fails at once instead of waiting.
  EXPECT_EQ(call_as(b, "sceKernelAllocateVpl", {uid, 1001, RES + 8, 0}), ERR_ILLEGAL_MEMSIZE);
  EXPECT_FALSE(waiting(b));
}

TEST_F(PoolTest, FplFreeHandsTheVeryBlockToTheFirstWaiter) {
  struct Case {
    u32 attr;
    u32 first;  ///< which waiter gets the block
  };
  for (const Case& c : {Case{0, 0}, Case{0x100, 1}}) {
    SCOPED_TRACE(c.attr);
    reset();
    for (u32 i = 0; i < 16; ++i) mem.write_u32(RES + 4 * i, UNTOUCHED);
    const u32 uid = fpl(16, 2, c.attr);
    const u32 base = addr_of(uid);
    const u32 owner = spawn(50), early = spawn(30), urgent = spawn(10);
    // The owner takes both 16-byte blocks, so early and urgent wait.
    call_as(owner, "sceKernelAllocateFpl", {uid, RES + 0x38, 0});
    call_as(owner, "sceKernelAllocateFpl", {uid, RES + 0x3C, 0});
    call_as(early, "sceKernelAllocateFpl", {uid, RES, 0});
    call_as(urgent, "sceKernelAllocateFplCB", {uid, RES + 4, 0});
    ASSERT_TRUE(waiting(early) && waiting(urgent));
    EXPECT_EQ(th(urgent).wait, WaitReason::of(WaitKind::Fpl, {uid, RES + 4}));
    EXPECT_TRUE(th(urgent).callbacks);
    // The freed block at offset 16 goes straight to one waiter. In arrival order that is early;
    // with attr 0x100 it is urgent, priority 10.
    EXPECT_EQ(call_as(owner, "sceKernelFreeFpl", {uid, base + 16}), 0u);
    const u32 got = c.first == 0 ? early : urgent, still = c.first == 0 ? urgent : early;
    EXPECT_EQ(th(got).status, ThreadStatus::Ready);
    EXPECT_EQ(result(got), 0u);
    EXPECT_EQ(result_word(c.first), base + 16);
    EXPECT_TRUE(waiting(still));
    // Free stays 0 because the block went to a waiter, and one thread still waits.
    EXPECT_EQ(fpl_status(uid), (std::vector<u32>{c.attr, 16, 2, 0, 1}));
    // With nobody waiting a free marks the block free.
    call_as(owner, "sceKernelCancelFpl", {uid, 0});
    EXPECT_EQ(call_as(owner, "sceKernelFreeFpl", {uid, base}), 0u);
    EXPECT_EQ(fpl_status(uid), (std::vector<u32>{c.attr, 16, 2, 1, 0}));
  }
}

TEST_F(PoolTest, DeleteAndCancelEndEveryWaitInArrivalOrder) {
  struct Case {
    const char* create;
    const char* allocate;
    const char* end;
    u32 v0;
  };
  const Case cases[] = {
      {"sceKernelCreateVpl", "sceKernelAllocateVpl", "sceKernelDeleteVpl", ERR_WAIT_DELETE},
      {"sceKernelCreateVpl", "sceKernelAllocateVpl", "sceKernelCancelVpl", ERR_WAIT_CANCEL},
      {"sceKernelCreateFpl", "sceKernelAllocateFpl", "sceKernelDeleteFpl", ERR_WAIT_DELETE},
      {"sceKernelCreateFpl", "sceKernelAllocateFpl", "sceKernelCancelFpl", ERR_WAIT_CANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    reset();
    const bool is_vpl = std::string_view(c.create) == "sceKernelCreateVpl";
    const u32 uid = call(c.create, {put_str(NAME, "pool"), 2, 0x100, 64, 1, 0});
    const u32 base = addr_of(uid);
    const u32 owner = spawn(50), later = spawn(10), earlier = spawn(20);
    auto take = [&](u32 t, u32 slot) {
      const std::vector<u32> args =
          is_vpl ? std::vector<u32>{uid, 64, RES + 4 * slot, 0} : std::vector<u32>{uid, RES + 4 * slot, 0};
      as(t);
      return call_with(c.allocate, args);
    };
    // The owner takes the whole pool, so both later calls wait.
    EXPECT_EQ(take(owner, 0), 0u);
    take(earlier, 1);
    take(later, 2);
    ASSERT_TRUE(waiting(earlier) && waiting(later));
    mem.write_u32(RES + 0x20, 9);
    k.resched = false;
    EXPECT_EQ(call_as(owner, c.end, {uid, RES + 0x20}), 0u);
    EXPECT_TRUE(k.resched);
    EXPECT_EQ(result(earlier), c.v0);
    EXPECT_EQ(result(later), c.v0);
    EXPECT_LT(th(earlier).seq, th(later).seq);  // arrival order, whatever the priorities
    EXPECT_FALSE(waiting(earlier) || waiting(later));
    if (c.v0 == ERR_WAIT_DELETE) {
      EXPECT_FALSE(k.objects.contains(uid));
      EXPECT_EQ(k.sysmem.find(uid), nullptr);
      // Delete leaves the count word at 9 and removes the pool's object and its sysmem block.
      EXPECT_EQ(mem.read_u32(RES + 0x20), 9u);
      EXPECT_EQ(call_as(owner, is_vpl ? "sceKernelFreeVpl" : "sceKernelFreeFpl", {uid, base}),
                is_vpl ? ERR_UNKNOWN_VPLID : ERR_UNKNOWN_FPLID);
    } else {
      // Cancel writes the number of ended waits, here 2, and keeps the pool.
      EXPECT_EQ(mem.read_u32(RES + 0x20), 2u);
      EXPECT_NE(k.sysmem.find(uid), nullptr);
      // The block the owner holds is still allocated.
      EXPECT_EQ(call_as(owner, is_vpl ? "sceKernelFreeVpl" : "sceKernelFreeFpl", {uid, base}), 0u);
    }
  }
}

TEST_F(PoolTest, StatusRecords) {
  struct Case {
    const char* fn;
    u32 size_word;
    u32 written;
  };
  const Case cases[] = {
      {"sceKernelReferVplStatus", 0, 0},    {"sceKernelReferVplStatus", 20, 20},
      {"sceKernelReferVplStatus", 100, 52}, {"sceKernelReferFplStatus", 20, 20},
      {"sceKernelReferFplStatus", 56, 56},  {"sceKernelReferFplStatus", 0xFFFFFFFF, 56},
  };
  put_str(NAME, "a pool whose name is longer than 31 bytes");
  const u32 v = vpl(1000, 0x4100), f = fpl(10, 5, 0x100);
  const u32 t = spawn();
  // 20 rounds to 24, leaving 1000 - 24 = 976 free, and one of 5 Fpl blocks is taken.
  call_as(t, "sceKernelAllocateVpl", {v, 20, RES, 0});
  call_as(t, "sceKernelAllocateFpl", {f, RES, 0});
  // 1000 cannot fit in 976, so t waits, which makes the Vpl's waiting count 1.
  call_as(t, "sceKernelAllocateVpl", {v, 1000, RES, 0});  // waits
  as(spawn());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << " " << c.size_word);
    const bool is_vpl = std::string_view(c.fn) == "sceKernelReferVplStatus";
    const std::vector<u32> words = is_vpl ? std::vector<u32>{c.written, 0x4100, 1000, 976, 1}
                                          : std::vector<u32>{c.written, 0x100, 12, 5, 4, 0};
    // The Vpl record is 36 + 16 = 52 bytes and the Fpl record 36 + 20 = 56. The size word is
    // capped to that length, so 100 writes 52 and 0xFFFFFFFF writes 56.
    std::vector<u8> rec(36 + 4 * (words.size() - 1), 0);
    std::memcpy(rec.data(), words.data(), 4);
    std::memcpy(rec.data() + 4, "a pool whose name is longer tha", 31);
    std::memcpy(rec.data() + 36, words.data() + 1, 4 * (words.size() - 1));
    std::vector<u8> want(64, 0xAB);
    mem.fill(STATUS, 0xAB, 64);
    mem.write_u32(STATUS, c.size_word);
    // Bytes the record does not cover keep the size word as it was written.
    std::copy_n(reinterpret_cast<const u8*>(&c.size_word), 4, want.begin());
    std::copy_n(rec.begin(), c.written, want.begin());
    EXPECT_EQ(call(c.fn, {is_vpl ? v : f, STATUS}), 0u);
    EXPECT_EQ(mem.read_bytes(STATUS, 64), want);
  }
}

TEST(PoolProgram, ThreadsWaitForBlocks) {
  Psp psp;
  // The guest prints each call's result, in hex where the call returned an error.
  EXPECT_EQ(test::run_guest(psp, "pools"),
            "try 1000 with 400 left: 80020190\n"
            "allocate above the pool size: 800201b7\n"
            "w2: 300 bytes at offset 600\n"
            "vpl: size 1000, free 96, waiting 2\n"
            "free inside a block: 800201b6\n"
            "w1: 600 bytes at offset 0\n"
            "free: 0\n"
            "vpl: size 1000, free 96, waiting 1\n"
            "w2: 800201b5\n"
            "delete: 0\n"
            "high: 150 bytes at offset 0\n"
            "free: 0\n"
            "low: 800201a9\n"
            "cancel: 0, 1 waited\n"
            "by priority: size 200, free 48, waiting 0\n"
            "second block at offset 12\n"
            "try when full: 80020190\n"
            "fpl: block size 12, blocks 2, free 0, waiting 1\n"
            "free off the grid: 800201b6\n"
            "w3: block at offset 12\n"
            "free: 0\n"
            "fpl: block size 12, blocks 2, free 0, waiting 0\n"
            "free past the end: 800201b6\n"
            "allocate with a time-out: 800201a8, time-out word 0\n"
            "w4: 800201b5\n"
            "w5: 800201b5\n"
            "delete: 0\n"
            "free after delete: 8002019d\n");
}

}  // namespace
}  // namespace tovrane
