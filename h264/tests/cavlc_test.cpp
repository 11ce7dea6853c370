// CAVLC: the lookup tables against the standard's code lists, residual blocks written by a reference
// encoder built on those lists, nC prediction, intra macroblock syntax, and whole x264 intra pictures that
// must match ffmpeg's decoding sample for sample.

#include "h264/mb16/cavlc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "h264/bit_reader.h"
#include "h264/decoder.h"
#include "h264/mb16/mb_types.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/tests/fixture_util.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::mb16 {
namespace {

using h264::BitReader;
using h264::test::BitWriter;

// ---- A small JSON reader: arrays, objects, strings and integers are all cavlc.json holds. ----

struct Json {
  // One node of the parsed tree: a string fills str, an integer num, an array items and an object
  // fields, while the members of the other kinds stay empty or zero.
  std::string str;
  long num = 0;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
};

// Moves the shared cursor past whitespace and stops at the end of the text; the cast to unsigned
// char keeps std::isspace away from negative char values.
void skip_ws(const std::string& t, size_t& i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
}

// Recursive descent over one value starting at i; on return i stands just past that value, so the
// caller's loop carries on from there.
Json parse(const std::string& t, size_t& i) {
  skip_ws(t, i);
  Json v;
  // A string runs to the next quote character; its text without the quotes goes to str, and the
  // cursor moves past the closing quote.
  if (t[i] == '"') {
    const size_t end = t.find('"', i + 1);
    v.str = t.substr(i + 1, end - i - 1);
    i = end + 1;
  } else if (t[i] == '[' || t[i] == '{') {
    // Arrays and objects share one loop that ends at the matching closing bracket; commas are
    // stepped over wherever they stand, so only the close and the values need recognising.
    const char close = t[i] == '[' ? ']' : '}';
    ++i;
    for (;;) {
      skip_ws(t, i);
      if (t[i] == close) {
        ++i;
        break;
      }
      if (t[i] == ',') {
        ++i;
        continue;
      }
      // In an array each value becomes the next item; in an object a string key is read first,
      // then the one character after it (the colon) is skipped, then its value is read.
      if (close == ']') {
        v.items.push_back(parse(t, i));
      } else {
        const std::string key = parse(t, i).str;
        skip_ws(t, i);
        ++i;  // ':'
        v.fields[key] = parse(t, i);
      }
    }
  } else {
    // Anything else is read as an integer: std::stol looks at no more than 24 characters and
    // reports how many it used, which moves the cursor, so "-12," advances i by 3 and leaves it on
    // the comma.
    size_t used = 0;
    v.num = std::stol(t.substr(i, 24), &used);
    i += used;
  }
  return v;
}

/// cavlc.json, or nothing when the standard's data is not beside the checkout.
const Json* cavlc_json() {
  // Built once, on the first call; every later call returns the same pointer. An empty data
  // directory or an empty or missing file gives null, and the table tests then skip.
  static const std::unique_ptr<Json> data = [] {
    const std::string dir = TOVRANE_H264_DATA;
    if (dir.empty()) return std::unique_ptr<Json>();
    std::ifstream f(dir + "/cavlc.json");
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (text.empty()) return std::unique_ptr<Json>();
    size_t i = 0;
    return std::make_unique<Json>(parse(text, i));
  }();
  return data.get();
}

// Keys of the coeff_token lists in cavlc.json; index t here names the list that TOKEN_TABLES[t]
// must reproduce.
const char* const TOKEN_KEYS[] = {"0<=nC<2", "2<=nC<4", "4<=nC<8", "8<=nC", "nC=-1"};

// A flat lookup table and the number of upcoming stream bits that index it, so it holds 1 << bits
// entries.
struct TokenTable {
  const u16* entries;
  u32 bits;
};
// Same order as TOKEN_KEYS: four luma nC classes, then chroma DC.
const TokenTable TOKEN_TABLES[] = {{COEFF_TOKEN_0.data(), 16},
                                   {COEFF_TOKEN_1.data(), 14},
                                   {COEFF_TOKEN_2.data(), 10},
                                   {COEFF_TOKEN_3.data(), 6},
                                   {COEFF_TOKEN_CHROMA_DC.data(), 8}};

/// Every index the code prefixes holds `entry`; the indexes no code prefixes hold 0.
template <typename T>
void check_lookup(const T* table, u32 bits, const std::vector<std::pair<std::string, u32>>& codes,
                  const std::string& what) {
  // Marks every index reached by some code, so the unmatched ones can be checked afterwards.
  std::vector<bool> covered(size_t{1} << bits);
  for (const auto& [code, entry] : codes) {
    const u32 n = static_cast<u32>(code.size());
    // A code longer than the index width would make the shift below negative, so it stops the
    // check first.
    ASSERT_LE(n, bits) << what << " " << code;
    // A code is left-aligned in the index: its value shifted up by the unused bits. Every index
    // sharing that prefix must hold the entry, so "01" in a 16-bit table fills 16384 to 32767.
    const u32 base = static_cast<u32>(std::stoul(code, nullptr, 2)) << (bits - n);
    for (u32 i = base; i < base + (1u << (bits - n)); ++i) {
      ASSERT_EQ(table[i], entry) << what << " code " << code << " index " << i;
      covered[i] = true;
    }
  }
  // Indexes that no code prefixes must hold 0, which keeps them distinct from every packed entry,
  // since each entry carries a nonzero code length.
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!covered[i]) {
      ASSERT_EQ(table[i], 0) << what << " index " << i << " matches no code";
    }
  }
}

// Each coeff_token list entry is [code, TrailingOnes, TotalCoeff]; the matching table entry must
// hold exactly those, packed as below.
TEST(CavlcTables, CoeffTokenEveryCodeDecodesToItsEntry) {
  const Json* json = cavlc_json();
  if (!json) GTEST_SKIP() << "the standard's tables are not present";
  for (u32 t = 0; t < 5; ++t) {
    const Json& list = json->fields.at("coeff_token").fields.at(TOKEN_KEYS[t]);
    // 62 codes in each luma class and 14 for chroma DC; a wrong count means the JSON or the key is
    // off.
    ASSERT_EQ(list.items.size(), t == 4 ? 14u : 62u);
    std::vector<std::pair<std::string, u32>> codes;
    for (const Json& e : list.items) {
      const std::string& code = e.items[0].str;
      const u32 t1 = static_cast<u32>(e.items[1].num), tc = static_cast<u32>(e.items[2].num);
      // Entry packing: TotalCoeff from bit 7 up, TrailingOnes in bits 5 and 6, code length in the
      // low five bits; TotalCoeff 5, TrailingOnes 3 and a 7-bit code give 640 + 96 + 7 = 743.
      codes.push_back({code, (tc << 7) | (t1 << 5) | static_cast<u32>(code.size())});
    }
    check_lookup(TOKEN_TABLES[t].entries, TOKEN_TABLES[t].bits, codes, TOKEN_KEYS[t]);
  }
  // nC 0 to 16 to table: 0 and 1 use table 0, 2 and 3 table 1, 4 to 7 table 2, 8 and above table
  // 3, the ranges named in TOKEN_KEYS.
  const std::array<u8, 17> classes = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_EQ(COEFF_TOKEN_CLASS, classes);
}

TEST(CavlcTables, TotalZerosRunBeforeAndCodedBlockPattern) {
  const Json* json = cavlc_json();
  if (!json) GTEST_SKIP() << "the standard's tables are not present";
  // Each JSON row lists the codes of the values 0, 1, 2 in turn; the table entry is the value
  // shifted up four bits with the code length below, so value 3 with a 4-bit code is 52. Rows lie
  // row_size entries apart.
  auto rows = [&](const char* key, const u8* table, size_t row_size, u32 bits, size_t count) {
    const Json& list = json->fields.at(key);
    ASSERT_EQ(list.items.size(), count) << key;
    for (size_t r = 0; r < count; ++r) {
      std::vector<std::pair<std::string, u32>> codes;
      for (size_t v = 0; v < list.items[r].items.size(); ++v) {
        const std::string& code = list.items[r].items[v].str;
        codes.push_back({code, static_cast<u32>(v << 4 | code.size())});
      }
      check_lookup(table + r * row_size, bits, codes, std::string(key) + " row " + std::to_string(r));
    }
  };
  // Rows are chosen by TotalCoeff minus one for total_zeros and by zerosLeft minus one, capped at
  // 7, for run_before, as encode_block uses them below.
  rows("total_zeros_4x4", TOTAL_ZEROS_4X4[0].data(), 512, 9, 15);
  rows("total_zeros_chroma_dc_2x2", TOTAL_ZEROS_CHROMA_DC[0].data(), 8, 3, 3);
  rows("run_before", RUN_BEFORE[0].data(), 2048, 11, 7);
  // The coded_block_pattern tables map codeNum 0 to 47 to a pattern, so they are compared value by
  // value rather than as codes.
  for (u32 k = 0; k < 48; ++k) {
    EXPECT_EQ(CBP_INTRA[k], json->fields.at("cbp_intra").items[k].num) << k;
    EXPECT_EQ(CBP_INTER[k], json->fields.at("cbp_inter").items[k].num) << k;
  }
}

// ---- A reference CAVLC block writer (the encoder's direction of clause 9.2, from the JSON code lists). ----

struct Encoded {
  // The block's bytes including the closing 1 bit and the zero padding; bits counts only the block
  // itself.
  std::vector<u8> bytes;
  u64 bits = 0;
  // Lets a test prove a chosen escape path was actually taken.
  std::vector<u32> prefixes;  // level_prefix of every level written
};

void put_code(BitWriter& w, const std::string& code) {
  for (char c : code) w.u(1, c == '1' ? 1 : 0);
}

// Writes one non-trailing-one level and updates suffix_length in place for the next one, as the
// decoder must track it.
void put_level(BitWriter& w, i32 level, u32& suffix_length, bool first_after_ones,
               std::vector<u32>& prefixes) {
  // levelCode: 2L - 2 for positive L, -2L - 1 for negative, so 3 gives 4 and -1 gives 1.
  u32 code = level > 0 ? 2 * static_cast<u32>(level) - 2 : 2 * static_cast<u32>(-level) - 1;
  // With fewer than three trailing ones the first level after them cannot be plus or minus 1, so
  // its code is two smaller: a lone 9 codes as 16 - 2 = 14.
  if (first_after_ones) code -= 2;
  u32 prefix, size, suffix;
  // First levelCode that needs level_prefix 15: 30 at suffixLength 0, otherwise 15 <<
  // suffixLength, so 30 at 1 and 60 at 2.
  const u32 escape_base = suffix_length == 0 ? 30 : 15u << suffix_length;
  // At suffixLength 0 a code below 14 is the prefix alone; 14 to 29 use prefix 14 with a 4-bit
  // suffix, so the lone -16 (code 29) is prefix 14's largest.
  if (suffix_length == 0 && code < 14) {
    prefix = code, size = 0, suffix = 0;
  } else if (suffix_length == 0 && code < 30) {
    prefix = 14, size = 4, suffix = code - 14;
  } else if (suffix_length > 0 && (code >> suffix_length) < 15) {
    prefix = code >> suffix_length, size = suffix_length, suffix = code & ((1u << suffix_length) - 1);
  } else if (code - escape_base < 4096) {
    prefix = 15, size = 12, suffix = code - escape_base;
  } else {
    // From prefix 16 on the suffix has prefix - 3 bits and an offset of (1 << (prefix - 3)) -
    // 4096; the loop raises the prefix until the remainder fits. The lone 2065 gives code 4126,
    // 4096 above the base, offset 4096, so prefix 16 with suffix 0.
    prefix = 16;
    while (code - escape_base - ((1u << (prefix - 3)) - 4096) >= (1u << (prefix - 3))) ++prefix;
    size = prefix - 3, suffix = code - escape_base - ((1u << (prefix - 3)) - 4096);
  }
  // level_prefix zeros, the terminating 1, then the suffix bits if any.
  w.u(prefix, 0);
  w.u(1, 1);
  if (size) w.u(size, suffix);
  prefixes.push_back(prefix);
  // After the first level suffixLength is at least 1; it grows by one when the magnitude exceeds 3
  // << (suffixLength - 1), up to 6, so a level of 4 at suffixLength 1 moves it to 2.
  if (suffix_length == 0) suffix_length = 1;
  if (static_cast<u32>(std::abs(level)) > (3u << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
}

/// Writes `coeffs` (max_coeff slots, lowest frequency first) as one block, followed by a 1 bit and padding.
Encoded encode_block(const Json& json, i32 nc, const std::vector<i32>& coeffs) {
  // levels collects the nonzero coefficients from the highest frequency down; runs[i] counts the
  // zeros between levels[i] and the next lower nonzero one, the last run counting the zeros below
  // the lowest level.
  const u32 max = static_cast<u32>(coeffs.size());
  std::vector<i32> levels;  // highest frequency first
  std::vector<u32> runs;
  u32 zeros = 0;
  bool seen = false;
  // Zeros above the highest nonzero coefficient are not counted (seen is still false); for
  // coefficients 0 3 0 0 the levels are {3} and the runs {1}.
  for (u32 k = max; k-- > 0;) {
    if (coeffs[k] != 0) {
      if (seen) runs.push_back(zeros);
      levels.push_back(coeffs[k]);
      zeros = 0;
      seen = true;
    } else if (seen) {
      ++zeros;
    }
  }
  if (seen) runs.push_back(zeros);
  const u32 total = static_cast<u32>(levels.size());
  u32 ones = 0;
  while (ones < total && ones < 3 && std::abs(levels[ones]) == 1) ++ones;
  // The coeff_token list is chosen by nC as the decoder does: negative nC is chroma DC, the rest
  // by the four ranges.
  const char* key = nc < 0 ? "nC=-1" : nc < 2 ? "0<=nC<2" : nc < 4 ? "2<=nC<4" : nc < 8 ? "4<=nC<8" : "8<=nC";
  BitWriter w;
  Encoded out;
  bool found = false;
  // The code is looked up by its TrailingOnes and TotalCoeff, not computed; a missing pair fails
  // the test.
  for (const Json& e : json.fields.at("coeff_token").fields.at(key).items) {
    if (e.items[1].num == ones && e.items[2].num == total) {
      put_code(w, e.items[0].str);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // One sign bit per trailing one, 1 for negative, in the same high-to-low order.
  for (u32 i = 0; i < ones; ++i) w.u(1, levels[i] < 0 ? 1 : 0);
  // A block with more than ten coefficients and fewer than three trailing ones starts at
  // suffixLength 1.
  u32 suffix_length = total > 10 && ones < 3 ? 1 : 0;
  for (u32 i = ones; i < total; ++i)
    put_level(w, levels[i], suffix_length, i == ones && ones < 3, out.prefixes);
  u32 total_zeros = 0;
  for (u32 i = 0; i < total; ++i) total_zeros += runs[i];
  // total_zeros is written only for 0 < TotalCoeff < max: an empty block has nothing after
  // coeff_token and a full block has no zeros. Row TotalCoeff - 1, column the count.
  if (total > 0 && total < max) {
    const char* tz_key = nc < 0 ? "total_zeros_chroma_dc_2x2" : "total_zeros_4x4";
    put_code(w, json.fields.at(tz_key).items[total - 1].items[total_zeros].str);
  }
  u32 left = total_zeros;
  // A run_before for each level but the last, only while zeros are left; the last level's run
  // follows from what remains, and once no zeros are left no runs are written.
  for (u32 i = 0; i + 1 < total && left > 0; ++i) {
    put_code(w, json.fields.at("run_before").items[std::min<u32>(left, 7) - 1].items[runs[i]].str);
    left -= runs[i];
  }
  // The length is taken before the closing 1 and the sixteen zero bits, so the reader's position
  // can be compared with it; the padding keeps the data from ending inside the block.
  out.bits = w.bit_count();
  w.u(1, 1);
  w.u(16, 0);
  out.bytes = w.bytes();
  return out;
}

/// Decodes `e` and checks the levels and the bits consumed.
void expect_round_trip(const Encoded& e, i32 nc, const std::vector<i32>& coeffs, const std::string& what) {
  BitReader r(e.bytes);
  std::array<i32, 16> got;
  // 99 marks any slot the decoder fails to write.
  got.fill(99);
  const auto total = read_residual_block_cavlc(r, nc, static_cast<u32>(coeffs.size()), got.data());
  ASSERT_TRUE(total) << what;
  u32 nonzero = 0;
  for (size_t k = 0; k < coeffs.size(); ++k) {
    EXPECT_EQ(got[k], coeffs[k]) << what << " slot " << k;
    nonzero += coeffs[k] != 0;
  }
  EXPECT_EQ(*total, nonzero) << what;
  // The decoder must stop exactly at the block's end, neither leaving nor taking extra bits.
  EXPECT_EQ(r.pos(), e.bits) << what;
}

/// A block of `max` slots with TotalCoeff `total` and TrailingOnes `ones`.
std::vector<i32> make_block(std::mt19937& rng, u32 max, u32 total, u32 ones, i32 big) {
  // Picks `total` distinct slots at random and sorts them from the highest frequency down, so
  // index i is the i-th level the encoder meets.
  std::vector<u32> slots(max);
  for (u32 i = 0; i < max; ++i) slots[i] = i;
  std::shuffle(slots.begin(), slots.end(), rng);
  slots.resize(total);
  std::sort(slots.begin(), slots.end(), std::greater<>());  // highest frequency first
  std::vector<i32> c(max);
  for (u32 i = 0; i < total; ++i) {
    const i32 sign = rng() & 1 ? -1 : 1;
    // The first `ones` levels are plus or minus 1 and the next has magnitude 2 or more, so
    // TrailingOnes is exactly `ones` unless three ones are already counted.
    i32 mag = i < ones ? 1 : 2 + static_cast<i32>(rng() % static_cast<u32>(big));
    // Past the third, a level of magnitude 1 is fine; it keeps TrailingOnes at 3 when ones is 3.
    if (i > ones && ones == 3 && rng() % 3 == 0) mag = 1;
    c[slots[i]] = sign * mag;
  }
  return c;
}

TEST(CavlcResidual, TextbookBlockWithoutTheTables) {
  // The block 0 3 -1 0 / 0 -1 1 0 / 1 0 0 0 / 0 0 0 0 in zig-zag order: coeff_token 0000100 (TotalCoeff 5,
  // TrailingOnes 3), signs 011, levels 1 and 0010, total_zeros 111 (3), runs 10 1 1 01.
  BitWriter w;
  for (char c : std::string("000010001110010111101101")) w.u(1, c == '1');
  w.trailing();
  BitReader r(w.bytes());
  std::array<i32, 16> got;
  ASSERT_EQ(read_residual_block_cavlc(r, 0, 16, got.data()), 5u);
  const std::array<i32, 16> want = {0, 3, 0, 1, -1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(got, want);
  // All 24 written bits are consumed and nothing beyond them.
  EXPECT_EQ(r.pos(), 24u);
}

TEST(CavlcResidual, EveryTotalCoeffAndTrailingOnesInEveryTable) {
  const Json* json = cavlc_json();
  if (!json) GTEST_SKIP() << "the standard's tables are not present";
  std::mt19937 rng(7);
  // nC values at the edges of every class, a value past 16, and chroma DC.
  const i32 ncs[] = {0, 1, 2, 3, 4, 7, 8, 16, NC_CHROMA_DC};
  for (i32 nc : ncs) {
    for (u32 max : {16u, 15u, 4u}) {
      // Chroma DC only with its 4 slots; the luma classes only with 16 slots or the 15 of an AC
      // block.
      if ((nc < 0) != (max == 4)) continue;
      for (u32 total = 0; total <= max; ++total) {
        for (u32 ones = 0; ones <= std::min(3u, total); ++ones) {
          for (u32 trial = 0; trial < 6; ++trial) {
            // The first three trials keep levels small (2 to 4); the rest reach up to 41 so that
            // prefix 14 and the escapes appear.
            const auto c = make_block(rng, max, total, ones, trial < 3 ? 3 : 40);
            const std::string what = "nC " + std::to_string(nc) + " max " + std::to_string(max) + " total " +
                                     std::to_string(total) + " ones " + std::to_string(ones);
            expect_round_trip(encode_block(*json, nc, c), nc, c, what);
          }
        }
      }
    }
  }
}

TEST(CavlcResidual, LevelEscapesAndSuffixLengthGrowth) {
  const Json* json = cavlc_json();
  if (!json) GTEST_SKIP() << "the standard's tables are not present";
  struct Case {
    std::vector<i32> coeffs;
    u32 prefix;  // a level_prefix the block must use
    const char* what;
  };
  std::vector<Case> cases = {
      // A lone level is coded one smaller in magnitude (no trailing ones before it).
      {{9}, 14, "suffixLength 0, level_prefix 14 with its 4-bit suffix"},
      {{-16}, 14, "level_prefix 14, largest"},
      {{17}, 15, "suffixLength 0, level_prefix 15 (+15)"},
      {{2000}, 15, "level_prefix 15, 12-bit suffix"},
      {{-2064}, 15, "largest level of prefix 15 at suffixLength 0"},
      {{2065}, 16, "first level of prefix 16"},
      {{9000, -30000}, 17, "level_prefix 17"},
      {{3, 1, 1, 1, 500}, 15, "suffixLength 1 escape after three trailing ones"},
      {{1, 2, 4, 7, 13, 25, 49, 97, -200, 400, 1, 1, 1}, 0, "suffixLength grows to 6"},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, "TotalCoeff 16: starts at suffixLength 1"},
      {{100, 1, 1, 100, 0, 0, 0, 0, 0, 0, 0, 0, 3000, 0, 0, 4}, 15, "escapes at suffixLength > 0"},
  };
  for (auto& c : cases) {
    // Zero-fills up to 16 slots; each case lists only its lowest frequencies.
    c.coeffs.resize(16);
    const Encoded e = encode_block(*json, 0, c.coeffs);
    // A prefix of 0 means the case names no escape path to check.
    if (c.prefix) {
      EXPECT_NE(std::find(e.prefixes.begin(), e.prefixes.end(), c.prefix), e.prefixes.end()) << c.what;
    }
    expect_round_trip(e, 0, c.coeffs, c.what);
    // nC 5 swaps only the coeff_token table; the levels, and so the escapes, stay the same.
    expect_round_trip(encode_block(*json, 5, c.coeffs), 5, c.coeffs, std::string(c.what) + ", nC 5");
  }
}

TEST(CavlcResidual, CorruptBlocksFail) {
  const Json* json = cavlc_json();
  if (!json) GTEST_SKIP() << "the standard's tables are not present";
  // Writes the bits and then a zero byte after them, so a failure comes from the given bits rather
  // than from data ending right at their last bit; the empty case writes nothing.
  auto fails = [](const std::string& bits, i32 nc, u32 max, const char* what) {
    BitWriter w;
    for (char c : bits) w.u(1, c == '1');
    if (!bits.empty()) w.u(8, 0);
    BitReader r(w.bytes());
    std::array<i32, 16> got;
    EXPECT_FALSE(read_residual_block_cavlc(r, nc, max, got.data())) << what;
  };
  fails("0000000000000000", 0, 16, "no class-0 code starts with 15 zeros");
  fails("00000000", NC_CHROMA_DC, 4, "no chroma DC code of eight zeros");
  fails("", 0, 16, "no data");
  // coeff_token nC 0, TotalCoeff 16, TrailingOnes 0 is "0000000000001111"? take it from the list.
  std::string tc16;
  for (const Json& e : json->fields.at("coeff_token").fields.at("0<=nC<2").items) {
    if (e.items[1].num == 0 && e.items[2].num == 16) tc16 = e.items[0].str;
  }
  // TotalCoeff 16 is possible only in a block of 16 slots, so in a 15-slot block it must be
  // refused.
  fails(tc16 + std::string(16, '1'), 0, 15, "TotalCoeff 16 in a 15-coefficient block");
  // TotalCoeff 1, TrailingOnes 1 ("01"), sign 0, total_zeros 15 ("000000001" in row 0): 16 slots > 15.
  fails(
      "01"
      "0"
      "000000001",
      0, 15, "total_zeros past the end of a 15-coefficient block");
  // TotalCoeff 2, TrailingOnes 2 ("001"), signs 00, total_zeros 7 in row 1 ("011"? from the list), then a
  // run_before of 8 with zerosLeft 7.
  const std::string tz7 = json->fields.at("total_zeros_4x4").items[1].items[7].str;
  // Row 6 is the run_before row for seven or more zeros left; run 8 with only seven zeros left
  // must fail.
  const std::string run8 = json->fields.at("run_before").items[6].items[8].str;
  fails(
      "001"
      "00" +
          tz7 + run8,
      0, 16, "run_before above zerosLeft");
  // A cut-off escape: level_prefix 15 with only 4 of its 12 suffix bits.
  BitWriter w;
  for (char c : std::string("0001"
                            "000000000000000"
                            "1"
                            "1010"))
    w.u(1, c == '1');
  BitReader r(w.bytes());
  std::array<i32, 16> got;
  EXPECT_FALSE(read_residual_block_cavlc(r, 0, 16, got.data())) << "level suffix past the end";
}

// The decoder aborts on block sizes its tables do not cover; the 17-slot array rules out an
// overrun of the output as the cause.
TEST(CavlcResidualDeathTest, BlockSizesTheTablesDoNotCover) {
  const std::vector<u8> data(8, 0xFF);
  std::array<i32, 17> levels;
  BitReader r(data);
  EXPECT_DEATH(read_residual_block_cavlc(r, NC_CHROMA_DC, 16, levels.data()), "unsupported size");
  EXPECT_DEATH(read_residual_block_cavlc(r, 0, 17, levels.data()), "unsupported size");
}

// ---- nC prediction. ----

PicCtx small_picture(u64 w, u64 h, u8 qp = 26) {
  // An intra picture context with no references, at the given slice QP.
  return h264::Decoder::start_picture({}, w, h, qp, 0, {}, 0, false, false, false);
}

TEST(CavlcCounts, LumaAndChromaCachesFromNeighbours) {
  PicCtx ctx = small_picture(3, 2);
  // Counts per 4x4 block are stored row by row, four per macroblock, so a 3 x 2 picture is 12
  // wide; i % 17 gives every block a distinct value up to 16.
  for (u64 i = 0; i < ctx.blk_total_coeff.size(); ++i) ctx.blk_total_coeff[i] = static_cast<u8>(i % 17);
  for (u64 i = 0; i < ctx.cb_coeff_count.size(); ++i) {
    ctx.cb_coeff_count[i] = static_cast<u8>(i);
    ctx.cr_coeff_count[i] = static_cast<u8>(30 + i);
  }
  // Macroblock (1, 1) starts at block row 4, column 4; above lies row 3 and to the left column 3.
  // The cache is 5 wide: entries 1 to 4 are above, 5, 10, 15 and 20 to the left.
  ctx.coeff_count_pred(1, 1);
  for (u64 i = 0; i < 4; ++i) {
    EXPECT_EQ(ctx.coeff_cache_luma[1 + i], ctx.blk_total_coeff[3 * 12 + 4 + i]) << "above, column " << i;
    EXPECT_EQ(ctx.coeff_cache_luma[5 * (1 + i)], ctx.blk_total_coeff[(4 + i) * 12 + 3]) << "left, row " << i;
  }
  // Chroma has two blocks per macroblock each way, so the counts are 6 wide and the cache 3 wide.
  ctx.coeff_count_pred_chroma(1, 1);
  for (u64 i = 0; i < 2; ++i) {
    EXPECT_EQ(ctx.coeff_cache_cb[1 + i], ctx.cb_coeff_count[1 * 6 + 2 + i]);
    EXPECT_EQ(ctx.coeff_cache_cb[3 * (1 + i)], ctx.cb_coeff_count[(2 + i) * 6 + 1]);
    EXPECT_EQ(ctx.coeff_cache_cr[1 + i], ctx.cr_coeff_count[1 * 6 + 2 + i]);
    EXPECT_EQ(ctx.coeff_cache_cr[3 * (1 + i)], ctx.cr_coeff_count[(2 + i) * 6 + 1]);
  }
  // Picture edges and slice starts make neighbours unavailable.
  ctx.coeff_count_pred(0, 0);
  ctx.coeff_count_pred_chroma(0, 0);
  // 128 marks a neighbour as unavailable.
  for (u64 i = 0; i < 4; ++i) EXPECT_EQ(ctx.coeff_cache_luma[1 + i], 128);
  for (u64 i = 0; i < 4; ++i) EXPECT_EQ(ctx.coeff_cache_luma[5 * (1 + i)], 128);
  EXPECT_EQ(ctx.coeff_cache_cb[1], 128);
  EXPECT_EQ(ctx.coeff_cache_cr[3], 128);
  // Address of (1, 1) in a 3-wide picture is 4; its left neighbour is address 3 and the one above
  // address 1.
  ctx.slice_first_mb = 4;  // (1, 1): the left neighbour (3) and the one above (1) lie in an earlier slice
  ctx.coeff_count_pred(1, 1);
  EXPECT_EQ(ctx.coeff_cache_luma[1], 128);
  EXPECT_EQ(ctx.coeff_cache_luma[5], 128);
  ctx.slice_first_mb = 3;
  ctx.coeff_count_pred(1, 1);
  EXPECT_EQ(ctx.coeff_cache_luma[1], 128) << "above is before the slice";
  EXPECT_NE(ctx.coeff_cache_luma[5], 128) << "left is in the slice";
}

TEST(CavlcCounts, PredictedNc) {
  struct Case {
    u8 left, up;
    i32 nc;
  };
  // 128 means unavailable: with both present the result is (left + up + 1) >> 1, so 1 and 2 give 2
  // and 3 and 4 give 4; with one present it is that one, with none 0.
  const Case cases[] = {{128, 128, 0}, {7, 128, 7},  {128, 16, 16}, {1, 2, 2},
                        {0, 0, 0},     {16, 16, 16}, {3, 4, 4}};
  for (const Case& c : cases) EXPECT_EQ(predict_nc(c.left, c.up), c.nc) << int(c.left) << " " << int(c.up);
}

// ---- Intra macroblock syntax on crafted macroblocks. ----

/// Decodes one macroblock from `w` at (x, y) of `ctx`; returns the error and the bits consumed.
std::pair<std::optional<MbError>, u64> decode_one(PicCtx& ctx, BitWriter w, u64 x, u64 y, u32 intra) {
  // Terminates the data first so that the reader sees a complete RBSP after the macroblock.
  w.trailing();
  BitReader r(w.bytes());
  auto e = decode_intra_mb_cavlc(ctx, r, x, y, intra);
  return {e, r.pos()};
}

/// I_16x16 with no coded residual (intra value 1: vertical, chroma and luma patterns 0) and a QP delta.
BitWriter i16x16_empty(i32 qp_delta) {
  // Starts after mb_type; the intra argument of decode_one supplies the type.
  BitWriter w;
  w.ue(0);         // intra_chroma_pred_mode
  w.se(qp_delta);  // mb_qp_delta
  w.u(1, 1);       // DC block: coeff_token TotalCoeff 0 at nC 0
  return w;
}

TEST(CavlcIntraMb, QpDeltaWrapsAndIsCounted) {
  struct Case {
    u8 qp;
    i32 delta;
    u8 want;
  };
  // QP wraps modulo 52: 0 - 26 gives 26, 51 + 1 gives 0, and 5 - 1000 = -995 gives -995 + 20 * 52
  // = 45.
  const Case cases[] = {{0, -26, 26}, {51, 1, 0}, {26, 25, 51}, {10, -10, 0}, {30, 0, 30}, {5, -1000, 45}};
  for (const Case& c : cases) {
    PicCtx ctx = small_picture(1, 1, c.qp);
    const BitWriter w = i16x16_empty(c.delta);
    const u64 bits = w.bit_count();
    const auto [e, pos] = decode_one(ctx, w, 0, 0, 1);
    ASSERT_FALSE(e) << int(c.qp) << " " << c.delta;
    EXPECT_EQ(ctx.qp, c.want) << int(c.qp) << " " << c.delta;
    EXPECT_EQ(ctx.qp_delta_count, 1);
    // The whole macroblock is consumed and nothing after it.
    EXPECT_EQ(pos, bits);
    for (u64 k = 0; k < 16; ++k) {
      EXPECT_EQ(ctx.blk_total_coeff[k], 0) << "I_16x16 without AC stores zero counts";
      EXPECT_EQ(ctx.blk_decoded[k], 1);
      EXPECT_EQ(ctx.blk_intra_mode[k], 2);
    }
    EXPECT_EQ(ctx.mb_motion_class[0], 0);
  }
}

TEST(CavlcIntraMb, RefusalsAndTruncation) {
  PicCtx ctx = small_picture(1, 1, 30);
  // 26 is not one of the intra kinds the function takes.
  EXPECT_EQ(decode_one(ctx, BitWriter{}, 0, 0, 26).first->message, ONLY_INTRA_KINDS);
  ctx.lossless_allowed = 1;
  // With lossless allowed, QP 30 and delta -30 give QP 0, which is refused by name.
  const auto [e, pos] = decode_one(ctx, i16x16_empty(-30), 0, 0, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, LOSSLESS_REFUSED);
  ctx.lossless_allowed = 0;
  // Truncated: an I_16x16 that ends before its DC block.
  BitWriter w;
  w.ue(0);
  w.se(0);
  BitReader r(w.bytes());
  const auto cut = decode_intra_mb_cavlc(ctx, r, 0, 0, 1);
  ASSERT_TRUE(cut);
  // An empty message marks a plain read failure rather than a named refusal.
  EXPECT_TRUE(cut->message.empty());
  // A coded_block_pattern code above 47.
  BitWriter big;
  // I_NxN: the sixteen prediction flags, intra_chroma_pred_mode 0, then coded_block_pattern
  // codeNum 48, one past the table.
  for (u32 n = 0; n < 16; ++n) big.u(1, 1);
  big.ue(0);
  big.ue(48);
  const auto bad = decode_one(ctx, big, 0, 0, 0).first;
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->message.empty());
}

/// I_NxN (4x4) with every prev_intra_pred_mode_flag set, chroma DC mode and coded_block_pattern 0.
BitWriter nxn_all_predicted(bool transform_flag_bit) {
  BitWriter w;
  // transform_size_8x8_flag comes before the prediction modes, and only when the picture enables
  // the 8x8 transform; 0 keeps the 4x4 transform.
  if (transform_flag_bit) w.u(1, 0);
  for (u32 n = 0; n < 16; ++n) w.u(1, 1);
  w.ue(0);
  w.ue(3);  // codeNum 3: coded_block_pattern 0
  return w;
}

TEST(CavlcIntraMb, NxNWithoutResidualKeepsQpAndReadsNoTransformFlagUnlessEnabled) {
  for (bool t8x8 : {false, true}) {
    PicCtx ctx = small_picture(1, 1, 33);
    ctx.transform_8x8_mode = t8x8;
    const BitWriter w = nxn_all_predicted(t8x8);
    const u64 bits = w.bit_count();
    const auto [e, pos] = decode_one(ctx, w, 0, 0, 0);
    ASSERT_FALSE(e);
    // Without a coded residual mb_qp_delta is absent, so QP and its counter stay unchanged.
    EXPECT_EQ(pos, bits) << "no mb_qp_delta with coded_block_pattern 0";
    EXPECT_EQ(ctx.qp, 33);
    EXPECT_EQ(ctx.qp_delta_count, 0);
    EXPECT_EQ(ctx.mb_transform_8x8[0], 0);
    for (u64 k = 0; k < 16; ++k) EXPECT_EQ(ctx.blk_intra_mode[k], 2);
  }
}

TEST(CavlcIntraMb, ModePredictionFromNeighbours) {
  // Two macroblocks side by side under one above them... a 2x2 picture; macroblock 3 (1, 1) is decoded
  // with its modes given by rem_intra_pred_mode or prediction; the neighbours' modes are set up by hand.
  struct Case {
    u64 slice_first;
    bool cip;
    bool left_inter;
    u8 left_mode, up_mode;
    u8 want_first;  // mode of block 0 when its flag takes the prediction
    const char* what;
  };
  const Case cases[] = {
      {0, false, false, 5, 3, 3, "smaller of the two"},
      {0, false, false, 0, 7, 0, "smaller of the two (left)"},
      {2, false, false, 5, 3, 2, "upper macroblock in an earlier slice"},
      {0, true, true, 8, 1, 2, "inter neighbour with constrained intra prediction"},
      {0, false, true, 2, 1, 1, "inter neighbour without it: its mode 2 takes part"},
  };
  for (const Case& c : cases) {
    PicCtx ctx = small_picture(2, 2);
    ctx.slice_first_mb = c.slice_first;
    ctx.constrained_intra_pred = c.cip;
    // Two macroblocks wide: 8 blocks per row. The left macroblock's right column is x = 3 on rows
    // 4 to 7, the upper macroblock's bottom row is y = 3 on columns 4 to 7.
    const u64 w4 = 8;
    for (u64 j = 0; j < 4; ++j) {
      ctx.blk_intra_mode[(4 + j) * w4 + 3] = c.left_mode;
      ctx.blk_inter[(4 + j) * w4 + 3] = c.left_inter;
      ctx.blk_intra_mode[3 * w4 + 4 + j] = c.up_mode;
    }
    BitWriter w;
    w.u(1, 1);  // block 0: predicted
    w.u(1, 0);  // block 1: rem 4 (left = block 0, up = macroblock above)
    w.u(3, 4);
    for (u32 n = 2; n < 16; ++n) w.u(1, 1);
    w.ue(0);
    w.ue(3);
    // Macroblock (1, 1) has address 3; with slice_first 2 the left one (address 2) is still in the
    // slice but the one above (address 1) is not.
    const auto [e, pos] = decode_one(ctx, w, 1, 1, 0);
    ASSERT_FALSE(e) << c.what;
    const u8 first = ctx.blk_intra_mode[4 * w4 + 4];
    EXPECT_EQ(first, c.want_first) << c.what;
    // Block 1's left neighbour is block 0 and its upper neighbour the macroblock above; an
    // unavailable one makes the predictor 2.
    const u8 pred1 = c.slice_first > 1 ? 2 : std::min(first, c.up_mode);
    // rem_intra_pred_mode 4 is the mode itself when below the predictor, otherwise one more: 4
    // against predictor 2 gives 5.
    EXPECT_EQ(ctx.blk_intra_mode[4 * w4 + 5], 4 < pred1 ? 4 : 5) << c.what << ": block 1";
  }
}

TEST(CavlcIntraMb, ChromaPatternsReadTheirBlocksAndCounts) {
  struct Case {
    u32 cbp_chroma;
    u64 bits;  // two DC blocks of TotalCoeff 0 ("01" each at nC -1), then eight empty AC blocks ("1" at nC 0)
    bool counts_written;
  };
  // Pattern 0 reads nothing, 1 reads the two DC blocks (two bits each), 2 adds the eight AC blocks
  // (one bit each), so 0, 4 and 12 bits.
  const Case cases[] = {{0, 0, false}, {1, 4, false}, {2, 12, true}};
  for (const Case& c : cases) {
    PicCtx ctx = small_picture(2, 1);
    std::fill(ctx.cb_coeff_count.begin(), ctx.cb_coeff_count.end(), 5);
    std::fill(ctx.cr_coeff_count.begin(), ctx.cr_coeff_count.end(), 6);
    BitWriter w;
    w.u(4, 0b0101);
    w.u(8, 0xFF);
    w.trailing();
    BitReader r(w.bytes());
    // Only pattern 2 rewrites the stored AC counts, here to zero; with DC alone the previous
    // values stay.
    ASSERT_FALSE(decode_chroma_residual_cavlc(ctx, r, 0, 0, c.cbp_chroma, 0)) << c.cbp_chroma;
    EXPECT_EQ(r.pos(), c.bits) << c.cbp_chroma;
    // Two chroma blocks per macroblock in a 4-wide array: 0, 1, 4 and 5 belong to macroblock 0,
    // index 2 to its right neighbour.
    for (u64 k : {0u, 1u, 4u, 5u}) {
      EXPECT_EQ(ctx.cb_coeff_count[k], c.counts_written ? 0 : 5) << c.cbp_chroma;
      EXPECT_EQ(ctx.cr_coeff_count[k], c.counts_written ? 0 : 6) << c.cbp_chroma;
    }
    EXPECT_EQ(ctx.cb_coeff_count[2], 5) << "the macroblock on the right is not touched";
  }
  // nC of the AC blocks from the left macroblock's counts (4 per Cb block, 0 per Cr block) and from the
  // blocks already read: Cb block 0 has nC 4 (left only; TotalCoeff 0 is "1111"), Cb block 2 nC
  // (4 + 0 + 1) >> 1 = 2 ("11"), the others nC 0 ("1").
  PicCtx ctx = small_picture(2, 1);
  std::fill(ctx.cb_coeff_count.begin(), ctx.cb_coeff_count.end(), 4);
  BitWriter w;
  w.u(4, 0b0101);
  w.u(8, 0b1111'1'11'1);
  w.u(4, 0b1111);
  w.u(1, 0);
  w.trailing();
  BitReader r(w.bytes());
  ASSERT_FALSE(decode_chroma_residual_cavlc(ctx, r, 1, 0, 2, 0));
  EXPECT_EQ(r.pos(), 16u);
}

TEST(CavlcIntraMb, PcmMacroblock) {
  PicCtx ctx = small_picture(1, 1);
  BitWriter w;
  w.u(3, 0);  // bits before the macroblock
  // Five zero bits bring the three already read to the byte boundary before the samples.
  w.u(5, 0);  // pcm_alignment_zero_bit
  // 384 bytes: 256 luma, then 64 Cb, then 64 Cr, each holding its own index modulo 256.
  for (u32 i = 0; i < 384; ++i) w.u(8, i & 0xFF);
  w.trailing();
  BitReader r(w.bytes());
  r.u(3);
  ASSERT_FALSE(decode_intra_mb_cavlc(ctx, r, 0, 0, 25));
  EXPECT_EQ(r.pos(), 8u + 384 * 8);
  // The last luma byte is 255, the first Cb byte is byte 256 (0), and the last Cr byte is byte 320
  // + 63.
  EXPECT_EQ(ctx.luma_plane[255], 255);
  EXPECT_EQ(ctx.cb_plane[0], 0);
  EXPECT_EQ(ctx.cr_plane[63], (320 + 63) & 0xFF);
  // I_PCM stores 16 coefficients per block for its neighbours' nC prediction.
  EXPECT_EQ(ctx.blk_total_coeff[5], 16);
  EXPECT_EQ(ctx.blk_decoded[15], 1);
  EXPECT_EQ(ctx.mb_motion_class[0], 0);
}

// Random data must end each macroblock in success or an error, never in a read outside the data or the
// picture (the sanitizer build runs this too).
TEST(CavlcIntraMb, RandomDataNeverReadsOutOfBounds) {
  std::mt19937 rng(11);
  for (u32 trial = 0; trial < 3000; ++trial) {
    PicCtx ctx = small_picture(2, 2, static_cast<u8>(rng() % 52));
    ctx.transform_8x8_mode = trial % 2;
    ctx.constrained_intra_pred = trial % 3 == 0;
    ctx.slice_first_mb = rng() % 4;
    std::vector<u8> data(1 + rng() % 48);
    for (u8& b : data) b = static_cast<u8>(rng());
    BitReader r(data);
    // Macroblocks before slice_first_mb belong to an earlier slice; the rest are decoded in order
    // until one fails.
    for (u64 addr = ctx.slice_first_mb; addr < 4; ++addr) {
      const auto e = decode_intra_mb_cavlc(ctx, r, addr % 2, addr / 2, rng() % 27);
      // The reader's position never goes past the data, and QP stays within 0 to 51.
      ASSERT_LE(r.pos(), data.size() * 8);
      ASSERT_LT(ctx.qp, 52);
      if (e) break;
    }
  }
}

// ---- x264 intra pictures against ffmpeg. ----

/// What the walked macroblocks were, so that each picture shows it covers the kinds it was made for.
struct Seen {
  // Counts of each intra kind and of macroblocks whose QP changed, gathered while a picture
  // decodes.
  u32 i4x4 = 0, i8x8 = 0, i16x16 = 0, pcm = 0, qp_changes = 0;
};
// Global because walk_i_slice has no argument to carry it; each picture test resets it before
// decoding.
Seen g_seen;

/// Walks a CAVLC I slice: every macroblock is intra and none is skipped.
SliceOutcome walk_i_slice(PicCtx& ctx, BitReader& r, bool, u64 first_mb) {
  // Neighbours before the first macroblock count as unavailable.
  ctx.slice_first_mb = first_mb;
  u64 addr = first_mb;
  while (addr < ctx.mb_count()) {
    const auto mb_type = r.ue();
    // A failed mb_type read ends the slice with no message.
    if (!mb_type) return {false, addr, {}};
    const u8 qp_before = ctx.qp;
    const auto e = decode_intra_mb_cavlc(ctx, r, addr % ctx.width_mbs, addr / ctx.width_mbs, *mb_type);
    if (e) return {false, addr, e->message};
    // The QP after mb_qp_delta is stored per macroblock; qp_changes counts the ones that moved it.
    ctx.mb_qp[addr] = ctx.qp;
    g_seen.qp_changes += ctx.qp != qp_before;
    (*mb_type == 0    ? (ctx.mb_transform_8x8[addr] ? g_seen.i8x8 : g_seen.i4x4)
     : *mb_type == 25 ? g_seen.pcm
                      : g_seen.i16x16) += 1;
    ++addr;
    // The slice ends when no RBSP data is left, so a picture split into several slices is walked
    // slice by slice.
    if (!r.more_rbsp_data()) break;
  }
  return {true, addr, {}};
}

/// A fixture and the macroblock kinds it must contain.
struct IntraPicture {
  const char* name;
  bool i4x4, i8x8, i16x16, qp_changes;
};

class CavlcIntraPictures : public ::testing::TestWithParam<IntraPicture> {};

TEST_P(CavlcIntraPictures, MatchFfmpegRowByRow) {
  const IntraPicture& param = GetParam();
  const std::string name = param.name;
  const auto stream = h264::test::read_fixture(name + ".264");
  const auto want = h264::test::read_fixture(name + ".yuv");
  ASSERT_FALSE(stream.empty());
  h264::Decoder d;
  // Swaps the decoder's CAVLC slice driver for the intra walker above.
  d.drivers.cavlc = walk_i_slice;
  g_seen = {};
  const auto out = d.decode(stream);
  const auto* err = std::get_if<h264::DecodeError>(&out);
  ASSERT_FALSE(err) << "error " << err->code << " " << err->message;
  const auto* pic = std::get_if<h264::Picture>(&out);
  ASSERT_TRUE(pic);
  const u64 w = pic->width, h = pic->height;
  // The ffmpeg output is 4:2:0 8-bit: the luma plane, then Cb, then Cr, each chroma plane a
  // quarter of the luma size.
  ASSERT_EQ(want.size(), w * h * 3 / 2);
  // Each flag must match both ways: a kind expected and absent fails, and so does one present but
  // not expected.
  EXPECT_EQ(g_seen.i4x4 > 0, param.i4x4) << "I_4x4 macroblocks: " << g_seen.i4x4;
  EXPECT_EQ(g_seen.i8x8 > 0, param.i8x8) << "I_8x8 macroblocks: " << g_seen.i8x8;
  EXPECT_EQ(g_seen.i16x16 > 0, param.i16x16) << "I_16x16 macroblocks: " << g_seen.i16x16;
  EXPECT_EQ(g_seen.qp_changes > 0, param.qp_changes) << "macroblocks changing QP: " << g_seen.qp_changes;
  // ASSERT stops at the first mismatched sample and names its macroblock.
  for (u64 y = 0; y < h; ++y) {
    for (u64 x = 0; x < w; ++x) {
      ASSERT_EQ(pic->y[y * w + x], want[y * w + x])
          << "luma (" << x << ", " << y << "), macroblock " << x / 16 << ", " << y / 16;
    }
  }
  for (u32 c = 0; c < 2; ++c) {
    const std::vector<u8>& plane = c == 0 ? pic->cb : pic->cr;
    // Cb starts right after luma, Cr a further (w / 2) * (h / 2) bytes on.
    const u8* ref = want.data() + w * h + c * (w / 2) * (h / 2);
    for (u64 y = 0; y < h / 2; ++y) {
      for (u64 x = 0; x < w / 2; ++x) {
        ASSERT_EQ(plane[y * (w / 2) + x], ref[y * (w / 2) + x])
            << (c ? "Cr" : "Cb") << " (" << x << ", " << y << "), macroblock " << x / 8 << ", " << y / 8;
      }
    }
  }
}

// Baseline at QP 26, 1 (level escapes), 44 (with a chroma QP offset) and with adaptive QP; High with 8x8
// transforms at QP 30, with the JVT matrices at QP 8, and at QP 40 with a negative chroma offset.
INSTANTIATE_TEST_SUITE_P(X264, CavlcIntraPictures,
                         ::testing::Values(IntraPicture{"cavlc_base", true, false, false, false},
                                           IntraPicture{"cavlc_base_lowqp", true, false, false, false},
                                           IntraPicture{"cavlc_base_highqp", true, false, true, false},
                                           IntraPicture{"cavlc_base_aq", true, false, true, true},
                                           IntraPicture{"cavlc_high_8x8", true, true, false, false},
                                           IntraPicture{"cavlc_high_cqm", true, true, false, false},
                                           IntraPicture{"cavlc_high_qp40", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrane::mb16
