/*
 * Covers the pieces behind AudioOutput::push: SampleRing, a bounded queue of packed stereo frames
 * with a playing flag and read and write counters; Resampler, which turns 44.1 kHz frames into
 * device-rate frames by interpolating between neighbours; and push itself, which resamples a
 * batch, queues it, counts what the ring refuses and starts playback once the fill reaches the
 * target. Frames are u32 with the left i16 in the low half and the right in the high half.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "veskel-app/audio.h"

namespace tovrane {
namespace {

// Left goes into bits 0-15 and right into 16-31; casting through u16 keeps a negative sample from
// sign-extending into the other half.
u32 pack(i16 left, i16 right) {
  return static_cast<u16>(left) | static_cast<u32>(static_cast<u16>(right)) << 16;
}
i16 left_of(u32 frame) {
  return static_cast<i16>(frame & 0xFFFF);
}

// Pops until the ring is empty, returning the frames in queue order.
std::vector<u32> drain(SampleRing& ring) {
  std::vector<u32> out;
  while (auto frame = ring.pop()) out.push_back(*frame);
  return out;
}

// Capacity 3: after 10 and 11 are pushed and 10 popped, 12 takes the last slot and 13 reuses slot
// 0, so 14 is refused with three queued.
TEST(SampleRing, QueuesInOrderRefusesWhenFullAndClearStopsPlayback) {
  SampleRing ring(3);
  EXPECT_EQ(ring.gain(), 1.0f);
  EXPECT_FALSE(ring.playing());
  EXPECT_FALSE(ring.pop());
  EXPECT_TRUE(ring.push(10));
  EXPECT_TRUE(ring.push(11));
  EXPECT_EQ(ring.pop(), 10u);
  EXPECT_TRUE(ring.push(12));
  EXPECT_TRUE(ring.push(13));  // wraps into slot 0
  EXPECT_FALSE(ring.push(14));
  EXPECT_EQ(ring.len(), 3u);
  EXPECT_EQ(drain(ring), (std::vector<u32>{11, 12, 13}));

  ring.push(20);
  ring.push(21);
  ring.set_playing(true);
  ring.clear();
  EXPECT_FALSE(ring.playing());
  EXPECT_EQ(ring.len(), 0u);
  EXPECT_EQ(ring.read_count(), ring.write_count());
  // Six pushes succeeded (10, 11, 12, 13, 20, 21); clear moves the read count up to the write
  // count instead of zeroing both.
  EXPECT_EQ(ring.write_count(), 6u);  // counters never wrap back
  EXPECT_FALSE(ring.pop());
}

TEST(Resampler, StepsAndQueueSizesFollowTheDeviceRate) {
  struct Case {
    u32 rate;
    double step;
    size_t capacity, target;
  };
  // The step is 44100 / rate; the capacity is rate / 4 and the target rate / 20, both rounded down
  // (22050 gives 5512 and 1102). Rate 3 shows the capacity held at 1 while the target falls to 0.
  for (const Case& c :
       {Case{44100, 1.0, 11025, 2205}, Case{48000, 0.91875, 12000, 2400}, Case{96000, 0.459375, 24000, 4800},
        Case{22050, 2.0, 5512, 1102}, Case{3, 14700.0, 1, 0}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(Resampler(44100, c.rate).step(), c.step);
    EXPECT_EQ(audio::ring_capacity(c.rate), c.capacity);
    EXPECT_EQ(audio::start_target(c.rate), c.target);
  }
}

// 735 frames are a sixtieth of a second at 44.1 kHz, which is 800 frames at 48 kHz; the first
// batch gives 799 because output trails input by one frame.
TEST(Resampler, BatchesAt48kGiveAbout800FramesEach) {
  Resampler r(44100, 48000);
  std::vector<u32> in(736, pack(100, -100));
  std::vector<u32> out;
  r.process(std::span(in).first(735), out);
  EXPECT_EQ(out.size(), 799u);
  EXPECT_EQ(r.last(), pack(100, -100));
  size_t total_in = 735, total_out = out.size();
  for (int i = 0; i < 200; ++i) {
    out.clear();
    // Every third batch is 736 frames, so the input averages about 735.33 frames per batch.
    const size_t n = i % 3 == 0 ? 736 : 735;
    r.process(std::span(in).first(n), out);
    EXPECT_GE(out.size(), 799u);
    EXPECT_LE(out.size(), 802u);
    total_in += n;
    total_out += out.size();
  }
  // No frames are lost or invented at the joins: the output tracks input / step.
  EXPECT_NEAR(static_cast<double>(total_out), total_in / 0.91875, 1.0);
  for (u32 f : out) EXPECT_EQ(f, pack(100, -100));
}

// At equal rates each batch outputs every frame but its last, which is held back and comes out
// first in the next batch.
TEST(Resampler, AtTheSourceRateOutputTrailsInputByOneFrame) {
  Resampler r(44100, 44100);
  std::vector<u32> out;
  const std::vector<u32> first{pack(1, -1), pack(2, -2), pack(3, -3)};
  r.process(first, out);
  EXPECT_EQ(out, (std::vector<u32>{pack(1, -1), pack(2, -2)}));
  out.clear();
  r.process(std::vector<u32>{}, out);  // an empty batch keeps phase and last
  EXPECT_TRUE(out.empty());
  r.process(std::vector<u32>{pack(4, -4), pack(5, -5), pack(6, -6)}, out);
  EXPECT_EQ(out, (std::vector<u32>{pack(3, -3), pack(4, -4), pack(5, -5)}));
}

// Doubling the rate puts the second output halfway between the two inputs: 0 and 3 give 1.5,
// rounded to 2; 0 and 1 give 0.5, rounded to 1; 0 and -1 give -1; 0 and -32768 give exactly
// -16384.
TEST(Resampler, HalfwayValuesRoundAwayFromZero) {
  struct Case {
    i16 left1, right1;
    i16 mid_left, mid_right;
  };
  for (const Case& c : {Case{1, -1, 1, -1}, Case{-1, 1, -1, 1}, Case{3, -32768, 2, -16384}}) {
    Resampler r(44100, 88200);
    std::vector<u32> out;
    r.process(std::vector<u32>{pack(0, 0), pack(c.left1, c.right1)}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], pack(0, 0));
    EXPECT_EQ(out[1], pack(c.mid_left, c.mid_right)) << c.left1 << " " << c.right1;
  }
}

// A ring of 4 already holding 3: the four input frames yield three output frames, one fits and the
// other two are dropped, while the frames already queued keep their place.
TEST(AudioOutputPush, FramesThatFindTheRingFullAreCountedAsDropped) {
  auto ring = std::make_shared<SampleRing>(4);
  AudioOutput out(ring, 44100, 0, false);
  for (u32 i = 1; i <= 3; ++i) ring->push(i);
  out.push(std::vector<u32>{pack(7, 7), pack(8, 8), pack(9, 9), pack(10, 10)});  // three output frames
  EXPECT_EQ(out.dropped, 2u);
  EXPECT_EQ(ring->len(), 4u);
  EXPECT_EQ(drain(*ring), (std::vector<u32>{1, 2, 3, pack(7, 7)}));
}

// Target 4: three output frames don't start playback, but a fourth pushed straight into the ring
// does on the next push, even an empty one. A target of 0 starts on the first push.
TEST(AudioOutputPush, PlaybackStartsWhenTheFillReachesTheTarget) {
  auto ring = std::make_shared<SampleRing>(100);
  AudioOutput out(ring, 44100, 4, false);
  out.push(std::vector<u32>(4, pack(1, 1)));  // three frames out
  EXPECT_FALSE(ring->playing());
  ring->push(pack(2, 2));
  out.push({});  // an empty batch still tests the threshold
  EXPECT_TRUE(ring->playing());

  auto ring0 = std::make_shared<SampleRing>(8);
  AudioOutput zero(ring0, 44100, 0, false);
  zero.push({});
  EXPECT_TRUE(ring0->playing());
}

// Muted, a batch queues as many frames as it would unmuted, so 735 input frames at 48 kHz queue
// 799 frames of silence; after unmuting, the first queued frame carries the real sample.
TEST(AudioOutputPush, MutedQueuesSilenceAtTheUsualPace) {
  auto ring = std::make_shared<SampleRing>(4096);
  AudioOutput out(ring, 48000, 2400, true);
  out.push(std::vector<u32>(735, pack(1000, -1000)));
  const std::vector<u32> queued = drain(*ring);
  EXPECT_EQ(queued.size(), 799u);
  for (u32 f : queued) EXPECT_EQ(f, 0u);
  out.muted = false;
  out.push(std::vector<u32>(3, pack(1000, -1000)));
  EXPECT_EQ(left_of(*ring->pop()), 1000);
}

}  // namespace
}  // namespace tovrane
