// The ATRAC slot table in a saved machine: the record's field order and forms, a round trip that brings
// every field back with a fresh decoder, and frame sizes that no set-up makes refusing the state.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "core/kernel/kernel.h"
#include "core/state/archive.h"

namespace tovrane {
namespace {

// Every field is set and both optionals are filled, so the record takes its longest form of 96
// bytes.
Atrac populated() {
  Atrac a;
  a.codec = atrac::CODEC_AT3;
  a.has_data = true;
  a.buffer_addr = 0x08A00000;
  a.buffer_size = 0x3000;
  a.data_offset = 0x60;
  a.file_size = 0xB508;
  a.channels = 1;
  a.block_align = 152;
  a.samples_per_frame = 1024;
  a.sample_count = 66816;
  a.loop_points = std::pair{5000u, 20000u};
  a.loop_num = -1;
  a.first_sample = 1024;
  a.sample_pos = 7000;
  a.loaded_end = 0x2000;
  a.read_pos = 0x1000;
  a.valid_start = 0x900;
  a.joint_stereo = true;
  a.last_frame = std::pair{6u, std::vector<i16>{1, -2, 3, -4}};
  a.error_count = 9;
  return a;
}

// `memcpy` reads the four bytes from an offset that may be unaligned, such as 5.
u32 word_at(const std::vector<u8>& b, size_t at) {
  u32 w;
  std::memcpy(&w, &b[at], 4);
  return w;
}

// Fields are packed with no padding: the one-byte `has_data` at 4 puts `buffer_addr` at 5.
TEST(AtracState, FieldsInOrder) {
  const std::vector<u8> b = state::write(populated());
  ASSERT_EQ(b.size(), 96u);
  EXPECT_EQ(word_at(b, 0), atrac::CODEC_AT3);
  EXPECT_EQ(b[4], 1);                     // has_data
  EXPECT_EQ(word_at(b, 5), 0x08A00000u);  // buffer_addr
  EXPECT_EQ(word_at(b, 29), 1024u);       // samples_per_frame
  EXPECT_EQ(word_at(b, 33), 66816u);      // sample_count
  EXPECT_EQ(b[37], 1);                    // loop points present
  EXPECT_EQ(word_at(b, 38), 5000u);
  EXPECT_EQ(word_at(b, 42), 20000u);
  EXPECT_EQ(word_at(b, 46), 0xFFFFFFFFu);  // loop_num
  EXPECT_EQ(word_at(b, 66), 0x900u);       // valid_start
  EXPECT_EQ(b[70], 1);                     // joint_stereo
  EXPECT_EQ(b[71], 1);                     // a last frame
  // The frame is a u32 index at 72, a u64 count 4 at 76 and four i16 samples at 84 to 91, so
  // `error_count` lands at 92.
  EXPECT_EQ(word_at(b, 72), 6u);           // its index, then a u64 count and the samples
  EXPECT_EQ(word_at(b, 76), 4u);
  EXPECT_EQ(word_at(b, 92), 9u);  // error_count
  // Without loop points (8 bytes) or a last frame (20 bytes), only the tag bytes remain: 96 - 28 =
  // 68.
  EXPECT_EQ(state::write(Atrac{}).size(), 68u);
}

TEST(AtracState, SlotsComeBackWithFreshDecoders) {
  auto k = std::make_unique<Kernel>();
  k->atrac_slots.resize(atrac::MAX_SLOTS);
  k->atrac_slots[0] = populated();
  k->atrac_slots[0]->decoder = k->atrac_slots[0]->make_decoder();
  // Slot 2 is occupied but has no data, so it gets no decoder on reading back.
  k->atrac_slots[2].emplace().codec = atrac::CODEC_AT3PLUS;  // taken, no data
  Atrac plus = populated();
  plus.codec = atrac::CODEC_AT3PLUS;
  plus.channels = 6;
  plus.samples_per_frame = 2048;
  plus.loop_points.reset();
  plus.last_frame.reset();
  // Slot 5 has data but no decoder before saving; the equality below still holds, so decoders take
  // no part in the comparison.
  k->atrac_slots[5] = std::move(plus);

  const std::vector<u8> bytes = state::write(*k);
  auto back = std::make_unique<Kernel>();
  ASSERT_EQ(state::read(bytes, *back), "");
  // Writing the loaded kernel again must give identical bytes.
  EXPECT_EQ(state::write(*back), bytes);
  ASSERT_EQ(back->atrac_slots.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(back->atrac_slots[i].has_value(), k->atrac_slots[i].has_value());
    if (!back->atrac_slots[i]) continue;
    EXPECT_EQ(*back->atrac_slots[i], *k->atrac_slots[i]);
    // A decoder is rebuilt exactly for the slots that have data.
    EXPECT_EQ(back->atrac_slots[i]->decoder.has_value(), back->atrac_slots[i]->has_data);
  }
  const auto& at3 = *std::get<std::unique_ptr<atrac3::Decoder>>(*back->atrac_slots[0]->decoder);
  EXPECT_EQ(std::tuple(at3.channels(), at3.block_align(), at3.joint_stereo()), std::tuple(1u, 152u, true));
  EXPECT_EQ(std::get<std::unique_ptr<atrac3plus::Decoder>>(*back->atrac_slots[5]->decoder)->channels(), 2u);
}

TEST(AtracState, FramesNoSetUpMakesRefuseTheState) {
  struct Case {
    u32 block_align, samples_per_frame;
    const char* error;
  };
  const Case cases[] = {
      {0x10000, 1024, "an ATRAC frame of 65536 bytes and 1024 samples"},
      {152, 4096, "an ATRAC frame of 152 bytes and 4096 samples"},
      {0xFFFFFFFF, 0xFFFFFFFF, "an ATRAC frame of 4294967295 bytes and 4294967295 samples"},
  };
  for (const Case& c : cases) {
    Atrac a = populated();
    a.block_align = c.block_align;
    a.samples_per_frame = c.samples_per_frame;
    Atrac back;
    // The error names both sizes as they were read, and `back` is left without a decoder.
    EXPECT_EQ(state::read(state::write(a), back), c.error);
    EXPECT_FALSE(back.decoder);
  }
  // Zero sizes are kept: the slot never divides by them.
  Atrac zero = populated();
  zero.block_align = 0;
  zero.samples_per_frame = 0;
  zero.buffer_size = 0;
  Atrac back;
  EXPECT_EQ(state::read(state::write(zero), back), "");
  EXPECT_EQ(back, zero);
  // A decoder is built even for the zero sizes.
  EXPECT_TRUE(back.decoder);
}

}  // namespace
}  // namespace tovrane
