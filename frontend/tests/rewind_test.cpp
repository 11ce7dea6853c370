#include "frontend/rewind.h"

#include <gtest/gtest.h>

#include <random>

namespace tovrane {
namespace {

using Bytes = std::vector<u8>;

Bytes record_of(const Bytes& older, const Bytes& newer) {
  Bytes out;
  rewind::diff(older, newer, out);
  return out;
}

TEST(RewindTest, RecordEncoding) {
  const Bytes zeros10(10, 0);
  struct Case {
    const char* name;
    Bytes older, newer, record;
  } cases[] = {
      {"identical", Bytes(128, 5), Bytes(128, 5), {0x80, 0x01, 0x80, 0x01, 0x00}},
      {"empty", {}, {}, {0x00}},
      // Differences at 2 and 6: three equal bytes between them join one run.
      {"gap of three", zeros10, {0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, {10, 2, 5, 1, 0, 0, 0, 2, 3, 0}},
      // At 2 and 7: four equal bytes split them.
      {"gap of four", zeros10, {0, 0, 1, 0, 0, 0, 0, 2, 0, 0}, {10, 2, 1, 1, 4, 1, 2, 2, 0}},
      // A difference in the last byte ends the record with its run.
      {"last byte", zeros10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, {10, 9, 1, 9}},
      // A shorter newer state: the older's tail differs from the zeros beyond the newer's end.
      {"shorter newer", {1, 2, 3, 4}, {1, 2}, {4, 2, 2, 3, 4}},
      // A longer newer state: its tail is XORed away, and its two trailing equal bytes close the run.
      {"longer newer", {1, 2}, {1, 2, 7, 0, 0}, {2, 2, 1, 7, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(record_of(c.older, c.newer), c.record) << c.name;
}

TEST(RewindTest, RandomRoundTrips) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    RewindRing ring;
    ring.capacity = 1000;
    std::vector<Bytes> states;
    Bytes state(rng() % 3000);
    for (u8& b : state) b = static_cast<u8>(rng());
    for (int i = 0; i < 12; ++i) {
      // Longer, shorter or equal, with scattered and clustered changes.
      const u32 shape = rng() % 3;
      if (shape == 0) state.resize(state.size() + rng() % 700, static_cast<u8>(rng()));
      if (shape == 1) state.resize(state.size() - std::min<size_t>(state.size(), rng() % 700));
      for (u32 k = rng() % 40; k > 0 && !state.empty(); --k) {
        const size_t at = rng() % state.size();
        for (size_t j = at; j < std::min(state.size(), at + rng() % 9); ++j)
          state[j] ^= static_cast<u8>(rng());
      }
      states.push_back(state);
      ring.push_state(state);
    }
    // Popping and stepping back in place alternate; both walk the same history.
    for (size_t i = states.size(); i-- > 0;) {
      if (i % 2) {
        std::optional<Bytes> got = ring.pop();
        ASSERT_TRUE(got);
        ASSERT_EQ(*got, states[i]) << "round " << round << " state " << i;
      } else {
        ASSERT_TRUE(ring.base);
        ASSERT_EQ(*ring.base, states[i]) << "round " << round << " state " << i;
        ring.step_back();
      }
    }
    EXPECT_FALSE(ring.pop());
    EXPECT_FALSE(ring.base);
  }
}

TEST(RewindTest, CapacityCountsTheBase) {
  for (u64 capacity : {1u, 40u}) {
    RewindRing ring;
    ring.capacity = capacity;
    for (u8 i = 0; i < 60; ++i) ring.push_state(Bytes(64, i));
    EXPECT_EQ(ring.records.size(), capacity - 1);
    // The newest states come back newest first, down to the oldest kept.
    for (u64 k = 0; k < capacity; ++k) EXPECT_EQ(ring.pop(), Bytes(64, static_cast<u8>(59 - k)));
    EXPECT_FALSE(ring.pop());
  }
}

TEST(RewindTest, PushHandsBackTheOldBaseAndClearKeepsCapacity) {
  RewindRing ring;
  ring.capacity = 5;
  EXPECT_TRUE(ring.push_state(Bytes(100, 1)).empty());
  const Bytes reused = ring.push_state(Bytes(100, 2));
  EXPECT_TRUE(reused.empty());
  EXPECT_GE(reused.capacity(), 100u);
  ring.clear();
  EXPECT_FALSE(ring.base);
  EXPECT_TRUE(ring.records.empty());
  EXPECT_EQ(ring.capacity, 5u);
  EXPECT_FALSE(ring.pop());
}

TEST(RewindTest, TruncatedRecordStopsAtItsEnd) {
  const Bytes newer(6, 0);
  // Older length 6; a run of 4 bytes of which only 2 are present, then a skip cut mid-value.
  EXPECT_EQ(rewind::apply(newer, {6, 1, 4, 0xAA, 0xBB}), (Bytes{0, 0xAA, 0xBB, 0, 0, 0}));
  EXPECT_EQ(rewind::apply(newer, {6, 0x80}), newer);
  EXPECT_EQ(rewind::apply(newer, {}), newer);
}

}  // namespace
}  // namespace tovrane
