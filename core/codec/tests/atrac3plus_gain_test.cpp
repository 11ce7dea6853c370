// ATRAC3plus gain-control data and tones.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

using test::BitWriter;

// expect_gain compares only the first np entries; levels and locations not listed keep GainInfo's
// own initial values.
GainInfo gi(u32 np, std::initializer_list<i32> lev = {}, std::initializer_list<i32> loc = {}) {
  GainInfo g;
  g.num_points = np;
  std::copy(lev.begin(), lev.end(), g.lev_code.begin());
  std::copy(loc.begin(), loc.end(), g.loc_code.begin());
  return g;
}

const CodeTable& G(u32 n) {
  return gain_code_tables[n];
}

// Entries past want.num_points are not compared, so leftovers there never fail a case.
void expect_gain(const GainInfo& got, const GainInfo& want, u32 sb) {
  EXPECT_EQ(got.num_points, want.num_points) << "subband " << sb;
  for (u32 i = 0; i < want.num_points; ++i) {
    EXPECT_EQ(got.lev_code[i], want.lev_code[i]) << "subband " << sb << " point " << i;
    EXPECT_EQ(got.loc_code[i], want.loc_code[i]) << "subband " << sb << " point " << i;
  }
}

// ref holds channel 0's gain per subband and is read by the channel 1 cases. gain and
// num_gain_subbands are the expected result, checked only when status is STATUS_OK.
struct GainCase {
  std::string name;
  u32 ch;
  std::vector<GainInfo> ref;
  BitWriter bits;
  u8 status;
  std::vector<GainInfo> gain;  // subbands from 0; all later ones must have no points
  u32 num_gain_subbands;
};

// Gain data of one coded subband with `np` points of levels `lev`, ahead of the location bits.
BitWriter one_subband(u32 np, std::initializer_list<u32> lev) {
  // The layout is a set bit, then coded subbands minus one in 4 bits (0 here, for one), then a
  // clear bit meaning no separate gain subband count. Point-count mode 0 follows with np in 3
  // bits, then level mode 0 with 4 bits per level.
  BitWriter w;
  w.bit(true).put(0, 4).bit(false).put(0, 2).put(np, 3).put(0, 2);
  for (u32 l : lev) w.put(l, 4);
  return w;
}

TEST(Atrac3plusGain, PointsLevelsLocationsAndChecks) {
  std::vector<GainCase> cases;
  auto add = [&](std::string name, u32 ch, std::vector<GainInfo> ref, BitWriter w, u8 status,
                 std::vector<GainInfo> gain, u32 subbands) {
    cases.push_back({std::move(name), ch, std::move(ref), std::move(w), status, std::move(gain), subbands});
  };
  add("absent", 0, {}, BitWriter().bit(false), 0xFF, {}, 0);
  // Two coded subbands and five gain subbands, so subbands 2 to 4 repeat subband 1, the last coded
  // one. Point counts 1 and 2 account for the three levels and three locations.
  add("replicated up to the gain subband count", 0, {},
      BitWriter()
          .bit(true)
          .put(1, 4)
          .bit(true)
          .put(4, 4)  // 2 coded, 5 gain subbands
          .put(0, 2)
          .put(1, 3)
          .put(2, 3)  // point counts
          .put(0, 2)
          .put(3, 4)
          .put(4, 4)
          .put(5, 4)  // levels
          .put(0, 2)
          .put(2, 5)
          .put(3, 5)
          .put(9, 5),  // locations
      0xFF,
      {gi(1, {3}, {2}), gi(2, {4, 5}, {3, 9}), gi(2, {4, 5}, {3, 9}), gi(2, {4, 5}, {3, 9}),
       gi(2, {4, 5}, {3, 9})},
      5);
  // In location mode 0, after 3 the next location is read whole in 5 bits and must exceed it. So
  // 3, 3 fails with status 6, while 3, 4 passes.
  add("locations 3, 3", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(3, 5).put(3, 5), 6, {}, 0);
  add("locations 3, 4", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(3, 5).put(4, 5), 0xFF,
      {gi(2, {1, 2}, {3, 4})}, 1);
  // From 15 up, the next location is the previous + 1 + a shorter field. That field is 4 bits
  // after 15 and 16 (15 + 1 + 15 = 31, while 16 + 1 + 15 = 32 fails) and 1 bit after 29. After 30
  // no bits are read, and after 31 nothing fits.
  add("after 30 the next location is 31 without bits", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(30, 5),
      0xFF, {gi(2, {1, 2}, {30, 31})}, 1);
  add("after 31 the next is 31 again", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(31, 5), 6, {}, 0);
  add("after 15 four bits give 16 to 31", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(15, 5).put(15, 4), 0xFF,
      {gi(2, {1, 2}, {15, 31})}, 1);
  add("after 16 four bits can pass 31", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(16, 5).put(15, 4), 6, {},
      0);
  add("after 29 one bit", 0, {}, one_subband(2, {1, 2}).put(0, 2).put(29, 5).put(0, 1), 0xFF,
      {gi(2, {1, 2}, {29, 30})}, 1);
  // Point-count mode 3 gives 6 + 3 = 9 points, and the reader stops with status 6.
  add("nine points", 0, {},
      BitWriter().bit(true).put(0, 4).bit(false).put(3, 2).put(2, 2).put(6, 3).put(3, 2), 6, {}, 0);
  // In level mode 3 the 14 and the 2 add up to level 16, which fails with status 6.
  add("level 16", 0, {},
      BitWriter().bit(true).put(0, 4).bit(false).put(0, 2).put(1, 3).put(3, 2).put(2, 2).put(14, 4).put(2, 2),
      6, {}, 0);
  // Channel 0 coded against itself: point counts and levels by deltas, locations by steps.
  add("channel 0 delta modes", 0, {},
      BitWriter()
          .bit(true)
          .put(1, 4)
          .bit(false)
          .put(2, 2)
          .code(G(0), 2)
          .code(G(1), 7)
          .put(1, 2)
          .code(G(2), 7)
          .code(G(3), 15)
          .code(G(2), 4)
          .put(1, 2)
          .put(5, 5)
          .code(G(7), 3)
          .put(20, 5),
      0xFF, {gi(2, {7, 6}, {5, 8}), gi(1, {4}, {20})}, 2);
  // Subband 1 refers to subband 0: levels by G4, locations by G6 (first), G8 (rising), G7 (beyond).
  add("channel 0 against the lower subband", 0, {},
      BitWriter()
          .bit(true)
          .put(1, 4)
          .bit(false)
          .put(0, 2)
          .put(2, 3)
          .put(3, 3)
          .put(2, 2)
          .code(G(2), 5)
          .code(G(3), 1)
          .code(G(4), 14)
          .code(G(4), 1)
          .code(G(4), 0)
          .put(2, 2)
          .put(4, 5)
          .put(10, 5)
          .code(G(6), 1)
          .code(G(8), 2)
          .code(G(7), 5),
      0xFF, {gi(2, {5, 6}, {4, 10}), gi(3, {3, 7, 7}, {5, 12, 17})}, 2);
  // This is location mode 3 for channel 0. The expected 7, 11, 12 and the position check pin down
  // how many bits it reads.
  add("channel 0 evenly spaced locations", 0, {},
      one_subband(3, {0, 0, 0}).put(3, 2).put(1, 2).put(7, 5).put(0, 2).put(3, 2).put(3, 2), 0xFF,
      {gi(3, {0, 0, 0}, {7, 11, 12})}, 1);
  // These are channel 0's two subbands, the reference that every channel 1 case below is coded
  // against.
  const std::vector<GainInfo> ref = {gi(2, {3, 5}, {4, 10}), gi(1, {6}, {20})};
  // Counts are 2 + 1 = 3 and 1 + 0 = 1. Levels are 3 + 1 = 4, 5 + 15 = 20 → 4 in 4 bits, and 6 + 2
  // = 8. The third level of subband 0, past the reference's two points, comes out at 7 with delta
  // 0. Locations step from the reference (4 + 1, 10 + 2), the third from the one before (12 + 2),
  // and 20 + 31 wraps to 19 in 5 bits.
  add("channel 1 deltas to channel 0", 1, ref,
      BitWriter()
          .bit(true)
          .put(1, 4)
          .bit(false)
          .put(2, 2)
          .code(G(1), 1)
          .code(G(1), 0)
          .put(1, 2)
          .code(G(5), 1)
          .code(G(5), 15)
          .code(G(5), 0)
          .code(G(5), 2)
          .put(1, 2)
          .code(G(10), 1)
          .code(G(10), 2)
          .code(G(9), 2)
          .code(G(10), 31),
      0xFF, {gi(3, {4, 4, 7}, {5, 12, 14}), gi(1, {8}, {19})}, 2);
  // Mode 3 for counts, levels and locations copies reference subband 0 and reads nothing more.
  add("channel 1 copies channel 0", 1, ref,
      BitWriter().bit(true).put(0, 4).bit(false).put(3, 2).put(3, 2).put(3, 2), 0xFF,
      {gi(2, {3, 5}, {4, 10})}, 1);
  // A level flag of 0 clones subband 0's levels 3, 5, while a flag of 1 codes 9 and then 9 + 1.
  // Subband 1's locations are 6, read in 5 bits, and 6 + 3.
  add("channel 1 clones or codes levels, copies or codes locations", 1, ref,
      BitWriter()
          .bit(true)
          .put(1, 4)
          .bit(false)
          .put(0, 2)
          .put(2, 3)
          .put(2, 3)
          .put(2, 2)
          .bit(false)
          .bit(true)
          .code(G(2), 9)
          .code(G(3), 1)
          .put(2, 2)
          .bit(false)
          .put(6, 5)
          .code(G(9), 3),
      0xFF, {gi(2, {3, 5}, {4, 10}), gi(2, {9, 10}, {6, 9})}, 2);
  // Point 0's location is 4 + 0. Point 1, whose level rises from 2 to 5, takes its location from a
  // flag: 0 keeps channel 0's 10, and 1 reads 25 in 5 bits.
  for (bool direct : {false, true}) {
    BitWriter w = one_subband(2, {2, 5});
    w.put(1, 2).code(G(10), 0).bit(direct);
    if (direct) w.put(25, 5);
    add(direct ? "channel 1 rising point read directly" : "channel 1 rising point from channel 0", 1, ref, w,
        0xFF, {gi(2, {2, 5}, {4, direct ? 25 : 10})}, 1);
  }
  // The first two locations come from channel 0's 4 and 10. The third, past its two points, is
  // read in 5 bits.
  add("channel 1 direct locations beyond channel 0's points", 1, ref,
      one_subband(3, {0, 0, 0}).put(3, 2).put(23, 5), 0xFF, {gi(3, {0, 0, 0}, {4, 10, 23})}, 1);

  // Channel 0's gain fills the reference's lowest subbands, and the output channel starts fresh
  // for each case. On success every written bit must be consumed, no more and no fewer.
  for (GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.bits.bytes(4);
    BitReader br(bytes);
    auto refp = std::make_unique<ChannelParams>();
    std::copy(c.ref.begin(), c.ref.end(), refp->gain.begin());
    auto chan = std::make_unique<ChannelParams>();
    ASSERT_EQ(decode_gain_data(br, c.ch, *refp, *chan), c.status);
    if (c.status != STATUS_OK) continue;
    EXPECT_EQ(br.position(), c.bits.bits());
    EXPECT_EQ(chan->num_gain_subbands, c.num_gain_subbands);
    // Subbands past the expected list must hold no points, so any stray write to a higher subband
    // fails the case.
    for (u32 sb = 0; sb < NUM_SUBBANDS; ++sb)
      expect_gain(chan->gain[sb], sb < c.gain.size() ? c.gain[sb] : GainInfo{}, sb);
  }
}

// Each test gets one ChannelUnit. decode pads with 8 zero bytes and, on success, checks that
// exactly the written bits were read.
struct TonesFixture : ::testing::Test {
  std::unique_ptr<ChannelUnit> unit = std::make_unique<ChannelUnit>();

  u8 decode(const BitWriter& w, u32 channels) {
    const auto bytes = w.bytes(8);
    BitReader br(bytes);
    const u8 status = decode_tones(br, *unit, channels);
    if (status == STATUS_OK) {
      EXPECT_EQ(br.position(), w.bits());
    }
    return status;
  }
  // The waves of all bands share one array; a band's start_index turns its wave number into an
  // index there.
  const Wave& wave(u32 ch, u32 band, u32 i) const {
    return unit->tones.waves[unit->tones.bands[ch][band].start_index + i];
  }
};

TEST_F(TonesFixture, AbsentAndAmplitudeModeZero) {
  EXPECT_EQ(decode(BitWriter().bit(false), 2), STATUS_OK);
  EXPECT_FALSE(unit->tones.tones_present);
  // After the presence bit, a 0 selects amplitude mode 0, which is rejected.
  EXPECT_EQ(decode(BitWriter().bit(true).bit(false), 2), STATUS_AMPLITUDE_MODE);
}

TEST_F(TonesFixture, ChannelZeroEnvelopesCountsFrequenciesAmplitudesPhases) {
  BitWriter w;
  // Band code 1 gives two bands.
  w.bit(true).bit(true).code(tone_band_code, 1);
  w.bit(true).put(5, 5).bit(false);   // band 0 fades in at 5
  w.bit(false).bit(true).put(20, 5);  // band 1 fades out at 20
  // The set bit selects coded counts, here 3 and 1 waves.
  w.bit(true).code(tone_count_code, 3).code(tone_count_code, 1);
  w.bit(false).put(511, 10).put(1023, 10).bit(false);  // ascending: 10 bits after 511, 1 bit after 1023
  w.put(700, 10);
  // With the amplitude bit set, each amplitude is its code value + 20, so 0, 31, 12 and 5 give 20,
  // 51, 32 and 25.
  w.bit(true).code(tone_amp_code, 0).code(tone_amp_code, 31).code(tone_amp_code, 12).code(tone_amp_code, 5);
  w.put(1, 5).put(2, 5).put(3, 5).put(31, 5);
  ASSERT_EQ(decode(w, 1), STATUS_OK);

  const auto& bands = unit->tones.bands[0];
  EXPECT_TRUE(unit->tones.tones_present);
  EXPECT_EQ(unit->num_tone_bands, 2u);
  EXPECT_TRUE(bands[0].pend_env.has_start_point);
  EXPECT_EQ(bands[0].pend_env.start_pos, 5);
  EXPECT_FALSE(bands[0].pend_env.has_stop_point);
  // A band with no stop point keeps 32, and one with no start point keeps −1.
  EXPECT_EQ(bands[0].pend_env.stop_pos, 32);
  EXPECT_FALSE(bands[1].pend_env.has_start_point);
  EXPECT_EQ(bands[1].pend_env.start_pos, -1);
  EXPECT_EQ(bands[1].pend_env.stop_pos, 20);
  // Decoding fills only the pending envelope; the current one stays empty.
  EXPECT_FALSE(bands[0].curr_env.has_value());
  EXPECT_EQ(bands[0].num_wavs, 3u);
  EXPECT_EQ(bands[1].num_wavs, 1u);
  // Band 1's single wave follows band 0's three in the shared array.
  EXPECT_EQ(bands[1].start_index, 3u);
  const u32 freq[] = {511, 1023, 1022, 700};
  const u32 amp[] = {20, 51, 32, 25};
  const u32 phase[] = {1, 2, 3, 31};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(unit->tones.waves[i].freq_index, freq[i]) << i;
    EXPECT_EQ(unit->tones.waves[i].amp_sf, amp[i]) << i;
    EXPECT_EQ(unit->tones.waves[i].phase_index, phase[i]) << i;
  }
}

// With the direction bit set, frequencies come highest first. Each is read in as many bits as the
// one before needs (600 → 10, 300 → 9, 5 → 3), and they are stored in ascending order.
TEST_F(TonesFixture, DescendingFrequenciesUseTheWidthOfTheWaveAbove) {
  BitWriter w;
  w.bit(true).bit(true).code(tone_band_code, 0).bit(false).bit(false);
  w.bit(false).put(4, 4);
  w.bit(true).put(600, 10).put(300, 10).put(5, 9).put(0, 3);  // 600 has 10 bits, 300 has 9, 5 has 3
  w.bit(false).zeros(4 * 6).zeros(4 * 5);
  ASSERT_EQ(decode(w, 1), STATUS_OK);
  // Stored in rising order, so the last value read, 0, comes first.
  const u32 freq[] = {0, 5, 300, 600};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(wave(0, 0, i).freq_index, freq[i]) << i;
}

TEST_F(TonesFixture, ChannelOneCodedAgainstChannelZero) {
  BitWriter w;
  w.bit(true).bit(true).code(tone_band_code, 1);
  w.bit(false).bit(false).bit(true).bit(false);  // no sharing, no master, every band inverted
  // Channel 0: two bands of 2 and 1 waves.
  w.zeros(4).bit(false).put(2, 4).put(1, 4);
  w.bit(false).put(100, 10).put(200, 10).put(800, 10);
  w.bit(false).put(10, 6).put(40, 6).put(63, 6);
  w.zeros(15);
  // Channel 1: envelopes copied; counts 2 + 1 and 1 − 1; frequencies relative to channel 0's waves.
  w.bit(true).put(2, 2).code(tone_count_delta_code, 1).code(tone_count_delta_code, 7);
  w.bit(true).code(tone_freq_code, 3).code(tone_freq_code, 20).code(tone_freq_code, 100);
  // Amplitudes: 103 is near 100 (amp 10); 220 takes the wave in its position (amp 40); 300 has none (34).
  w.put(2, 2).code(tone_amp_delta_code, 1).code(tone_amp_delta_code, 31).code(tone_amp_delta_code, 0);
  w.put(7, 5).put(7, 5).put(7, 5);
  ASSERT_EQ(decode(w, 2), STATUS_OK);

  EXPECT_TRUE(unit->tones.invert_phase[0]);
  EXPECT_TRUE(unit->tones.invert_phase[1]);
  const auto& b1 = unit->tones.bands[1];
  // Channel 1's band 0 starts after channel 0's three waves. Band 1's count 1 + 7 wraps to 0 in 3
  // bits.
  EXPECT_EQ(b1[0].num_wavs, 3u);
  EXPECT_EQ(b1[0].start_index, 3u);
  EXPECT_EQ(b1[1].num_wavs, 0u);
  // The third frequency, past channel 0's two waves in band 0, is 200 + 100.
  const u32 freq[] = {103, 220, 300};
  // Delta 31 acts as −1 (40 → 39), delta 1 gives 10 + 1 = 11, and delta 0 leaves 34.
  const u32 amp[] = {11, 39, 34};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(wave(1, 0, i).freq_index, freq[i]) << i;
    EXPECT_EQ(wave(1, 0, i).amp_sf, amp[i]) << i;
    EXPECT_EQ(wave(1, 0, i).phase_index, 7u) << i;
  }
}

TEST_F(TonesFixture, EverySharedBandStillReadsChannelOnesModeBits) {
  BitWriter w;
  w.bit(true).bit(true).code(tone_band_code, 0);
  w.bit(true).bit(false).bit(false).bit(false);  // every band shared; no master, no inversion
  w.bit(false).bit(false).bit(false).put(1, 4).put(100, 10).bit(false).put(40, 6).put(7, 5);
  w.bit(false).put(0, 2).bit(false).put(0,
                                        2);  // channel 1: envelope bit, count mode, frequency bit, amp mode
  ASSERT_EQ(decode(w, 2), STATUS_OK);
  const ToneBand& b0 = unit->tones.bands[0][0];
  const ToneBand& b1 = unit->tones.bands[1][0];
  EXPECT_EQ(b1.num_wavs, 1u);
  // In a shared band, channel 1 points at channel 0's wave instead of holding its own.
  EXPECT_EQ(b1.start_index, b0.start_index);
}

TEST_F(TonesFixture, SharedMasterBandsEndIdenticalAndMasterBandsSwap) {
  BitWriter w;
  w.bit(true).bit(true).code(tone_band_code, 1);
  w.bit(true).bit(true).bit(true).bit(false);  // band 0 shared
  w.bit(true).bit(false);                      // both bands master
  w.bit(false);
  w.zeros(4).bit(false).put(1, 4).put(2, 4);  // channel 0: 1 and 2 waves
  w.put(10, 10).bit(false).put(20, 10).put(30, 10);
  w.bit(false).zeros(18).zeros(15);
  w.bit(false).bit(true).put(3, 5).bit(false);  // channel 1, band 1 only: fades in at 3
  w.put(0, 2).put(1, 4).bit(false).put(40, 10).put(0, 2).put(5, 6).put(0, 5);
  ASSERT_EQ(decode(w, 2), STATUS_OK);
  // Waves sit in reading order: index 0 for band 0, 1 and 2 for channel 0's band 1, and 3 for
  // channel 1's band 1. The swap exchanges the band records, not the waves.
  const auto& t = unit->tones.bands;
  EXPECT_EQ(t[0][0].num_wavs, 1u);
  EXPECT_EQ(t[1][0].num_wavs, 1u);
  EXPECT_EQ(t[0][0].start_index, t[1][0].start_index);
  // Band 1 exchanged: channel 0 now holds channel 1's single wave and envelope.
  EXPECT_EQ(t[0][1].num_wavs, 1u);
  EXPECT_EQ(t[0][1].start_index, 3u);
  EXPECT_TRUE(t[0][1].pend_env.has_start_point);
  EXPECT_EQ(t[1][1].num_wavs, 2u);
  EXPECT_EQ(t[1][1].start_index, 1u);
  EXPECT_FALSE(t[1][1].pend_env.has_start_point);
  EXPECT_EQ(unit->tones.waves[3].freq_index, 40u);
}

}  // namespace
}  // namespace tovrane::atrac3plus
