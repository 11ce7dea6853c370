/*
 * Tests BitReader's fixed-width, flag and Exp-Golomb reads and how it fails at the end of data.
 * They also cover rbsp_stop_bit, more_rbsp_data, remove_emulation_prevention and split_nal_units.
 * Input is either written by the test BitWriter and read back, or built by hand with its bit
 * layout given in comments. A last case passes a whole SPS unit with padding through
 * Decoder::decode and checks that the SPS still lands in the table.
 */
#include "h264/bit_reader.h"

#include <gtest/gtest.h>

#include "h264/decoder.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::h264 {
namespace {

using test::BitWriter;

TEST(BitReader, ExpGolombValuesRoundTrip) {
  // The largest values sit at the 32-bit limit. 0xFFFFFFFE is the biggest ue with 31 leading
  // zeros, and se values of plus and minus 0x7FFFFFFF map to code numbers 0xFFFFFFFD and
  // 0xFFFFFFFE.
  const std::vector<u64> ue_values = {0, 1, 2, 3, 6, 7, 254, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFEull};
  const std::vector<i64> se_values = {0, 1, -1, 2, -2, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
  BitWriter w;
  for (u64 v : ue_values) w.ue(v);
  for (i64 v : se_values) w.se(v);
  w.trailing();
  BitReader r(w.bytes());
  for (u64 v : ue_values) EXPECT_EQ(r.ue(), std::optional<u32>(static_cast<u32>(v))) << v;
  for (i64 v : se_values) EXPECT_EQ(r.se(), std::optional<i32>(static_cast<i32>(v))) << v;
}

TEST(BitReader, KnownCodewords) {
  // 1 | 010 | 011 | 00100 | 00101 -> ue 0, 1, 2, 3, 4; as se: 0, 1, -1, 2, -2.
  const std::vector<u8> bits = {0b10100110, 0b01000010, 0b10000000};
  BitReader r(bits);
  for (u32 v : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(r.ue(), v);
  // A fresh reader over the same bits; se maps code numbers 1, 2, 3 and 4 to 1, -1, 2 and -2.
  BitReader s(bits);
  for (i32 v : {0, 1, -1, 2, -2}) EXPECT_EQ(s.se(), v);
}

TEST(BitReader, ThirtyTwoLeadingZerosFail) {
  std::vector<u8> bits(8, 0);
  bits[4] = 0x80;  // 32 zeros, then a one
  BitReader r(bits);
  EXPECT_FALSE(r.ue());
  std::vector<u8> ok(8, 0);
  ok[3] = 0x01;  // 31 zeros, one, 31 bits of suffix: 2^32 - 2 at most
  ok[4] = 0xFF;
  ok[5] = 0xFF;
  ok[6] = 0xFF;
  ok[7] = 0xFE;
  BitReader r2(ok);
  EXPECT_EQ(r2.ue(), 0xFFFFFFFEu);
}

TEST(BitReader, ReadsPastTheEndFail) {
  const std::vector<u8> one = {0xAB};
  BitReader r(one);
  EXPECT_EQ(r.u(4), 0xAu);
  // Only four bits remain, so a five-bit read fails.
  EXPECT_FALSE(r.u(5));
  EXPECT_EQ(r.pos(), 4u) << "a failed read does not move";
  EXPECT_EQ(r.u(4), 0xBu);
  // All eight bits are now used, so every further read fails.
  EXPECT_FALSE(r.flag());
  EXPECT_FALSE(r.ue());
  const std::vector<u8> zeros = {0, 0};
  BitReader z(zeros);
  EXPECT_FALSE(z.ue()) << "leading zeros run into the end";
  BitReader e(std::span<const u8>{});
  EXPECT_FALSE(e.u(1));
  // A zero-width read succeeds with 0 even on an empty buffer.
  EXPECT_EQ(e.u(0), 0u);
  const std::vector<u8> four = {0x12, 0x34, 0x56, 0x78};
  BitReader f(four);
  EXPECT_EQ(f.u(32), 0x12345678u);
  // After 32 bits the reader sits on a byte boundary with nothing left, so align followed by a
  // one-bit read yields false.
  EXPECT_FALSE(f.align() && f.u(1));
}

TEST(BitReader, StopBitAndMoreData) {
  struct Case {
    std::vector<u8> rbsp;
    u64 stop;
  };
  const std::vector<Case> cases = {
      {{0x80}, 0}, {{0x01}, 7}, {{0xFF, 0x40}, 9}, {{0x12, 0x80, 0x00, 0x00}, 8}, {{0, 0}, 0}, {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rbsp_stop_bit(c.rbsp), c.stop);
  const std::vector<u8> b = {0xFF, 0x40};
  BitReader r(b);
  // Nine bits leave the reader on the stop bit, after which no RBSP data remains.
  EXPECT_TRUE(r.u(9));
  EXPECT_FALSE(r.more_rbsp_data());
}

TEST(EmulationPrevention, RemovalCases) {
  struct Case {
    std::vector<u8> in;
    std::vector<u8> out;
  };
  // Each 03 after two zeros is dropped and the zero count restarts after it. That is why the
  // second 03 in 00 00 03 00 03 stays: only one zero precedes it.
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},  // at the very end of the unit
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},  // one zero is not enough
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},        // only the first 03 goes
      {{0x00, 0x00, 0x03, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
      {{0x03, 0x00, 0x00, 0x03, 0xFF}, {0x03, 0x00, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    std::vector<u8> scratch;
    auto out = remove_emulation_prevention(c.in, scratch);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), c.out);
  }
}

TEST(EmulationPrevention, UnitWithoutPreventionIsHandedBackUncopied) {
  const std::vector<u8> in = {0x00, 0x00, 0x02, 0x00, 0x04};
  std::vector<u8> scratch;
  auto out = remove_emulation_prevention(in, scratch);
  // With no 00 00 03 in the input, the result points at the input itself and scratch is not used.
  EXPECT_EQ(out.data(), in.data());
  EXPECT_EQ(out.size(), in.size());
}

TEST(NalSplitting, EdgeCases) {
  using Units = std::vector<std::vector<u8>>;
  struct Case {
    const char* name;
    std::vector<u8> buf;
    Units units;
  };
  const std::vector<Case> cases = {
      {"no start code", {0x00, 0x00, 0x02, 0x67}, {}},
      {"empty", {}, {}},
      {"bytes before the first start code are ignored", {0xAA, 0x00, 0x00, 0x01, 0x67, 0x42}, {{0x67, 0x42}}},
      {"four-byte start code drops one zero",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68},
       {{0x67, 0x42}, {0x68}}},
      {"only the last of two zeros is dropped", {0, 0, 1, 0x67, 0, 0, 0, 0, 1, 0x68}, {{0x67, 0}, {0x68}}},
      {"trailing zeros stay with the last unit", {0, 0, 1, 0x65, 0x80, 0, 0}, {{0x65, 0x80, 0, 0}}},
      {"empty units are skipped", {0, 0, 1, 0, 0, 1, 0x09, 0, 0, 1}, {{0x09}}},
      {"start code at the very end", {0, 0, 1, 0x67, 0, 0, 1}, {{0x67}}},
      {"runs of zeros between units", {0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 1, 0x68}, {{0x67, 0, 0, 0}, {0x68}}},
      {"start code split off by the buffer end", {0, 0, 1, 0x67, 0x42, 0, 0}, {{0x67, 0x42, 0, 0}}},
      {"00 00 01 inside one scan step", {0, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x69}, {{0x68}, {0x69}}},
  };
  for (const auto& c : cases) {
    Units got;
    // Each unit is copied into a vector so the lists compare with ==.
    for (auto u : split_nal_units(c.buf)) got.emplace_back(u.begin(), u.end());
    EXPECT_EQ(got, c.units) << c.name;
  }
}

TEST(NalSplitting, UnitsEndingInZeroWordsStillParse) {
  // An SPS whose unit ends in cabac_zero_word-like padding (00 00 03) and a trailing zero run.
  test::SpsFields f;
  f.id = 4;
  auto unit = test::nal(7, 3, test::sps_rbsp(f));
  // The bytes after the SPS payload must not stop the parse.
  for (u8 b : {0x00, 0x00, 0x03, 0x00, 0x00, 0x03}) unit.push_back(b);
  unit.insert(unit.end(), {0, 0, 0, 0});
  Decoder d;
  // A monostate result is what counts as success here, and the SPS with id 4 must be in the table.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.decode(unit)));
  EXPECT_EQ(d.sps_table.count(4), 1u);
}

}  // namespace
}  // namespace tovrane::h264
