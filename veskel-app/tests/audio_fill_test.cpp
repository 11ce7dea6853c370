/*
 * Tests the audio fill callbacks that drain a SampleRing of packed stereo 16-bit frames into
 * device buffers of every sample format. Each case builds a playing FillState, runs one fill over
 * a small buffer and compares exact samples. check_format covers gain scaling, clamping at the
 * format's limits and the silence of a ring that is not playing. Later cases cover one or four
 * channels, a ring that runs dry mid-buffer, and a gain that is not finite.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "veskel-app/audio.h"

namespace tovrane {
namespace {

u32 pack(i16 left, i16 right) {
  // Left takes the low 16 bits and right the high 16, each as two's-complement bits; pack(-1, 1)
  // is 0x0001FFFF.
  return static_cast<u16>(left) | static_cast<u32>(static_cast<u16>(right)) << 16;
}

FillState playing_state(const std::vector<u32>& frames, u16 channels, float gain = 1.0f) {
  auto ring = std::make_shared<SampleRing>(64);
  for (u32 f : frames) ring->push(f);
  ring->set_gain(gain);
  // Playing must be set, because a ring that is not playing yields only silence, as check_format's
  // last case shows.
  ring->set_playing(true);
  return FillState{ring, channels};
}

template <class T>
struct Row {
  float gain;
  i16 left, right;
  T want_left, want_right;
};

template <class T>
using FillFn = void (*)(FillState&, std::span<T>);

/// Converts each row's frame on a stereo device and checks both samples; then the silence of a device
/// that is not playing yet.
template <class T>
void check_format(FillFn<T> fill, const std::vector<Row<T>>& rows, T silence) {
  for (const Row<T>& row : rows) {
    FillState state = playing_state({pack(row.left, row.right)}, 2, row.gain);
    std::vector<T> out(2);
    fill(state, out);
    EXPECT_EQ(out[0], row.want_left) << "gain " << row.gain << " left " << row.left;
    EXPECT_EQ(out[1], row.want_right) << "gain " << row.gain << " right " << row.right;
  }
  FillState idle = playing_state({pack(1000, 1000)}, 2);
  idle.ring->set_playing(false);
  // The buffer starts at 1 so that any silence written into it shows.
  std::vector<T> out(4, T(1));
  fill(idle, out);
  for (T v : out) EXPECT_EQ(v, silence);
  EXPECT_EQ(idle.ring->len(), 1u);  // nothing taken while not playing
  EXPECT_EQ(idle.ring->underruns(), 0u);
}

constexpr i64 i64_min = std::numeric_limits<i64>::min();
constexpr i64 i64_max = std::numeric_limits<i64>::max();

// Samples: 16384 is 0.5, -32768 is -1.0, 32767 is just below 1.0; gain 2 pushes 0.5 to the +1.0 limit.
TEST(FillCallbacks, SignedFormats) {
  // For example, 16384 at gain 1 is 0.5 and gives 64. At gain 2 it reaches 1.0 and clamps to 127.
  // At gain 2, -3 is about -0.0002 of full scale and gives 0.
  check_format<i8>(audio::fill_i8,
                   {{1, 16384, -32768, 64, -128},
                    {1, 32767, 3, 127, 0},
                    {0.5, 16384, -32768, 32, -64},
                    {2, 16384, -32768, 127, -128},
                    {2, -3, 3, 0, 0}},
                   0);
  // The expected values drop fractions toward zero: 3 × 0.5 = 1.5 gives 1, and 32767 × 0.5 gives
  // 16383.
  check_format<i16>(audio::fill_i16,
                    {{1, 16384, -32768, 16384, -32768},
                     {1, 32767, 3, 32767, 3},
                     {0.5, 3, -3, 1, -1},
                     {0.5, -32768, 32767, -16384, 16383},
                     {2, 16384, -32768, 32767, -32768},
                     {2, 3, -5, 6, -10}},
                    0);
  // The 24-bit form is the 16-bit value times 256: 32767 gives 8388352, and 3 × 0.5 gives 384.
  // Gain 2 clamps to ±2^23.
  check_format<i32>(audio::fill_i24,
                    {{1, 16384, -32768, 4194304, -8388608},
                     {1, 32767, 3, 8388352, 768},
                     {0.5, 3, -3, 384, -384},
                     {2, 16384, -16384, 8388607, -8388608}},
                    0);
  check_format<i32>(audio::fill_i32,
                    {{1, 32767, -32768, 2147418112, INT32_MIN},
                     {0.5, 3, -3, 98304, -98304},
                     {2, 16384, -32768, INT32_MAX, INT32_MIN}},
                    0);
  // The 64-bit form is the value times 2^48: 32767 × 2^48 = 9223090561878065152, and 1.5 × 2^48 =
  // 422212465065984.
  check_format<i64>(audio::fill_i64,
                    {{1, 32767, -32768, 9223090561878065152, i64_min},
                     {0.5, 3, -3, 422212465065984, -422212465065984},
                     {2, 16384, -32768, i64_max, i64_min}},
                    0);
}

TEST(FillCallbacks, UnsignedFormatsAreSignedPlusTheMidpoint) {
  check_format<u8>(audio::fill_u8,
                   {{1, 16384, -32768, 192, 0},
                    {1, 32767, 0, 255, 128},
                    {0.5, 16384, -32768, 160, 64},
                    {2, 16384, -3, 255, 128}},
                   128);
  // For example, 3 gives 32768 + 3 = 32771, and 3 at gain 0.5 gives 1, so 32769.
  check_format<u16>(audio::fill_u16,
                    {{1, 16384, -32768, 49152, 0},
                     {1, 32767, 3, 65535, 32771},
                     {0.5, 3, -3, 32769, 32767},
                     {2, 16384, -16384, 65535, 0}},
                    32768);
  check_format<u32>(
      audio::fill_u24,
      {{1, 16384, -32768, 12582912, 0}, {0.5, 3, -3, 8388992, 8388224}, {2, 16384, 0, 16777215, 8388608}},
      8388608);
  // 32767 × 65536 + 2^31 gives 4294901760.
  check_format<u32>(audio::fill_u32,
                    {{1, 32767, -32768, 4294901760, 0},
                     {0.5, 3, -3, 2147581952, 2147385344},
                     {2, 16384, 0, 4294967295, 2147483648}},
                    2147483648u);
  check_format<u64>(
      audio::fill_u64,
      {{1, 32767, -32768, 18446462598732840960u, 0}, {2, 16384, 0, UINT64_MAX, 9223372036854775808u}},
      9223372036854775808u);
}

TEST(FillCallbacks, FloatFormatsClampToOne) {
  // 3 / 32768 is exactly 9.1552734375e-05. At gain 2, -20000 is about -1.22 of full scale and
  // clamps to -1.
  check_format<float>(audio::fill_f32,
                      {{1, 16384, 3, 0.5f, 9.1552734375e-05f},
                       {0.5, 16384, -32768, 0.25f, -0.5f},
                       {2, 16384, -32768, 1.0f, -1.0f},
                       {2, 32767, -20000, 1.0f, -1.0f}},
                      0.0f);
  // The value is formed in single precision and only then widened.
  const float tenth = static_cast<float>(3) * 0x1p-15f * 0.1f;
  check_format<double>(audio::fill_f64, {{1, 16384, -32768, 0.5, -1.0}, {0.1f, 3, 0, double(tenth), 0.0}},
                       0.0);
}

TEST(FillCallbacks, ExtraChannelsGetSilenceAndAShortLastFrameKeepsLeftAndRight) {
  FillState state = playing_state({pack(1, 2), pack(3, 4), pack(5, 6), pack(7, 8)}, 4);
  std::vector<u16> out(10);
  audio::fill_u16(state, out);
  // Each frame fills left and right, then two channels of 32768, the unsigned silence. The tenth
  // sample ends on the third frame's right.
  EXPECT_EQ(out, (std::vector<u16>{32769, 32770, 32768, 32768, 32771, 32772, 32768, 32768, 32773, 32774}));
  // The shortened third frame is still taken whole, so only the fourth remains.
  EXPECT_EQ(state.ring->len(), 1u);
  EXPECT_EQ(state.ring->underruns(), 0u);
}

TEST(FillCallbacks, OneChannelHearsTheLeftAlone) {
  FillState state = playing_state({pack(100, -7), pack(200, -7), pack(300, -7)}, 1);
  std::vector<i16> out(3);
  audio::fill_i16(state, out);
  EXPECT_EQ(out, (std::vector<i16>{100, 200, 300}));
  EXPECT_EQ(state.ring->len(), 0u);
}

TEST(FillCallbacks, RunningOutCountsOneUnderrunPerCallAndPlaybackGoesOn) {
  FillState state = playing_state({pack(5, 6)}, 2);
  std::vector<i16> out(8, 99);
  audio::fill_i16(state, out);
  // The one frame plays, then the rest is zeros, with a single underrun for the whole call.
  EXPECT_EQ(out, (std::vector<i16>{5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state.ring->underruns(), 1u);

  audio::fill_i16(state, out);  // wholly empty
  EXPECT_EQ(out, std::vector<i16>(8, 0));
  EXPECT_EQ(state.ring->underruns(), 2u);

  state.ring->push(pack(9, 10));  // no new priming after an underrun
  // A two-sample span holds exactly one stereo frame.
  audio::fill_i16(state, std::span(out).first(2));
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 10);
  // Underruns never stop playback; the ring stays playing.
  EXPECT_TRUE(state.ring->playing());
  EXPECT_EQ(state.ring->underruns(), 2u);
}

TEST(FillCallbacks, AGainThatIsNotANumberPlaysSilence) {
  // With an infinite gain, the right sample would be infinite and the left 0 × infinity would be
  // NaN. Both are expected as silence.
  for (float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    FillState state = playing_state({pack(0, 16384)}, 2, gain);
    std::vector<i32> out(2, 7);
    audio::fill_i32(state, out);
    EXPECT_EQ(out, (std::vector<i32>{0, 0}));
  }
}

}  // namespace
}  // namespace tovrane
