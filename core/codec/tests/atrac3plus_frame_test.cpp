// ATRAC3plus frame syntax: unit types, terminator, statuses and the output conversion.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

using test::BitWriter;
using test::silent_frame;
using test::silent_unit_body;

constexpr i16 UNTOUCHED = 0x1234;

// A frame of one unit of `channels` channels whose body `body` writes, then the terminator.
std::vector<u8> frame_of(u32 channels, const std::function<void(BitWriter&)>& body) {
  BitWriter w;
  w.put(0, 1).put(channels - 1, 2);
  body(w);
  w.put(3, 2);
  return w.bytes(8);
}

// Word lengths of channel 0: mode 0 with every unit at `wl`.
void flat_wordlens(BitWriter& w, u32 num_quant_units, u32 wl) {
  w.put(0, 2);
  for (u32 q = 0; q < num_quant_units; ++q) w.put(wl, 3);
}

// A mono unit of 4 silent quant units up to its window flags; gain and tones follow.
BitWriter silent_mono_head() {
  BitWriter w;
  w.put(0, 1).put(0, 2).put(3, 5).bit(false).put(0, 2).zeros(12).bit(false);
  return w;
}

struct FrameCase {
  std::string name;
  u32 channels;
  std::vector<u8> frame;
  u8 status;
};

std::vector<FrameCase> frame_cases() {
  std::vector<FrameCase> cases;
  auto add = [&](std::string name, u32 channels, std::vector<u8> frame, u8 status) {
    cases.push_back({std::move(name), channels, std::move(frame), status});
  };
  add("empty frame", 2, {}, 1);
  add("first bit set", 2, {0x80, 0x00, 0x00}, 0);
  add(
      "first bit set on a good frame", 1,
      [] {
        auto f = silent_frame(1);
        f[0] |= 0x80;
        return f;
      }(),
      0);
  add("terminator only", 1, {0b0110'0000}, 1);
  // The zero bits past the end complete a silent unit.
  add("one zero byte", 1, {0x00}, 0xFF);
  add("mono unit, two channels", 2, silent_frame(1), 1);
  add("stereo unit, one channel", 1, silent_frame(2), 1);
  add("type 2 unit", 2, {0b0100'0000}, 1);
  add(
      "type 2 after a unit", 1,
      [] {
        BitWriter w;
        w.put(0, 1).put(0, 2);
        silent_unit_body(w, 1, 4);
        w.put(2, 2).put(3, 2);
        return w.bytes();
      }(),
      1);
  add(
      "second unit", 2,
      [] {
        BitWriter w;
        w.put(0, 1).put(1, 2);
        silent_unit_body(w, 2, 4);
        w.put(1, 2);
        silent_unit_body(w, 2, 4);
        w.put(3, 2);
        return w.bytes();
      }(),
      1);
  for (u32 n : {29u, 30u, 31u}) add("num_quant_units " + std::to_string(n), 1, silent_frame(1, n), 2);
  for (u32 n : {1u, 28u, 32u}) add("num_quant_units " + std::to_string(n), 2, silent_frame(2, n), 0xFF);
  // 15 + 3 × 3 bits end on a byte boundary, 15 + 3 × 32 one bit before it: no room for another unit type.
  for (u32 n : {3u, 32u}) {
    BitWriter w;
    w.put(0, 1).put(0, 2);
    silent_unit_body(w, 1, n);
    EXPECT_LT(w.bytes().size() * 8 - w.bits(), 2u);
    add("no terminator, " + std::to_string(n) + " units", 1, w.bytes(), 0xFF);
  }
  add("coded word lengths beyond num_quant_units", 1,
      frame_of(1,
               [](BitWriter& w) {
                 w.put(3, 5).bit(false);                     // 4 quant units
                 w.put(1, 2).put(0, 2).put(1, 2).put(5, 5);  // mode 1, weight 0, fill mode 1, 5 coded
               }),
      3);
  add("word length lifted to 8", 1,
      frame_of(1,
               [](BitWriter& w) {
                 w.put(3, 5).bit(false);
                 w.put(3, 2).put(1, 2).put(0, 2).put(0, 2).put(3,
                                                               3);  // mode 3, weight 1, fill 0, WL0, wl 3 + 5
                 w.zeros(3);                                        // three deltas of 0
               }),
      4);
  add("scale factor below 0 after its weight", 1,
      frame_of(1,
               [](BitWriter& w) {
                 w.put(3, 5).bit(false);
                 flat_wordlens(w, 4, 1);
                 w.put(1, 2).put(1, 2).put(4, 5).put(0, 3).put(0, 6);  // mode 1, weight 1, all 4 long
                 w.put(9, 6).put(9, 6).put(0, 6).put(9, 6);            // unit 2 loses 1
               }),
      5);
  add(
      "nine gain points", 1,
      [] {
        BitWriter w = silent_mono_head();
        w.bit(true).put(0, 4).bit(false);           // gain data of 1 subband
        w.put(3, 2).put(2, 2).put(6, 3).put(3, 2);  // point counts: mode 3, 6 + 3
        return w.bytes(4);
      }(),
      6);
  add(
      "tone amplitude mode 0", 1,
      [] {
        BitWriter w = silent_mono_head();
        w.bit(false).bit(true).bit(false);
        return w.bytes(4);
      }(),
      8);
  auto tone_waves = [](u32 last_band) {
    BitWriter w = silent_mono_head();
    w.bit(false).bit(true).bit(true).code(tone_band_code, 3);  // no gain; tones in 4 bands
    w.zeros(8);                                                // no envelope points
    w.bit(false).put(15, 4).put(15, 4).put(15, 4).put(last_band, 4);
    return w;
  };
  add("49 tone waves", 1, tone_waves(4).bytes(64), 7);
  add(
      "48 tone waves", 1,
      [&] {
        BitWriter w = tone_waves(3);
        // 4 direction bits, frequencies, amplitude mode and amplitudes, phases, all zero; no noise;
        // terminator.
        w.zeros(4 + 48 * 10 + 1 + 48 * 6 + 48 * 5 + 1).put(3, 2);
        return w.bytes();
      }(),
      0xFF);
  return cases;
}

TEST(Atrac3plusFrame, StatusOfEachFrameShape) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    auto dec = std::make_unique<Decoder>(c.channels);
    std::vector<i16> out(2 * SAMPLES_PER_FRAME + 16, UNTOUCHED);
    EXPECT_EQ(dec->decode_frame(c.frame, out), c.status);
    const std::size_t count = c.channels * SAMPLES_PER_FRAME;
    // Silent units decode to silence too, so every case leaves exactly the frame's samples at zero.
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], i < count ? 0 : UNTOUCHED) << "sample " << i;
  }
}

TEST(Atrac3plusFrame, ChannelCountFromTheArgument) {
  for (const auto& [arg, channels] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {5u, 2u}}) {
    EXPECT_EQ(Decoder(arg).channels(), channels) << arg;
  }
}

TEST(Atrac3plusFrame, SamplesConvertWithHalvesAwayFromZeroAndSaturate) {
  struct Case {
    float in;
    i16 out;
  };
  for (const Case c : {Case{1.0f, 32767},
                       {-1.0f, -32768},
                       {0.5f / 32768, 1},
                       {-0.5f / 32768, -1},
                       {1.4999f / 32768, 1},
                       {2.5f / 32768, 3},
                       {32766.5f / 32768, 32767},
                       {-32767.5f / 32768, -32768},
                       {4.0f, 32767},
                       {-4.0f, -32768},
                       {0.0f, 0},
                       {-0.0f, 0}}) {
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tovrane::atrac3plus
