/*
 * Tests Pacer, which waits for each frame deadline by sleeping short of it by a learned margin and
 * spinning the rest. Also tests pacing::audio_period and FpsMeter. All of them are driven by a
 * FakeClock, so every instant is exact.
 */
#include "veskel-app/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrane {
namespace {

using namespace std::chrono_literals;

constexpr Duration P = frame_period;

/// Time moves only when the pacer sleeps (by the asked time plus a fixed oversleep) or spins.
class FakeClock : public Clock {
 public:
  Instant t = Instant{} + 1h;
  Duration oversleep{0};
  Duration spin_step{1'000};
  std::vector<Duration> sleeps;

  Instant now() override { return t; }
  // Each sleep is recorded and advances time by the asked duration plus oversleep; pause advances
  // it by one spin step.
  void sleep(Duration d) override {
    sleeps.push_back(d);
    t += d + oversleep;
  }
  void pause() override { t += spin_step; }
};

TEST(Pacer, StartsWithTheDeadlineNowAndAMarginOf1500us) {
  FakeClock clock;
  Pacer pacer(clock);
  EXPECT_EQ(pacer.deadline, clock.t);
  EXPECT_EQ(pacer.margin, 1'500'000ns);
  EXPECT_EQ(pacer.late_frames, 0u);
}

TEST(Pacer, ThreePeriodsLateCatchesUpWithoutWaiting) {
  FakeClock clock;
  Pacer pacer(clock);
  const Instant start = pacer.deadline;
  clock.t += 3 * P;
  const Instant now = clock.t;
  // While the deadline is only a few periods behind, each wait counts a late frame and moves the
  // deadline on one period without sleeping, so the lost frames run back to back.
  pacer.wait(P);
  EXPECT_EQ(pacer.late_frames, 1u);
  EXPECT_EQ(pacer.deadline, start + P);  // still two periods in the past
  pacer.wait(P);
  pacer.wait(P);
  EXPECT_EQ(pacer.late_frames, 3u);
  pacer.wait(P);  // deadline == now: caught up, not late
  EXPECT_EQ(pacer.late_frames, 3u);
  EXPECT_EQ(clock.t, now);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(pacer.deadline, now + P);
  pacer.wait(P);  // back to waiting
  EXPECT_EQ(clock.sleeps.size(), 1u);
  EXPECT_GE(clock.t, now + P);
}

TEST(Pacer, FivePeriodsLateGivesTheLostTimeUp) {
  FakeClock clock;
  Pacer pacer(clock);
  clock.t += 5 * P;
  const Instant now = clock.t;
  // Five periods behind is not caught up. One late frame is counted and the deadline restarts one
  // period from now.
  pacer.wait(P);
  EXPECT_EQ(pacer.late_frames, 1u);
  EXPECT_EQ(clock.t, now);
  EXPECT_EQ(pacer.deadline, now + P);
}

TEST(Pacer, MarginFollowsAnOversleepOf2ms) {
  FakeClock clock;
  clock.oversleep = 2ms;
  Pacer pacer(clock);
  for (int i = 0; i < 300; ++i) {
    pacer.wait(P);
    if (i >= 2) {
      // Woken before the deadline, then spun onto it.
      const Instant reached = pacer.deadline - P;
      EXPECT_GE(clock.t, reached);
      EXPECT_LT(clock.t, reached + clock.spin_step);
      EXPECT_GE(pacer.margin, 2'180'000ns);
      EXPECT_LE(pacer.margin, 2'200'000ns);
    }
    clock.t += 3ms;  // the frame's own work
  }
  EXPECT_EQ(pacer.late_frames, 0u);
}

TEST(Pacer, MarginDecaysToItsFloorWhenSleepsAreExact) {
  FakeClock clock;
  Pacer pacer(clock);
  clock.t += 1ms;
  pacer.wait(P);  // late: no sleep, the margin decays all the same
  // On a wait with no oversleep seen, the margin shrinks by 0.5%: 1,500,000 ns × 0.995 = 1,492,500
  // ns. It goes no lower than an 800,000 ns floor.
  EXPECT_EQ(pacer.margin, 1'492'500ns);
  for (int i = 0; i < 200; ++i) pacer.wait(P);
  EXPECT_EQ(pacer.margin, 800'000ns);
  EXPECT_GE(clock.t, pacer.deadline - P);
  EXPECT_LT(clock.t, pacer.deadline - P + clock.spin_step);
}

TEST(Pacer, MarginIsBoundedBy16ms) {
  FakeClock clock;
  clock.oversleep = 40ms;
  Pacer pacer(clock);
  pacer.wait(P);
  pacer.wait(P);
  EXPECT_EQ(pacer.margin, 16ms);
}

TEST(Pacing, AudioPeriodFollowsTheQueueFill) {
  struct Case {
    u64 fill, target;
    i64 ns;
  };
  // The expected values fit the 16,683,350 ns period scaled by 1 + 0.02 × (fill − target) /
  // target, held to ±2%. A zero target gives the plain period. For example, 2640 against 2400 is
  // 10% over, giving 16,716,717 ns.
  for (const Case& c : {Case{0, 0, 16'683'350}, Case{9999, 0, 16'683'350}, Case{2400, 2400, 16'683'350},
                        Case{4800, 2400, 17'017'017}, Case{100000, 2400, 17'017'017},
                        Case{0, 2400, 16'349'683}, Case{2640, 2400, 16'716'717}}) {
    EXPECT_EQ(pacing::audio_period(c.fill, c.target).count(), c.ns) << c.fill << "/" << c.target;
  }
}

TEST(FpsMeter, MeasuresOverAWholeSecond) {
  FakeClock clock;
  FpsMeter meter(clock);
  const Instant start = clock.t;
  for (int k = 1; k < 60; ++k) {
    clock.t = start + Duration(k * 1'000'000'000LL / 60);
    meter.tick();
    ASSERT_EQ(meter.fps, 0.0);
  }
  clock.t = start + 1s;
  meter.tick();
  EXPECT_EQ(meter.fps, 60.0);
  EXPECT_EQ(meter.frames, 0u);
  EXPECT_EQ(meter.start, clock.t);

  // Thirty frames counted over 1.5 s give 20 fps.
  for (int k = 0; k < 29; ++k) meter.tick();
  clock.t += 1500ms;
  meter.tick();
  EXPECT_EQ(meter.fps, 20.0);
}

}  // namespace
}  // namespace tovrane
