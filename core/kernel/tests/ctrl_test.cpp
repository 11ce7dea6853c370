/*
 * Tests the controller's sample buffer and latch through the ctrl HLE calls. Samples go in either
 * through k.ctrl.sample directly or once at each frame's blank. Tests read them back as 16-byte
 * records at BUF or as four latch words at LATCH. Peeks copy without moving k.ctrl.read_pos, reads
 * advance it, and a read with nothing unread makes the calling thread wait for the next blank's
 * sample.
 */
#include "core/kernel/system/ctrl.h"

#include <gtest/gtest.h>

#include "core/tests/support/frame_fixture.h"

namespace tovrane {
namespace {

using namespace test::frame;
using test::FrameTest;

constexpr u32 BUF = 0x08100000;
constexpr u32 LATCH = 0x08110000;

class CtrlTest : public FrameTest {
 protected:
  /// A blank's sample at a clock in whole microseconds, so that its time word is `us`.
  void sample_at(u64 us, u32 buttons) {
    // The stick values are passed, but the default sampling mode leaves them out, so records made
    // here carry 128, 128.
    k.clock_ps = us * US;
    k.ctrl.sample(k.clock_ps, buttons, 0x20, 0x30);
  }
  // One 16-byte record as the calls write it: time at 0, buttons at 4, stick x and y at 8 and 9,
  // and records() checks that bytes 10 to 15 stay zero.
  struct Record {
    u32 time, buttons;
    u8 x, y;
    bool operator==(const Record&) const = default;
  };
  std::vector<Record> records(u32 n) {
    std::vector<Record> out;
    for (u32 i = 0; i < n; ++i) {
      const u32 a = BUF + 16 * i;
      out.push_back({mem.read_u32(a), mem.read_u32(a + 4), mem.read_u8(a + 8), mem.read_u8(a + 9)});
      for (u32 b = 10; b < 16; ++b) EXPECT_EQ(mem.read_u8(a + b), 0) << i;
    }
    return out;
  }
  // Latch words in order: buttons pressed since the last read, buttons released since then,
  // buttons down now, and the inverse of those.
  std::vector<u32> latch_words() {
    return {mem.read_u32(LATCH), mem.read_u32(LATCH + 4), mem.read_u32(LATCH + 8), mem.read_u32(LATCH + 12)};
  }
};

TEST_F(CtrlTest, BeforeTheFirstSamplePeekSeesOneNeutralRecord) {
  // Counts 0, 1 and 16 all get the same single record, and refilling BUF with 0xEE each pass lets
  // the check at BUF + 16 show that nothing past it was written.
  for (u32 count : {0u, 1u, 16u}) {
    mem.fill(BUF, 0xEE, 64);
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {BUF, count}), 1u);
    EXPECT_EQ(records(1), (std::vector<Record>{{0, 0, 0x80, 0x80}}));
    EXPECT_EQ(mem.read_u32(BUF + 16), 0xEEEEEEEEu);
    EXPECT_EQ(call("sceCtrlPeekBufferNegative", {BUF, count}), 1u);
    EXPECT_EQ(records(1), (std::vector<Record>{{0, 0xFFFFFFFF, 0x80, 0x80}}));
  }
}

TEST_F(CtrlTest, PeekGivesTheNewestOldestFirstAndLeavesThemUnread) {
  for (u32 i = 0; i < 5; ++i) sample_at(100 + i, 1u << i);
  struct Case {
    u32 count;
    u32 result;
  };
  // A count of 0 still yields one record, and counts past the five samples held are cut to five;
  // count 3, for example, gives times 102, 103 and 104, oldest first.
  const Case cases[] = {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {64, 5}, {0xFFFFFFFF, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {BUF, c.count}), c.result) << c.count;
    std::vector<Record> want;
    for (u32 i = 5 - c.result; i < 5; ++i) want.push_back({100 + i, 1u << i, 128, 128});
    EXPECT_EQ(records(c.result), want) << c.count;
  }
  EXPECT_EQ(k.ctrl.read_pos, 0u);
  // The read returns only the newest two but marks all five read, so read_pos jumps from 0 to 5.
  EXPECT_EQ(call("sceCtrlReadBufferNegative", {BUF, 2}), 2u);
  EXPECT_EQ(records(2), (std::vector<Record>{{103, ~8u, 128, 128}, {104, ~16u, 128, 128}}));
  EXPECT_EQ(k.ctrl.read_pos, 5u);
}

TEST_F(CtrlTest, ReadTakesTheNewest64ThenBlocksUntilTheNextSample) {
  const u32 t = spawn(CODE);
  code(CODE, {LOOP, NOP});
  boot();
  for (u32 i = 0; i < 100; ++i) sample_at(1000 + i, i);
  // Of 100 samples only the newest 64, times 1036 to 1099, come back, so the buffer keeps 64 and a
  // count of 200 is cut to 64.
  EXPECT_EQ(call("sceCtrlReadBufferPositive", {BUF, 200}), 64u);
  const std::vector<Record> got = records(64);
  EXPECT_EQ(got.front(), (Record{1036, 36, 128, 128}));
  EXPECT_EQ(got.back(), (Record{1099, 99, 128, 128}));

  // Nothing unread: the caller waits for the next blank, which hands it that sample.
  cpu.gpr[reg::V0] = 0xAAAA;
  EXPECT_EQ(call("sceCtrlReadBufferPositive", {BUF, 200}), 0u);
  EXPECT_EQ(th(t).status, ThreadStatus::Waiting);
  // The wait keeps the buffer and the count already cut to 64, and sets no timeout.
  EXPECT_EQ(th(t).wait, WaitReason::of(WaitKind::Ctrl, {BUF, 64}));
  EXPECT_FALSE(th(t).timeout);
  k.reschedule(cpu);
  k.buttons = 0x4000;
  const u64 clock = k.next_vblank_ps;
  psp.run_frame();
  EXPECT_EQ(k.current, t);
  EXPECT_EQ(cpu.gpr[reg::V0], 1u);
  // The woken call returns the one sample taken at the blank, timed at the blank's clock in
  // microseconds.
  EXPECT_EQ(records(1), (std::vector<Record>{{static_cast<u32>(clock / US), 0x4000, 128, 128}}));
}

TEST_F(CtrlTest, SamplingModeDecidesWhetherTheStickIsRead) {
  EXPECT_EQ(call("sceCtrlSetSamplingMode", {3}), 0u);  // only the low bit is kept
  EXPECT_EQ(call("sceCtrlGetSamplingMode", {BUF}), 0u);
  EXPECT_EQ(mem.read_u32(BUF), 1u);
  k.buttons = 0x10;
  k.stick_x = 0x20;
  k.stick_y = 0xE0;
  psp.run_frame();
  // Each setter returns the previous mode, here 1, and from now on the blank's sample reports the
  // stick as 128, 128.
  EXPECT_EQ(call("sceCtrlSetSamplingMode", {0}), 1u);
  psp.run_frame();
  EXPECT_EQ(call("sceCtrlPeekBufferPositive", {BUF, 2}), 2u);
  // Each run_frame samples once at its blank, so the two records carry the times of the first and
  // second frame ends.
  const u32 t1 = static_cast<u32>(FRAME / US), t2 = static_cast<u32>(2 * FRAME / US);
  EXPECT_EQ(records(2), (std::vector<Record>{{t1, 0x10, 0x20, 0xE0}, {t2, 0x10, 128, 128}}));

  EXPECT_EQ(call("sceCtrlSetSamplingCycle", {5555}), 0u);
  // The cycle setter also returns the previous cycle and accepts 0.
  EXPECT_EQ(call("sceCtrlSetSamplingCycle", {0}), 5555u);
  EXPECT_EQ(call("sceCtrlSetSamplingCycle", {16666}), 0u);
  EXPECT_EQ(call("sceCtrlGetSamplingCycle", {BUF}), 0u);
  EXPECT_EQ(mem.read_u32(BUF), 16666u);

  // The 1 written first shows that the getter overwrites the word.
  mem.write_u32(BUF, 1);
  EXPECT_EQ(call("sceCtrlGetIdleCancelThreshold", {BUF, 0}), 0u);
  EXPECT_EQ(mem.read_u32(BUF), 0xFFFFFFFFu);
  EXPECT_EQ(call("sceCtrlSetIdleCancelThreshold", {1, 2}), 0u);
}

TEST_F(CtrlTest, LatchCollectsPressesAndReleasesUntilRead) {
  constexpr u32 CROSS = 0x4000, CIRCLE = 0x2000, START = 0x8;
  sample_at(1, START);
  EXPECT_EQ(call("sceCtrlReadLatch", {LATCH}), 1u);
  EXPECT_EQ(latch_words(), (std::vector<u32>{START, 0, START, ~START}));
  // Cross held for three samples and let go, circle pressed, start released: all between two reads.
  sample_at(2, CROSS);
  sample_at(3, CROSS);
  sample_at(4, CROSS | CIRCLE);
  sample_at(5, CIRCLE);
  // Cross was pressed and released between reads, so it shows in both words, while start shows
  // only as released.
  const std::vector<u32> want = {CROSS | CIRCLE, START | CROSS, CIRCLE, ~CIRCLE};
  EXPECT_EQ(call("sceCtrlPeekLatch", {LATCH}), 4u);
  EXPECT_EQ(latch_words(), want);
  // A second peek gives the same words, since peeking clears nothing.
  EXPECT_EQ(call("sceCtrlPeekLatch", {LATCH}), 4u);
  EXPECT_EQ(latch_words(), want);
  EXPECT_EQ(call("sceCtrlReadLatch", {LATCH}), 4u);
  EXPECT_EQ(latch_words(), want);
  // Read reset the latch and marked the samples read.
  EXPECT_EQ(call("sceCtrlPeekLatch", {LATCH}), 0u);
  // The pressed and released words are cleared, while the current words still follow the last
  // sample.
  EXPECT_EQ(latch_words(), (std::vector<u32>{0, 0, CIRCLE, ~CIRCLE}));
  EXPECT_EQ(call("sceCtrlReadBufferPositive", {BUF, 8}), 0u);  // no thread: nothing waits
}

}  // namespace
}  // namespace tovrane
