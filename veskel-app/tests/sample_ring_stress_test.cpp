// One producer and one consumer on a tiny ring. Meant to be run under ThreadSanitizer as well
// (-DTOVRANE_TSAN=ON), where any unsynchronised access is reported.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "veskel-app/audio.h"

namespace tovrane {
namespace {

constexpr u32 frame_count = 200'000;

TEST(SampleRingStress, NumberedFramesArriveInOrderExactlyOnce) {
  auto ring = std::make_shared<SampleRing>(3);
  ring->set_playing(true);
  std::atomic<bool> consumer_gone{false};

  // The consumer is the real stream-thread routine: at gain 1 the 16-bit path hands the words back
  // unchanged, and an empty ring gives zero frames, which no numbered frame is.
  std::thread consumer([&] {
    struct Gone {
      std::atomic<bool>& flag;
      ~Gone() { flag.store(true); }
    } gone{consumer_gone};
    FillState state{ring, 2};
    std::vector<i16> buffer(4);
    u32 expected = 1;
    while (expected <= frame_count) {
      audio::fill_i16(state, buffer);
      for (size_t i = 0; i < buffer.size(); i += 2) {
        const u32 frame = static_cast<u16>(buffer[i]) | static_cast<u32>(static_cast<u16>(buffer[i + 1]))
                                                            << 16;
        if (frame == 0) continue;
        ASSERT_EQ(frame, expected);
        ++expected;
      }
    }
  });

  for (u32 n = 1; n <= frame_count; ++n) {
    while (!ring->push(n)) {
      if (consumer_gone.load()) break;  // it failed; do not wait for it forever
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_EQ(ring->len(), 0u);
  EXPECT_EQ(ring->read_count(), frame_count);
}

TEST(SampleRingStress, ClearsRacingWithPopsKeepTheCountersConsistent) {
  auto ring = std::make_shared<SampleRing>(4);
  std::atomic<bool> done{false};
  std::atomic<bool> started{false};
  std::atomic<u64> popped{0};

  std::thread consumer([&] {
    started.store(true);
    while (!done.load(std::memory_order_acquire)) {
      if (ring->pop()) popped.fetch_add(1, std::memory_order_relaxed);
      const u64 r = ring->read_count();
      const u64 w = ring->write_count();  // loaded after read: write only grows
      ASSERT_LE(r, w);
      ASSERT_LE(ring->len(), ring->capacity());
    }
  });

  while (!started.load()) std::this_thread::yield();
  for (u32 n = 1; n <= frame_count; ++n) {
    ring->push(n);
    if (n % 7 == 0) ring->clear();
    if (n % 1000 == 0) ring->set_gain(static_cast<float>(n % 3));
    const u64 r = ring->read_count();
    const u64 w = ring->write_count();
    ASSERT_LE(r, w);
  }
  done.store(true, std::memory_order_release);
  consumer.join();
  EXPECT_LE(ring->read_count(), ring->write_count());
}

}  // namespace
}  // namespace tovrane
