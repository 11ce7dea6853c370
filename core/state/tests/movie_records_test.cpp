// The saved movie state: ringbuffers, MPEG contexts with their handle counter, and PSMF headers come
// back field for field; the decoders are not saved and are made again when needed.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/kernel/kernel.h"
#include "core/state/archive.h"

namespace tovrane {
namespace {

Ringbuffer every_field_set() {
  Ringbuffer r(16, 0x08A00000, 0x08850000, 0x77, 0x123456789);
  r.video_pos = 0x1000000001;
  r.audio_pos = 0x1000000002;
  r.video_offset = 1441;
  r.video_last_pts = 93003;
  r.video_pts_packet = 7;
  r.audio_base_pts = 90000;
  r.audio_samples = 4096;
  r.audio_next_packet = 9;
  r.audio_carry = {0x0F, 0xD0, 0x28};
  r.audio_jumps = 3;
  r.stream_end = true;
  return r;
}

TEST(MovieRecords, KernelMovieStateRoundTrips) {
  auto k = std::make_unique<Kernel>();
  k->mpeg_ringbuffers[0x08900000] = every_field_set();
  k->mpeg_ringbuffers[0x08800000] = Ringbuffer(0, 0, 0, 0);  // a ring of no slots is kept as it is
  MpegContext c;
  c.ring_addr = 0x08900000;
  c.video_registered = true;
  c.audio_registered = true;
  c.pixel_mode = 1;
  c.video_au = {0, 0, 1, 9};
  c.video_errors = 2;
  c.audio_stream = 5;
  c.audio_au = {0x0F, 0xD0};
  c.audio_errors = 4;
  c.audio_decoder = std::make_unique<atrac3plus::Decoder>(1);
  k->mpeg_contexts.emplace(0x08920000, std::move(c));
  k->mpeg_handle_counter = 0xFFFE;
  k->psmf_headers[0x08910000] = PsmfHeader{15, {{0xE0, 0, 480, 272}, {0xBD, 0x10, 0, 0}}, 1};
  k->psmf_headers[0x08910100] = PsmfHeader{0, {}, std::nullopt};

  const std::vector<u8> bytes = state::write(*k);
  auto back = std::make_unique<Kernel>();
  ASSERT_EQ(state::read(bytes, *back), "");
  EXPECT_EQ(back->mpeg_ringbuffers, k->mpeg_ringbuffers);
  EXPECT_EQ(back->mpeg_contexts, k->mpeg_contexts);
  EXPECT_FALSE(back->mpeg_contexts.at(0x08920000).audio_decoder);
  EXPECT_EQ(back->mpeg_handle_counter, 0xFFFEu);
  EXPECT_EQ(back->psmf_headers, k->psmf_headers);
  EXPECT_EQ(state::write(*back), bytes);
}

TEST(MovieRecords, FieldOrder) {
  const std::vector<u8> r = state::write(every_field_set());
  // 4 words, written, positions, offset, options, samples, option, the carry with its count, jumps, flag.
  ASSERT_EQ(r.size(), 16u + 8 + 16 + 4 + 9 + 9 + 9 + 8 + 9 + 8 + 3 + 4 + 1);
  u64 v = 0;
  std::memcpy(&v, &r[16], 8);
  EXPECT_EQ(v, 0x123456789u);  // written
  std::memcpy(&v, &r[32], 8);
  EXPECT_EQ(v, 0x1000000002u);  // audio_pos, after video_pos
  u32 w = 0;
  std::memcpy(&w, &r[40], 4);
  EXPECT_EQ(w, 1441u);     // video_offset
  EXPECT_EQ(r[44], 1);     // video_last_pts present
  EXPECT_EQ(r.back(), 1);  // stream_end last

  MpegContext c;
  c.audio_stream = 5;
  const std::vector<u8> cb = state::write(c);
  // ring, two flags, mode, empty unit, errors, stream, empty unit, errors: no decoder.
  ASSERT_EQ(cb.size(), 4u + 2 + 4 + 8 + 4 + 1 + 8 + 4);
  EXPECT_EQ(cb[22], 5);

  const std::vector<u8> h = state::write(PsmfHeader{15, {{0xE0, 1, 64, 48}}, 0});
  const std::vector<u8> expected = {15, 0, 0,  0, 1, 0, 0, 0, 0, 0, 0, 0, 0xE0, 1, 64, 0,
                                    0,  0, 48, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,    0, 0};
  EXPECT_EQ(h, expected);
}

}  // namespace
}  // namespace tovrane
