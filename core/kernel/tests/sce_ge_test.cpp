/*
 * Drives the graphics-engine calls through the HLE fixture: fixed answers and register reads, list
 * ids, stall handling and sync results, the callback slot table, matrix reads, context save and
 * restore, and callbacks that run as interrupts on a guest thread. Display lists are written into
 * guest memory with w() and put, then queued through sceGeListEnQueue. Unless a list is stalled it
 * runs at once, so each test checks k.ge.regs and k.ge_queue straight after the call.
 */
#include "core/kernel/system/sce_ge.h"

#include <gtest/gtest.h>

#include <bit>

#include "core/kernel/errors.h"
#include "core/psp.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

// Passed as the callback argument when a list has none; 0x80000000 also leaves the callback unset.
constexpr u32 NO_CALLBACK = 0xFFFFFFFF;

// The command byte goes in the top 8 bits and the argument is masked to the low 24, so w(0x9C, 1)
// is 0x9C000001; the u32 overload covers commands used only by number.
constexpr u32 w(GeCommand c, u32 arg = 0) {
  return (u32{static_cast<u8>(c)} << 24) | (arg & 0xFFFFFF);
}
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}

class SceGeTest : public test::HleTest {
 protected:
  void put(u32 addr, std::initializer_list<u32> words) {
    for (u32 word : words) {
      mem.write_u32(addr, word);
      addr += 4;
    }
  }
  u32 enqueue(u32 list, u32 stall = 0, u32 callback = NO_CALLBACK) {
    return call("sceGeListEnQueue", {list, stall, callback, 0});
  }
  std::vector<u32> queued_ids() const {
    std::vector<u32> ids;
    for (const GeList& l : k.ge_queue.lists) ids.push_back(l.id);
    return ids;
  }
};

TEST_F(SceGeTest, FixedAnswersAndRegisterReads) {
  struct Case {
    const char* name;
    std::initializer_list<u32> args;
    u32 v0;
  };
  const Case cases[] = {
      {"sceGeEdramGetAddr", {}, 0x04000000},
      {"sceGeEdramGetSize", {}, 0x00200000},
      {"sceGeGetCmd", {0xD5}, 0xD5043DDF},  // scissor end at its open value
      {"sceGeGetCmd", {0x48}, 0x483F8000},
      {"sceGeGetCmd", {0x00}, 0x00000000},
      {"sceGeGetCmd", {0xFF}, 0xFF000000},
      {"sceGeGetCmd", {0x100}, ERR_INVALID_INDEX},
      {"sceGeGetCmd", {0xFFFFFFFF}, ERR_INVALID_INDEX},
      {"sceGeGetMtx", {12, 0x08100000}, ERR_INVALID_INDEX},
      {"sceGeUnsetCallback", {0}, ERR_INVALID_ID},
      {"sceGeDrawSync", {1}, 0},
      {"sceGeListSync", {1, 1}, 0},
      {"sceGeListDeQueue", {7}, 0},
      {"sceGeListUpdateStallAddr", {7, 0}, 0},
      {"sceGeBreak", {0, 0}, 0},
      {"sceGeContinue", {}, 0},
      {"sceGeEdramSetAddrTranslation", {0x400}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.v0) << c.name;
  EXPECT_EQ(mem.read_u32(0x08100000), 0u);  // the refused sceGeGetMtx wrote nothing
}

TEST_F(SceGeTest, ListIdsCountUpAndAreNotReused) {
  put(0x08100000, {w(0x9C, 1), w(GeCommand::End)});
  EXPECT_EQ(enqueue(0x08100000, 0x08100000), 1u);  // stalled at once: stays queued
  EXPECT_EQ(enqueue(0x08100000, 0x08100000), 2u);
  EXPECT_EQ(queued_ids(), (std::vector<u32>{1, 2}));
  EXPECT_EQ(call("sceGeListDeQueue", {1}), 0u);
  EXPECT_EQ(queued_ids(), (std::vector<u32>{2}));
  // Id 1 has been dequeued, yet the next list gets 3, so ids only grow.
  EXPECT_EQ(enqueue(0x08100000, 0x08100000), 3u);
  EXPECT_EQ(k.ge_queue.lists.back().callback, std::nullopt);
  EXPECT_EQ(call("sceGeListEnQueue", {0x08100000, 0x08100000, 5, 0}), 4u);
  EXPECT_EQ(k.ge_queue.lists.back().callback, 5u);
  EXPECT_EQ(call("sceGeListEnQueue", {0x08100000, 0x08100000, 0x80000000, 0}), 5u);
  EXPECT_EQ(k.ge_queue.lists.back().callback, std::nullopt);
}

TEST_F(SceGeTest, StalledListHoldsTheQueueUntilItsStallMoves) {
  const u32 a = 0x08100000, b = 0x08200000, c = 0x08300000;
  put(a, {w(0x9C, 1), w(0x9D, 2), w(GeCommand::End)});
  put(b, {w(0x9E, 3), w(GeCommand::End)});
  put(c, {w(0x9F, 4), w(GeCommand::End)});
  // The list stalls at a + 4, so only its first command runs: register 0x9C is set and 0x9D is
  // not.
  EXPECT_EQ(enqueue(a, a + 4), 1u);
  EXPECT_EQ(k.ge.regs[0x9C], 1u);
  EXPECT_EQ(enqueue(b), 2u);
  EXPECT_EQ(k.ge.regs[0x9E], 0u);  // queued behind the stalled list, not run

  struct Sync {
    const char* name;
    std::initializer_list<u32> args;
    u32 v0;
  };
  // The same ids answer differently in mode 1 and mode 0, and sceGeDrawSync in mode 1 gives the
  // same word as list 1 while that list holds the queue.
  const Sync syncs[] = {
      {"sceGeListSync", {1, 1}, 3}, {"sceGeListSync", {2, 1}, 1}, {"sceGeListSync", {2, 0}, 0},
      {"sceGeListSync", {9, 1}, 0}, {"sceGeDrawSync", {0}, 0},    {"sceGeDrawSync", {1}, 3},
  };
  for (const auto& s : syncs) EXPECT_EQ(call(s.name, s.args), s.v0) << s.name << " " << *s.args.begin();

  // A list put at the head runs first; the stalled one can still not go on.
  EXPECT_EQ(call("sceGeListEnQueueHead", {c, 0, NO_CALLBACK, 0}), 3u);
  EXPECT_EQ(k.ge.regs[0x9F], 4u);
  EXPECT_EQ(queued_ids(), (std::vector<u32>{1, 2}));

  EXPECT_EQ(call("sceGeListUpdateStallAddr", {9, a + 12}), 0u);  // unknown id: nothing runs
  EXPECT_EQ(k.ge.regs[0x9D], 0u);
  // Moving the stall past a's End lets a finish and b run after it, which empties the queue, so
  // the draw sync answer drops to 0.
  EXPECT_EQ(call("sceGeListUpdateStallAddr", {1, a + 12}), 0u);
  EXPECT_EQ(k.ge.regs[0x9D], 2u);
  EXPECT_EQ(k.ge.regs[0x9E], 3u);
  EXPECT_TRUE(k.ge_queue.lists.empty());
  EXPECT_EQ(call("sceGeDrawSync", {1}), 0u);
}

TEST_F(SceGeTest, CallbackSlots) {
  const u32 rec = 0x08100000;
  // A record is four words read from guest memory and stored in order. SetCallback returns the
  // slot index, reusing the lowest freed slot before it grows the table by one.
  put(rec, {0x08800100, 0x11, 0x08800200, 0x22});
  EXPECT_EQ(call("sceGeSetCallback", {rec}), 0u);
  put(rec, {0x08800300, 0x33, 0x08800400, 0x44});
  EXPECT_EQ(call("sceGeSetCallback", {rec}), 1u);
  EXPECT_EQ(k.ge_queue.callbacks[1], (GeCallback{0x08800300, 0x33, 0x08800400, 0x44}));
  EXPECT_EQ(call("sceGeUnsetCallback", {0}), 0u);
  EXPECT_EQ(call("sceGeUnsetCallback", {0}), ERR_INVALID_ID);  // already free
  EXPECT_EQ(call("sceGeUnsetCallback", {2}), ERR_INVALID_ID);  // past the table
  put(rec, {0x08800500, 0x55, 0x08800600, 0x66});
  EXPECT_EQ(call("sceGeSetCallback", {rec}), 0u);  // the free slot is reused
  EXPECT_EQ(k.ge_queue.callbacks[0], (GeCallback{0x08800500, 0x55, 0x08800600, 0x66}));
  EXPECT_EQ(call("sceGeSetCallback", {rec}), 2u);
  EXPECT_EQ(k.ge_queue.callbacks.size(), 3u);

  // An unreadable record reads as zeros and is counted by the memory.
  const u64 bad = mem.bad_reads;
  // Each of the four word reads from 0x100 adds one to bad_reads, and the slot is still filled and
  // returned.
  EXPECT_EQ(call("sceGeSetCallback", {0x100}), 3u);
  EXPECT_EQ(k.ge_queue.callbacks[3], GeCallback{});
  EXPECT_EQ(mem.bad_reads, bad + 4);
}

TEST_F(SceGeTest, GetMtxWritesTheMatrixInUploadOrder) {
  // Upload projection elements 1.0 .. 16.0 and bone 3 elements 101 .. 112 through a list.
  u32 at = 0x08100000;
  mem.write_u32(at, w(GeCommand::ProjectionMatrixIndex, 0));
  // Each data word carries the float's top 24 bits. Small integers have zero low mantissa bits, so
  // 1.0 (0x3F800000) goes in as 0x3F8000 and comes back exact.
  for (u32 i = 0; i < 16; ++i)
    mem.write_u32(at += 4, w(GeCommand::ProjectionMatrixData, std::bit_cast<u32>(float(i + 1)) >> 8));
  // Index 36 is 3 * 12, the first element of bone 3, since each bone matrix has 12 elements.
  mem.write_u32(at += 4, w(GeCommand::BoneMatrixIndex, 36));
  for (u32 i = 0; i < 12; ++i)
    mem.write_u32(at += 4, w(GeCommand::BoneMatrixData, std::bit_cast<u32>(float(101 + i)) >> 8));
  mem.write_u32(at + 4, w(GeCommand::End));
  enqueue(0x08100000);

  struct Case {
    u32 which;
    std::vector<float> want;
  };
  // Bone 0 and matrices 8, 9 and 11 are never uploaded here, and each reads back as this 12-word
  // 4x3 identity.
  const std::vector<float> id43 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const Case cases[] = {
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {3, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112}},
      {0, id43},
      {8, id43},
      {9, id43},
      {11, id43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const u32 out = 0x08200000;
    // The 0xDEADBEEF fill shows that each read writes exactly its own 16 or 12 words and nothing
    // after them.
    for (u32 i = 0; i < 20; ++i) mem.write_u32(out + 4 * i, 0xDEADBEEF);
    EXPECT_EQ(call("sceGeGetMtx", {c.which, out}), 0u);
    for (u32 i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(mem.read_u32(out + 4 * i), std::bit_cast<u32>(c.want[i])) << i;
    EXPECT_EQ(mem.read_u32(out + 4 * static_cast<u32>(c.want.size())), 0xDEADBEEFu);
  }
}

TEST_F(SceGeTest, ContextSaveAndRestore) {
  const u32 buf = 0x08100000;
  k.ge.regs[0x9C] = 0x123456;
  EXPECT_EQ(call("sceGeSaveContext", {buf}), 0u);
  const auto saved = k.ge.regs;
  // There is one word per register at buf + 4 * index, so register 0x9C sits at buf + 0x270.
  EXPECT_EQ(mem.read_u32(buf + 4 * 0x9C), 0x123456u);
  EXPECT_EQ(mem.read_u32(buf + 4 * 0xD5), 0x43DDFu);
  k.ge.regs.fill(0);
  EXPECT_EQ(call("sceGeRestoreContext", {buf}), 0u);
  EXPECT_EQ(k.ge.regs, saved);

  // Top bytes of the buffer's words are dropped.
  for (u32 i = 0; i < 256; ++i) mem.write_u32(buf + 4 * i, 0xAB000000 | (i * 0x10101));
  EXPECT_EQ(call("sceGeRestoreContext", {buf}), 0u);
  for (u32 i = 0; i < 256; ++i) EXPECT_EQ(k.ge.regs[i], (i * 0x10101) & 0xFFFFFF) << i;
}

TEST_F(SceGeTest, CallbacksRunAsInterruptsAndReturnToTheCaller) {
  constexpr u32 DATA = 0x08110000, CODE = 0x08804000, SIGNAL_FN = 0x08805000, FINISH_FN = 0x08805100;
  put(0x08100000,
      {w(GeCommand::Signal, 0x010042), w(GeCommand::End), w(GeCommand::Finish, 0x000077), w(GeCommand::End)});
  // Slot 0 is filled directly with the signal handler and its argument 0x11, then the finish
  // handler and its argument 0x22.
  k.ge_queue.callbacks = {GeCallback{SIGNAL_FN, 0x11, FINISH_FN, 0x22}};
  const auto row = k.nid_map.at(nid::nid_of("sceGeListEnQueue"));
  // The syscall word puts the import's index in the code field from bit 6 up, with 0x0C in the low
  // bits.
  const u32 enqueue = (import(HLE_MODULES[row.module].name, "sceGeListEnQueue") << 6) | 0x0C;
  // The thread queues the list with callback 0, then notes v0, t1 and sp at DATA. Each callback counts
  // itself at DATA + 0x40 and notes a0, a1, sp and its turn at DATA + `at`. Words from llvm-mc
  // --triple=mipsel.
  put(CODE, {0x3C040810, 0x34050000, 0x34060000, 0x3C080811, 0x34091234, enqueue,  // a0 = list, t1 = 0x1234
             0xAD020000, 0xAD090004, 0xAD1D0008, 0x1000FFFF, 0x00000000});
  for (const auto& [fn, at] : {std::pair{SIGNAL_FN, 0x10u}, std::pair{FINISH_FN, 0x20u}})
    put(fn, {0x3C090811, 0x8D2A0040, 0x254A0001, 0xAD2A0040, 0xAD240000 | at, 0xAD250000 | (at + 4),
             0xAD3D0000 | (at + 8), 0xAD2A0000 | (at + 12), 0x03E00008, 0x00000000});
  const u32 uid = call("sceKernelCreateThread", {0x08000100, CODE, 32, 0x1000, 0, 0});
  ASSERT_EQ(call("sceKernelStartThread", {uid, 0, 0}), 0u);
  // Switching to the new thread first lets its starting sp be read before the frame runs.
  k.reschedule(cpu);
  const u32 thread_sp = cpu.gpr[reg::SP];
  psp.run_frame();
  ASSERT_FALSE(k.stop) << k.stop->fmt();

  // Both handlers run on the same stack at 0x08020000, the signal handler first, while the thread
  // gets back v0 = 1 (its list id) with t1 and sp unchanged.
  const u32 seen[] = {
      1,    0x1234, thread_sp,  0,  // the caller: its result and registers came back
      0x42, 0x11,   0x08020000, 1,  // signal: code, signal_arg, handler stack, first
      0x77, 0x22,   0x08020000, 2,  // finish: code, finish_arg, handler stack, second
  };
  for (u32 i = 0; i < std::size(seen); ++i) EXPECT_EQ(mem.read_u32(DATA + 4 * i), seen[i]) << i;
  EXPECT_FALSE(k.intr.active);
  EXPECT_TRUE(k.intr.queue.empty());
  EXPECT_TRUE(k.ge_queue.lists.empty());
  EXPECT_EQ(k.current, uid);
}

}  // namespace
}  // namespace tovrane
