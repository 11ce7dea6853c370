// Tables of the ATRAC3 decoder, computed in double precision and stored as f32, once per process.

#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "base/error.h"
#include "core/codec/atrac3.h"

namespace tovrane::atrac3 {
namespace {

/// A canonical code list: (length, value) in code order.
struct CodeList {
  const u8* lengths;
  const i8* values;
  u32 size;
};

// Lengths and values in code order; +-v stands for v then -v.
constexpr u8 LEN1[] = {1, 3, 3, 4, 4, 5, 5, 5, 5};
// Table 1 holds only non-negative values 0..8, unlike tables 2..4, whose values come in signed
// pairs.
constexpr i8 VAL1[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr u8 LEN2[] = {1, 3, 3, 3, 3};
constexpr i8 VAL2[] = {0, 1, -1, 2, -2};
constexpr u8 LEN3[] = {1, 3, 3, 4, 4, 4, 4};
constexpr i8 VAL3[] = {0, 1, -1, 2, -2, 3, -3};
constexpr u8 LEN4[] = {1, 3, 3, 4, 4, 5, 5, 5, 5};
constexpr i8 VAL4[] = {0, 1, -1, 2, -2, 3, -3, 4, -4};
constexpr u8 LEN5[] = {2, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6};
constexpr i8 VAL5[] = {0, 1, -1, 2, -2, 3, -3, 7, -7, 4, -4, 5, -5, 6, -6};
constexpr u8 LEN6[] = {3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6,
                       6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr i8 VAL6[] = {0,  1, -1, 2, -2, 3,  -3,  15, -15, 4,  -4,  5,  -5,  6,  -6, 7,
                       -7, 8, -8, 9, -9, 10, -10, 11, -11, 12, -12, 13, -13, 14, -14};

// Table 7 is long and regular: 0, +-31, then +-1..+-30 in runs of growing length.
struct Table7 {
  u8 lengths[63];
  i8 values[63];
  // Built at compile time. Length 3 for 0, 4 for ±31, 5 for ±1..5, 6 for ±6..13, 7 for ±14..20 and
  // 8 for ±21..30 make 63 entries.
  constexpr Table7() : lengths(), values() {
    u32 n = 0;
    lengths[n] = 3;
    values[n++] = 0;
    lengths[n] = 4;
    values[n++] = 31;
    lengths[n] = 4;
    values[n++] = -31;
    for (i32 v = 1; v <= 30; ++v) {
      const u8 len = v <= 5 ? 5 : v <= 13 ? 6 : v <= 20 ? 7 : 8;
      lengths[n] = len;
      values[n++] = static_cast<i8>(v);
      lengths[n] = len;
      values[n++] = static_cast<i8>(-v);
    }
  }
};
constexpr Table7 TABLE7;

constexpr CodeList CODE_LISTS[8] = {
    {LEN1, VAL1, 9},  // table 0 is a copy of table 1
    {LEN1, VAL1, 9},
    {LEN2, VAL2, 5},
    {LEN3, VAL3, 7},
    {LEN4, VAL4, 9},
    {LEN5, VAL5, 15},
    {LEN6, VAL6, 31},
    {TABLE7.lengths, TABLE7.values, 63},
};

// Assigns canonical codes: each code is the previous one plus one, shifted left by the growth in
// length. A code of length len fills 2^(8-len) consecutive slots, so read_code can index by the
// next 8 bits. For LEN2 {1,3,3,3,3} the codes 0, 100, 101, 110 and 111 fill slots 0..127,
// 128..159, 160..191, 192..223 and 224..255.
void build_code_table(const CodeList& list, CodeTable& table) {
  table = {};
  u32 code = 0;
  u32 prev_len = list.lengths[0];
  for (u32 i = 0; i < list.size; ++i) {
    const u32 len = list.lengths[i];
    // Every list's lengths are non-decreasing, so len - prev_len is never negative.
    if (i > 0) code = (code + 1) << (len - prev_len);
    prev_len = len;
    const u32 span = 1u << (8 - len);
    // Together with the two checks below, this makes each table a complete prefix code: no code
    // runs past slot 255, no slot is shared and none is left empty. Any failure aborts.
    if ((code + 1) * span > 256) fatal("atrac3: code table overflows 8 bits");
    for (u32 slot = code * span; slot < (code + 1) * span; ++slot) {
      if (table[slot].length != 0) fatal("atrac3: two codes claim one lookup slot");
      table[slot] = {list.values[i], static_cast<u8>(len)};
    }
  }
  for (const CodeEntry& e : table) {
    if (e.length == 0) fatal("atrac3: code table leaves a lookup slot empty");
  }
}

// The QMF prototype as exact f32 bit patterns, first half; the second half mirrors it.
constexpr u32 QMF_BITS[24] = {0xB7F5446D, 0xB9410D8A, 0xB8EB8ABB, 0x3A1DE6B7, 0x39FE0500, 0xBADF97C4,
                              0xBA887604, 0x3B854D24, 0x3ACD58FC, 0xBC0A2139, 0xBAC6385C, 0x3C807494,
                              0xB900485A, 0xBCDC3A3E, 0x3BA164F3, 0x3D320FE2, 0xBC7FA529, 0xBD8BA230,
                              0x3D1A165C, 0x3DDE84F3, 0xBDB2921E, 0xBE4B8A08, 0x3E873FBE, 0x3F6DB113};

}  // namespace

void init_tables(Tables& t) {
  // The eight lookup tables are indexed by quantiser selector; table 0 duplicates table 1.
  for (u32 i = 0; i < 8; ++i) build_code_table(CODE_LISTS[i], t.code[i]);

  // sf_table[i] = 2^((i - 15)/3): index 15 gives 1 and index 18 gives 2.
  for (u32 i = 0; i < 64; ++i)
    t.sf_table[i] = static_cast<f32>(std::pow(2.0, (static_cast<double>(i) - 15.0) / 3.0));

  // The window is symmetric, so only j = 0..255 are computed and mirrored; g and h are the sine
  // terms at j and at its mirror 255 - j.
  for (u32 j = 0; j < 256; ++j) {
    const double g = std::sin(((j + 0.5) / 256.0 - 0.5) * std::numbers::pi);
    const double h = std::sin(((255 - j + 0.5) / 256.0 - 0.5) * std::numbers::pi);
    const f32 w = static_cast<f32>((g + 1.0) / (((h + 1.0) * (h + 1.0) + (g + 1.0) * (g + 1.0)) * 0.5));
    t.window[j] = w;
    t.window[511 - j] = w;
  }

  for (u32 r = 0; r < 256; ++r) {
    // Rows 0..127 use a = r, and rows 128..255 skip ahead to a = r + 128, matching the outputs
    // they fill in imdct_band.
    const double a = r < 128 ? r : r + 128;
    for (u32 m = 0; m < 256; ++m) {
      t.imdct_matrix[m][r] = static_cast<f32>(std::cos((a + 0.5 + 128.0) * 0.01227184630308513 * (m + 0.5)));
    }
  }

  for (u32 i = 0; i < 24; ++i) {
    // bit_cast takes the stored bit patterns exactly, so the filter does not depend on how decimal
    // literals round.
    t.qmf_window[i] = std::bit_cast<f32>(QMF_BITS[i]);
    // The filter is symmetric: tap 47 equals tap 0 and tap 24 equals tap 23.
    t.qmf_window[47 - i] = t.qmf_window[i];
  }

  // -d / 8.0 divides in double: d = 8 gives 0.5 and d = -8 gives 2.
  for (i32 d = -15; d <= 15; ++d) t.gain_step[d + 15] = static_cast<f32>(std::exp2(-d / 8.0));
}

const Tables& tables() {
  // call_once runs the build a single time even when decoders start on several threads; other
  // callers wait until it finishes. The imdct_matrix alone is 256 KiB.
  static std::once_flag once;
  static std::unique_ptr<Tables> shared;
  std::call_once(once, [] {
    shared = std::make_unique<Tables>();
    init_tables(*shared);
  });
  return *shared;
}

}  // namespace tovrane::atrac3
