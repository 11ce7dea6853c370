// The SAS mixer: its rows and their errors, VAG and PCM sources against independent models, pitch
// stepping and looping at block edges, the envelope curves against a model in doubles, the reverb, and
// what a restored core must keep.

#include "core/kernel/media/sas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

using namespace sas;

constexpr u32 CORE = 0x08800000;
constexpr u32 DATA = 0x08900000;
constexpr u32 OUT = 0x08A00000;
constexpr u32 NEG(i32 v) {
  return static_cast<u32>(v);
}

/// A VAG block: header byte, flags, then 28 nibbles, two to a byte, the even one low.
std::vector<u8> block(u8 header, u8 flags, const std::vector<int>& nibbles) {
  std::vector<u8> b(16, 0);
  b[0] = header;
  b[1] = flags;
  for (size_t j = 0; j < 28; ++j) {
    const u8 n = static_cast<u8>(nibbles[j % nibbles.size()] & 0xF);
    b[2 + j / 2] |= static_cast<u8>(j % 2 ? n << 4 : n);
  }
  return b;
}

/// A different reading of the ADPCM format: every block is decoded in file order, ignoring the flags;
/// the shift scales by a power of two and the prediction is a fixed-point filter of 1/64 steps.
std::vector<i16> decode_vag(const std::vector<u8>& data, size_t blocks) {
  static const int K0[8] = {0, 60, 115, 98, 122, 122, 122, 122};
  static const int K1[8] = {0, 0, -52, -55, -60, -60, -60, -60};
  std::vector<i16> out;
  int h1 = 0, h2 = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const u8* p = &data[16 * b];
    int range = p[0] & 15;
    if (range > 12) range = 9;
    const int filter = (p[0] >> 4) & 7;
    for (int j = 0; j < 28; ++j) {
      int nib = j & 1 ? p[2 + j / 2] >> 4 : p[2 + j / 2] & 15;
      nib = (nib ^ 8) - 8;
      const long scaled = static_cast<long>(nib) * (1L << (12 - range));
      long x = scaled + ((h1 * K0[filter] + h2 * K1[filter] + 32) >> 6);
      x = std::max(-32768L, std::min(32767L, x));
      out.push_back(static_cast<i16>(x));
      h2 = h1;
      h1 = static_cast<int>(x);
    }
  }
  return out;
}

/// A file of the shared media fixtures beside the checkout; empty when they are absent.
std::vector<u8> media_file(const char* name) {
  std::ifstream in(std::filesystem::path(TOVRANE_CONFORMANCE_DIR).parent_path() / "data" / "media" / name,
                   std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), {}};
}

/// 64-bit FNV-1a over the frames' words.
u64 hash_frames(const std::vector<std::array<i32, 2>>& frames) {
  u64 h = 0xcbf29ce484222325;
  for (const auto& f : frames)
    for (i32 side : f)
      for (int b = 0; b < 4; ++b) h = (h ^ ((static_cast<u32>(side) >> (8 * b)) & 0xFF)) * 0x100000001b3;
  return h;
}

class SasTest : public test::HleTest {
 protected:
  Core& core() { return k.audio.sas_cores.at(CORE); }
  Voice& voice(u32 n) { return core().voices.at(n); }
  void put(u32 addr, const std::vector<u8>& bytes) { mem.write_bytes(addr, bytes); }
  void put_pcm(u32 addr, const std::vector<i16>& s) {
    std::vector<u8> b(2 * s.size());
    std::memcpy(b.data(), s.data(), b.size());
    put(addr, b);
  }
  /// A core of `grain` with voice 0 playing at unity into the left side only, the envelope at its default.
  void unity_voice(u32 grain, u32 pitch) {
    ASSERT_EQ(call("__sceSasInit", {CORE, grain, 32, 0, 44100}), 0u);
    ASSERT_EQ(call("__sceSasSetPitch", {CORE, 0, pitch}), 0u);
    ASSERT_EQ(call("__sceSasSetVolume", {CORE, 0, 4096, 0, 0, 0}), 0u);
  }
  /// The left sides of `grains` mixes.
  std::vector<i32> left(u32 grains) {
    std::vector<i32> out;
    for (u32 g = 0; g < grains; ++g)
      for (const auto& f : mix(k, mem, CORE)) out.push_back(f[0]);
    return out;
  }
  std::vector<i16> read_out(u32 frames) {
    std::vector<i16> s(2 * frames);
    const std::vector<u8> b = mem.read_bytes(OUT, 4 * frames);
    std::memcpy(s.data(), b.data(), b.size());
    return s;
  }
};

TEST_F(SasTest, RowsAndTheirErrors) {
  struct Case {
    const char* name;
    std::vector<u32> args;
    u32 result;
  };
  const Case cases[] = {
      {"__sceSasGetGrain", {CORE}, 256},  // creates the core
      {"__sceSasGetOutputmode", {CORE}, 0},
      {"__sceSasGetEndFlag", {CORE}, 0xFFFFFFFF},
      {"__sceSasGetPauseFlag", {CORE}, 0},
      {"__sceSasSetPitch", {CORE, 0, 0x4000}, 0},
      {"__sceSasSetPitch", {CORE, 0, 0x4001}, ERR_SAS_INVALID_PITCH},
      {"__sceSasSetPitch", {CORE, 0, NEG(-1)}, ERR_SAS_INVALID_PITCH},
      {"__sceSasSetPitch", {CORE, 32, 0}, ERR_SAS_INVALID_VOICE},
      {"__sceSasSetPitch", {CORE, NEG(-1), 0}, ERR_SAS_INVALID_VOICE},
      {"__sceSasSetVolume", {CORE, 1, 4096, NEG(-4096), 4096, NEG(-4096)}, 0},
      {"__sceSasSetVolume", {CORE, 1, 4097, 0, 0, 0}, ERR_SAS_INVALID_VOLUME},
      {"__sceSasSetVolume", {CORE, 1, 0, 0, 0, NEG(-4097)}, ERR_SAS_INVALID_VOLUME},
      {"__sceSasSetVolume", {CORE, 1, 0, 0x80000000, 0, 0}, ERR_SAS_INVALID_VOLUME},
      {"__sceSasSetVoice", {CORE, 2, DATA, 0, 0}, ERR_SAS_INVALID_SIZE},
      {"__sceSasSetVoice", {CORE, 2, DATA, 8, 0}, ERR_SAS_INVALID_SIZE},
      {"__sceSasSetVoice", {CORE, 2, DATA, NEG(-16), 0}, ERR_SAS_INVALID_SIZE},
      {"__sceSasSetVoice", {CORE, 2, DATA, 16, 1}, 0},
      {"__sceSasSetVoicePCM", {CORE, 3, DATA, 0, 0}, ERR_SAS_INVALID_PCM_COUNT},
      {"__sceSasSetVoicePCM", {CORE, 3, DATA, 0x10001, 0}, ERR_SAS_INVALID_PCM_COUNT},
      {"__sceSasSetVoicePCM", {CORE, 3, DATA, 0x10000, NEG(-1)}, 0},
      {"__sceSasSetADSRmode", {CORE, 4, 0xF, 5, 4, 6, 0}, ERR_SAS_INVALID_CURVE},
      {"__sceSasSetADSR", {CORE, 4, 0xF, 1, NEG(-5), 3, 0x7FFFFFFF}, 0},
      {"__sceSasSetSL", {CORE, 4, NEG(-1)}, 0},
      {"__sceSasSetSL", {CORE, 5, 0x50000000}, 0},
      {"__sceSasSetKeyOff", {CORE, 6}, 0},
      {"__sceSasSetKeyOn", {CORE, 7}, 0},
      {"__sceSasSetKeyOff", {CORE, 7}, 0},
      {"__sceSasSetPause", {CORE, 0x80000003, 1}, 0},
      {"__sceSasGetPauseFlag", {CORE}, 0x80000003},
      {"__sceSasSetPause", {CORE, 0x1, 0}, 0},
      {"__sceSasGetPauseFlag", {CORE}, 0x80000002},
      {"__sceSasGetEndFlag", {CORE}, 0xFFFFFF7F},
      {"__sceSasGetEnvelopeHeight", {CORE, 7}, 0},
      {"__sceSasGetEnvelopeHeight", {CORE, 40}, ERR_SAS_INVALID_VOICE},
      {"__sceSasSetGrain", {CORE, 100}, ERR_SAS_INVALID_GRAIN},
      {"__sceSasSetGrain", {CORE, 2080}, ERR_SAS_INVALID_GRAIN},
      {"__sceSasSetGrain", {CORE, 32}, ERR_SAS_INVALID_GRAIN},
      {"__sceSasSetGrain", {CORE, 2048}, 0},
      {"__sceSasSetOutputmode", {CORE, 7}, 0},
      {"__sceSasGetGrain", {CORE}, 2048},
      {"__sceSasGetOutputmode", {CORE}, 7},
      {"__sceSasInit", {CORE, 0x10000, 32, 1, 48000}, ERR_SAS_INVALID_GRAIN},
      {"__sceSasGetGrain", {CORE}, 2048},  // a refused init leaves the core as it was
      {"__sceSasRevEVOL", {CORE, 4097, 0}, ERR_SAS_INVALID_VOLUME},
      {"__sceSasRevEVOL", {CORE, 4096, NEG(-4096)}, 0},
      {"__sceSasRevVON", {CORE, 0, 5}, 0},
      {"__sceSasRevType", {CORE, 3}, 0},
      {"__sceSasRevParam", {CORE, 1, 2}, 0},
      {"__sceSasSetTrianglarWave", {CORE, 1, 2}, 0},
      {"__sceSasSetSteepWave", {CORE, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.args.size(); ++i) cpu.gpr[reg::A0 + i] = c.args[i];
    EXPECT_EQ(call(c.name), c.result) << c.name << " " << (c.args.size() > 1 ? c.args[1] : 0);
  }
  const Core& c = core();
  EXPECT_EQ(c.voices[0].pitch, 0x4000u);
  EXPECT_EQ(c.voices[1].left_volume, 4096);
  EXPECT_EQ(c.voices[1].right_volume, -4096);
  EXPECT_EQ(c.voices[1].effect_right, -4096);
  EXPECT_EQ(c.voices[2].source, VoiceSource(Vag{DATA, 16, true}));
  EXPECT_EQ(c.voices[3].source, VoiceSource(Pcm{DATA, 0x10000, -1}));
  // The curve call stopped at its third stage; the rates are max(value, 0) << 16.
  EXPECT_EQ(c.voices[4].attack, (EnvelopeStage{1 << 16, Curve::Direct}));
  EXPECT_EQ(c.voices[4].decay, (EnvelopeStage{0, Curve::ExponentialIncrease}));
  EXPECT_EQ(c.voices[4].sustain, (EnvelopeStage{3 << 16, Curve::LinearIncrease}));
  EXPECT_EQ(c.voices[4].release, (EnvelopeStage{u64{0x7FFFFFFF} << 16, Curve::LinearDecrease}));
  EXPECT_EQ(c.voices[4].sustain_level, 0u);
  EXPECT_EQ(c.voices[5].sustain_level, 0x40000000u);
  EXPECT_EQ(c.voices[6].env_phase, EnvelopePhase::Off);
  EXPECT_EQ(c.voices[7].env_phase, EnvelopePhase::Release);
  EXPECT_EQ(c.reverb_left, 4096);
  EXPECT_EQ(c.reverb_right, -4096);
  EXPECT_FALSE(c.dry_on);
  EXPECT_TRUE(c.wet_on);
  EXPECT_EQ(c.reverb, reverb_for_type(3));
  // Calls refused on the voice number or the reverb volumes create no core.
  EXPECT_EQ(call("__sceSasSetKeyOn", {0x08810000, 32}), ERR_SAS_INVALID_VOICE);
  EXPECT_EQ(call("__sceSasRevEVOL", {0x08810000, 0, 0x80000000}), ERR_SAS_INVALID_VOLUME);
  EXPECT_EQ(call("__sceSasInit", {0x08810000, 63, 32, 0, 44100}), ERR_SAS_INVALID_GRAIN);
  EXPECT_EQ(k.audio.sas_cores.count(0x08810000), 0u);
  // Other refused calls on a new address still create it.
  EXPECT_EQ(call("__sceSasSetPitch", {0x08820000, 0, 0x5000}), ERR_SAS_INVALID_PITCH);
  EXPECT_EQ(k.audio.sas_cores.at(0x08820000), Core{});
}

TEST_F(SasTest, SimpleEnvelopeWordsAndReverbTypes) {
  Voice v;
  set_simple_adsr(v, 0x0000, 0x001F);
  EXPECT_EQ(v.release.rate, 0u);
  set_simple_adsr(v, 0x0000, 0x0000);
  EXPECT_EQ(v.release, (EnvelopeStage{u64{8} << 42, Curve::LinearDecrease}));
  EXPECT_EQ(v.attack, (EnvelopeStage{u64{7} << 42, Curve::LinearIncrease}));
  EXPECT_EQ(v.decay, (EnvelopeStage{u64{8} << 42, Curve::ExponentialDecrease}));
  EXPECT_EQ(v.sustain, (EnvelopeStage{u64{7} << 42, Curve::LinearIncrease}));
  EXPECT_EQ(v.sustain_level, u64{1} << 26);
  // Attack rate 0x7F: no rise; bent attack; decay 5; sustain level 0xF.
  set_simple_adsr(v, 0x8000 | 0x7F00 | 0x50 | 0xF, 0x4000 | (3 << 8) | (2 << 6) | 0x20 | 4);
  EXPECT_EQ(v.attack, (EnvelopeStage{0, Curve::LinearBent}));
  EXPECT_EQ(v.decay.rate, u64{8} << 37);
  EXPECT_EQ(v.sustain_level, u64{16} << 26);
  EXPECT_EQ(v.sustain, (EnvelopeStage{u64{6} << 39, Curve::LinearDecrease}));
  EXPECT_EQ(v.release, (EnvelopeStage{u64{8} << 38, Curve::ExponentialDecrease}));
  set_simple_adsr(v, 0x1234, 0x8000 | (9 << 8) | (1 << 6));
  EXPECT_EQ(v.attack, (EnvelopeStage{u64{5} << 38, Curve::LinearIncrease}));
  EXPECT_EQ(v.sustain, (EnvelopeStage{u64{6} << 33, Curve::LinearBent}));
  // A sustain rate of 0x7F: no change, the curve from bits 15 and 14.
  const Curve by_bits[] = {Curve::LinearIncrease, Curve::LinearDecrease, Curve::LinearBent,
                           Curve::ExponentialDecrease};
  for (u32 bits = 0; bits < 4; ++bits) {
    set_simple_adsr(v, 0, (bits << 14) | (0x7F << 6));
    EXPECT_EQ(v.sustain, (EnvelopeStage{0, by_bits[bits]})) << bits;
  }

  EXPECT_EQ(reverb_for_type(0), std::nullopt);
  EXPECT_EQ(reverb_for_type(10), std::nullopt);
  EXPECT_EQ(reverb_for_type(0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(reverb_for_type(9), reverb_for_type(1));
  const u32 sizes[] = {9920, 8000, 18496, 28640, 44512, 63168, 15360, 98368, 9920};
  for (u32 t = 1; t <= 9; ++t) {
    const auto r = reverb_for_type(t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->work_buffer.size(), sizes[t - 1] / 2) << t;
    EXPECT_EQ(r->params[30], -32768);
  }
  EXPECT_EQ(reverb_for_type(6)->params[0], 829);  // type 6 is preset 6, type 7 preset 5
  EXPECT_EQ(reverb_for_type(7)->params[0], 23);
  // A new type drops the old state.
  ASSERT_EQ(call("__sceSasRevType", {CORE, 2}), 0u);
  core().reverb->work_buffer[5] = 77;
  ASSERT_EQ(call("__sceSasRevType", {CORE, 2}), 0u);
  EXPECT_EQ(core().reverb, reverb_for_type(2));
  ASSERT_EQ(call("__sceSasRevType", {CORE, NEG(-1)}), 0u);
  EXPECT_FALSE(core().reverb);
}

TEST_F(SasTest, TestVagDecodesLikeAnIndependentDecoder) {
  const std::vector<u8> vag = media_file("test.vag");
  if (vag.empty()) GTEST_SKIP() << "media fixtures absent";
  ASSERT_EQ(vag.size(), 88576u);
  put(DATA, vag);
  unity_voice(1024, 4096);
  ASSERT_EQ(call("__sceSasSetVoice", {CORE, 0, DATA, static_cast<u32>(vag.size()), 0}), 0u);
  ASSERT_EQ(call("__sceSasSetKeyOn", {CORE, 0}), 0u);
  // Block 5534 carries the end flag: the sound is the 5535 blocks up to it, one frame late.
  const std::vector<i16> expected = decode_vag(vag, 5535);
  const std::vector<i32> got = left(152);
  ASSERT_EQ(got[0], 0);
  size_t differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) differ += got[i + 1] != expected[i];
  EXPECT_EQ(differ, 0u);
  for (size_t i = expected.size() + 1; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  EXPECT_EQ(voice(0).env_phase, EnvelopePhase::Off);
  EXPECT_EQ(call("__sceSasGetEndFlag", {CORE}), 0xFFFFFFFFu);
  // Figures of the reference decode, so that the two decoders cannot drift together.
  i64 sum = 0, magnitude = 0;
  for (i16 x : expected) {
    sum += x;
    magnitude += std::abs(x);
  }
  EXPECT_EQ(expected.size(), 154'980u);
  EXPECT_EQ(sum, -173'714);
  EXPECT_EQ(magnitude, 77'471'732);
}

TEST_F(SasTest, BlockHeadersOutOfRangeDecodeWithShiftNineAndFilterFour) {
  std::vector<u8> vag;
  const u8 headers[] = {0x0C, 0x0D, 0x0E, 0x0F, 0x1F, 0x5C, 0x6D, 0x73, 0x40, 0x21};
  for (u8 h : headers) {
    const std::vector<u8> b = block(h, 0, {7, -8, 3, 0, -1, 5, -6});
    vag.insert(vag.end(), b.begin(), b.end());
  }
  put(DATA, vag);
  unity_voice(512, 4096);
  call("__sceSasSetVoice", {CORE, 0, DATA, static_cast<u32>(vag.size()), 0});
  call("__sceSasSetKeyOn", {CORE, 0});
  const std::vector<i16> expected = decode_vag(vag, std::size(headers));
  const std::vector<i32> got = left(1);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i + 1], expected[i]) << i;
}

/// Blocks whose samples are all `value` / 16 (shift 8, no filter): block b plays 16 × (b + 1).
std::vector<u8> numbered_blocks(const std::vector<u8>& flags) {
  std::vector<u8> vag;
  for (size_t b = 0; b < flags.size(); ++b) {
    const std::vector<u8> blk = block(0x08, flags[b], {static_cast<int>(b + 1)});
    vag.insert(vag.end(), blk.begin(), blk.end());
  }
  return vag;
}

TEST_F(SasTest, VagLoopsAndEndsAtBlockEdges) {
  struct Case {
    const char* what;
    std::vector<u8> flags;
    bool looped;
    std::vector<int> blocks;  ///< the blocks played, by number; then silence and the voice ends
    bool ends;
  };
  const Case cases[] = {
      {"no end flag, not looped: stops after the last whole block", {0, 0, 0}, false, {1, 2, 3}, true},
      {"no end flag, looped: back to the start", {0, 0, 0}, true, {1, 2, 3, 1, 2, 3, 1}, false},
      {"looped from the last loop-start block", {0, 4, 0}, true, {1, 2, 3, 2, 3, 2, 3}, false},
      {"end flag without the loop flag ends even when looped", {0, 1, 0}, true, {1, 2}, true},
      {"end and loop flags: on at the loop start", {4, 0, 3}, true, {1, 2, 3, 1, 2, 3, 1}, false},
      {"end and loop flags on a voice that is not looped", {4, 0, 3}, false, {1, 2, 3}, true},
      {"a loop start later in the same pass", {0, 4, 0, 3}, true, {1, 2, 3, 4, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    reset();
    const std::vector<u8> vag = numbered_blocks(c.flags);
    put(DATA, vag);
    unity_voice(256, 4096);
    call("__sceSasSetVoice", {CORE, 0, DATA, static_cast<u32>(vag.size()), c.looped ? 1u : 0u});
    call("__sceSasSetKeyOn", {CORE, 0});
    const std::vector<i32> got = left(1);
    std::vector<i32> expected(1, 0);
    for (int b : c.blocks)
      for (int i = 0; i < 28; ++i) expected.push_back(16 * b);
    ASSERT_LE(expected.size(), got.size());
    if (c.ends) expected.resize(got.size(), 0);
    EXPECT_EQ(std::vector<i32>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected)
        << c.what;
    EXPECT_EQ(voice(0).env_phase == EnvelopePhase::Off, c.ends) << c.what;
  }
}

TEST_F(SasTest, PitchStepsThroughPcmSamplesAndInterpolates) {
  std::vector<i16> ramp(400);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<i16>(1000 + 37 * i);
  for (u32 pitch : {0u, 1000u, 2048u, 4096u, 5000u, 0x4000u}) {
    reset();
    put_pcm(DATA, ramp);
    unity_voice(64, pitch);
    call("__sceSasSetVoicePCM", {CORE, 0, DATA, 400, NEG(-1)});
    call("__sceSasSetKeyOn", {CORE, 0});
    const std::vector<i32> got = left(1);
    // Frame n stands pos = (n + 1) × pitch / 4096 samples in: between the samples before and at ⌊pos⌋.
    for (u32 n = 0; n < 64; ++n) {
      const u64 pos = u64{n + 1} * pitch;
      const u64 q = pos / 4096, f = pos % 4096;
      const i32 prev = q >= 2 ? ramp[q - 2] : 0, cur = q >= 1 ? ramp[q - 1] : 0;
      EXPECT_EQ(got[n], prev + (((cur - prev) * static_cast<i32>(f)) >> 12)) << pitch << " frame " << n;
    }
    // Pitch 0 never consumes a sample and never ends.
    EXPECT_EQ(voice(0).env_phase == EnvelopePhase::Off, false) << pitch;
  }
}

TEST_F(SasTest, PcmLoopsOrEnds) {
  struct Case {
    i32 loop_pos;
    std::vector<i32> heard;  ///< frames 1.. of the first grain
    bool ends;
  };
  const Case cases[] = {
      {-1, {100, 200, 300, 400, 0}, true},
      {4, {100, 200, 300, 400, 0}, true},
      {0, {100, 200, 300, 400, 100, 200, 300, 400, 100}, false},
      {2, {100, 200, 300, 400, 300, 400, 300, 400}, false},
  };
  for (const Case& c : cases) {
    reset();
    put_pcm(DATA, {100, 200, 300, 400});
    unity_voice(64, 4096);
    call("__sceSasSetVoicePCM", {CORE, 0, DATA, 4, NEG(c.loop_pos)});
    call("__sceSasSetKeyOn", {CORE, 0});
    const std::vector<i32> got = left(1);
    for (size_t i = 0; i < c.heard.size(); ++i) EXPECT_EQ(got[i + 1], c.heard[i]) << c.loop_pos << " " << i;
    EXPECT_EQ(voice(0).env_phase == EnvelopePhase::Off, c.ends) << c.loop_pos;
  }
  // Noise plays nothing: the voice ends in the first mix after key on.
  reset();
  unity_voice(64, 4096);
  call("__sceSasSetNoise", {CORE, 0, 5});
  call("__sceSasSetKeyOn", {CORE, 0});
  EXPECT_EQ(call("__sceSasGetEndFlag", {CORE}), 0xFFFFFFFEu);
  EXPECT_TRUE(voice(0).source_ended);
  left(1);
  EXPECT_EQ(call("__sceSasGetEndFlag", {CORE}), 0xFFFFFFFFu);
}

TEST_F(SasTest, TheDefaultEnvelopeAndKeyOff) {
  put_pcm(DATA, {1000});
  unity_voice(64, 0);
  call("__sceSasSetVoicePCM", {CORE, 0, DATA, 1, 0});
  call("__sceSasSetKeyOn", {CORE, 0});
  // Full height on the first frame, sustain from the second.
  Voice& v = voice(0);
  left(1);
  EXPECT_EQ(v.env_height, u64{1} << 46);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Sustain);
  EXPECT_EQ(call("__sceSasGetEnvelopeHeight", {CORE, 0}), 0x40000000u);
  call("__sceSasSetKeyOff", {CORE, 0});
  EXPECT_EQ(v.env_phase, EnvelopePhase::Release);
  left(1);
  EXPECT_EQ(v.env_height, 0u);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Off);
  // Paused voices keep their state.
  call("__sceSasSetKeyOn", {CORE, 0});
  call("__sceSasSetPause", {CORE, 1, 1});
  const Voice before = v;
  left(1);
  EXPECT_EQ(v, before);
}

/// Heights of a voice over `grains` grains of 64 frames, read at the end of each grain, from key on
/// with its envelope as the test set it (a silent PCM source at pitch 0: the envelope alone moves).
class EnvelopeTest : public SasTest {
 protected:
  std::vector<double> heights(u32 grains) {
    std::vector<double> h;
    for (u32 g = 0; g < grains; ++g) {
      mix(k, mem, CORE);
      h.push_back(static_cast<double>(voice(0).env_height));
    }
    return h;
  }
  void start(EnvelopePhase phase, u64 height) {
    unity_voice(64, 0);
    call("__sceSasSetVoicePCM", {CORE, 0, DATA, 1, 0});
    call("__sceSasSetKeyOn", {CORE, 0});
    voice(0).env_phase = phase;
    voice(0).env_height = height;
  }
};

TEST_F(EnvelopeTest, CurvesFollowTheirModels) {
  const double FULL = std::ldexp(1.0, 46);
  struct Case {
    const char* what;
    EnvelopePhase phase;
    Curve curve;
    u64 rate;
    double start;
    double (*model)(double start, double rate, double frames);  ///< height after `frames` steps
  };
  const auto linear_up = [](double h, double r, double n) {
    return std::min(h + n * r, std::ldexp(1.0, 46));
  };
  const auto linear_down = [](double h, double r, double n) { return std::max(h - n * r, 0.0); };
  const auto bent = [](double h, double r, double n) {
    for (int i = 0; i < n; ++i)
      h = std::min(h + (h >= 0.75 * std::ldexp(1.0, 46) ? r / 4 : r), std::ldexp(1.0, 46));
    return h;
  };
  // h' = h (1 - r / 2^46) - 1 has the fixed point -2^46 / r.
  const auto exponential = [](double h, double r, double n) {
    const double q = 1 - r / std::ldexp(1.0, 46), fixed = -std::ldexp(1.0, 46) / r;
    return std::max((h - fixed) * std::pow(q, n) + fixed, 0.0);
  };
  const auto direct = [](double, double r, double) { return r; };
  const Case cases[] = {
      {"attack, linear increase", EnvelopePhase::Attack, Curve::LinearIncrease, u64{3} << 35, 0, linear_up},
      {"attack, bent", EnvelopePhase::Attack, Curve::LinearBent, u64{5} << 35, 0, bent},
      {"attack, exponential increase is bent", EnvelopePhase::Attack, Curve::ExponentialIncrease,
       u64{5} << 35, 0, bent},
      {"sustain, linear decrease", EnvelopePhase::Sustain, Curve::LinearDecrease, u64{7} << 33, FULL,
       linear_down},
      {"release, exponential decrease", EnvelopePhase::Release, Curve::ExponentialDecrease, u64{1} << 36,
       FULL, exponential},
      {"sustain, fast exponential decrease", EnvelopePhase::Sustain, Curve::ExponentialDecrease, u64{3} << 40,
       FULL / 3, exponential},
      {"sustain, direct", EnvelopePhase::Sustain, Curve::Direct, u64{12345} << 20, 0, direct},
  };
  for (const Case& c : cases) {
    reset();
    start(c.phase, static_cast<u64>(c.start));
    Voice& v = voice(0);
    EnvelopeStage* stage = c.phase == EnvelopePhase::Attack    ? &v.attack
                           : c.phase == EnvelopePhase::Release ? &v.release
                                                               : &v.sustain;
    *stage = {c.rate, c.curve};
    v.sustain_level = 0;  // a decay would never end
    const std::vector<double> got = heights(40);
    for (u32 g = 0; g < got.size(); ++g) {
      const double frames = 64.0 * (g + 1);
      if (c.phase == EnvelopePhase::Attack && got[g] >= FULL) break;  // on to the decay
      // Each integer step truncates by less than one unit.
      EXPECT_NEAR(got[g], c.model(c.start, static_cast<double>(c.rate), frames), frames + 2)
          << c.what << " grain " << g;
    }
  }
}

TEST_F(EnvelopeTest, PhasesPassAtTheirLevels) {
  start(EnvelopePhase::Attack, 0);
  Voice& v = voice(0);
  v.attack = {u64{1} << 40, Curve::LinearIncrease};  // 64 frames to full height
  v.decay = {u64{1} << 38, Curve::ExponentialDecrease};
  v.sustain_level = 0x10000000;  // a quarter
  v.sustain = {0, Curve::LinearIncrease};
  heights(1);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Decay);
  EXPECT_EQ(v.env_height, u64{1} << 46);
  // The decay reaches a quarter after ln(4) / (2^-8) ≈ 355 steps.
  std::vector<double> h = heights(5);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Decay);
  h = heights(1);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Sustain);
  EXPECT_LE(v.env_height, u64{0x10000000} << 16);
  EXPECT_GT(v.env_height, (u64{0x10000000} << 16) - (u64{1} << 40));
  const u64 held = v.env_height;
  heights(3);
  EXPECT_EQ(v.env_height, held);
  // Release from there, linear: off once the height reaches 0.
  v.release = {held / 100, Curve::LinearDecrease};
  call("__sceSasSetKeyOff", {CORE, 0});
  heights(1);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Release);
  heights(1);
  EXPECT_EQ(v.env_phase, EnvelopePhase::Off);
  EXPECT_EQ(v.env_height, 0u);
}

TEST_F(SasTest, DrySwitchAndMixingIntoTheGuestBuffer) {
  put_pcm(DATA, {20000, -20000, 3000, 7});
  unity_voice(64, 4096);
  call("__sceSasSetVolume", {CORE, 0, 4096, 2048, 0, 0});
  call("__sceSasSetVoicePCM", {CORE, 0, DATA, 4, 1});  // a loop of 3 does not divide the grain
  call("__sceSasSetKeyOn", {CORE, 0});
  ASSERT_EQ(call("__sceSasCore", {CORE, OUT}), 0u);
  std::vector<i16> out = read_out(64);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 20000);
  EXPECT_EQ(out[3], 10000);
  EXPECT_EQ(out[4], -20000);
  EXPECT_EQ(out[7], 1500);

  // With volumes 0 the buffer stays; with 4096 the mix adds at unity and saturates.
  std::vector<i16> base(128);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<i16>(i % 2 ? -30000 : 30000);
  put_pcm(OUT, base);
  ASSERT_EQ(call("__sceSasCoreWithMix", {CORE, OUT, 0, 0}), 0u);
  EXPECT_EQ(read_out(64), base);
  const Core saved = core();
  const std::vector<std::array<i32, 2>> next = mix(k, mem, CORE);
  core() = saved;
  ASSERT_EQ(call("__sceSasCoreWithMix", {CORE, OUT, 4096, 4096}), 0u);
  out = read_out(64);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(out[2 * i], std::clamp(30000 + next[i][0], -32768, 32767)) << i;
    EXPECT_EQ(out[2 * i + 1], std::clamp(-30000 + next[i][1], -32768, 32767)) << i;
  }

  // The dry switch off and no reverb: silence, though the voices go on.
  call("__sceSasRevVON", {CORE, 0, 1});
  put_pcm(OUT, base);
  ASSERT_EQ(call("__sceSasCore", {CORE, OUT}), 0u);
  EXPECT_EQ(read_out(64), std::vector<i16>(128, 0));
  EXPECT_NE(voice(0).read_pos, saved.voices[0].read_pos);
}

/// One click sent into the reverb only: a PCM voice of one sample, heard on frame 1.
class ReverbTest : public SasTest {
 protected:
  void click(u32 type, bool wet_on) {
    put_pcm(DATA, {20000});
    ASSERT_EQ(call("__sceSasInit", {CORE, 256, 32, 0, 44100}), 0u);
    call("__sceSasSetPitch", {CORE, 0, 4096});
    call("__sceSasSetVolume", {CORE, 0, 0, 0, 4096, 4096});
    call("__sceSasSetVoicePCM", {CORE, 0, DATA, 1, NEG(-1)});
    call("__sceSasRevType", {CORE, type});
    call("__sceSasRevEVOL", {CORE, 4096, 4096});
    call("__sceSasRevVON", {CORE, 1, wet_on ? 1u : 0u});
    call("__sceSasSetKeyOn", {CORE, 0});
  }
  std::vector<std::array<i32, 2>> grains(u32 n) {
    std::vector<std::array<i32, 2>> all;
    for (u32 g = 0; g < n; ++g) {
      const auto f = mix(k, mem, CORE);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  }
};

TEST_F(ReverbTest, TypeOneGivesADecayingTail) {
  click(1, true);
  const auto out = grains(400);
  // Energy per stretch of 16 grains: the tail starts after the delays, then fades.
  std::vector<double> energy;
  for (size_t s = 0; s < out.size(); s += 16 * 256) {
    double e = 0;
    for (size_t i = s; i < s + 16 * 256; ++i)
      e += double(out[i][0]) * out[i][0] + double(out[i][1]) * out[i][1];
    energy.push_back(e);
  }
  // Measured: 1.2e8, 1.0e8, 2.4e7, 4.4e6, 7.5e5, 1.6e5, ... 5.7e3, then nothing after 12 stretches.
  EXPECT_GT(energy[0], 1e8);
  EXPECT_GT(energy[1], 1e7);  // still ringing 16 grains on
  for (size_t s = 1; s < 9; ++s) EXPECT_LT(energy[s + 1], energy[s]) << s;
  EXPECT_LT(energy[5], energy[0] / 500);
  for (size_t s = 12; s < energy.size(); ++s) EXPECT_EQ(energy[s], 0) << s;
  bool left = false, right = false;
  for (const auto& f : out) {
    left |= f[0] != 0;
    right |= f[1] != 0;
  }
  EXPECT_TRUE(left && right);

  // Without the wet switch nothing is heard, but the reverb runs the same.
  const Reverb heard = *core().reverb;
  reset();
  click(1, false);
  const auto silent = grains(400);
  for (const auto& f : silent) ASSERT_EQ(f, (std::array<i32, 2>{0, 0}));
  EXPECT_EQ(*core().reverb, heard);
}

TEST_F(ReverbTest, EachPresetsImpulseResponse) {
  // Recorded from this mixer; a change to the reverb path changes them.
  const u64 golden[9] = {
      0x220831428ff5886e, 0xba08f2efd9041f76, 0x4db4cb96f694d3c5, 0x5a698db2a1de1412, 0x31488a50a5d79fe6,
      0xdd4eacbca99169a9, 0x76bed7e87e159660, 0x82094f1ac7a289fa, 0x220831428ff5886e,
  };
  const u64 h_silence = hash_frames(std::vector<std::array<i32, 2>>(200 * 256 - 32'000));
  for (u32 type = 1; type <= 9; ++type) {
    reset();
    click(type, true);
    const auto out = grains(200);  // preset 8 answers only after 32,808 frames
    EXPECT_NE(h_silence, hash_frames(std::vector<std::array<i32, 2>>(out.begin() + 32'000, out.end())))
        << type;
    const u64 h = hash_frames(out);
    EXPECT_EQ(h, golden[type - 1]) << "type " << type << std::hex << " 0x" << h;
  }
}

TEST(SasState, ARestoredCoreKeepsWhatTheMixerReliesOn) {
  Core c;
  c.reverb = reverb_for_type(3);  // preset 2: 18,496 bytes
  c.reverb->work_pos = 100;
  c.voices[3].source = Vag{0x08900000, 64, true};
  c.voices[3].decoded_index = 28;
  c.voices[4].source = Pcm{0x08900000, 5, -1};
  const std::vector<u8> bytes = state::write(c);
  Core back;
  back.voices.clear();
  ASSERT_EQ(state::read(bytes, back), "");
  EXPECT_EQ(back, c);
  EXPECT_EQ(state::write(back), bytes);

  struct Case {
    const char* what;
    void (*change)(Core&);
    const char* error;
  };
  const Case cases[] = {
      {"31 voices", [](Core& x) { x.voices.pop_back(); }, "an array of 31, not 32"},
      {"33 voices", [](Core& x) { x.voices.emplace_back(); }, "an array of 33, not 32"},
      {"decoded index past the block", [](Core& x) { x.voices[9].decoded_index = 29; },
       "a decoded index of 29"},
      {"pitch", [](Core& x) { x.voices[0].pitch = 0x4001; }, "a pitch of 16385"},
      {"height", [](Core& x) { x.voices[0].env_height = (u64{1} << 46) + 1; },
       "an envelope height of 70368744177665"},
      {"grain", [](Core& x) { x.grain = 0x100000; }, "a grain of 1048576"},
      {"empty work area",
       [](Core& x) {
         x.reverb->work_buffer.clear();
         x.reverb->work_pos = 0;
       },
       "an empty reverb work area"},
      {"position past the work area", [](Core& x) { x.reverb->work_pos = 18496; },
       "a reverb position of 18496"},
  };
  for (const Case& k : cases) {
    Core bad = c;
    k.change(bad);
    Core fresh;
    EXPECT_EQ(state::read(state::write(bad), fresh), k.error) << k.what;
  }
  // The largest values in range are kept.
  Core edge = c;
  edge.voices[0].decoded_index = 28;
  edge.voices[0].pitch = 0x4000;
  edge.reverb->work_pos = 18494;
  Core fresh;
  EXPECT_EQ(state::read(state::write(edge), fresh), "");
}

}  // namespace
}  // namespace tovrane
