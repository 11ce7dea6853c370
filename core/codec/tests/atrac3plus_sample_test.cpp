// ATRAC3plus on a real stream: the whole of sample.at3 against figures of an independent decoder's output,
// seeking, failed frames, and truncated or corrupted frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <type_traits>

#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

constexpr u32 PROJECTIONS = 4;

std::vector<u8> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

u32 le16(const std::vector<u8>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
u32 le32(const std::vector<u8>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

/// The frames of a RIFF/WAVE file: `block_align` bytes each, from the data chunk.
struct Stream {
  u32 channels = 0;
  u32 block_align = 0;
  std::vector<u8> bytes;
  std::size_t data = 0;
  std::size_t frames = 0;

  std::span<const u8> frame(std::size_t i) const {
    return {bytes.data() + data + i * block_align, block_align};
  }
};

Stream parse_wave(std::vector<u8> bytes) {
  Stream s;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return s;
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const u32 size = le32(bytes, pos + 4);
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && size >= 16) {
      s.channels = le16(bytes, pos + 10);
      s.block_align = le16(bytes, pos + 20);
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      s.data = pos + 8;
      if (s.block_align) s.frames = std::min<std::size_t>(size, bytes.size() - s.data) / s.block_align;
    }
    pos += 8 + size + (size & 1);
  }
  s.bytes = std::move(bytes);
  return s;
}

/// Energy, peak and ±1 projections of one channel of one frame, as the reference script computes them.
struct Figures {
  i64 energy = 0;
  i64 peak = 0;
  std::array<i64, PROJECTIONS> proj{};
};

Figures figures_of(std::span<const i16> interleaved, u32 channels, u32 ch, u32 frame) {
  Figures f;
  for (u32 k = 0; k < PROJECTIONS; ++k) {
    u32 x = 0x9E3779B9u * (1 + 8 * frame + 4 * ch + k);
    if (x == 0) x = 1;
    i64 sum = 0;
    for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const i64 v = interleaved[i * channels + ch];
      sum += (x & 0x80000000u) ? -v : v;
      if (k == 0) {
        f.energy += v * v;
        f.peak = std::max<i64>(f.peak, std::abs(v));
      }
    }
    f.proj[k] = sum;
  }
  return f;
}

// Bit position where the first channel unit of a frame ends.
std::size_t unit_end(std::span<const u8> frame) {
  BitReader br(frame, 1);
  const u32 channels = br.read(2) + 1;
  auto unit = std::make_unique<ChannelUnit>();
  EXPECT_EQ(decode_channel_unit(br, *unit, channels), STATUS_OK);
  return br.position();
}

class Atrac3plusSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stream_ = new Stream(parse_wave(read_file(TOVRANE_MEDIA_DIR "/sample.at3")));
    if (stream_->frames == 0) return;
    straight_ = new std::vector<i16>(stream_->frames * stream_->channels * SAMPLES_PER_FRAME);
    auto dec = std::make_unique<Decoder>(stream_->channels);
    for (std::size_t i = 0; i < stream_->frames; ++i) {
      statuses_.push_back(dec->decode_frame(stream_->frame(i), frame_out(*straight_, i)));
    }
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete straight_;
    stream_ = nullptr;
    straight_ = nullptr;
    statuses_.clear();
  }
  void SetUp() override {
    if (stream_->frames == 0) GTEST_SKIP() << "no " << TOVRANE_MEDIA_DIR << "/sample.at3";
  }

  static std::span<i16> frame_out(std::vector<i16>& pcm, std::size_t i) {
    const std::size_t n = stream_->channels * SAMPLES_PER_FRAME;
    return {pcm.data() + i * n, n};
  }
  static std::span<const i16> straight(std::size_t i) {
    const std::size_t n = stream_->channels * SAMPLES_PER_FRAME;
    return {straight_->data() + i * n, n};
  }

  // A decoder in the state that follows frame `k` − 1 of the stream: reset, then the three frames before.
  static void seek(Decoder& dec, std::size_t k) {
    dec.reset();
    std::vector<i16> scratch(2 * SAMPLES_PER_FRAME);
    for (std::size_t i = k >= 3 ? k - 3 : 0; i < k; ++i)
      ASSERT_EQ(dec.decode_frame(stream_->frame(i), scratch), 0xFF);
  }

  static Stream* stream_;
  static std::vector<i16>* straight_;
  static std::vector<u8> statuses_;
};

Stream* Atrac3plusSample::stream_ = nullptr;
std::vector<i16>* Atrac3plusSample::straight_ = nullptr;
std::vector<u8> Atrac3plusSample::statuses_;

TEST_F(Atrac3plusSample, WholeStreamMatchesTheReferenceDecoder) {
  ASSERT_EQ(stream_->channels, 2u);
  ASSERT_EQ(stream_->block_align, 376u);
  for (std::size_t i = 0; i < statuses_.size(); ++i) ASSERT_EQ(statuses_[i], STATUS_OK) << "frame " << i;

  std::ifstream in(TOVRANE_CODEC_FIXTURES "/atrac3plus_sample_reference.txt");
  ASSERT_TRUE(in) << "reference figures";
  std::vector<Figures> ref;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    u32 frame, ch;
    Figures f;
    fields >> frame >> ch >> f.energy >> f.peak;
    for (i64& p : f.proj) fields >> p;
    ASSERT_TRUE(fields) << line;
    ASSERT_EQ(frame * 2 + ch, ref.size()) << line;
    ref.push_back(f);
  }
  ASSERT_EQ(ref.size(), stream_->frames * 2);

  // For random ±1 vectors r, the mean of (r · e)² is the energy of e: the projections estimate the energy of
  // the difference between the two decodes.
  double signal = 0;
  double noise = 0;
  for (u32 frame = 0; frame < stream_->frames; ++frame) {
    for (u32 ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(::testing::Message() << "frame " << frame << " channel " << ch);
      const Figures ours = figures_of(straight(frame), 2, ch, frame);
      const Figures& theirs = ref[frame * 2 + ch];
      double err = 0;
      for (u32 k = 0; k < PROJECTIONS; ++k) {
        const double d = double(ours.proj[k] - theirs.proj[k]);
        err += d * d / PROJECTIONS;
      }
      EXPECT_LE(err, 4.0 * 4.0 * SAMPLES_PER_FRAME) << "RMS difference above 4";
      EXPECT_NEAR(ours.peak, theirs.peak, 2);
      EXPECT_NEAR(double(ours.energy), double(theirs.energy),
                  1e-4 * double(theirs.energy) + 4 * SAMPLES_PER_FRAME);
      signal += double(theirs.energy);
      noise += err;
    }
  }
  const double snr = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
  std::cout << "sample.at3: estimated signal-to-noise ratio against the reference " << snr << " dB\n";
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GE(snr, 90.0);
}

// After a reset, three frames before a seek point rebuild the state exactly. Two are not always enough: the
// noise of the first of them depends on gain data from before it, and that frame's overlap reaches the
// inverse PQF's history through the second; the difference stays within a few steps.
TEST_F(Atrac3plusSample, ThreeFramesAfterAResetGiveTheStraightOutput) {
  auto dec = std::make_unique<Decoder>(2);
  std::vector<i16> out(2 * SAMPLES_PER_FRAME);
  int worst_after_two = 0;
  for (std::size_t k = 3; k < stream_->frames; k += 3) {
    seek(*dec, k);
    ASSERT_EQ(dec->decode_frame(stream_->frame(k), out), STATUS_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), straight(k).begin())) << "frame " << k;

    dec->reset();
    ASSERT_EQ(dec->decode_frame(stream_->frame(k - 2), out), STATUS_OK);
    ASSERT_EQ(dec->decode_frame(stream_->frame(k - 1), out), STATUS_OK);
    ASSERT_EQ(dec->decode_frame(stream_->frame(k), out), STATUS_OK);
    for (std::size_t i = 0; i < out.size(); ++i)
      worst_after_two = std::max(worst_after_two, std::abs(out[i] - straight(k)[i]));
  }
  EXPECT_LE(worst_after_two, 4);
}

TEST_F(Atrac3plusSample, AFailedFrameLeavesNoTrace) {
  auto dec = std::make_unique<Decoder>(2);
  std::vector<i16> out(2 * SAMPLES_PER_FRAME);
  seek(*dec, 40);
  std::vector<u8> bad(stream_->frame(40).begin(), stream_->frame(40).end());
  bad[0] |= 0x80;
  EXPECT_EQ(dec->decode_frame(bad, out), STATUS_FIRST_BIT);
  EXPECT_EQ(dec->decode_frame(test::silent_frame(1), out), STATUS_UNIT_TYPE);
  EXPECT_EQ(dec->decode_frame({}, out), STATUS_UNIT_TYPE);
  // The whole unit parses before a type-2 unit refuses the frame.
  const std::size_t end = unit_end(stream_->frame(40));
  bad[0] &= 0x7F;
  bad[end / 8] = u8((bad[end / 8] & ~(0x80 >> end % 8)) | 0x80 >> end % 8);
  bad[(end + 1) / 8] = u8(bad[(end + 1) / 8] & ~(0x80 >> (end + 1) % 8));
  EXPECT_EQ(dec->decode_frame(bad, out), STATUS_UNIT_TYPE);
  for (std::size_t k = 40; k < 44; ++k) {
    ASSERT_EQ(dec->decode_frame(stream_->frame(k), out), STATUS_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), straight(k).begin())) << "frame " << k;
  }
}

// Truncated and corrupted frames never read outside their bytes (the sanitizer build checks that), answer a
// known status, and leave the decoder's state untouched unless they decode.
TEST_F(Atrac3plusSample, TruncatedAndCorruptedFramesAreRefusedOrDecoded) {
  static_assert(std::is_trivially_copyable_v<SynthState>);
  auto dec = std::make_unique<Decoder>(2);
  std::vector<i16> out(2 * SAMPLES_PER_FRAME);
  std::vector<u8> before(sizeof(SynthState));
  std::mt19937 rng(2024);
  u32 refused = 0;
  u32 decoded = 0;

  for (std::size_t k : {1u, 30u, 77u, 122u}) {
    seek(*dec, k);
    const std::span<const u8> frame = stream_->frame(k);
    std::vector<std::vector<u8>> mutants;
    for (std::size_t len = 0; len < frame.size(); len += 1 + len / 3)
      mutants.emplace_back(frame.begin(), frame.begin() + len);
    for (u32 m = 0; m < 24; ++m) {
      std::vector<u8> f(frame.begin(), frame.end());
      for (u32 flips = 1 + rng() % 6; flips-- > 0;) f[rng() % f.size()] ^= u8(1u << rng() % 8);
      f[0] &= 0x7F;  // keep most of them past the first-bit check
      mutants.push_back(std::move(f));
    }
    for (u32 m = 0; m < 6; ++m) {
      std::vector<u8> f(rng() % 400);
      for (u8& b : f) b = u8(rng());
      mutants.push_back(std::move(f));
    }

    for (const auto& f : mutants) {
      std::memcpy(before.data(), &dec->state(), sizeof(SynthState));
      std::fill(out.begin(), out.end(), i16{0x5555});
      const u8 status = dec->decode_frame(f, out);
      if (status == STATUS_OK) {
        ++decoded;
        seek(*dec, k);
        continue;
      }
      ++refused;
      ASSERT_LE(status, STATUS_AMPLITUDE_MODE) << "length " << f.size();
      ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
      ASSERT_EQ(std::memcmp(before.data(), &dec->state(), sizeof(SynthState)), 0) << "status " << int(status);
    }
    ASSERT_EQ(dec->decode_frame(frame, out), STATUS_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), straight(k).begin())) << "frame " << k;
  }
  EXPECT_GT(refused, 30u);
  EXPECT_GT(decoded, 30u);
}

}  // namespace
}  // namespace tovrane::atrac3plus
