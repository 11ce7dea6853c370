// ATRAC3plus spectrum parameters: word lengths, scale factors, code tables, spectrum, power levels, flags.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

using test::BitWriter;

// Copies the given leading values into a zeroed array, so every expectation also pins the units
// after them to 0.
std::array<i32, NUM_QUANT_UNITS> units(std::initializer_list<i32> head) {
  std::array<i32, NUM_QUANT_UNITS> a{};
  std::copy(head.begin(), head.end(), a.begin());
  return a;
}

// One word-length decode: `ref` holds channel 0's lengths for the channel 1 cases, and `status` is
// what decode_wordlen must return.
struct WordlenCase {
  std::string name;
  u32 ch;
  u32 num_quant_units;
  std::array<i32, NUM_QUANT_UNITS> ref;
  BitWriter bits;
  u8 status;
  std::array<i32, NUM_QUANT_UNITS> wordlen;  // checked when the status is good
};

// Every case is a hand-built bit string; cases expecting 0xFF also check the lengths and that the
// reader stopped exactly at the end of what was written.
TEST(Atrac3plusWordlen, ModesFillsWeightsAndChecks) {
  std::vector<WordlenCase> cases;
  auto add = [&](std::string name, u32 ch, u32 n, std::array<i32, NUM_QUANT_UNITS> ref, BitWriter w,
                 u8 status, std::array<i32, NUM_QUANT_UNITS> wl) {
    cases.push_back({std::move(name), ch, n, ref, std::move(w), status, wl});
  };
  // The 2-bit mode 0 is followed by one 3-bit length per unit, read in unit order as 7, 0, 2.
  add("mode 0: 3 bits each", 0, 3, {}, BitWriter().put(0, 2).put(7, 3).put(0, 3).put(2, 3), 0xFF,
      units({7, 0, 2}));
  // Mode 1, weight 0, fill mode 1, 4 coded; pos 4 leaves no delta-coded units.
  add("mode 1: pos equal to the coded count", 0, 4, {},
      BitWriter()
          .put(1, 2)
          .put(0, 2)
          .put(1, 2)
          .put(4, 5)
          .put(4, 5)
          .put(0, 2)
          .put(0, 3)
          .put(1, 3)
          .put(2, 3)
          .put(3, 3)
          .put(4, 3),
      0xFF, units({1, 2, 3, 4}));
  // Position 5 passes the coded count of 4, so the decoder stops with status 3 before reading
  // lengths.
  add("mode 1: pos one beyond the coded count", 0, 4, {},
      BitWriter().put(1, 2).put(0, 2).put(1, 2).put(4, 5).put(5, 5), 3, {});
  // After position 1 come 2 delta bits, minimum 5, then unit 0 as a plain 3-bit 6; units 1 to 3
  // add deltas 3, 0, 1 to the minimum and keep 3 bits, giving 0, 5, 6.
  add("mode 1: delta-coded tail", 0, 4, {},
      BitWriter()
          .put(1, 2)
          .put(0, 2)
          .put(1, 2)
          .put(4, 5)
          .put(1, 5)
          .put(2, 2)
          .put(5, 3)
          .put(6, 3)
          .put(3, 2)
          .put(0, 2)
          .put(1, 2),
      0xFF, units({6, (5 + 3) & 7, 5, 6}));
  // A coded count of 5 for 4 units gets status 3, the same as the position overrun above.
  add("coded count beyond the units", 0, 4, {}, BitWriter().put(3, 2).put(0, 2).put(1, 2).put(5, 5), 3, {});
  // Fill mode 3 on channel 0 fills units coded ..< N − split point.
  add("fill mode 3: split point beyond N fills nothing", 0, 2, {},
      BitWriter().put(1, 2).put(0, 2).put(3, 2).put(1, 5).put(3, 2).put(1, 5).put(0, 2).put(0, 3).put(5, 3),
      0xFF, units({5, 0}));
  // The 2-bit split field 0 fills units 1 and 2 with 1 here and leaves unit 3 at 0, so N − split
  // point is 3.
  add("fill mode 3: channel 0 fills up to N − split point", 0, 4, {},
      BitWriter().put(1, 2).put(0, 2).put(3, 2).put(1, 5).put(0, 2).put(1, 5).put(0, 2).put(0, 3).put(5, 3),
      0xFF, units({5, 1, 1, 0}));
  // Channel 1: split point = 2 bits + 3, filled from the coded count on, even past N.
  add("fill mode 3: channel 1 fills past N", 1, 2, units({1, 1}),
      BitWriter().put(1, 2).put(3, 2).put(1, 5).put(0, 2).put(0, 2).code(wl_code_tables[0], 0), 0xFF,
      units({1, 1, 1, 1}));
  // Unit 0 is read as 4, and units 1 and 2 past the coded count of 1 become 1 with no further
  // bits.
  add("fill mode 2: channel 0 sets 1", 0, 3, {},
      BitWriter().put(1, 2).put(0, 2).put(2, 2).put(1, 5).put(1, 5).put(0, 2).put(0, 3).put(4, 3), 0xFF,
      units({4, 1, 1}));
  // Unit 0 is channel 0's 2 plus code 1; the two following plain bits, 0 then 1, become the
  // lengths of units 1 and 2.
  add("fill mode 2: channel 1 reads a bit per unit", 1, 3, units({2, 2, 2}),
      BitWriter().put(1, 2).put(2, 2).put(1, 5).put(0, 2).code(wl_code_tables[0], 1).bit(false).bit(true),
      0xFF, units({3, 0, 1}));
  // Each code is added to channel 0's length and wrapped to 3 bits: 3 + 1 = 4, (3 + 7) & 7 = 2, 3
  // + 0 = 3.
  add("mode 1, channel 1: deltas to channel 0", 1, 3, units({3, 3, 3}),
      BitWriter()
          .put(1, 2)
          .put(0, 2)
          .put(0, 2)
          .code(wl_code_tables[0], 1)
          .code(wl_code_tables[0], 7)
          .code(wl_code_tables[0], 0),
      0xFF, units({4, 2, 3}));
  // Each unit follows its predecessor plus channel 0's step plus the code: 3 + 1 = 4, 4 + (5 − 3)
  // + 0 = 6, (6 + (4 − 5) + 7) & 7 = 4.
  add("mode 2, channel 1: deltas along channel 0's slope", 1, 3, units({3, 5, 4}),
      BitWriter()
          .put(2, 2)
          .put(0, 2)
          .put(2, 2)
          .code(wl_code_tables[2], 1)
          .code(wl_code_tables[2], 0)
          .code(wl_code_tables[2], 7),
      0xFF, units({4, 6, 4}));
  // Shape row (1, 0) is −1, −5, −3, ...: start 1 gives 1, 1, 1, 2, 2. Pair (0, 1) gets deltas, pair (2, 3)
  // keeps its shape values, the odd last unit always gets one.
  add("mode 2, channel 0: shape and pairs of deltas", 0, 5, {},
      BitWriter()
          .put(2, 2)
          .put(0, 2)
          .bit(true)
          .bit(false)
          .put(1, 3)
          .put(0, 4)
          .bit(false)
          .code(wl_code_tables[0], 1)
          .code(wl_code_tables[0], 7)
          .bit(true)
          .code(wl_code_tables[0], 0),
      0xFF, units({2, 0, 1, 2, 2}));
  // Status 4 is refused before any lengths are compared; the same fields with start 2 give the
  // next case.
  add("mode 3: weight lifts a length to 8", 0, 4, {},
      BitWriter().put(3, 2).put(1, 2).put(0, 2).put(0, 2).put(3, 3).zeros(3), 4, {});
  // The results exceed the coded start of 2 by 5, 5, 4, 4, which is why start 3 lifts the first
  // unit to 8 above.
  add("mode 3: weights of table 1", 0, 4, {},
      BitWriter().put(3, 2).put(1, 2).put(0, 2).put(0, 2).put(2, 3).zeros(3), 0xFF, units({7, 7, 6, 6}));
  // From start 0, this weight table gives 6, 5, 5 across the three units.
  add("mode 3, channel 1: weights of table 6", 1, 3, {},
      BitWriter().put(3, 2).put(3, 2).put(0, 2).put(0, 2).put(0, 3).zeros(2), 0xFF, units({6, 5, 5}));

  // The cases run in order, and SCOPED_TRACE names the failing one.
  for (WordlenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.bits.bytes(4);
    BitReader br(bytes);
    auto ref = std::make_unique<ChannelParams>();
    ref->qu_wordlen = c.ref;
    auto chan = std::make_unique<ChannelParams>();
    ASSERT_EQ(decode_wordlen(br, c.ch, c.num_quant_units, *ref, *chan), c.status);
    // A refused case stops at the status, since what the decoder left in the lengths is not part
    // of the contract.
    if (c.status != STATUS_OK) continue;
    EXPECT_EQ(chan->qu_wordlen, c.wordlen);
    // Reading exactly the bits written shows that no field was skipped or read twice.
    EXPECT_EQ(br.position(), c.bits.bits());
  }
}

// Only the first `used` scale factors are compared, so values the decoder writes beyond them do
// not matter.
struct SfCase {
  std::string name;
  u32 ch;
  u32 used;
  std::array<i32, NUM_QUANT_UNITS> ref;
  BitWriter bits;
  u8 status;
  std::array<i32, NUM_QUANT_UNITS> sf;
};

TEST(Atrac3plusScaleFactors, ModesWeightsAndChecks) {
  std::vector<SfCase> cases;
  auto add = [&](std::string name, u32 ch, u32 used, std::array<i32, NUM_QUANT_UNITS> ref, BitWriter w,
                 u8 status, std::array<i32, NUM_QUANT_UNITS> sf) {
    cases.push_back({std::move(name), ch, used, ref, std::move(w), status, sf});
  };
  // Mode 0 reads one 6-bit index per unit, so 63, the largest value, passes through unchanged.
  add("mode 0", 0, 2, {}, BitWriter().put(0, 2).put(63, 6).put(17, 6), 0xFF, units({63, 17}));
  // Mode 1, weight 1: num_long 4, no delta bits; unit q loses q / 2.
  add("weight 1", 0, 4, {},
      BitWriter().put(1, 2).put(1, 2).put(4, 5).put(0, 3).put(0, 6).put(9, 6).put(9, 6).put(1, 6).put(9, 6),
      0xFF, units({9, 9, 0, 8}));
  // Unit 2's value 0 minus 1 would be −1, so the decode fails with status 5.
  add("weight 1 takes an index below 0", 0, 4, {},
      BitWriter().put(1, 2).put(1, 2).put(4, 5).put(0, 3).put(0, 6).put(9, 6).put(9, 6).put(0, 6).put(9, 6),
      5, {});
  // The minimum 10 plus 2-bit deltas 1, 2, 3 gives 11, 12, 13; subtracting q / 3 leaves 11, 12,
  // 12.
  add("weight 2 subtracts q / 3", 0, 4, {},
      BitWriter().put(1, 2).put(2, 2).put(1, 5).put(2, 3).put(10, 6).put(20, 6).put(1, 2).put(2, 2).put(3, 2),
      0xFF, units({20, 11, 12, 12}));
  // A long count of 3 for 2 used units gets status 5 before any values are read.
  add("num_long beyond the used units", 0, 2, {},
      BitWriter().put(1, 2).put(0, 2).put(3, 5).put(0, 3).put(0, 6), 5, {});
  // Delta width 7 is refused with the same status 5 as the bad counts.
  add("delta_bits 7", 0, 2, {}, BitWriter().put(1, 2).put(0, 2).put(1, 5).put(7, 3).put(0, 6), 5, {});
  // Weight 3: shape row 0 (−3, −2, −1, ...) from start 10, then num_long 4-bit deltas read even past the
  // used units, then min + delta_bits for the rest; no weights.
  add("mode 1, weight 3: shape and long deltas", 0, 2, {},
      BitWriter()
          .put(1, 2)
          .put(3, 2)
          .put(10, 6)
          .put(0, 6)
          .put(3, 5)
          .put(1, 2)
          .put(7, 4)
          .put(9, 4)
          .put(0, 4)
          .put(15, 4),
      0xFF, units({12, 3}));
  // Shape row 0 from start 10 gives 10, 10, 10, 13; min 1 plus one delta bit for units 1 to 3.
  add("mode 1, weight 3: short tail", 0, 4, {},
      BitWriter()
          .put(1, 2)
          .put(3, 2)
          .put(10, 6)
          .put(0, 6)
          .put(1, 5)
          .put(1, 2)
          .put(8, 4)
          .put(7, 4)
          .put(1, 1)
          .put(0, 1)
          .put(1, 1),
      0xFF, units({10, 12, 11, 15}));
  // Each code is added to channel 0's index and wrapped to 6 bits: (60 + 5) & 63 = 1 and (5 + 61)
  // & 63 = 2.
  add("mode 1, channel 1: deltas to channel 0", 1, 2, units({60, 5}),
      BitWriter().put(1, 2).put(0, 2).code(sf_code_tables[0], 5).code(sf_code_tables[0], 61), 0xFF,
      units({1, 2}));
  // 5 + 1 = 6, then 6 + (9 − 5) + 0 = 10, then (10 + (2 − 9) + 63) & 63 = 2.
  add("mode 2, channel 1: deltas along channel 0's slope", 1, 3, units({5, 9, 2}),
      BitWriter()
          .put(2, 2)
          .put(1, 2)
          .code(sf_code_tables[1], 1)
          .code(sf_code_tables[1], 0)
          .code(sf_code_tables[1], 63),
      0xFF, units({6, 10, 2}));
  // Codes 15, 1, 9, 0 read as signed 4-bit −1, 1, −7, 0 against shape values 20, 20, 20, 23.
  add("mode 2, channel 0: shape plus signed 4-bit deltas", 0, 4, {},
      BitWriter()
          .put(2, 2)
          .put(2, 2)
          .put(20, 6)
          .put(0, 6)
          .code(sf_code_tables[6], 15)
          .code(sf_code_tables[6], 1)
          .code(sf_code_tables[6], 9)
          .code(sf_code_tables[6], 0),
      0xFF, units({19, 21, 13, 23}));
  // Only the 2-bit mode is consumed: channel 1 takes channel 0's indices with no further bits.
  add("mode 3, channel 1: copies channel 0", 1, 3, units({7, 8, 9}), BitWriter().put(3, 2), 0xFF,
      units({7, 8, 9}));
  // 62 is read plainly, then each code is added to the previous index mod 64: (62 + 3) & 63 = 1
  // and (1 + 62) & 63 = 63.
  add("mode 3, channel 0: running deltas", 0, 3, {},
      BitWriter()
          .put(3, 2)
          .put(0, 2)
          .put(3, 2)
          .put(62, 6)
          .code(sf_code_tables[3], 3)
          .code(sf_code_tables[3], 62),
      0xFF, units({62, 1, 63}));
  // Weight 3: shape row 1 (−3, −2, 0, ...) from start 0; a running difference from (4 bits + 56) & 63.
  add("mode 3, weight 3: running difference over a shape", 0, 4, {},
      BitWriter()
          .put(3, 2)
          .put(3, 2)
          .put(0, 2)
          .put(0, 6)
          .put(1, 6)
          .put(8, 4)
          .code(sf_code_tables[4], 1)
          .code(sf_code_tables[4], 15)
          .code(sf_code_tables[4], 0),
      0xFF, units({0, 1, 0, 3}));

  // Scale factors are checked unit by unit so a mismatch names its unit.
  for (SfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.bits.bytes(4);
    BitReader br(bytes);
    auto ref = std::make_unique<ChannelParams>();
    ref->qu_sf_idx = c.ref;
    auto chan = std::make_unique<ChannelParams>();
    ASSERT_EQ(decode_sf_idx(br, c.ch, c.used, *ref, *chan), c.status);
    if (c.status != STATUS_OK) continue;
    for (u32 q = 0; q < c.used; ++q) EXPECT_EQ(chan->qu_sf_idx[q], c.sf[q]) << "unit " << q;
    EXPECT_EQ(br.position(), c.bits.bits());
  }
}

// With zero units, the 6-bit start and 6-bit row are still consumed, 12 bits in all, and no scale
// factor is written.
TEST(Atrac3plusScaleFactors, ShapeFieldsAreReadEvenForNoUnits) {
  const auto bytes = BitWriter().put(5, 6).put(63, 6).bytes(2);
  BitReader br(bytes);
  std::array<i32, NUM_QUANT_UNITS> sf{};
  unpack_sf_shape(br, 0, sf);
  EXPECT_EQ(br.position(), 12u);
  EXPECT_EQ(sf, units({}));
}

// Unit 2 has word length 0, so it is skipped wherever only coded units take a table index.
TEST(Atrac3plusCodeTab, CountsModesAndCopyFlags) {
  auto chan = std::make_unique<ChannelParams>();
  auto ref = std::make_unique<ChannelParams>();
  chan->qu_wordlen = units({1, 1, 0, 1});

  {
    SCOPED_TRACE("a count beyond the used units");
    // The bit after the mode announces a 5-bit count; 5 for 4 used units is refused.
    const auto bytes = BitWriter().bit(false).put(0, 2).bit(true).put(5, 5).bytes(2);
    BitReader br(bytes);
    EXPECT_EQ(decode_code_tab(br, 0, true, 4, *ref, *chan), STATUS_CODED_COUNT);
  }
  {
    SCOPED_TRACE("mode 3 on channel 0 reads no more");
    // The leading bit set gives table type 1; mode 3 on channel 0 then ends after 3 bits and
    // leaves every index at 0.
    const auto bytes = BitWriter().bit(true).put(3, 2).put(0x7F, 7).bytes();
    BitReader br(bytes);
    EXPECT_EQ(decode_code_tab(br, 0, true, 4, *ref, *chan), STATUS_OK);
    EXPECT_EQ(br.position(), 3u);
    EXPECT_EQ(chan->table_type, 1u);
    EXPECT_EQ(chan->qu_tab_idx, units({}));
  }
  {
    SCOPED_TRACE("mode 0 on the full set: 3 bits for coded units only");
    // 1 + 2 + 1 bits of header plus 3 bits for each of the three coded units makes 13; unit 2
    // keeps 0.
    const auto bytes = BitWriter().bit(false).put(0, 2).bit(false).put(6, 3).put(5, 3).put(7, 3).bytes();
    BitReader br(bytes);
    EXPECT_EQ(decode_code_tab(br, 0, true, 4, *ref, *chan), STATUS_OK);
    EXPECT_EQ(chan->qu_tab_idx, units({6, 5, 0, 7}));
    EXPECT_EQ(br.position(), 13u);
  }
  {
    SCOPED_TRACE("mode 2: first as mode 1, then deltas");
    chan->qu_tab_idx = {};
    // Without the full set, the values wrap to 2 bits: unit 1 is (3 + 2) & 3 = 1.
    const auto bytes = BitWriter()
                           .bit(false)
                           .put(2, 2)
                           .bit(true)
                           .put(2, 5)
                           .code(ct_code_tables[0], 3)
                           .code(ct_code_tables[0], 2)
                           .bytes(2);
    BitReader br(bytes);
    EXPECT_EQ(decode_code_tab(br, 0, false, 4, *ref, *chan), STATUS_OK);
    EXPECT_EQ(chan->qu_tab_idx, units({3, 1}));  // (3 + 2) & 3; unit 2 and on past the count
  }
  {
    // Units 0 and 1 wrap channel 0's indices plus the codes to 3 bits: (7 + 1) & 7 = 0 and (2 + 6)
    // & 7 = 0.
    SCOPED_TRACE("channel 1: a copy flag where only channel 0 is coded, deltas to channel 0 in mode 3");
    ref->qu_wordlen = units({1, 1, 1, 0});
    ref->qu_tab_idx = units({7, 2, 4, 0});
    chan->qu_tab_idx = {};
    const auto bytes = BitWriter()
                           .bit(false)
                           .put(3, 2)
                           .bit(false)
                           .code(ct_code_tables[3], 1)
                           .code(ct_code_tables[3], 6)
                           .bit(true)
                           .code(ct_code_tables[3], 3)
                           .bytes(2);
    BitReader br(bytes);
    EXPECT_EQ(decode_code_tab(br, 1, true, 4, *ref, *chan), STATUS_OK);
    EXPECT_EQ(chan->qu_tab_idx, units({0, 0, 1, 3}));
  }
}

// One mono unit's spectrum state with the given word length and code table in quant unit 0.
std::unique_ptr<ChannelUnit> spectrum_unit(u32 used, u32 table_type, i32 wl, i32 ct) {
  auto unit = std::make_unique<ChannelUnit>();
  unit->used_quant_units = used;
  unit->use_full_table = true;
  unit->channels[0].table_type = table_type;
  unit->channels[0].qu_wordlen[0] = wl;
  unit->channels[0].qu_tab_idx[0] = ct;
  return unit;
}

// Fields are unpacked lowest first as signed 2-bit values, so 01, 00, 01, 11 become 1, 0, 1, −1;
// three zero codes finish the 16 lines.
TEST(Atrac3plusSpectrum, SignedFieldsUnpackLowestFirst) {
  // Descriptor (0, 0, wl 1): signed, 4 coefficients of 2 bits per code, no groups.
  auto unit = spectrum_unit(1, 0, 1, 0);
  const CodeTable& table = spectrum_code_tables[spec_tabs[0].table];
  BitWriter w;
  w.code(table, 0b11'01'00'01);
  for (u32 i = 1; i < 4; ++i) w.code(table, 0);
  const auto bytes = w.bytes(4);
  BitReader br(bytes);
  decode_spectrum(br, 0, *unit, unit->channels[0], unit->channels[0]);
  EXPECT_EQ(br.position(), w.bits());
  const i16 expected[4] = {1, 0, 1, -1};
  EXPECT_TRUE(std::equal(expected, expected + 4, unit->channels[0].spectrum.begin()));
}

// Fields 1, 0, 2, 0 come lowest first, and each non-zero field takes one sign bit: true makes the
// 1 negative, false keeps the 2.
TEST(Atrac3plusSpectrum, UnsignedFieldsTakeASignBitWhenNonZero) {
  // Descriptor (0, 0, wl 2): unsigned, 4 coefficients of 2 bits per code.
  auto unit = spectrum_unit(1, 0, 2, 0);
  const CodeTable& table = spectrum_code_tables[spec_tabs[1].table];
  BitWriter w;
  w.code(table, 0b00'10'00'01).bit(true).bit(false);
  for (u32 i = 1; i < 4; ++i) w.code(table, 0);
  const auto bytes = w.bytes(4);
  BitReader br(bytes);
  decode_spectrum(br, 0, *unit, unit->channels[0], unit->channels[0]);
  EXPECT_EQ(br.position(), w.bits());
  const i16 expected[4] = {-1, 0, 2, 0};
  EXPECT_TRUE(std::equal(expected, expected + 4, unit->channels[0].spectrum.begin()));
}

// A clear group flag leaves the preset 5s in place rather than zeroing them, and the six trailing
// bits stay unread.
TEST(Atrac3plusSpectrum, GroupFlagZeroSkipsAWholeGroup) {
  // Descriptor (0, 1, wl 1): groups of 4 codes of 4 coefficients, so one group covers the 16 lines of unit 0.
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "group coded" : "group skipped");
    auto unit = spectrum_unit(1, 0, 1, 1);
    unit->channels[0].spectrum.fill(5);
    const SpecTab& tab = spec_tabs[7];
    ASSERT_EQ(tab.group_size, 4);
    BitWriter w;
    w.bit(coded);
    if (coded) {
      for (u32 i = 0; i < 4; ++i) w.code(spectrum_code_tables[tab.table], 0b01'01'01'01);
    }
    w.put(0x2A, 6);
    const auto bytes = w.bytes(4);
    BitReader br(bytes);
    decode_spectrum(br, 0, *unit, unit->channels[0], unit->channels[0]);
    EXPECT_EQ(br.position(), w.bits() - 6);
    for (u32 p = 0; p < 16; ++p) EXPECT_EQ(unit->channels[0].spectrum[p], coded ? 1 : 5) << p;
    EXPECT_EQ(unit->channels[0].spectrum[16], 5);
  }
}

// The index is (table type × 8 + full index) × 7 + word length − 1; code 0x3F splits into fields
// 15 and 3, and the sign bits make the second −3.
TEST(Atrac3plusSpectrum, RestrictedTablesMapToTheFullSet) {
  // Table type 1, wl 6, restricted index 1 is full index 4: descriptor (1, 4, wl 6), table 12, unsigned.
  auto unit = spectrum_unit(1, 1, 6, 1);
  unit->use_full_table = false;
  const SpecTab& tab = spec_tabs[(1 * 8 + 4) * 7 + 5];
  ASSERT_EQ(tab.table, 12);
  BitWriter w;
  w.code(spectrum_code_tables[12], 0x3F).bit(false).bit(true);  // fields 15 and 3
  for (u32 i = 1; i < 8; ++i) w.code(spectrum_code_tables[12], 0);
  const auto bytes = w.bytes(4);
  BitReader br(bytes);
  decode_spectrum(br, 0, *unit, unit->channels[0], unit->channels[0]);
  EXPECT_EQ(br.position(), w.bits());
  EXPECT_EQ(unit->channels[0].spectrum[0], 15);
  EXPECT_EQ(unit->channels[0].spectrum[1], -3);
}

// No bits are read: with flag 0, channel 1 takes channel 0's length and lines; with flag 1 it is
// silent; unit 1 has length 0, so its lines stay 0 either way.
TEST(Atrac3plusSpectrum, ChannelOneCopiesChannelZeroUnlessFlaggedSilent) {
  for (i32 flag : {0, 1}) {
    SCOPED_TRACE(flag);
    auto unit = std::make_unique<ChannelUnit>();
    unit->used_quant_units = 2;
    ChannelParams& ref = unit->channels[0];
    ChannelParams& chan = unit->channels[1];
    ref.qu_wordlen = units({3, 0});
    for (u32 p = 0; p < 32; ++p) ref.spectrum[p] = i16(p + 1);
    chan.qu_tab_idx[0] = flag;
    const u8 none[4] = {};
    BitReader br(none);
    decode_spectrum(br, 1, *unit, ref, chan);
    EXPECT_EQ(br.position(), 0u);
    EXPECT_EQ(chan.qu_wordlen[0], flag ? 0 : 3);
    for (u32 p = 0; p < 16; ++p) EXPECT_EQ(chan.spectrum[p], flag ? 0 : i16(p + 1)) << p;
    for (u32 p = 16; p < 32; ++p) EXPECT_EQ(chan.spectrum[p], 0) << p;
  }
}

// The bits supply 4-bit levels 1, 2, 3, ...; more coded subbands read more of them, and every
// level not read stays 15.
TEST(Atrac3plusPowerLevels, ReadOnlyWithMoreThanTwoUsedUnits) {
  const auto bytes = BitWriter().put(0x123456, 24).bytes();
  for (const auto& [used, coded_subbands, levels] :
       {std::tuple{2u, 1u, std::array<u32, 5>{15, 15, 15, 15, 15}},
        {3u, 1u, {1, 15, 15, 15, 15}},
        {16u, 3u, {1, 2, 15, 15, 15}},
        {30u, 12u, {1, 2, 3, 4, 5}}}) {
    auto unit = std::make_unique<ChannelUnit>();
    unit->used_quant_units = used;
    unit->num_coded_subbands = coded_subbands;
    BitReader br(bytes);
    decode_power_levels(br, *unit, unit->channels[0]);
    EXPECT_EQ(unit->channels[0].power_levs, levels) << used;
  }
}

// A single 0 clears all flags; 1 then 0 sets the first n; 1 then 1 reads n bits, first subband
// first, so 1011 gives true, false, true, true.
TEST(Atrac3plusSubbandFlags, ThreeForms) {
  struct Case {
    BitWriter bits;
    u32 n;
    std::array<bool, NUM_SUBBANDS> flags;
  };
  std::array<bool, NUM_SUBBANDS> first3{true, true, true};
  std::array<bool, NUM_SUBBANDS> pattern{true, false, true, true};
  for (const Case& c :
       {Case{BitWriter().bit(false), 3, {}}, Case{BitWriter().bit(true).bit(false), 3, first3},
        Case{BitWriter().bit(true).bit(true).put(0b1011, 4), 4, pattern}}) {
    const auto bytes = c.bits.bytes(2);
    BitReader br(bytes);
    EXPECT_EQ(read_subband_flags(br, c.n), c.flags);
    EXPECT_EQ(br.position(), c.bits.bits());
  }
}

}  // namespace
}  // namespace tovrane::atrac3plus
