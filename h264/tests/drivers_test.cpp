// Slice drivers: the grammar of the three threading settings, the pipeline decision of each driver, the
// CABAC bits-per-macroblock average, and what a driver does before the slice decoder runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "h264/decoder.h"
#include "h264/mb16/slice_drivers.h"

namespace tovrane::h264 {
namespace {

using mb16::next_cabac_average;
using mb16::pipeline_cabac;
using mb16::pipeline_cavlc;

// Only the exact texts "auto" and "1" pick a mode; case variants, padding, signs, other digits,
// the empty string and an unset setting all fall to Off.
TEST(DriverSettings, EdcMtGrammar) {
  const std::pair<std::optional<std::string>, EdcMode> cases[] = {
      {std::nullopt, EdcMode::Off}, {"auto", EdcMode::Auto}, {"1", EdcMode::On},   {"AUTO", EdcMode::Off},
      {"Auto", EdcMode::Off},       {" 1", EdcMode::Off},    {"1 ", EdcMode::Off}, {"auto ", EdcMode::Off},
      {"2", EdcMode::Off},          {"0", EdcMode::Off},     {"", EdcMode::Off},   {"01", EdcMode::Off},
      {"on", EdcMode::Off},         {"+1", EdcMode::Off},
  };
  for (const auto& [text, mode] : cases) {
    const std::optional<std::string_view> view = text ? std::optional<std::string_view>(*text) : std::nullopt;
    EXPECT_EQ(parse_edc_mt(view), mode) << (text ? *text : "(unset)");
  }
}

// Accepted text is decimal digits after at most one plus sign, with leading zeros allowed ("007"
// gives 7); whitespace, minus, hex, exponents, repeated signs, other bytes and empty text return
// the fallback, here 256. The largest u64 parses exactly while one past it returns the fallback,
// so overflow is rejected rather than wrapped.
TEST(DriverSettings, UnsignedGrammar) {
  const std::pair<std::optional<std::string>, u64> cases[] = {
      {std::nullopt, 256},
      {"+16", 16},
      {"16", 16},
      {"0", 0},
      {"007", 7},
      {"16 ", 256},
      {" 16", 256},
      {"-16", 256},
      {"-0", 256},
      {"", 256},
      {"+", 256},
      {"-", 256},
      {"++1", 256},
      {"1e3", 256},
      {"0x10", 256},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 256},
      {"99999999999999999999", 256},
      {"\xc3\xa9", 256},
  };
  for (const auto& [text, value] : cases) {
    const std::optional<std::string_view> view = text ? std::optional<std::string_view>(*text) : std::nullopt;
    EXPECT_EQ(parse_setting_u64(view, 256), value) << (text ? *text : "(unset)");
  }
  // The fallback is whatever the caller passes: with 0, rejected text gives 0 while a valid "3"
  // still gives 3.
  EXPECT_EQ(parse_setting_u64(std::string_view("x"), 0), 0u);
  EXPECT_EQ(parse_setting_u64(std::string_view("3"), 0), 3u);
}

// In these cases a CAVLC slice is pipelined only when it is P or B, frame_threads is 0 or 1, and
// the mode is On; Auto pipelines none of them.
TEST(DriverDecision, Cavlc) {
  struct Case {
    bool is_p, is_b;
    u64 frame_threads;
    EdcMode mode;
    bool piped;
  };
  const Case cases[] = {
      {true, false, 0, EdcMode::On, true},    {false, true, 1, EdcMode::On, true},
      {false, false, 0, EdcMode::On, false},  {true, false, 2, EdcMode::On, false},
      {true, false, 9, EdcMode::On, false},   {true, false, 0, EdcMode::Off, false},
      {true, false, 0, EdcMode::Auto, false}, {false, true, 0, EdcMode::Auto, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipeline_cavlc(c.is_p, c.is_b, c.frame_threads, c.mode), c.piped)
        << c.is_p << c.is_b << " " << c.frame_threads << " " << static_cast<int>(c.mode);
  }
}

TEST(DriverDecision, Cabac) {
  struct Case {
    bool is_i, is_p, is_b;
    u64 frame_threads;
    EdcMode mode;
    double average;
    u64 mbs;
    bool piped;
  };
  const Case cases[] = {
      {false, true, false, 0, EdcMode::On, 0.0, 8160, true},
      {false, false, true, 1, EdcMode::On, 0.0, 99, true},
      {true, false, false, 0, EdcMode::On, 99.0, 99, false},
      {true, false, true, 0, EdcMode::On, 99.0, 99, false},
      {false, false, false, 0, EdcMode::On, 99.0, 99, false},
      {false, true, false, 2, EdcMode::On, 99.0, 99, false},
      {false, true, false, 0, EdcMode::Off, 99.0, 99, false},
      {false, true, false, 0, EdcMode::Auto, 0.0, 99, false},
      {false, true, false, 0, EdcMode::Auto, 38.4, 99, false},
      {false, true, false, 0, EdcMode::Auto, 38.5, 99, true},
      {false, true, false, 0, EdcMode::Auto, 38.5, 5000, true},
      {false, true, false, 0, EdcMode::Auto, 38.5, 5001, false},
      {false, false, true, 0, EdcMode::Auto, 40.0, 8160, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipeline_cabac(c.is_i, c.is_p, c.is_b, c.frame_threads, c.mode, c.average, c.mbs), c.piped)
        << c.is_i << c.is_p << c.is_b << " " << c.frame_threads << " " << static_cast<int>(c.mode) << " "
        << c.average << " " << c.mbs;
  }
}

// A zero previous average is replaced outright rather than blended, so the first call gives 40;
// the next call weights old and new 3 to 1, giving 0.75*40 + 0.25*20 = 35.
TEST(DriverDecision, CabacAverage) {
  // 500 bytes over 100 macroblocks: 40 bits each; then 20 bits each.
  const double first = next_cabac_average(0.0, 500, 100);
  EXPECT_EQ(first, 40.0);
  EXPECT_EQ(next_cabac_average(first, 250, 100), 35.0);
}

// Both driver tests below build their context from this call; the failing-slice test treats
// macroblock 4 as past its end.
mb16::PicCtx small_picture() {
  return Decoder::start_picture({}, 2, 2, 26, 0, {}, 1, false, false, false);
}

TEST(Drivers, FailedSliceLeavesTheAverageAndFlushesRuns) {
  mb16::PicCtx ctx = small_picture();
  ctx.cabac_bits_per_mb = 12.5;
  ctx.skip_run_kind = 1;
  ctx.skip_run_motion.kind = 1;
  ctx.skip_run_count = 1;
  ctx.zero_run_count = 1;
  ctx.zero_run_kind = 0;
  const std::vector<u8> rbsp(64, 0x55);
  // A slice starting past the picture fails; the failure comes back unchanged.
  const mb16::SliceOutcome out =
      mb16::run_slice_cabac(ctx, rbsp.data(), rbsp.size(), 4, 26, 0, true, false, ctx.mb_count());
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.message.empty());
  // The 12.5 set above survives, so a failed slice's bytes never enter the average.
  EXPECT_EQ(ctx.cabac_bits_per_mb, 12.5);
  // The open runs were flushed: the skip-run kind now reads 255 and the zero-run kind 2.
  EXPECT_EQ(ctx.skip_run_kind, 255);
  EXPECT_EQ(ctx.zero_run_kind, 2);
}

// Each driver call appends a record of the deblocking settings in force when it ran, keyed by its
// first macroblock, and the records are read back here in call order.
TEST(Drivers, RecordEachSlicesDeblockingSettings) {
  mb16::PicCtx ctx = small_picture();
  ctx.set_deblocking(true, 2, -4, false);
  const std::vector<u8> bytes(8, 0);
  BitReader r{std::span<const u8>(bytes)};
  mb16::run_slice_cavlc(ctx, r, true, 0);
  ctx.set_deblocking(false, 0, 0, false);
  mb16::run_slice_cavlc(ctx, r, true, 2);
  ctx.set_deblocking(true, 0, 0, true);
  mb16::run_slice_cabac(ctx, bytes.data(), bytes.size(), 0, 26, 0, false, true, 3);
  ASSERT_EQ(ctx.slice_starts.size(), 3u);
  EXPECT_EQ(ctx.slice_starts[0].first_mb, 0u);
  EXPECT_EQ(ctx.slice_starts[0].filter_offset_a, 2);
  EXPECT_EQ(ctx.slice_starts[0].filter_offset_b, -4);
  EXPECT_EQ(ctx.slice_starts[1].filter_on, 0);
  EXPECT_EQ(ctx.slice_starts[2].slice_limits_filter, 1);
  EXPECT_EQ(ctx.any_slice_limits_filter, 1);
  // A slice that starts again at an earlier address replaces the later records.
  mb16::run_slice_cavlc(ctx, r, true, 2);
  EXPECT_EQ(ctx.slice_starts.size(), 2u);
}

}  // namespace
}  // namespace tovrane::h264
