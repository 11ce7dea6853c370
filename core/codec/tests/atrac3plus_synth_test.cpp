// ATRAC3plus synthesis: tone waves and envelopes, gain points, power-compensation noise, shared tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

using Region = std::array<float, SUBBAND_SAMPLES>;

Region synth(std::span<const Wave> waves, u32 region, const Envelope& env, bool invert = false) {
  Region out;
  waves_synth(waves, region, env, invert, out);
  return out;
}

Envelope env_of(bool has_start, i32 start, bool has_stop, i32 stop) {
  return {has_start, has_stop, start, stop};
}

TEST(Atrac3plusWaves, RegionZeroIsTheHalfFrameBeforeRegionOneTwentyEight) {
  const Tables& t = init_tables();
  const Wave w{3, 7, 5};  // freq 3, amplitude 2^((7 − 3) / 4) = 2, phase 5 × 64
  const Region second = synth({&w, 1}, 128, {});
  const Region first = synth({&w, 1}, 0, {});
  for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) {
    EXPECT_EQ(second[i], t.sine[(320 + 3 * i) % 2048] * 2.0f) << i;
    EXPECT_EQ(first[i], t.sine[(320 + 3 * (i + 2048 - 128)) % 2048] * 2.0f) << i;
  }
  const Region inverted = synth({&w, 1}, 128, {}, true);
  for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) EXPECT_EQ(inverted[i], -second[i]);
}

TEST(Atrac3plusWaves, WavesAddUp) {
  const Wave w[2] = {{10, 3, 0}, {200, 11, 17}};
  const Region a = synth({w, 1}, 0, {});
  const Region b = synth({w + 1, 1}, 0, {});
  const Region both = synth(w, 0, {});
  for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) EXPECT_EQ(both[i], (0.0f + a[i]) + b[i]) << i;
}

TEST(Atrac3plusWaves, EnvelopesFadeInAndOut) {
  const Tables& t = init_tables();
  const Wave w{17, 9, 3};
  const Region plain = synth({&w, 1}, 0, {});
  const float fade_in[4] = {t.hann[0], t.hann[32], t.hann[64], t.hann[96]};
  const float fade_out[4] = {t.hann[96], t.hann[64], t.hann[32], t.hann[0]};
  struct Case {
    const char* name;
    u32 region;
    Envelope env;
    std::function<float(u32)> expect;
  };
  const Case cases[] = {
      {"fade in at 10", 0, env_of(true, 10, false, 32),
       [&](u32 i) { return i < 40   ? 0.0f
                           : i < 44 ? plain[i] * fade_in[i - 40]
                                    : plain[i]; }},
      {"fade out at 10", 0, env_of(false, -1, true, 10),
       [&](u32 i) { return i < 40   ? plain[i]
                           : i < 44 ? plain[i] * fade_out[i - 40]
                                    : 0.0f; }},
      {"start equal to stop: no fade-in, but the fade-out", 0, env_of(true, 10, true, 10),
       [&](u32 i) { return i < 40   ? 0.0f
                           : i < 44 ? plain[i] * fade_out[i - 40]
                                    : 0.0f; }},
      {"stop at the end of the region keeps everything before the fade", 0, env_of(false, -1, true, 31),
       [&](u32 i) { return i < 124 ? plain[i] : plain[i] * fade_out[i - 124]; }},
      {"start at 0 zeroes nothing", 0, env_of(true, 0, false, 32),
       [&](u32 i) { return i < 4 ? plain[i] * fade_in[i] : plain[i]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Region out = synth({&w, 1}, c.region, c.env);
    for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) ASSERT_EQ(out[i], c.expect(i)) << i;
  }

  // In the second half-frame the envelope positions count from the previous frame's start.
  const Region late_plain = synth({&w, 1}, 128, {});
  const Region late_start = synth({&w, 1}, 128, env_of(true, 40, false, 64));
  for (u32 i = 0; i < SUBBAND_SAMPLES; ++i)
    ASSERT_EQ(late_start[i], i < 32 ? 0.0f : i < 36 ? late_plain[i] * fade_in[i - 32] : late_plain[i]) << i;
  const Region gone = synth({&w, 1}, 128, env_of(false, 0, true, 20));
  for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) ASSERT_EQ(gone[i], 0.0f) << i;
}

using Samples = std::array<float, SUBBAND_SAMPLES>;

Samples gained(const GainInfo& g) {
  Samples s;
  s.fill(1.0f);
  apply_gain_points(g, s);
  return s;
}

GainInfo points(std::initializer_list<std::pair<i32, i32>> lev_loc) {
  GainInfo g;
  for (const auto& [lev, loc] : lev_loc) {
    g.lev_code[g.num_points] = lev;
    g.loc_code[g.num_points] = loc;
    ++g.num_points;
  }
  return g;
}

TEST(Atrac3plusGainPoints, HoldThenMoveTowardsTheNextLevelOverFourSamples) {
  const float up4 = float(std::exp2(0.25));  // step for a level one lower next
  const float up2 = float(std::exp2(0.5));   // two lower
  const float down4 = float(std::exp2(-0.25));
  const float down2 = float(std::exp2(-0.5));

  const Samples none = gained({});
  for (float v : none) EXPECT_EQ(v, 1.0f);

  const Samples last = gained(points({{7, 31}}));  // gain 1/2 up to sample 124, then back up to 1
  for (u32 i = 0; i < 124; ++i) EXPECT_EQ(last[i], 0.5f) << i;
  EXPECT_EQ(last[124], 0.5f);
  EXPECT_EQ(last[125], 0.5f * up4);
  EXPECT_EQ(last[126], 0.5f * up4 * up4);
  EXPECT_EQ(last[127], 0.5f * up4 * up4 * up4);

  const Samples first = gained(points({{4, 0}}));  // gain 4 at samples 0..3 falling to 1
  EXPECT_EQ(first[0], 4.0f);
  EXPECT_EQ(first[1], 4.0f * down2);
  EXPECT_EQ(first[3], 4.0f * down2 * down2 * down2);
  for (u32 i = 4; i < 128; ++i) EXPECT_EQ(first[i], 1.0f) << i;

  const Samples two = gained(points({{7, 2}, {5, 10}}));
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(two[i], 0.5f) << i;
  EXPECT_EQ(two[9], 0.5f * up2);
  EXPECT_EQ(two[11], 0.5f * up2 * up2 * up2);
  for (u32 i = 12; i < 40; ++i) EXPECT_EQ(two[i], 2.0f) << i;
  EXPECT_EQ(two[41], 2.0f * down4);
  for (u32 i = 44; i < 128; ++i) EXPECT_EQ(two[i], 1.0f) << i;

  // A point inside the previous point's ramp starts right after it.
  const Samples close = gained(points({{7, 0}, {7, 1}}));
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(close[i], 0.5f) << i;
  EXPECT_EQ(close[5], 0.5f * up4);
  for (u32 i = 8; i < 128; ++i) EXPECT_EQ(close[i], 1.0f) << i;
}

struct NoiseFixture : ::testing::Test {
  std::unique_ptr<ChannelUnit> unit = std::make_unique<ChannelUnit>();
  std::unique_ptr<SynthState> state = std::make_unique<SynthState>();
  std::unique_ptr<Spectrum> spectrum = std::make_unique<Spectrum>();
  std::unique_ptr<Spectrum> output = std::make_unique<Spectrum>();

  NoiseFixture() {
    // Mono, quant units 0..4 of subband 0 at word length 1 but unit 3, every coefficient 0.
    unit->num_quant_units = 5;
    unit->used_quant_units = 5;
    unit->num_subbands = 1;
    unit->num_coded_subbands = 1;
    ChannelParams& c = unit->channels[0];
    c.qu_wordlen = {1, 1, 1, 0, 1};
    c.qu_sf_idx = {15, 15, 15, 15, 15};
    c.power_levs[0] = 0;
  }

  // The noise a unit at word length 1 and scale factor 15 gets, with the compensation level 127/32 / 2^g.
  static float noise_at(u32 i, i32 g) {
    const u32 rng_sb = (15 * 5) & 0x3FC;
    const float v = 0.891265869140625f * 0.748016357421875f / 2.0f * (127.0f / 32.0f / std::ldexp(1.0f, g));
    return 0.0f + noise_table[(rng_sb + i) & 0x3FF] * v;
  }

  void expect_noise(i32 g) {
    for (u32 p = 0; p < 32; ++p) ASSERT_EQ((*spectrum)[0][p], 0.0f) << "units 0 and 1 get none, line " << p;
    for (u32 i = 0; i < 16; ++i) {
      ASSERT_EQ((*spectrum)[0][32 + i], noise_at(i, g)) << i;
      ASSERT_EQ((*spectrum)[0][48 + i], 0.0f) << "unit 3 has no word length";
      ASSERT_EQ((*spectrum)[0][64 + i], noise_at(i, g)) << i;
    }
  }
};

TEST_F(NoiseFixture, FillsCodedUnitsFromTheThirdOn) {
  synthesize(*unit, *state, *spectrum, *output, 1);
  expect_noise(0);
}

TEST_F(NoiseFixture, GainPointsLowerTheNoise) {
  unit->channels[0].gain[0] = points({{4, 3}});  // current: exponent 2
  state->prev_gain[0][0] = points({{3, 1}});     // previous: 2 + 6 − 3 = 5
  synthesize(*unit, *state, *spectrum, *output, 1);
  expect_noise(5);
}

TEST_F(NoiseFixture, LevelFifteenAndMuteTurnItOff) {
  unit->channels[0].power_levs[0] = 15;
  synthesize(*unit, *state, *spectrum, *output, 1);
  for (float v : (*spectrum)[0]) ASSERT_EQ(v, 0.0f);
  unit->channels[0].power_levs[0] = 0;
  unit->mute = true;
  synthesize(*unit, *state, *spectrum, *output, 1);
  for (float v : (*spectrum)[0]) ASSERT_EQ(v, 0.0f);
}

TEST_F(NoiseFixture, SwappedSubbandsTakeTheOtherChannelsLevel) {
  unit->channels[1].qu_wordlen = unit->channels[0].qu_wordlen;
  unit->channels[1].qu_sf_idx = {0, 0, 0, 0, 0};
  unit->channels[0].power_levs[0] = 15;  // channel 0's own level is off, channel 1's is on
  unit->channels[1].power_levs[0] = 0;
  unit->swap_channels[0] = true;
  synthesize(*unit, *state, *spectrum, *output, 2);
  // Channel 0 (before the swap) got noise by channel 1's level and its own scale factors; the swap then moved
  // it to channel 1. Channel 1's level is off, so channel 0 ends silent.
  for (u32 i = 0; i < 16; ++i) ASSERT_EQ((*spectrum)[1][32 + i], noise_at(i, 0)) << i;
  for (float v : (*spectrum)[0]) ASSERT_EQ(v, 0.0f);
}

TEST(Atrac3plusSynthesis, ToneEnvelopesResolveAcrossFrames) {
  auto unit = std::make_unique<ChannelUnit>();
  auto state = std::make_unique<SynthState>();
  auto spectrum = std::make_unique<Spectrum>();
  auto output = std::make_unique<Spectrum>();
  unit->num_subbands = 4;
  unit->tones.tones_present = true;
  auto& next = unit->tones.bands[0];
  auto& now = state->prev_tones.bands[0];
  // Band 0: this frame starts at 5 (in the frame's second half: 37) and has no stop.
  next[0].num_wavs = 1;
  next[0].pend_env = env_of(true, 5, false, 32);
  // Band 1: the last frame stopped at 20; this frame's start (30) is not before its own stop (12).
  now[1].num_wavs = 1;
  now[1].pend_env = env_of(true, 2, true, 20);
  next[1].num_wavs = 1;
  next[1].pend_env = env_of(true, 30, true, 12);
  // Band 2: nothing stops last frame; this frame stops at 7.
  next[2].num_wavs = 2;
  next[2].pend_env = env_of(false, -1, true, 7);
  // Band 3: no waves on either side, nothing resolved.
  next[3].pend_env = env_of(true, 1, true, 2);
  synthesize(*unit, *state, *spectrum, *output, 1);

  auto expect_env = [](const std::optional<Envelope>& e, bool has_start, i32 start, bool has_stop, i32 stop) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->has_start_point, has_start);
    EXPECT_EQ(e->start_pos, start);
    EXPECT_EQ(e->has_stop_point, has_stop);
    EXPECT_EQ(e->stop_pos, stop);
  };
  expect_env(next[0].curr_env, true, 37, false, 64);
  expect_env(next[1].curr_env, true, 2, true, 20);
  expect_env(next[2].curr_env, false, 0, true, 39);
  EXPECT_FALSE(next[3].curr_env.has_value());
}

// A mono frame whose only coded quant unit is the last one (subband 15), all 32 codes giving 1, 0, 1, −1.
std::vector<u8> high_subband_frame(bool mute) {
  test::BitWriter w;
  w.put(0, 1).put(0, 2).put(31, 5).bit(mute);
  w.put(0, 2).zeros(31 * 3).put(1, 3);
  w.put(0, 2).zeros(31 * 6).put(40, 6);
  w.bit(true).bit(false).put(0, 2).bit(false).put(0, 3);
  for (u32 i = 0; i < 32; ++i) w.code(spectrum_code_tables[0], 0b11'01'00'01);
  w.put(0xFFFFF, 20);  // five power levels, all off
  w.bit(false).bit(false).bit(false).bit(false).put(3, 2);
  return w.bytes();
}

std::vector<i16> decode(Decoder& dec, std::span<const u8> frame) {
  std::vector<i16> out(SAMPLES_PER_FRAME);
  EXPECT_EQ(dec.decode_frame(frame, out), STATUS_OK);
  return out;
}

bool silent_from(const std::vector<i16>& pcm, std::size_t from) {
  return std::all_of(pcm.begin() + from, pcm.end(), [](i16 v) { return v == 0; });
}

// Past 24 samples per subband the inverse PQF's output depends only on the current frame.
constexpr std::size_t IPQF_REACH = 16 * 24;

TEST(Atrac3plusSynthesis, SubbandsPastTheCountDropTheirOverlap) {
  for (u32 num_quant_units : {1u, 32u}) {
    SCOPED_TRACE(num_quant_units);
    auto dec = std::make_unique<Decoder>(1);
    const auto loud = decode(*dec, high_subband_frame(false));
    EXPECT_FALSE(silent_from(loud, 0));
    const auto next = decode(*dec, test::silent_frame(1, num_quant_units));
    // With 1 quant unit only subband 0 is synthesised: subband 15's overlap is dropped, not played.
    EXPECT_EQ(silent_from(next, IPQF_REACH), num_quant_units == 1);
    for (float v : dec->state().overlap[0]) ASSERT_EQ(v, 0.0f);
  }
}

TEST(Atrac3plusSynthesis, AMutedUnitPlaysOnlyThePreviousOverlap) {
  auto dec = std::make_unique<Decoder>(1);
  decode(*dec, high_subband_frame(false));
  const auto first = decode(*dec, high_subband_frame(true));
  EXPECT_FALSE(silent_from(first, IPQF_REACH));
  for (float v : dec->state().overlap[0]) ASSERT_EQ(v, 0.0f);
  decode(*dec, high_subband_frame(true));
  EXPECT_TRUE(silent_from(decode(*dec, high_subband_frame(true)), 0));
}

TEST(Atrac3plusSynthesis, TablesAreBuiltOnceAndShared) {
  const Tables* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &init_tables(); });
  for (auto& t : threads) t.join();
  for (const Tables* s : seen) EXPECT_EQ(s, &init_tables());
  const Tables& t = init_tables();
  EXPECT_EQ(t.hann[128], 1.0f);
  EXPECT_EQ(t.sine[512], 1.0f);
  EXPECT_EQ(t.imdct[0][0], float(std::cos(std::numbers::pi / 128 * 64.5 * 0.5)));
  EXPECT_EQ(t.ipqf[3][5], float(-std::cos(std::numbers::pi / 16 * 21.5 * 3.5) / 1024));
}

}  // namespace
}  // namespace tovrane::atrac3plus
