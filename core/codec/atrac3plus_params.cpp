// ATRAC3plus spectrum parameters: word lengths, scale-factor indices, code-table indices, the quantised
// spectrum and the per-subband flags. Channel 1 of a stereo unit is mostly coded as differences against
// channel 0, which is always parsed first.

#include <algorithm>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/atrac3plus_unit.h"

namespace tovrane::atrac3plus {

namespace {

// Word-length weights, tables 1 to 6 (table 3 × channel + weight).
constexpr i8 wordlen_weights[6][NUM_QUANT_UNITS] = {
    {5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {6, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {6, 5, 5, 5, 5, 5, 5, 5, 3, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Code-table index of the restricted set (2 bits) to the full set, by table type and word length.
constexpr u8 restricted_to_full[2][7][4] = {
    {{0, 5, 4, 1}, {0, 1, 2, 3}, {3, 0, 4, 2}, {4, 0, 1, 2}, {1, 0, 4, 3}, {3, 0, 2, 1}, {0, 3, 1, 2}},
    {{4, 0, 1, 2}, {0, 3, 2, 1}, {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 2, 3}, {1, 4, 2, 0}, {0, 1, 2, 3}},
};

// Quant units from 3 on are grouped in threes for the shape tables.
constexpr u32 seg(u32 q) {
  // Maps a quant unit to its shape-table column plus one: units 3..5 give 1 and units 27..29 give
  // 9, with units 30 and 31 clamped to 9. Callers subtract 1 and use it only for units from 3 on.
  return std::min(q / 3, 9u);
}

// Grid of (is_signed, group_size, num_coeffs, bits, table) by table type and code table (rows) and word
// length 1..7 (columns).
constexpr std::array<SpecTab, 112> spec_tab_grid = {{
    {1, 1, 4, 2, 0},   {0, 1, 4, 2, 1},   {1, 1, 2, 3, 2},   {0, 1, 1, 3, 3},   {1, 1, 2, 4, 4},
    {0, 1, 1, 4, 5},   {1, 1, 1, 6, 6},   {1, 4, 4, 2, 7},   {0, 1, 4, 2, 8},   {1, 1, 2, 3, 9},
    {1, 1, 2, 4, 10},  {1, 1, 2, 4, 11},  {0, 1, 2, 4, 12},  {1, 1, 1, 6, 13},  {1, 1, 4, 2, 14},
    {1, 1, 2, 3, 15},  {1, 1, 2, 3, 16},  {0, 1, 1, 3, 17},  {0, 1, 1, 3, 18},  {0, 1, 2, 4, 19},
    {1, 1, 1, 6, 20},  {1, 1, 2, 2, 21},  {0, 1, 4, 2, 22},  {0, 1, 4, 2, 23},  {0, 1, 1, 3, 24},
    {1, 1, 2, 4, 25},  {0, 1, 2, 4, 26},  {1, 1, 1, 6, 27},  {1, 1, 4, 2, 28},  {0, 1, 4, 2, 29},
    {1, 1, 1, 3, 30},  {1, 1, 2, 4, 31},  {0, 1, 1, 3, 32},  {0, 1, 2, 4, 33},  {1, 1, 1, 6, 34},
    {1, 1, 4, 2, 35},  {1, 1, 2, 3, 36},  {1, 1, 1, 3, 37},  {1, 1, 2, 4, 38},  {0, 1, 1, 3, 39},
    {1, 1, 1, 5, 40},  {1, 1, 1, 6, 41},  {1, 2, 4, 2, 42},  {1, 1, 2, 3, 43},  {0, 1, 4, 2, 44},
    {1, 1, 2, 4, 45},  {1, 1, 1, 4, 46},  {1, 1, 1, 5, 47},  {1, 1, 1, 6, 48},  {0, 1, 2, 1, 49},
    {0, 2, 4, 2, 50},  {1, 1, 2, 3, 51},  {1, 1, 2, 4, 52},  {1, 1, 1, 4, 53},  {0, 2, 2, 4, 54},
    {1, 4, 1, 6, 6},   {1, 4, 4, 2, 56},  {0, 1, 4, 2, 57},  {1, 4, 2, 3, 58},  {1, 1, 2, 4, 59},
    {1, 1, 2, 4, 60},  {0, 1, 1, 4, 5},   {1, 1, 1, 6, 62},  {1, 1, 4, 2, 14},  {0, 1, 4, 2, 64},
    {1, 1, 2, 3, 9},   {1, 1, 2, 4, 66},  {1, 1, 2, 4, 11},  {0, 1, 2, 4, 68},  {1, 1, 1, 6, 6},
    {1, 4, 4, 2, 28},  {0, 4, 4, 2, 22},  {1, 1, 2, 3, 2},   {1, 1, 2, 4, 31},  {1, 2, 2, 4, 60},
    {0, 2, 2, 4, 75},  {1, 4, 1, 6, 6},   {1, 1, 4, 2, 35},  {0, 1, 4, 2, 78},  {0, 1, 4, 2, 79},
    {1, 2, 2, 4, 59},  {1, 1, 2, 4, 81},  {0, 1, 2, 4, 75},  {1, 1, 1, 6, 83},  {1, 1, 4, 2, 84},
    {1, 4, 2, 3, 85},  {1, 1, 2, 3, 86},  {1, 4, 2, 4, 66},  {0, 1, 1, 3, 32},  {0, 1, 2, 4, 12},
    {1, 1, 1, 6, 90},  {1, 2, 4, 2, 42},  {1, 1, 2, 3, 92},  {1, 4, 1, 3, 93},  {0, 1, 1, 3, 17},
    {0, 1, 1, 3, 39},  {1, 1, 1, 5, 96},  {1, 2, 1, 6, 62},  {1, 1, 4, 2, 28},  {0, 1, 4, 2, 99},
    {1, 1, 1, 3, 100}, {0, 1, 1, 3, 101}, {1, 4, 2, 4, 102}, {0, 1, 2, 4, 103}, {1, 1, 1, 6, 104},
    {1, 1, 4, 2, 105}, {0, 4, 4, 2, 78},  {0, 4, 4, 2, 107}, {1, 1, 1, 4, 108}, {1, 1, 2, 4, 109},
    {1, 1, 1, 5, 47},  {1, 1, 1, 6, 111},
}};

// Every group covers a whole number of its lines' quant unit (all units are multiples of 16 lines), so the
// spectrum reader never writes past a unit.
constexpr bool groups_fit_units() {
  for (const SpecTab& t : spec_tab_grid) {
    // Lines one group covers: group_size 4 × num_coeffs 4 gives 16, and group_size 2 × num_coeffs
    // 2 gives 4; each must divide 16.
    const u32 lines = u32{t.group_size} * t.num_coeffs;
    if (16 % lines != 0) return false;
  }
  return true;
}
// The check runs at compile time, so a grid entry that breaks the rule fails the build.
static_assert(groups_fit_units());

}  // namespace

// Indexed as (table_type × 8 + code table) × 7 + word length − 1, which gives 2 × 8 × 7 = 112
// entries.
const std::array<SpecTab, 112> spec_tabs = spec_tab_grid;

// Reads how many quant units carry explicitly coded values and how the remaining ones are filled.
// Fill mode 0 means every unit is coded, and no count is read.
u8 num_coded_units(BitReader& br, u32 ch, u32 num_quant_units, ChannelParams& chan) {
  chan.fill_mode = br.read(2);
  if (chan.fill_mode == 0) {
    chan.num_coded_vals = num_quant_units;
    return STATUS_OK;
  }
  // The 5-bit count is rejected with STATUS_CODED_COUNT when it is above num_quant_units.
  chan.num_coded_vals = br.read(5);
  if (chan.num_coded_vals > num_quant_units) return STATUS_CODED_COUNT;
  // split_point is set only for fill mode 3: it is 1..4 for channel 0 and 3..6 for channel 1.
  // Other modes leave the previous value.
  if (chan.fill_mode == 3) chan.split_point = br.read(2) + 2 * ch + 1;
  return STATUS_OK;
}

// Decodes word lengths 0..7 per quant unit. ref is channel 0's decoded parameters and is read only
// when ch is 1. The 2-bit mode picks raw, delta, shape or chained coding, and every result is
// range-checked at the end.
u8 decode_wordlen(BitReader& br, u32 ch, u32 num_quant_units, const ChannelParams& ref, ChannelParams& chan) {
  auto& wl = chan.qu_wordlen;
  const u32 n = num_quant_units;
  u32 weight = 0;
  const u32 mode = br.read(2);
  if (mode == 0) {
    // Mode 0 codes all n units as raw 3-bit values, with no count and no weight.
    for (u32 q = 0; q < n; ++q) wl[q] = br.read(3);
  } else {
    // The weight bits precede the coded count in the stream, so this read must stay ahead of
    // num_coded_units.
    if (mode == 3 || (mode == 1 && ch == 0)) weight = br.read(2);
    if (const u8 st = num_coded_units(br, ch, n, chan); st != STATUS_OK) return st;
    const u32 coded = chan.num_coded_vals;
    if (coded > 0) {
      if (mode == 1 && ch == 1) {
        const CodeTable& table = wl_code_tables[br.read(2)];
        // Each unit is channel 0's value plus a VLC delta, wrapped to 3 bits.
        for (u32 q = 0; q < coded; ++q) wl[q] = (ref.qu_wordlen[q] + br.read_code(table)) & 7;
      } else if (mode == 1) {
        // The first pos units are raw, and the rest are min plus a delta_bits-wide offset. A pos
        // above coded is rejected.
        const u32 pos = br.read(5);
        if (pos > coded) return STATUS_CODED_COUNT;
        const u32 delta_bits = br.read(2);
        const u32 min = br.read(3);
        for (u32 q = 0; q < pos; ++q) wl[q] = br.read(3);
        for (u32 q = pos; q < coded; ++q) wl[q] = (min + br.read(delta_bits)) & 7;
      } else if (mode == 2 && ch == 1) {
        const CodeTable& table = wl_code_tables[br.read(2)];
        wl[0] = (ref.qu_wordlen[0] + br.read_code(table)) & 7;
        // Channel 1 follows channel 0's slope. For example, with ref values 3 then 5 and wl[0] =
        // 4, a zero delta gives wl[1] = 4 + 5 − 3 = 6.
        for (u32 q = 1; q < coded; ++q)
          wl[q] = (wl[q - 1] + ref.qu_wordlen[q] - ref.qu_wordlen[q - 1] + i32(br.read_code(table))) & 7;
      } else if (mode == 2) {
        const bool pairs = br.read_bit();
        const CodeTable& table = wl_code_tables[br.read(1)];
        const u32 start = br.read(3);
        const u32 shape = br.read(4);
        // Units 0..2 take start. Later units subtract the shape entry for their group of three,
        // which can go below zero before any delta is added.
        for (u32 q = 0; q < coded; ++q)
          wl[q] = q < 3 ? i32(start) : i32(start) - wordlen_shapes[start][shape][seg(q) - 1];
        // Unpaired: every unit gets a delta and is wrapped to 0..7.
        if (!pairs) {
          for (u32 q = 0; q < coded; ++q) wl[q] = (wl[q] + i32(br.read_code(table))) & 7;
        } else {
          u32 q = 0;
          // Paired: a set bit skips both units of the pair and leaves their shape values
          // unwrapped. A negative value left this way is rejected by the range check below.
          for (; q + 1 < coded; q += 2) {
            if (br.read_bit()) continue;  // the pair keeps its shape values
            wl[q] = (wl[q] + i32(br.read_code(table))) & 7;
            wl[q + 1] = (wl[q + 1] + i32(br.read_code(table))) & 7;
          }
          // An odd coded count leaves one unit without a pair flag, and that unit always takes a
          // delta.
          if (q < coded) wl[q] = (wl[q] + i32(br.read_code(table))) & 7;
        }
      } else {
        // Mode 3: the first unit is raw, and each later unit is the previous one plus a VLC delta.
        const CodeTable& table = wl_code_tables[br.read(2)];
        wl[0] = br.read(3);
        for (u32 q = 1; q < coded; ++q) wl[q] = (wl[q - 1] + i32(br.read_code(table))) & 7;
      }
    }

    // For uncoded units, fill mode 2 gives channel 0 word length 1 and has channel 1 read one bit
    // per unit. Fill mode 1 writes nothing, so those units keep what chan already held.
    if (chan.fill_mode == 2) {
      for (u32 q = coded; q < n; ++q) wl[q] = ch == 1 ? br.read(1) : 1;
    } else if (chan.fill_mode == 3) {
      // Fill mode 3 sets word length 1 up to end. For channel 0 with n = 32, split_point 3 and
      // coded 20, units 20..28 become 1. Channel 1 counts forward from coded instead. The loop is
      // capped at NUM_QUANT_UNITS.
      const i32 end = ch == 1 ? i32(coded + chan.split_point) : std::max(i32(n) - i32(chan.split_point), 0);
      for (i32 q = coded; q < std::min(end, i32(NUM_QUANT_UNITS)); ++q) wl[q] = 1;
    }
  }

  // Weight 1..3 selects row 3 × ch + weight − 1, so channel 0 uses rows 0..2 and channel 1 rows
  // 3..5. The sum is not wrapped and may exceed 7.
  if (weight != 0) {
    for (u32 q = 0; q < n; ++q) wl[q] += wordlen_weights[3 * ch + weight - 1][q];
  }
  for (u32 q = 0; q < n; ++q) {
    // Catches values pushed out of range by a weight or by an unwrapped shape value.
    if (wl[q] < 0 || wl[q] > 7) return STATUS_WORDLEN;
  }
  return STATUS_OK;
}

// Fills count units from a 6-bit start and a 6-bit shape index. The results are not wrapped, so
// callers mask them with 63.
void unpack_sf_shape(BitReader& br, u32 count, std::array<i32, NUM_QUANT_UNITS>& sf) {
  const i32 start = i32(br.read(6));
  const u32 shape = br.read(6);
  for (u32 q = 0; q < count; ++q) sf[q] = q < 3 ? start : start - sf_shapes[shape][seg(q) - 1];
}

// Decodes scale-factor indices 0..63 for the used quant units, with channel 1 optionally coded
// against channel 0 in ref. Most paths wrap with & 63, and every value is range-checked at the
// end.
u8 decode_sf_idx(BitReader& br, u32 ch, u32 used_quant_units, const ChannelParams& ref, ChannelParams& chan) {
  auto& sf = chan.qu_sf_idx;
  const auto& rsf = ref.qu_sf_idx;
  const u32 u = used_quant_units;
  u32 weight = 0;
  const u32 mode = br.read(2);
  switch (mode) {
    case 0:
      // Mode 0: each index is a raw 6-bit value.
      for (u32 q = 0; q < u; ++q) sf[q] = br.read(6);
      break;
    case 1:
      if (ch == 1) {
        const CodeTable& table = sf_code_tables[br.read(2)];
        for (u32 q = 0; q < u; ++q) sf[q] = (rsf[q] + i32(br.read_code(table))) & 63;
        break;
      }
      weight = br.read(2);
      // Here weight 3 is not a subtraction weight. It selects shape coding and is reset to 0
      // afterwards.
      if (weight == 3) {
        unpack_sf_shape(br, u, sf);
        const u32 num_long = br.read(5);
        const u32 delta_bits = br.read(2);
        // min, like each long delta, spans −7..8.
        const i32 min = i32(br.read(4)) - 7;
        // All num_long deltas are in the stream, even those beyond the used units.
        for (u32 q = 0; q < num_long; ++q) sf[q] = (sf[q] + i32(br.read(4)) - 7) & 63;
        for (u32 q = num_long; q < u; ++q) sf[q] = (sf[q] + min + i32(br.read(delta_bits))) & 63;
        weight = 0;
      } else {
        const u32 num_long = br.read(5);
        const u32 delta_bits = br.read(3);
        const u32 min = br.read(6);
        // Rejects a long count above the used units, and a delta_bits of 7.
        if (num_long > u || delta_bits == 7) return STATUS_SCALE_FACTOR;
        for (u32 q = 0; q < num_long; ++q) sf[q] = br.read(6);
        for (u32 q = num_long; q < u; ++q) sf[q] = (min + br.read(delta_bits)) & 63;
      }
      break;
    case 2:
      if (ch == 1) {
        const CodeTable& table = sf_code_tables[br.read(2)];
        sf[0] = (rsf[0] + i32(br.read_code(table))) & 63;
        // Channel 1 follows channel 0's step between neighbouring units, plus a VLC correction.
        for (u32 q = 1; q < u; ++q) sf[q] = (sf[q - 1] + rsf[q] - rsf[q - 1] + i32(br.read_code(table))) & 63;
      } else {
        // Channel 0 uses the second set of code tables (indices 4..7). Each code is sign-extended
        // from 4 bits and corrects the shape value.
        const CodeTable& table = sf_code_tables[4 + br.read(2)];
        unpack_sf_shape(br, u, sf);
        for (u32 q = 0; q < u; ++q) sf[q] = (sf[q] + sign_extend(br.read_code(table), 4)) & 63;
      }
      break;
    default:
      if (ch == 1) {
        // Mode 3 on channel 1 copies channel 0's indices and reads no bits.
        for (u32 q = 0; q < u; ++q) sf[q] = rsf[q];
        break;
      }
      weight = br.read(2);
      if (weight == 3) {
        const CodeTable& table = sf_code_tables[4 + br.read(2)];
        unpack_sf_shape(br, u, sf);
        // The 4-bit value maps to a starting offset of −8..7 modulo 64: a value of 0 gives 56,
        // which is −8 mod 64, and 15 gives 71 & 63 = 7.
        i32 diff = (i32(br.read(4)) + 56) & 63;
        sf[0] = (sf[0] + diff) & 63;
        for (u32 q = 1; q < u; ++q) {
          // The offset accumulates, so each code shifts this unit and all later ones.
          diff += sign_extend(br.read_code(table), 4);
          sf[q] = (sf[q] + diff) & 63;
        }
        weight = 0;
      } else {
        const CodeTable& table = sf_code_tables[br.read(2)];
        // Weights 0..2 read a raw first index, then the previous index plus a VLC delta.
        sf[0] = br.read(6);
        for (u32 q = 1; q < u; ++q) sf[q] = (sf[q - 1] + i32(br.read_code(table))) & 63;
      }
      break;
  }

  if (weight != 0) {
    // Weight 1 subtracts q / 2 and weight 2 subtracts q / 3, so unit 5 loses 2 or 1 respectively.
    // These results are not wrapped, so an index driven below 0 fails the check below.
    for (u32 q = 0; q < u; ++q) sf[q] -= i32(weight == 1 ? q / 2 : q / 3);
  }
  for (u32 q = 0; q < u; ++q) {
    if (sf[q] < 0 || sf[q] > 63) return STATUS_SCALE_FACTOR;
  }
  return STATUS_OK;
}

// Reads a code-table index per quant unit, so the word lengths must already be decoded. table_type
// is stored here for decode_spectrum.
u8 decode_code_tab(BitReader& br, u32 ch, bool use_full_table, u32 used_quant_units, const ChannelParams& ref,
                   ChannelParams& chan) {
  auto& ct = chan.qu_tab_idx;
  const auto& wl = chan.qu_wordlen;
  chan.table_type = br.read(1);
  const u32 mode = br.read(2);
  // On channel 0, mode 3 reads nothing more and leaves qu_tab_idx as it was.
  if (mode == 3 && ch == 0) return STATUS_OK;

  u32 count = used_quant_units;
  // A set bit gives an explicit 5-bit unit count. Units from count on are not written.
  if (br.read_bit()) {
    count = br.read(5);
    if (count > used_quant_units) return STATUS_CODED_COUNT;
  }
  // Full-set indices are 3 bits and restricted ones 2 bits. The restricted set uses code table 0
  // for every mode.
  const i32 mask = use_full_table ? 7 : 3;
  const CodeTable& first_table = ct_code_tables[use_full_table ? 1 : 0];
  const CodeTable& delta_table = ct_code_tables[use_full_table ? 2 : 0];
  const CodeTable& ref_table = ct_code_tables[use_full_table ? 3 : 0];
  i32 last = 0;
  for (u32 q = 0; q < count; ++q) {
    if (wl[q] == 0) {
      // Channel 1 flags whether a unit coded only in channel 0 stays silent (1) or copies channel 0 (0).
      if (ch == 1 && ref.qu_wordlen[q] != 0) ct[q] = br.read(1);
      continue;
    }
    switch (mode) {
      case 0:
        ct[q] = br.read(use_full_table + 2);
        break;
      case 1:
        ct[q] = br.read_code(first_table);
        break;
      case 2:
        // last advances only on coded units. So if unit 0 has word length 0, the first coded unit
        // is a delta from 0 rather than a read with first_table.
        last = q == 0 ? i32(br.read_code(first_table)) : (last + i32(br.read_code(delta_table))) & mask;
        ct[q] = last;
        break;
      default:
        // Mode 3, reached only by channel 1: channel 0's index plus a VLC delta, wrapped to the
        // index width.
        ct[q] = (ref.qu_tab_idx[q] + i32(br.read_code(ref_table))) & mask;
        break;
    }
  }
  return STATUS_OK;
}

// Reads the quantised coefficients of every used unit, using the word lengths, code-table indices
// and table_type decoded before it.
void decode_spectrum(BitReader& br, u32 ch, const ChannelUnit& unit, const ChannelParams& ref,
                     ChannelParams& chan) {
  for (u32 q = 0; q < unit.used_quant_units; ++q) {
    const u32 p0 = qu_to_spec_pos[q];
    const u32 p1 = qu_to_spec_pos[q + 1];
    const i32 wl = chan.qu_wordlen[q];
    if (wl == 0) {
      // A unit left uncoded here but coded in channel 0, with flag 0 from decode_code_tab, takes
      // channel 0's coefficients and word length. Dequantisation then treats it as coded.
      if (ch == 1 && ref.qu_wordlen[q] > 0 && chan.qu_tab_idx[q] == 0) {
        std::copy(ref.spectrum.begin() + p0, ref.spectrum.begin() + p1, chan.spectrum.begin() + p0);
        chan.qu_wordlen[q] = ref.qu_wordlen[q];
      }
      continue;
    }
    u32 ct = u32(chan.qu_tab_idx[q]);
    // Restricted 2-bit indices are remapped to full-set indices by table type and word length.
    if (!unit.use_full_table) ct = restricted_to_full[chan.table_type][wl - 1][ct];
    // For example, table_type 1, code table 2 and word length 3 give (8 + 2) × 7 + 2 = 72.
    const SpecTab& tab = spec_tabs[(chan.table_type * 8 + ct) * 7 + u32(wl) - 1];
    const CodeTable& table = spectrum_code_tables[tab.table];
    // Each VLC value packs num_coeffs fields of tab.bits bits, lowest field first.
    const u32 mask = (1u << tab.bits) - 1;
    const u32 step = u32{tab.group_size} * tab.num_coeffs;
    for (u32 pos = p0; pos < p1;) {
      // Multi-code groups start with a flag. A 0 skips all step lines of the group without writing
      // them.
      if (tab.group_size > 1 && !br.read_bit()) {
        pos += step;  // an all-zero group
        continue;
      }
      for (u32 g = 0; g < tab.group_size; ++g) {
        u32 v = br.read_code(table);
        for (u32 c = 0; c < tab.num_coeffs; ++c, ++pos) {
          // For example, bits 2, num_coeffs 4 and v = 0b11100100 yield fields 0, 1, 2, 3 in that
          // order.
          const u32 field = v & mask;
          v >>= tab.bits;
          i32 coeff;
          if (tab.is_signed) {
            coeff = sign_extend(field, tab.bits);
          } else {
            coeff = i32(field);
            // Unsigned tables store a magnitude and follow each non-zero one with a sign bit.
            if (field != 0 && br.read_bit()) coeff = -coeff;
          }
          chan.spectrum[pos] = static_cast<i16>(coeff);
        }
      }
    }
  }
}

// If the first bit is 0, all flags are false. Otherwise a second bit of 1 reads one bit for each
// of the first n subbands, and 0 sets the first n true. Subbands from n on stay false.
std::array<bool, NUM_SUBBANDS> read_subband_flags(BitReader& br, u32 n) {
  std::array<bool, NUM_SUBBANDS> flags{};
  if (!br.read_bit()) return flags;
  if (br.read_bit()) {
    for (u32 i = 0; i < n; ++i) flags[i] = br.read_bit();
  } else {
    std::fill_n(flags.begin(), n, true);
  }
  return flags;
}

}  // namespace tovrane::atrac3plus
