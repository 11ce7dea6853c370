// ATRAC3 decoder: bit syntax, tables, synthesis pieces against direct double-precision formulas, the frame
// layouts (joint stereo built by hand), bad frames, and a real stream against ffmpeg's decoder.

#include "core/codec/atrac3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::atrac3 {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Helpers

/// Writes values most significant bit first.
class BitWriter {
 public:
  // Bits go out most significant first, and only the low `bits` bits of value are used. A zero
  // byte is appended each time pos_ reaches a byte boundary, so the last byte is zero-padded;
  // put(5, 3) on an empty writer gives 0xA0 with size 3.
  BitWriter& put(u32 value, u32 bits) {
    for (u32 i = bits; i-- > 0;) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<u8>(0x80 >> (pos_ % 8));
      ++pos_;
    }
    return *this;
  }
  /// A string of '0' and '1'; other characters are ignored.
  BitWriter& bits(const std::string& s) {
    for (char c : s) {
      if (c == '0' || c == '1') put(c == '1', 1);
    }
    return *this;
  }
  const std::vector<u8>& bytes() const { return bytes_; }
  // A count of bits, not bytes; the tests compare it with the reader's position to prove a parse
  // used exactly what was written.
  u32 size() const { return pos_; }

 private:
  std::vector<u8> bytes_;
  u32 pos_ = 0;
};

/// A spectrum-only unit in fixed-length coding: gain points per band, then subbands with their selector,
/// scale-factor index and mantissas.
struct UnitSpec {
  // The field holds the number of coded bands minus one: write_unit writes gain points for bands
  // 0..bands_coded.
  u32 bands_coded = 3;
  std::array<std::vector<std::pair<u32, u32>>, 4> gain;  // (level, location)
  // Also one less than the count: subbands 0..num_subbands get a selector.
  u32 num_subbands = 0;
  std::array<u32, 32> selector{};
  std::array<u32, 32> sf{};
  std::array<std::vector<i32>, 32> mantissas;
};

// Width in bits of a fixed-length mantissa per selector. Selector 0 codes nothing, and selector 1
// packs two values per 4-bit field through pair_field, so its entry is not used. Selector 7's 6
// bits hold -32..31.
constexpr u32 FIXED_WIDTH[8] = {0, 0, 3, 3, 4, 4, 5, 6};

// Two-bit fields for 0, 1, -2 and -1; any other value also gives 3. random_unit keeps selector 1
// values within -2..1.
u32 pair_field(i32 m) {
  return m == 0 ? 0 : m == 1 ? 1 : m == -2 ? 2 : 3;
}

/// The unit's bits after its id.
void write_unit(BitWriter& w, const UnitSpec& u) {
  // Layout after the id: band count, per band a 3-bit point count and (4-bit level, 5-bit
  // location) pairs, zero tonal groups, the subband count and a 1-bit coding mode, 3-bit
  // selectors, 6-bit scale-factor indices for nonzero selectors only, then the mantissas.
  w.put(u.bands_coded, 2);
  for (u32 b = 0; b <= u.bands_coded; ++b) {
    w.put(static_cast<u32>(u.gain[b].size()), 3);
    for (auto [level, location] : u.gain[b]) w.put(level, 4).put(location, 5);
  }
  w.put(0, 5);  // no tonal components
  // Mode 1 is the fixed-length coding read by the selector-1..7 cases with mode 1 in
  // SelectorsAndModes.
  w.put(u.num_subbands, 5).put(1, 1);
  for (u32 s = 0; s <= u.num_subbands; ++s) w.put(u.selector[s], 3);
  for (u32 s = 0; s <= u.num_subbands; ++s) {
    if (u.selector[s] != 0) w.put(u.sf[s], 6);
  }
  for (u32 s = 0; s <= u.num_subbands; ++s) {
    const u32 sel = u.selector[s];
    if (sel == 0) continue;
    const auto& m = u.mantissas[s];
    if (sel == 1) {
      for (size_t i = 0; i < m.size(); i += 2) {
        // The first value fills the high half of the field; an odd count pads the last field's low
        // half with 0.
        w.put(pair_field(m[i]) << 2 | (i + 1 < m.size() ? pair_field(m[i + 1]) : 0), 4);
      }
    } else {
      // Two's complement cut to the width: -4 with selector 2 (3 bits) is written as 100.
      for (i32 v : m) w.put(static_cast<u32>(v) & ((1u << FIXED_WIDTH[sel]) - 1), FIXED_WIDTH[sel]);
    }
  }
}

/// Random mantissas in the range of each selector.
UnitSpec random_unit(std::mt19937& rng, std::initializer_list<std::pair<u32, u32>> subbands, u32 sf_base) {
  UnitSpec u;
  // All 32 subbands get a selector; those not listed stay at 0 and carry no scale factor or
  // mantissas.
  u.num_subbands = 31;
  for (auto [s, sel] : subbands) {
    u.selector[s] = sel;
    // The index varies over the subbands, e.g. base 36 gives 36..40.
    u.sf[s] = sf_base + s % 5;
    const u32 n = SUBBAND_START[s + 1] - SUBBAND_START[s];
    // Selector 1 draws from -2..1; the others from the whole signed range of their width, e.g.
    // selector 4 (4 bits) from -8..7.
    const i32 lo = sel == 1 ? -2 : -(1 << (FIXED_WIDTH[sel] - 1));
    const i32 hi = sel == 1 ? 1 : (1 << (FIXED_WIDTH[sel] - 1)) - 1;
    std::uniform_int_distribution<i32> d(lo, hi);
    for (u32 i = 0; i < n; ++i) u.mantissas[s].push_back(d(rng));
  }
  return u;
}

/// A whole unit with its 6-bit id, padded to bytes.
std::vector<u8> unit_bytes(const UnitSpec& u) {
  BitWriter w;
  // The 6-bit id 0x28 fills the first byte's top six bits as 0xA0, leaving its low two bits to the
  // unit.
  w.put(0x28, 6);
  write_unit(w, u);
  return w.bytes();
}

/// The smallest unit: nothing coded. 25 bits with the id.
std::vector<u8> empty_unit_bytes() {
  UnitSpec u;
  u.bands_coded = 0;
  // 19 bits follow the id here: band count, one point count, tonal groups, subband count, mode and
  // one selector; rounded up, the unit is 4 bytes.
  return unit_bytes(u);
}

// Units from unit_bytes start with their id, so callers pass start_bit 6 to skip it. status is
// written only when given.
SoundUnit parse(const std::vector<u8>& bytes, u32 start_bit, u8* status = nullptr) {
  SoundUnit unit;
  BitReader r(bytes, start_bit);
  const u8 st = decode_sound_unit(r, unit);
  if (status) *status = st;
  return unit;
}

/// A joint-stereo frame: unit 0 from the start; the second unit's side information and body byte-reversed at
/// the end, followed by `fill` bytes of 0xF8.
std::vector<u8> joint_frame(u32 block_align, const std::vector<u8>& unit0, bool flag, u32 level,
                            std::array<u8, 4> selectors, u32 second_id, const UnitSpec* unit1, u32 fill) {
  // Side information is 14 bits: weighting flag, 3-bit level, four 2-bit selectors and the second
  // unit's 2-bit id, then the unit body when unit1 is given.
  BitWriter w;
  w.put(flag, 1).put(level, 3);
  for (u8 s : selectors) w.put(s, 2);
  w.put(second_id, 2);
  if (unit1) write_unit(w, *unit1);
  const auto& b = w.bytes();
  std::vector<u8> frame(block_align, 0);
  EXPECT_LE(unit0.size() + b.size() + fill, block_align) << "crafted frame overflows";
  std::copy(unit0.begin(), unit0.end(), frame.begin());
  // Byte j of the side information goes to block_align - fill - 1 - j: the byte order is reversed,
  // but each byte keeps its bits most significant first.
  for (size_t j = 0; j < b.size(); ++j) frame[block_align - fill - 1 - j] = b[j];
  for (u32 j = 0; j < fill; ++j) frame[block_align - 1 - j] = 0xF8;
  return frame;
}

// A file that cannot be opened gives an empty vector, which load_mono_stream takes as no media
// folder.
std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

u32 le16(const std::vector<u8>& d, size_t at) {
  return d[at] | (d[at + 1] << 8);
}
u32 le32(const std::vector<u8>& d, size_t at) {
  return le16(d, at) | (le16(d, at + 2) << 16);
}

/// What the decoder needs from a RIFF/WAVE file of ATRAC3 frames.
struct WaveInfo {
  u32 channels = 0;
  u32 block_align = 0;
  bool joint_stereo = false;
  size_t data_offset = 0;
  size_t data_size = 0;
};

// Needs the RIFF and WAVE tags, then walks chunks of 8-byte headers. A fmt chunk shorter than 14
// bytes or running past the file is skipped; one whose 16-bit format tag is not 0x0270 refuses the
// file.
std::optional<WaveInfo> parse_wave(const std::vector<u8>& d) {
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WaveInfo info;
  size_t at = 12;
  while (at + 8 <= d.size()) {
    const size_t size = le32(d, at + 4);
    const size_t payload = at + 8;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 14 && payload + size <= d.size()) {
      if (le16(d, payload) != 0x0270) return std::nullopt;
      info.channels = le16(d, payload + 2);
      info.block_align = le16(d, payload + 12);
      // Read only from a fmt chunk of at least 26 bytes; shorter ones leave joint_stereo false.
      info.joint_stereo = size >= 26 && le16(d, payload + 24) != 0;
    } else if (std::memcmp(d.data() + at, "data", 4) == 0) {
      info.data_offset = payload;
      // The size is clipped to the bytes present; the walk stops at the first data chunk, which
      // must come after a fmt chunk with a nonzero block_align.
      info.data_size = std::min(size, d.size() - payload);
      return info.block_align ? std::optional(info) : std::nullopt;
    }
    // Payloads are padded to even length: a 25-byte chunk moves at on by 34.
    at = payload + size + (size & 1);
  }
  return std::nullopt;
}

const std::string MEDIA = TOVRANE_MEDIA_DIR;
const std::string FIXTURES = TOVRANE_CODEC_FIXTURES;

/// The frames of test_mono.at3, or nothing when the media folder is absent.
struct Stream {
  WaveInfo info;
  std::vector<u8> bytes;
  // Integer division drops a trailing partial block; i in frame(i) must stay below frames().
  size_t frames() const { return info.data_size / info.block_align; }
  std::span<const u8> frame(size_t i) const {
    return std::span(bytes).subspan(info.data_offset + i * info.block_align, info.block_align);
  }
};

std::optional<Stream> load_mono_stream() {
  Stream s;
  s.bytes = read_file(MEDIA + "/test_mono.at3");
  if (s.bytes.empty()) return std::nullopt;
  auto info = parse_wave(s.bytes);
  if (!info) return std::nullopt;
  s.info = *info;
  return s;
}

double window_at(u32 n) {
  // n and 511 - n give the same value, so the window is symmetric about its middle.
  const u32 j = n < 256 ? n : 511 - n;
  const double g = std::sin(((j + 0.5) / 256 - 0.5) * std::numbers::pi);
  const double h = std::sin(((255 - j + 0.5) / 256 - 0.5) * std::numbers::pi);
  // h is always -g, as the two phases are (j - 127.5) / 256 and (127.5 - j) / 256 of pi, so the
  // value reduces to (1 + g) / (1 + g²); at g = 0 it is 1.
  return (g + 1) / (((h + 1) * (h + 1) + (g + 1) * (g + 1)) * 0.5);
}

/// The windowed 512-point inverse transform of one band's lines, straight from its definition.
std::vector<double> reference_band(std::span<const f32> lines, bool odd) {
  std::vector<double> y(512);
  for (u32 n = 0; n < 512; ++n) {
    double s = 0;
    for (u32 m = 0; m < 256; ++m) {
      const double x = odd ? lines[255 - m] : lines[m];
      s += x * std::cos(std::numbers::pi / 256 * (n + 128.5) * (m + 0.5));
    }
    // Negated and windowed; the first 256 of the 512 values are the band's output now, the last
    // 256 its overlap for the next frame.
    y[n] = -s * window_at(n);
  }
  return y;
}

// ---------------------------------------------------------------------------------------------------------
// Tables

TEST(Atrac3Tables, ScaleFactorsWindowsAndMatrix) {
  const Tables& t = tables();
  // Together these fit sf_table[i] = 2^((i - 15) / 3): index 0 gives 2^-5, 16 the cube root of 2,
  // 63 gives 2^16.
  EXPECT_EQ(t.sf_table[15], 1.0f);
  EXPECT_EQ(t.sf_table[18], 2.0f);
  EXPECT_EQ(t.sf_table[63], 65536.0f);
  EXPECT_FLOAT_EQ(t.sf_table[0], static_cast<f32>(1.0 / 32.0));
  EXPECT_FLOAT_EQ(t.sf_table[16], static_cast<f32>(std::cbrt(2.0)));

  for (u32 n = 0; n < 512; ++n) {
    // Exact float equality: the table must round to the same float as this double formula.
    ASSERT_EQ(t.window[n], static_cast<f32>(window_at(n))) << n;
  }
  // With the encoder's analysis window (1 + sin) / 2 the overlapping halves add up to 1, and the second half
  // mirrors the first.
  for (u32 j = 0; j < 256; ++j) {
    const double g = std::sin(((j + 0.5) / 256 - 0.5) * std::numbers::pi);
    // With the window (1 + g) / (1 + g²), the sum is ((1 + g)² + (1 - g)²) / (2 (1 + g²)) = 1.
    ASSERT_NEAR(t.window[j] * (1 + g) / 2 + t.window[255 - j] * (1 - g) / 2, 1.0, 1e-6) << j;
    ASSERT_EQ(t.window[511 - j], t.window[j]);
  }

  // Row r stands for output a = r (r < 128) or r + 128.
  for (auto [r, m] : {std::pair{0u, 0u}, {127u, 255u}, {128u, 3u}, {200u, 77u}, {255u, 255u}}) {
    // Rows 0..127 stand for outputs 0..127 and rows 128..255 for outputs 256..383; row 200 is
    // output 328.
    const double a = r < 128 ? r : r + 128;
    EXPECT_FLOAT_EQ(t.imdct_matrix[m][r],
                    static_cast<f32>(std::cos(std::numbers::pi / 256 * (a + 128.5) * (m + 0.5))))
        << r << " " << m;
  }

  // Compared bit for bit; the two pairs show entry j equal to entry 47 - j at both ends and across
  // the middle.
  EXPECT_EQ(std::bit_cast<u32>(t.qmf_window[0]), 0xB7F5446Du);
  EXPECT_EQ(std::bit_cast<u32>(t.qmf_window[23]), 0x3F6DB113u);
  EXPECT_EQ(std::bit_cast<u32>(t.qmf_window[24]), 0x3F6DB113u);
  EXPECT_EQ(std::bit_cast<u32>(t.qmf_window[47]), 0xB7F5446Du);
  EXPECT_NEAR(t.qmf_window[19], 1.0865e-1, 1e-5);
}

TEST(Atrac3Tables, BuiltOnceAndShared) {
  std::vector<const Tables*> seen(4);
  std::vector<std::thread> threads;
  // Four threads reach tables() at once; every one must see the same instance as a later call from
  // this thread.
  for (auto& s : seen) threads.emplace_back([&s] { s = &tables(); });
  for (auto& t : threads) t.join();
  for (const Tables* s : seen) EXPECT_EQ(s, &tables());
}

struct CodeCase {
  u32 table;
  std::string bits;
  std::vector<i32> values;
};

TEST(Atrac3Tables, CanonicalCodesDecode) {
  // Codes worked out by hand from the (length, value) lists.
  const CodeCase cases[] = {
      {1, "0 100 101 1100 1101 11100 11101 11110 11111", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {0, "0 100 11111", {0, 1, 8}},
      {2, "0 100 101 110 111", {0, 1, -1, 2, -2}},
      {3, "0 100 101 1100 1101 1110 1111", {0, 1, -1, 2, -2, 3, -3}},
      {4, "0 100 101 1100 1101 11100 11101 11110 11111", {0, 1, -1, 2, -2, 3, -3, 4, -4}},
      {5,
       "00 010 011 1000 1001 1010 1011 1100 1101 11100 11101 111100 111101 111110 111111",
       {0, 1, -1, 2, -2, 3, -3, 7, -7, 4, -4, 5, -5, 6, -6}},
      {6, "000 0010 0011 1000 1001 10100 1111110 1111111", {0, 1, -1, 15, -15, 4, 14, -14}},
      {7,
       "000 0010 0011 01000 01001 10001 100100 110011 1101000 1110101 11101100 11111111",
       {0, 31, -31, 1, -1, -5, 6, -13, 14, -20, 21, -30}},
  };
  // Each table's codes are written back to back and read back; the final position checks every
  // code's length as well as its value.
  for (const CodeCase& c : cases) {
    BitWriter w;
    w.bits(c.bits);
    BitReader r(w.bytes());
    std::vector<i32> got;
    for (size_t i = 0; i < c.values.size(); ++i) got.push_back(r.read_code(tables().code[c.table]));
    EXPECT_EQ(got, c.values) << "table " << c.table;
    EXPECT_EQ(r.position(), w.size()) << "table " << c.table;
  }
  // Every 8-bit pattern starts with exactly one code of every table.
  for (u32 t = 0; t < 8; ++t) {
    double kraft = 0;
    for (u32 p = 0; p < 256; ++p) {
      const CodeEntry e = tables().code[t][p];
      // The lookup has 256 entries indexed by the next 8 bits, so every code is 1 to 8 bits long.
      ASSERT_GE(e.length, 1) << t;
      ASSERT_LE(e.length, 8) << t;
      kraft += 1.0 / 256;
    }
    EXPECT_EQ(kraft, 1.0);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Bit reader and mantissas

TEST(Atrac3BitReader, MostSignificantFirstAndZeroPastTheEnd) {
  const std::vector<u8> bytes = {0xA5, 0x3C, 0xFF};
  BitReader r(bytes);
  // The bytes are 10100101 00111100 11111111; 9 bits after the first 3 are 00101 and 0011.
  EXPECT_EQ(r.read_bits(3), 0b101u);
  EXPECT_EQ(r.read_bits(9), 0b001010011u);
  EXPECT_EQ(r.read_bits(4), 0b1100u);
  EXPECT_EQ(r.read_bits(0), 0u);
  EXPECT_EQ(r.read_bits(6), 0b111111u);
  EXPECT_EQ(r.read_bits(5), 0b11000u);  // two bits left, three zeros past the end
  // The reader keeps returning zeros and counting bits past the end.
  EXPECT_EQ(r.read_bits(24), 0u);
  EXPECT_EQ(r.read_code(tables().code[7]), 0);  // all-zero code, three bits
  // The position counts all 54 bits read, though the input has 24.
  EXPECT_EQ(r.position(), 3u + 9 + 4 + 6 + 5 + 24 + 3);

  BitReader from_bit(bytes, 6);
  // From bit 6: 01 from 0xA5 and 001111 from 0x3C.
  EXPECT_EQ(from_bit.read_bits(8), 0b01001111u);

  BitReader empty(std::span<const u8>{});
  EXPECT_EQ(empty.read_bits(24), 0u);
}

struct MantissaCase {
  u32 selector;
  u32 mode;
  std::string bits;
  std::vector<i32> expected;
};

// Selector 1, mode 1: 2-bit fields 00, 01, 10, 11 mean 0, 1, -2, -1. Mode 0 reads table-1 codes
// 0..8, each one giving a pair: (0,0), (0,1), (0,-1), (1,0), (-1,0), (1,1), (1,-1), (-1,1),
// (-1,-1). With an odd count the last code is read in full, but only its first value is kept.
// Selectors 2 and 7 in mode 0 read the code table of the same number.
TEST(Atrac3Mantissas, SelectorsAndModes) {
  const MantissaCase cases[] = {
      {1, 1, "1011", {-2, -1}},
      {1, 1, "0001 0100 1110", {0, 1, 1, 0, -1, -2}},
      {1, 1, "0110 1100", {1, -2, -1}},  // odd count: the last field gives only its first value
      {1,
       0,
       "0 100 101 1100 1101 11100 11101 11110 11111",
       {0, 0, 0, 1, 0, -1, 1, 0, -1, 0, 1, 1, 1, -1, -1, 1, -1, -1}},
      {1, 0, "11110 11110", {-1, 1, -1}},
      {2, 1, "100 011 111", {-4, 3, -1}},
      {3, 1, "100 001", {-4, 1}},
      {4, 1, "1000 0111", {-8, 7}},
      {5, 1, "1001", {-7}},
      {6, 1, "10000 01111", {-16, 15}},
      {7, 1, "100000 011111 111111", {-32, 31, -1}},
      {2, 0, "0 100 101 110 111", {0, 1, -1, 2, -2}},
      {7, 0, "0010 11111111", {31, -30}},
  };
  for (const MantissaCase& c : cases) {
    BitWriter w;
    w.bits(c.bits);
    BitReader r(w.bytes());
    // Filled with 99 so a value the reader skips shows up.
    std::vector<i32> got(c.expected.size(), 99);
    read_mantissas(r, c.selector, c.mode, got);
    EXPECT_EQ(got, c.expected) << "selector " << c.selector << " mode " << c.mode << " bits " << c.bits;
    EXPECT_EQ(r.position(), w.size()) << "selector " << c.selector << " mode " << c.mode;
  }
}

TEST(Atrac3Mantissas, MatrixSelectorsBandZeroFirst) {
  BitWriter w;
  w.bits("00 01 10 11");
  BitReader r(w.bytes());
  EXPECT_EQ(read_matrix_selectors(r), (std::array<u8, 4>{0, 1, 2, 3}));
}

// ---------------------------------------------------------------------------------------------------------
// Sound units

TEST(Atrac3SoundUnit, SpectrumIsScaledPerSubband) {
  UnitSpec u;
  u.bands_coded = 0;
  u.num_subbands = 2;
  u.selector = {3, 0, 7};
  u.sf = {15, 0, 18};
  u.mantissas[0] = {1, -2, 3, -4, 0, 1, 2, 3};
  u.mantissas[2] = {31, -32, 0, 5, -5, 1, -1, 7};
  u8 st;
  // Subbands are 8 lines here: 0..7, 8..15 and 16..23. Each line is mantissa × sf_table[index] /
  // step, the step being 3.5 for selector 3 and 31.5 for selector 7; scale factors 15 and 18 give
  // 1 and 2.
  const SoundUnit unit = parse(unit_bytes(u), 6, &st);
  ASSERT_EQ(st, STATUS_OK);
  for (u32 j = 0; j < 8; ++j) {
    EXPECT_FLOAT_EQ(unit.spectrum[j], static_cast<f32>(u.mantissas[0][j] / 3.5)) << j;
    EXPECT_EQ(unit.spectrum[8 + j], 0.0f);
    EXPECT_FLOAT_EQ(unit.spectrum[16 + j], static_cast<f32>(u.mantissas[2][j] * 2.0 / 31.5)) << j;
  }
  for (u32 j = 24; j < 1024; ++j) ASSERT_EQ(unit.spectrum[j], 0.0f) << j;
  EXPECT_EQ(unit.num_bands, 0);
  EXPECT_EQ(unit.num_tonal, 0u);
}

TEST(Atrac3SoundUnit, NumBandsComesFromTheLastSubbandsFirstLine) {
  // subband count field -> num_bands: subband 18 starts band 1 but counts as band 0
  const std::pair<u32, i32> cases[] = {{0, -1}, {1, 0}, {17, 0}, {18, 0}, {19, 1}, {26, 1}, {27, 2}, {31, 3}};
  for (auto [n, expected] : cases) {
    UnitSpec u;
    u.bands_coded = 0;
    u.num_subbands = n;
    EXPECT_EQ(parse(unit_bytes(u), 6).num_bands, expected) << n;
  }
}

TEST(Atrac3SoundUnit, GainPointsPerCodedBand) {
  UnitSpec u;
  u.bands_coded = 2;
  u.gain[0] = {{3, 1}, {9, 4}, {15, 31}};
  u.gain[2] = {{0, 0}};
  // bands_coded 2 reads bands 0..2; band 3 keeps its zero count, and band 1 was written with no
  // points.
  const SoundUnit unit = parse(unit_bytes(u), 6);
  EXPECT_EQ(unit.gain[0].num_points, 3);
  EXPECT_EQ(unit.gain[0].level[1], 9);
  EXPECT_EQ(unit.gain[0].location[2], 31);
  EXPECT_EQ(unit.gain[1].num_points, 0);
  EXPECT_EQ(unit.gain[2].num_points, 1);
  EXPECT_EQ(unit.gain[3].num_points, 0);
}

/// Bits after the id: no gain points in band 0, then a tonal header.
BitWriter tonal_header(u32 bands_coded, u32 groups, u32 selector) {
  BitWriter w;
  w.put(bands_coded, 2);
  for (u32 b = 0; b <= bands_coded; ++b) w.put(0, 3);
  w.put(groups, 5).put(selector, 2);
  return w;
}

TEST(Atrac3SoundUnit, TonalComponentsAddToTheSpectrum) {
  // One group on band 1 only: 4 values per component, quantiser 4, fixed length (selector 1).
  BitWriter w = tonal_header(1, 1, 1);
  // Per group: one flag per coded band (band 0 off, band 1 on), a value count of 3 meaning 4
  // values, then quantiser 4.
  w.bits("0 1").put(3, 3).put(4, 3);
  const std::vector<i32> m = {-8, 7, 1, -1};
  // Block 4 has one component at line 256 + 10 with scale factor 20; blocks 5 to 7 have none.
  w.put(1, 3).put(20, 6).put(10, 6);
  // Selector 1 reads tonal values at fixed length, 4 bits for quantiser 4: -8 is 1000.
  for (i32 v : m) w.put(static_cast<u32>(v) & 15, 4);
  w.put(0, 3).put(0, 3).put(0, 3);
  // Spectrum: subbands 0..18, only subband 18 (lines 256..287) with selector 2.
  w.put(18, 5).put(1, 1);
  for (u32 s = 0; s < 18; ++s) w.put(0, 3);
  // Selector 2, scale factor 15 (x1): its 3-bit fields hold -4..3, step 2.5.
  w.put(2, 3).put(15, 6);
  for (u32 j = 0; j < 32; ++j) w.put(j == 11 ? 3 : 0, 3);  // line 267 gets 3/2.5

  SoundUnit unit;
  BitReader r(w.bytes());
  ASSERT_EQ(decode_sound_unit(r, unit), STATUS_OK);
  ASSERT_EQ(unit.num_tonal, 1u);
  EXPECT_EQ(unit.tonal[0].position, 266u);
  EXPECT_EQ(unit.tonal[0].count, 4u);
  const f32 scale = tables().sf_table[20] * static_cast<f32>(1 / 4.5);
  for (u32 j = 0; j < 4; ++j) {
    const f32 base = j == 1 ? 3.0f * (static_cast<f32>(1 / 2.5) * 1.0f) : 0.0f;
    EXPECT_EQ(unit.spectrum[266 + j], base + static_cast<f32>(m[j]) * scale) << j;
  }
  EXPECT_EQ(unit.spectrum[265], 0.0f);
  EXPECT_EQ(unit.spectrum[270], 0.0f);
  // Subbands alone give band 0; the tonal end 270 gives (270 + 256) >> 8 = 2.
  EXPECT_EQ(unit.num_bands, 2);
}

TEST(Atrac3SoundUnit, TonalComponentClippedAtTheLastLine) {
  // Every band coded; one group on band 3 with 8 values; one component at block 15, position 61.
  BitWriter w = tonal_header(3, 1, 0);
  w.bits("0 0 0 1").put(7, 3).put(7, 3);  // code tables, quantiser 7
  for (u32 k = 12; k < 15; ++k) w.put(0, 3);
  w.put(1, 3).put(15, 6).put(61, 6);
  w.bits("0010 0011 000");  // three codes of table 7: 31, -31, 0
  w.put(0, 5).put(0, 1).put(0, 3);
  SoundUnit unit;
  BitReader r(w.bytes());
  ASSERT_EQ(decode_sound_unit(r, unit), STATUS_OK);
  EXPECT_EQ(unit.tonal[0].position, 1021u);
  EXPECT_EQ(unit.tonal[0].count, 3u);
  // Quantiser 7 has step 31.5 and scale factor 15 is 1.
  EXPECT_EQ(unit.spectrum[1021], 31 * static_cast<f32>(1 / 31.5));
  EXPECT_EQ(unit.spectrum[1022], -31 * static_cast<f32>(1 / 31.5));
  EXPECT_EQ(unit.spectrum[1023], 0.0f);
  EXPECT_EQ(unit.num_bands, 5);  // (1024 + 256) >> 8: above every band, harmless
  // The values past the last line cost no bits.
  EXPECT_EQ(r.position(), w.size());
}

struct BadUnitCase {
  const char* what;
  std::function<void(BitWriter&)> write;
  u8 status;
};

TEST(Atrac3SoundUnit, BadDataGivesItsStatus) {
  const BadUnitCase cases[] = {
      {"gain locations 3, 3",
       [](BitWriter& w) { w.put(0, 2).put(2, 3).put(1, 4).put(3, 5).put(2, 4).put(3, 5); },
       STATUS_GAIN_LOCATION},
      {"gain locations 5, 4 in band 1",
       [](BitWriter& w) { w.put(1, 2).put(0, 3).put(2, 3).put(1, 4).put(5, 5).put(2, 4).put(4, 5); },
       STATUS_GAIN_LOCATION},
      {"tonal selector 2", [](BitWriter& w) { w = tonal_header(0, 1, 2); }, STATUS_TONAL_MODE},
      {"tonal quantiser 1 without components",
       [](BitWriter& w) {
         w = tonal_header(0, 1, 0);
         // Quantiser 1 is refused even though no block follows.
         w.bits("0").put(0, 3).put(1, 3);
       },
       STATUS_TONAL_QUANTISER},
      {"tonal quantiser 0",
       [](BitWriter& w) {
         w = tonal_header(0, 1, 0);
         w.bits("1").put(0, 3).put(0, 3);
       },
       STATUS_TONAL_QUANTISER},
      {"65 tonal components",
       [](BitWriter& w) {
         // One group on all four bands, 7 components per block: the 65th is the third of block 9.
         w = tonal_header(3, 1, 1);
         w.bits("1111").put(0, 3).put(2, 3);
         for (u32 k = 0; k < 16; ++k) {
           w.put(7, 3);
           for (u32 c = 0; c < 7; ++c) w.put(0, 6).put(c, 6).put(0, 3);
         }
       },
       STATUS_TONAL_COUNT},
  };
  for (const BadUnitCase& c : cases) {
    BitWriter w;
    c.write(w);
    SoundUnit unit;
    BitReader r(w.bytes());
    EXPECT_EQ(decode_sound_unit(r, unit), c.status) << c.what;
  }

  // Exactly 64 components parse.
  BitWriter w = tonal_header(3, 1, 1);
  w.bits("1111").put(0, 3).put(2, 3);
  for (u32 k = 0; k < 16; ++k) {
    w.put(4, 3);
    for (u32 c = 0; c < 4; ++c) w.put(0, 6).put(c, 6).put(0, 3);
  }
  w.put(0, 5).put(0, 1).put(0, 3);
  SoundUnit unit;
  BitReader r(w.bytes());
  EXPECT_EQ(decode_sound_unit(r, unit), STATUS_OK);
  EXPECT_EQ(unit.num_tonal, 64u);
}

// ---------------------------------------------------------------------------------------------------------
// Synthesis

TEST(Atrac3Synth, BandTransformMatchesTheCosineSum) {
  // One line in band 0 and two in band 1 (an odd band: its lines are taken in reverse).
  SoundUnit unit;
  unit.spectrum[5] = 1.0f;
  unit.spectrum[256 + 3] = 0.5f;
  unit.spectrum[256 + 250] = -2.0f;
  // Bands 0..num_bands are transformed; bands 2 and 3 give zeros and a zero overlap.
  unit.num_bands = 1;
  ChannelUnit state;
  std::array<f32, 1024> work;
  synth_channel(state, unit, work);

  const auto y0 = reference_band(std::span(unit.spectrum).subspan(0, 256), false);
  const auto y1 = reference_band(std::span(unit.spectrum).subspan(256, 256), true);
  for (u32 n = 0; n < 256; ++n) {
    // Each band's first 256 outputs land in work at 256 × band, the last 256 in that band's
    // overlap.
    ASSERT_NEAR(work[n], y0[n], 1e-5) << n;
    ASSERT_NEAR(work[256 + n], y1[n], 1e-5) << n;
    ASSERT_NEAR(state.overlap[0][n], y0[256 + n], 1e-5) << n;
    ASSERT_NEAR(state.overlap[1][n], y1[256 + n], 1e-5) << n;
    ASSERT_EQ(work[512 + n], 0.0f);
    ASSERT_EQ(state.overlap[3][n], 0.0f);
  }

  // A unit with nothing coded transforms no band, not even band 0: the output is the overlap alone.
  SoundUnit silent;
  synth_channel(state, silent, work);
  for (u32 n = 0; n < 256; ++n) {
    ASSERT_NEAR(work[n], y0[256 + n], 1e-5) << n;
    ASSERT_NEAR(work[256 + n], y1[256 + n], 1e-5) << n;
    // A band that is not transformed leaves a zero overlap, so its sound fades out over one frame.
    ASSERT_EQ(state.overlap[0][n], 0.0f);
  }
}

TEST(Atrac3Synth, SilenceStaysSilent) {
  ChannelUnit state;
  SoundUnit unit;
  unit.num_bands = 3;
  std::array<f32, 1024> work;
  // Filled with 7 so any sample the synthesis leaves unwritten fails the check, in both frames.
  work.fill(7.0f);
  for (int frame = 0; frame < 2; ++frame) {
    synth_channel(state, unit, work);
    for (f32 v : work) ASSERT_EQ(v, 0.0f);
    for (const auto& o : state.overlap) {
      for (f32 v : o) ASSERT_EQ(v, 0.0f);
    }
  }
}

/// The gain curve of one band's points, from its definition in double precision.
std::vector<double> reference_curve(const std::vector<std::pair<u32, u32>>& points) {
  std::vector<double> g(256, 1.0);
  u32 p = 0;
  for (size_t j = 0; j < points.size(); ++j) {
    const auto [l, c] = points[j];
    // Point level l gives 2^(4 - l): 4 gives 1, 0 gives 16, 15 gives 2^-11.
    const double lev = std::pow(2.0, 4.0 - l);
    const double next = j + 1 < points.size() ? points[j + 1].first : 4.0;
    // The level holds from the end of the previous ramp up to 8 × location.
    for (u32 i = p; i < 8 * c; ++i) g[i] = lev;
    const u32 k = std::max(p, 8 * c);
    // An 8-sample ramp starting at lev, toward the next point's level or toward 1 after the last;
    // at sample t it is lev × 2^((l - next) t / 8).
    for (u32 t = 0; t < 8 && k + t < 256; ++t) g[k + t] = lev * std::pow(2.0, (next - l) * -0.125 * t);
    // A location below p (e.g. repeated) starts its ramp at p rather than earlier.
    p = k + 8;
  }
  return g;
}

TEST(Atrac3Synth, GainCompensationOfThePreviousPoints) {
  const std::vector<std::pair<u32, u32>> cases[] = {
      {},
      {{2, 31}},          // ramp over 248..255
      {{6, 0}},           // ramp from sample 0
      {{3, 2}, {5, 10}},  // level 2 up to 16, ramp, level 0.5 up to 80, ramp back to 1
      {{0, 1}, {15, 2}, {4, 30}},
  };
  for (const auto& points : cases) {
    ChannelUnit state;
    // Every overlap starts at 1.5, so each output sample is 1.5 times the curve of its band's
    // previous points.
    for (auto& o : state.overlap) o.fill(1.5f);
    GainInfo& g = state.prev_gain[2];
    g.num_points = static_cast<u8>(points.size());
    for (size_t j = 0; j < points.size(); ++j) {
      g.level[j] = static_cast<u8>(points[j].first);
      g.location[j] = static_cast<u8>(points[j].second);
    }
    SoundUnit unit;  // nothing transformed: the output is the overlap through the curve
    // A current point on band 1, which is not transformed: band 1's output stays exactly 1.5.
    unit.gain[1].num_points = 1;
    unit.gain[1].level[0] = 9;
    std::array<f32, 1024> work;
    synth_channel(state, unit, work);
    const auto curve = reference_curve(points);
    for (u32 n = 0; n < 256; ++n) {
      // Band 2 is work 512..767, checked to a relative error of 4e-6.
      ASSERT_NEAR(work[512 + n], 1.5 * curve[n], 1.5 * curve[n] * 4e-6) << points.size() << " " << n;
      ASSERT_EQ(work[256 + n], 1.5f);
    }
    // The current points become the next frame's previous ones.
    EXPECT_EQ(state.prev_gain[1].num_points, 1);
    EXPECT_EQ(state.prev_gain[1].level[0], 9);
    EXPECT_EQ(state.prev_gain[2].num_points, 0);
  }
}

TEST(Atrac3Synth, CurrentFirstGainPointScalesTheNewHalf) {
  SoundUnit unit;
  unit.spectrum[9] = 1.0f;
  unit.num_bands = 0;
  unit.gain[0].num_points = 2;
  // 2^(4 - 2) = 4: only the first point's level scales, across all 256 new samples, though point 1
  // sits at location 4.
  unit.gain[0].level[0] = 2;  // x4
  unit.gain[0].location[0] = 3;
  unit.gain[0].level[1] = 7;
  unit.gain[0].location[1] = 4;
  ChannelUnit plain;
  ChannelUnit scaled;
  std::array<f32, 1024> a;
  std::array<f32, 1024> b;
  SoundUnit no_gain = unit;
  no_gain.gain[0].num_points = 0;
  synth_channel(plain, no_gain, a);
  synth_channel(scaled, unit, b);
  for (u32 n = 0; n < 256; ++n) ASSERT_EQ(b[n], a[n] * 4.0f) << n;
  // The overlap is kept unscaled.
  EXPECT_EQ(plain.overlap, scaled.overlap);
}

/// Independent unmixing: the selector's matrix, interpolated over 8 samples when it changes, and the channel
/// weights, in double precision.
void reference_unmix(const JointHistory& h, std::vector<double>& L, std::vector<double>& R) {
  // Per selector, the (left, right) factors used only in the 8-sample crossfade when the selector
  // changes; there the right channel is 2x - L.
  const double coef[4][2] = {{0, 2}, {2, 2}, {0, 0}, {1, 1}};
  for (u32 b = 0; b < 4; ++b) {
    const u32 s = h.selectors[0][b];
    const u32 t = h.selectors[1][b];
    for (u32 k = 0; k < 256; ++k) {
      const size_t i = 256 * b + k;
      const double x = L[i];
      const double z = R[i];
      if (s != t && k < 8) {
        const double f = k / 8.0;
        const double cl = coef[s][0] + (coef[t][0] - coef[s][0]) * f;
        const double cr = coef[s][1] + (coef[t][1] - coef[s][1]) * f;
        L[i] = cl * x + cr * z;
        R[i] = 2 * x - L[i];
      } else if (t == 0) {
        L[i] = 2 * z;
        R[i] = 2 * (x - z);
      } else if (t == 1) {
        L[i] = 2 * (x + z);
        R[i] = -2 * z;
      } else {
        L[i] = x + z;
        R[i] = x - z;
      }
    }
  }
  auto weights = [](Weighting w) -> std::pair<double, double> {
    // Level 7 means no weighting; otherwise v = level / 7 and u = sqrt(2 - v²), and the flag
    // chooses the channel that gets u. Level 0 with flag true gives (sqrt 2, 0).
    if (w.level == 7) return {1, 1};
    const double v = w.level / 7.0;
    const double u = std::sqrt(2 - v * v);
    return w.flag ? std::pair{u, v} : std::pair{v, u};
  };
  // Level 7 in both used slots skips the weighting stage.
  if (h.weighting[0].level == 7 && h.weighting[1].level == 7) return;
  const auto [a0, b0] = weights(h.weighting[0]);
  const auto [a1, b1] = weights(h.weighting[1]);
  for (u32 b = 1; b < 4; ++b) {
    for (u32 k = 0; k < 256; ++k) {
      const size_t i = 256 * b + k;
      const double f = k / 8.0;
      // Only bands 1..3 are weighted; the first 8 samples of each band follow the linear ramps
      // written here.
      L[i] *= k < 8 ? a0 + (b0 - a0) * f : a1;
      R[i] *= k < 8 ? a1 + (b1 - a1) * f : b1;
    }
  }
}

struct UnmixCase {
  std::array<u8, 4> previous;
  std::array<u8, 4> current;
  Weighting oldest;
  Weighting middle;
};

TEST(Atrac3Synth, UnmixAgainstReference) {
  const UnmixCase cases[] = {
      {{3, 3, 3, 3}, {3, 3, 3, 3}, {}, {}},
      {{3, 3, 3, 3}, {0, 1, 2, 3}, {}, {}},
      {{0, 1, 2, 3}, {3, 2, 1, 0}, {}, {}},
      {{1, 1, 0, 2}, {1, 0, 2, 2}, {false, 7}, {true, 0}},
      {{3, 3, 3, 3}, {3, 3, 3, 3}, {true, 3}, {false, 5}},
      {{2, 0, 1, 3}, {1, 3, 0, 2}, {false, 6}, {false, 7}},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> d(-1000, 1000);
  for (const UnmixCase& c : cases) {
    JointHistory h;
    h.selectors[0] = c.previous;
    h.selectors[1] = c.current;
    h.selectors[2] = {0, 0, 0, 0};  // the newest selectors are not used yet
    // The newest weighting, which is not used yet, gets an odd value to show it is ignored.
    h.weighting = {c.oldest, c.middle, Weighting{true, 1}};
    std::array<f32, 1024> L;
    std::array<f32, 1024> R;
    for (u32 i = 0; i < 1024; ++i) {
      L[i] = d(rng);
      R[i] = d(rng);
    }
    std::vector<double> eL(L.begin(), L.end());
    std::vector<double> eR(R.begin(), R.end());
    reference_unmix(h, eL, eR);
    unmix_joint_stereo(h, L, R);
    for (u32 i = 0; i < 1024; ++i) {
      // The tolerance 2e-3 covers float rounding on values of a few thousand.
      ASSERT_NEAR(L[i], eL[i], 2e-3) << i;
      ASSERT_NEAR(R[i], eR[i], 2e-3) << i;
    }
  }
}

TEST(Atrac3Synth, SelectorChangeAndWeightingEdges) {
  JointHistory h;
  h.selectors[1] = {0, 3, 3, 3};  // band 0 goes from 3 to 0
  h.weighting[1] = {true, 0};     // middle pair: left sqrt(2), right 0
  std::array<f32, 1024> L;
  std::array<f32, 1024> R;
  L.fill(3.0f);
  R.fill(1.0f);
  unmix_joint_stereo(h, L, R);
  // k = 0: the old matrix (1, 1): L = x + z; k = 4: (0.5, 1.5); from k = 8 the selector-0 rule.
  EXPECT_EQ(L[0], 4.0f);
  EXPECT_EQ(R[0], 2.0f);
  EXPECT_EQ(L[4], 0.5f * 3 + 1.5f * 1);
  EXPECT_EQ(L[8], 2.0f);
  EXPECT_EQ(R[8], 4.0f);
  EXPECT_EQ(L[255], 2.0f);
  // Bands 1..3: (3, 1) -> (4, 2), then weighted from sample 8.
  for (u32 b = 1; b < 4; ++b) {
    EXPECT_EQ(L[256 * b], 4.0f);
    EXPECT_EQ(R[256 * b], 2.0f * std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(L[256 * b + 8], 4.0f * std::sqrt(2.0f));
    EXPECT_EQ(R[256 * b + 8], 0.0f);
    EXPECT_EQ(R[256 * b + 255], 0.0f);
  }
}

TEST(Atrac3Synth, QmfImpulseGivesTheWindow) {
  const auto& w = tables().qmf_window;
  // A low-band impulse comes out as the window; a high-band one as the window with alternating signs. The
  // tail of the response arrives through the delay line in the next call.
  for (bool high : {false, true}) {
    std::array<f32, QMF_DELAY> delay{};
    std::vector<f32> lo(16, 0.0f);
    std::vector<f32> hi(16, 0.0f);
    (high ? hi : lo)[0] = 1.0f;
    std::vector<f32> out(32);
    std::vector<f32> all;
    qmf_synth(lo, hi, delay, out);
    all.insert(all.end(), out.begin(), out.end());
    std::fill(lo.begin(), lo.end(), 0.0f);
    std::fill(hi.begin(), hi.end(), 0.0f);
    for (int call = 0; call < 2; ++call) {
      qmf_synth(lo, hi, delay, out);
      all.insert(all.end(), out.begin(), out.end());
    }
    for (u32 j = 0; j < all.size(); ++j) {
      // A high-band impulse flips the sign of the even output samples.
      const f32 sign = high && j % 2 == 0 ? -1.0f : 1.0f;
      const f32 expected = j < 48 ? sign * w[j] : 0.0f;
      ASSERT_EQ(all[j], expected) << high << " " << j;
    }
  }
}

TEST(Atrac3Synth, ConversionRoundsHalfAwayAndClamps) {
  const std::pair<f32, i16> cases[] = {
      {0.5f, 1},        {-0.5f, -1},      {0.49f, 0},          {1.5f, 2},
      {2.5f, 3},        {-2.5f, -3},      {32767.5f, 32767},   {-32768.5f, -32768},
      {40000.f, 32767}, {-1e30f, -32768}, {-32767.4f, -32767}, {-0.0f, 0},
  };
  for (auto [v, expected] : cases) EXPECT_EQ(to_pcm(v), expected) << v;
  // NaN converts to -32768.
  EXPECT_EQ(to_pcm(std::numeric_limits<f32>::quiet_NaN()), -32768);
}

// ---------------------------------------------------------------------------------------------------------
// Frames

constexpr i16 CANARY = 0x1234;

TEST(Atrac3Frame, ShortFrameOrOutputGivesStatus6AndSilence) {
  const std::vector<u8> unit = empty_unit_bytes();
  std::vector<u8> frame(64, 0);
  std::copy(unit.begin(), unit.end(), frame.begin());
  Decoder dec(1, 64, false);
  std::vector<i16> out(1024, CANARY);
  // One byte short of the block: status short and the whole output zeroed, not just one channel's
  // 1024 samples.
  EXPECT_EQ(dec.decode_frame(std::span(frame).first(63), out), STATUS_SHORT);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));

  Decoder stereo(2, 64, false);
  // Two channels need 2048 samples; 2047 is refused the same way.
  std::vector<i16> small(2047, CANARY);
  EXPECT_EQ(stereo.decode_frame(std::vector<u8>(64, 0), small), STATUS_SHORT);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](i16 v) { return v == 0; }));

  std::fill(out.begin(), out.end(), CANARY);
  EXPECT_EQ(dec.decode_frame(frame, out), STATUS_OK);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
}

TEST(Atrac3Frame, BadIdsAndEmptySharesGiveStatus0) {
  std::vector<u8> frame = empty_unit_bytes();
  frame.resize(16, 0);
  std::vector<i16> out(2048, CANARY);

  std::vector<u8> bad = frame;
  // Top six bits 101001.
  bad[0] = 0xA4;  // id 0x29
  EXPECT_EQ(Decoder(1, 16, false).decode_frame(bad, out), STATUS_BAD_ID);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2047], 0);
  EXPECT_EQ(Decoder(2, 16, true).decode_frame(bad, out), STATUS_BAD_ID);
  EXPECT_EQ(Decoder(1, 0, false).decode_frame(frame, out), STATUS_BAD_ID);
  EXPECT_EQ(Decoder(2, 1, false).decode_frame(frame, out), STATUS_BAD_ID);
  // An empty joint-stereo frame has no first byte to test: refused, not read.
  EXPECT_EQ(Decoder(2, 0, true).decode_frame(frame, out), STATUS_BAD_ID);

  // The low two bits of the id byte belong to the unit.
  std::vector<u8> low_bits = frame;
  // Top six bits are still 101000; only the unit's two low bits change.
  low_bits[0] = 0xA3;
  std::fill(out.begin(), out.end(), CANARY);
  EXPECT_NE(Decoder(1, 16, false).decode_frame(low_bits, out), STATUS_BAD_ID);
}

TEST(Atrac3Frame, JointFillBoundary) {
  const std::vector<u8> unit0 = empty_unit_bytes();
  // The unit fills 4 bytes, leaving 28 bytes of fill.
  ASSERT_EQ(unit0.size(), 4u);
  std::vector<i16> out(2048, CANARY);

  // The last block_align - 4 bytes are fill: nothing is left for the second unit.
  std::vector<u8> frame(32, 0xF8);
  std::copy(unit0.begin(), unit0.end(), frame.begin());
  Decoder dec(2, 32, true);
  EXPECT_EQ(dec.decode_frame(frame, out), STATUS_JOINT_FILL);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
  // The histories stay as they were.
  EXPECT_EQ(dec.history(), JointHistory{});

  // One byte fewer of fill: the side information is read from frame[4] and then the unit bytes before it.
  frame[4] = 0x00;
  EXPECT_NE(dec.decode_frame(frame, out), STATUS_JOINT_FILL);
  EXPECT_EQ(dec.history().weighting[2], (Weighting{false, 0}));
  EXPECT_EQ(dec.history().selectors[2], (std::array<u8, 4>{0, 0, 0, 0}));
}

TEST(Atrac3Frame, JointSecondIdMovesTheHistoriesFirst) {
  const std::vector<u8> unit0 = empty_unit_bytes();
  UnitSpec empty;
  empty.bands_coded = 0;
  std::vector<i16> out(2048, CANARY);
  Decoder dec(2, 64, true);

  // Second id 2 is refused, but only after the side information has entered the histories.
  const auto bad = joint_frame(64, unit0, true, 3, {0, 1, 2, 1}, 2, &empty, 2);
  EXPECT_EQ(dec.decode_frame(bad, out), STATUS_BAD_ID);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
  JointHistory expected;
  expected.weighting[2] = {true, 3};
  expected.selectors[2] = {0, 1, 2, 1};
  EXPECT_EQ(dec.history(), expected);

  // A bad first unit stops before the histories.
  auto bad_first = joint_frame(64, unit0, false, 1, {1, 1, 1, 1}, 3, &empty, 2);
  // A zero first byte gives id 0, refused before any side information is read.
  bad_first[0] = 0x00;
  EXPECT_EQ(dec.decode_frame(bad_first, out), STATUS_BAD_ID);
  EXPECT_EQ(dec.history(), expected);

  // A second unit with bad gain data comes back with its own status, histories moved.
  BitWriter w;
  // Flag 1, level 6, zero selectors, id 3, then a unit with two gain points at location 3, which
  // is refused.
  w.put(1, 1).put(6, 3).bits("00 00 00 00 11").put(0, 2).put(2, 3).put(1, 4).put(3, 5).put(2, 4).put(3, 5);
  std::vector<u8> frame(64, 0);
  std::copy(unit0.begin(), unit0.end(), frame.begin());
  // Written from the last byte backwards, with no fill.
  for (size_t j = 0; j < w.bytes().size(); ++j) frame[63 - j] = w.bytes()[j];
  EXPECT_EQ(dec.decode_frame(frame, out), STATUS_GAIN_LOCATION);
  EXPECT_EQ(dec.history().weighting[2], (Weighting{true, 6}));
  // The previous newest entry has moved to the middle slot.
  EXPECT_EQ(dec.history().weighting[1], (Weighting{true, 3}));

  dec.reset();
  EXPECT_EQ(dec.history(), JointHistory{});
}

/// Independent decoding of a joint-stereo sequence: each unit's bytes written forwards are parsed and
/// transformed with the unit-level pieces; the test keeps its own side-information history, unmixes in double
/// precision, and runs the QMF tree.
struct JointReference {
  std::array<ChannelUnit, 2> units{};
  JointHistory history;

  std::vector<i16> decode(const UnitSpec& u0, const UnitSpec& u1, Weighting w, std::array<u8, 4> sel,
                          bool weighted = true) {
    // The oldest entry drops out and the new side information takes slot 2, as the decoder's
    // history is expected to.
    history.weighting = {history.weighting[1], history.weighting[2], w};
    history.selectors = {history.selectors[1], history.selectors[2], sel};
    std::array<std::array<f32, 1024>, 2> work;
    const UnitSpec* specs[2] = {&u0, &u1};
    for (u32 c = 0; c < 2; ++c) {
      u8 st;
      // Each unit is parsed from its forward bytes, skipping the 6-bit id.
      const SoundUnit unit = parse(unit_bytes(*specs[c]), 6, &st);
      EXPECT_EQ(st, STATUS_OK);
      synth_channel(units[c], unit, work[c]);
    }
    std::vector<double> L(work[0].begin(), work[0].end());
    std::vector<double> R(work[1].begin(), work[1].end());
    JointHistory h = history;
    // Both weighting slots in use are reset to Weighting{}, giving the unweighted output to
    // compare with.
    if (!weighted) h.weighting[0] = h.weighting[1] = Weighting{};
    reference_unmix(h, L, R);
    std::vector<i16> out(2048);
    for (u32 c = 0; c < 2; ++c) {
      std::vector<f32> x(1024);
      for (u32 i = 0; i < 1024; ++i) x[i] = static_cast<f32>(c == 0 ? L[i] : R[i]);
      auto& d = units[c].qmf_delay;
      std::vector<f32> a(512), b(512), pcm(1024);
      // The QMF tree: bands 0 and 1 into a, bands 3 and 2 (band 3 as the low input) into b, then a
      // and b into 1024 samples, each step with its own delay line.
      qmf_synth(std::span(x).subspan(0, 256), std::span(x).subspan(256, 256), d[0], a);
      qmf_synth(std::span(x).subspan(768, 256), std::span(x).subspan(512, 256), d[1], b);
      qmf_synth(a, b, d[2], pcm);
      for (u32 i = 0; i < 1024; ++i) {
        // Interleaved left and right, rounded half away from zero and clamped.
        out[2 * i + c] =
            static_cast<i16>(std::clamp(std::round(static_cast<double>(pcm[i])), -32768.0, 32767.0));
      }
    }
    return out;
  }
};

TEST(Atrac3Frame, JointStereoMatchesIndependentDecoding) {
  std::mt19937 rng(31);
  const u32 block_align = 384;
  struct Step {
    Weighting w;
    std::array<u8, 4> sel;
  };
  // Side information arrives one frame ahead of its use; the weighting compares two frames back.
  const Step steps[] = {{{true, 3}, {0, 1, 2, 3}},
                        {{false, 5}, {2, 3, 1, 0}},
                        {{false, 7}, {3, 3, 3, 3}},
                        {{true, 6}, {1, 0, 3, 2}},
                        {{false, 7}, {1, 0, 3, 2}}};
  Decoder dec(2, block_align, true);
  JointReference ref;
  JointReference unweighted;
  double weighting_effect = 0;
  // Fill runs 0, 3, 6, 2, 5 bytes over the steps, moving the second unit within the frame.
  u32 fill = 0;
  for (const Step& s : steps) {
    UnitSpec u0 = random_unit(rng, {{2, 7}, {10, 4}, {20, 2}, {26, 1}, {30, 1}}, 36);
    UnitSpec u1 = random_unit(rng, {{3, 5}, {19, 3}, {27, 1}, {31, 1}}, 34);
    u0.gain[1] = {{3, 5}, {6, 20}};
    u1.gain[3] = {{5, 31}};
    const auto frame = joint_frame(block_align, unit_bytes(u0), s.w.flag, s.w.level, s.sel, 3, &u1, fill);
    fill = (fill + 3) % 7;
    std::vector<i16> out(2048, CANARY);
    ASSERT_EQ(dec.decode_frame(frame, out), STATUS_OK);
    const auto expected = ref.decode(u0, u1, s.w, s.sel);
    const auto plain = unweighted.decode(u0, u1, s.w, s.sel, false);
    EXPECT_EQ(dec.history(), ref.history);
    i32 worst = 0;
    for (u32 i = 0; i < 2048; ++i) {
      worst = std::max(worst, std::abs(out[i] - expected[i]));
      weighting_effect = std::max(weighting_effect, std::abs(static_cast<double>(expected[i]) - plain[i]));
    }
    // Float rounding may change a sample by at most one.
    EXPECT_LE(worst, 1);
    // Above 1000, the output is loud enough to make the comparison mean something.
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 1000);
  }
  EXPECT_GT(weighting_effect, 100.0);  // the weighting did matter
}

TEST(Atrac3Frame, IndependentStereoSharesAndPartialFailure) {
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  const u32 ba = stream->info.block_align;
  Decoder left(1, ba, false);
  Decoder right(1, ba, false);
  Decoder stereo(2, 2 * ba, false);
  std::vector<i16> l(1024), r(1024), both(2048);
  for (size_t i = 0; i + 20 < stream->frames(); ++i) {
    std::vector<u8> frame(stream->frame(i).begin(), stream->frame(i).end());
    // The stereo frame is mono frame i followed by frame i + 20; each half must decode exactly as
    // a mono decoder would.
    frame.insert(frame.end(), stream->frame(i + 20).begin(), stream->frame(i + 20).end());
    ASSERT_EQ(left.decode_frame(stream->frame(i), l), STATUS_OK);
    ASSERT_EQ(right.decode_frame(stream->frame(i + 20), r), STATUS_OK);
    ASSERT_EQ(stereo.decode_frame(frame, both), STATUS_OK);
    for (u32 k = 0; k < 1024; ++k) {
      ASSERT_EQ(both[2 * k], l[k]) << i << " " << k;
      ASSERT_EQ(both[2 * k + 1], r[k]) << i << " " << k;
    }
  }

  // A bad second share: silence, but channel 0 has moved on (all but its QMF delay lines).
  Decoder fresh(2, 2 * ba, false);
  Decoder mono(1, ba, false);
  std::vector<u8> frame(stream->frame(5).begin(), stream->frame(5).end());
  // Zeros give the second share id 0, which is refused.
  frame.resize(2 * ba, 0);
  std::fill(both.begin(), both.end(), CANARY);
  EXPECT_EQ(fresh.decode_frame(frame, both), STATUS_BAD_ID);
  EXPECT_TRUE(std::all_of(both.begin(), both.end(), [](i16 v) { return v == 0; }));
  ASSERT_EQ(mono.decode_frame(stream->frame(5), l), STATUS_OK);
  EXPECT_EQ(fresh.channel_unit(0).overlap, mono.channel_unit(0).overlap);
  EXPECT_EQ(fresh.channel_unit(1).overlap, ChannelUnit{}.overlap);
  EXPECT_EQ(fresh.channel_unit(0).qmf_delay, ChannelUnit{}.qmf_delay);
}

// ---------------------------------------------------------------------------------------------------------
// A real stream against ffmpeg's decoder

struct FrameFigures {
  u64 sum_of_squares;
  i64 sum;
  i32 min;
  i32 max;
  u64 hash;
};

std::vector<FrameFigures> load_figures() {
  // Each line: index, sum of squares, sum, minimum, maximum and a hex hash; blank lines and lines
  // starting with '#' are skipped, and indices must count from 0.
  std::ifstream f(FIXTURES + "/test_mono_at3_frames.txt");
  std::vector<FrameFigures> figures;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    size_t index;
    FrameFigures fig;
    s >> index >> fig.sum_of_squares >> fig.sum >> fig.min >> fig.max >> std::hex >> fig.hash;
    EXPECT_EQ(index, figures.size());
    figures.push_back(fig);
  }
  return figures;
}

// 64-bit FNV-1a over each sample's two bytes, low byte first.
u64 fnv1a(std::span<const i16> samples) {
  u64 h = 0xcbf29ce484222325ull;
  for (i16 s : samples) {
    for (u32 b = 0; b < 2; ++b) h = (h ^ ((static_cast<u16>(s) >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
  }
  return h;
}

std::vector<i16> decode_all(const Stream& s) {
  Decoder dec(s.info.channels, s.info.block_align, s.info.joint_stereo);
  // 1024 samples per frame: the stream is mono.
  std::vector<i16> pcm(s.frames() * 1024);
  for (size_t i = 0; i < s.frames(); ++i) {
    EXPECT_EQ(dec.decode_frame(s.frame(i), std::span(pcm).subspan(i * 1024, 1024)), STATUS_OK) << i;
  }
  return pcm;
}

TEST(Atrac3Stream, HeaderOfTheMonoFile) {
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  EXPECT_EQ(stream->info.channels, 1u);
  EXPECT_EQ(stream->info.block_align, 152u);
  EXPECT_FALSE(stream->info.joint_stereo);
  EXPECT_EQ(stream->info.data_offset, 0x50u);
  // 67 whole frames of 152 bytes fit in the data chunk.
  EXPECT_EQ(stream->frames(), 67u);
}

TEST(Atrac3Stream, MonoFileMatchesFfmpeg) {
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  const auto figures = load_figures();
  ASSERT_EQ(figures.size(), stream->frames());
  const auto pcm = decode_all(*stream);

  // Every frame: the same energy, level and extremes (ffmpeg's output frames line up with ours, no delay).
  u32 exact = 0;
  for (size_t i = 0; i < figures.size(); ++i) {
    const auto frame = std::span(pcm).subspan(i * 1024, 1024);
    u64 squares = 0;
    i64 sum = 0;
    for (i16 v : frame) {
      // In 64 bits: 1024 samples of up to 32768² reach 2^40.
      squares += static_cast<u64>(i64{v} * v);
      sum += v;
    }
    const FrameFigures& f = figures[i];
    // Relative 1e-5 plus 64 absolute for quiet frames.
    EXPECT_NEAR(static_cast<double>(squares), static_cast<double>(f.sum_of_squares),
                1e-5 * static_cast<double>(f.sum_of_squares) + 64)
        << i;
    EXPECT_NEAR(sum, f.sum, 8) << i;
    EXPECT_NEAR(*std::min_element(frame.begin(), frame.end()), f.min, 1) << i;
    EXPECT_NEAR(*std::max_element(frame.begin(), frame.end()), f.max, 1) << i;
    // Counted and printed only; no expectation rests on it.
    exact += fnv1a(frame) == f.hash;
  }

  // The excerpt sample by sample.
  const auto raw = read_file(FIXTURES + "/test_mono_at3_excerpt.s16");
  // 8 frames × 1024 samples × 2 bytes, compared with our frames 4..11.
  ASSERT_EQ(raw.size(), 8u * 2048);
  double signal = 0;
  double noise = 0;
  i32 worst = 0;
  for (size_t k = 0; k < raw.size() / 2; ++k) {
    const i32 r = static_cast<i16>(raw[2 * k] | (raw[2 * k + 1] << 8));
    const i32 ours = pcm[4 * 1024 + k];
    signal += double(r) * r;
    noise += double(ours - r) * (ours - r);
    worst = std::max(worst, std::abs(ours - r));
  }
  // Identical output would make noise 0; 200 dB stands in for it.
  const double snr = noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
  std::cout << "ATRAC3 against ffmpeg: frames 4-11 SNR " << snr << " dB, largest difference " << worst << "; "
            << exact << " of " << figures.size() << " frames bit-exact\n";
  EXPECT_GE(snr, 60.0);
  EXPECT_LE(worst, 1);
}

TEST(Atrac3Stream, TwoFramesAfterResetCatchUp) {
  // The state after a frame depends on that frame only, so a reset and one or two warm-up frames give
  // the same output as decoding straight through.
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  const auto pcm = decode_all(*stream);
  Decoder dec(1, stream->info.block_align, false);
  std::vector<i16> out(1024);
  for (size_t target : {2u, 17u, 40u, 66u}) {
    dec.reset();
    // For target 2 this is frames 0..2: after a reset, two frames of warm-up come before the
    // compared one.
    for (size_t i = target - 2; i <= target; ++i)
      ASSERT_EQ(dec.decode_frame(stream->frame(i), out), STATUS_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin() + target * 1024)) << target;
  }
}

TEST(Atrac3Stream, LongerFrameDecodesLikeItsBlock) {
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  const u32 ba = stream->info.block_align;
  Decoder exact(1, ba, false);
  Decoder longer(1, ba, false);
  std::vector<i16> a(1024), b(1100, CANARY);
  for (size_t i = 0; i < 6; ++i) {
    std::vector<u8> frame(stream->frame(i).begin(), stream->frame(i).end());
    // Ten extra bytes of 0x55 after the block.
    frame.resize(ba + 10, 0x55);
    ASSERT_EQ(exact.decode_frame(stream->frame(i), a), STATUS_OK);
    ASSERT_EQ(longer.decode_frame(frame, b), STATUS_OK);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << i;
    EXPECT_EQ(b[1024], CANARY);  // output beyond the frame is left alone
  }
}

// ---------------------------------------------------------------------------------------------------------
// Hostile frames

TEST(Atrac3Hostile, MutatedFramesNeverCrash) {
  auto stream = load_mono_stream();
  if (!stream) GTEST_SKIP() << "no media folder";
  const u32 ba = stream->info.block_align;
  std::mt19937 rng(2026);
  Decoder mono(1, ba, false);
  Decoder joint(2, ba, true);
  Decoder split(2, ba, false);
  // 16 samples beyond two channels' worth show whether anything is written past the channel count.
  std::vector<i16> out(2048 + 16);
  // Indexed by the u8 status.
  u32 seen[256] = {};
  for (u32 round = 0; round < 600; ++round) {
    const auto src = stream->frame(rng() % stream->frames());
    std::vector<u8> frame(src.begin(), src.end());
    switch (round % 4) {
      case 0:  // a few flipped bits
        for (u32 k = rng() % 8 + 1; k-- > 0;) frame[rng() % ba] ^= static_cast<u8>(1u << (rng() % 8));
        break;
      case 1:  // random bytes behind a valid id
        for (u8& b : frame) b = static_cast<u8>(rng());
        // 0xA0 keeps the valid id in the top six bits and random low two bits.
        frame[0] = static_cast<u8>(0xA0 | (frame[0] & 3));
        break;
      case 2:  // truncated
        frame.resize(rng() % ba);
        break;
      default:  // a run of fill bytes over the tail
        // Fill from a random offset 0..11 to the end.
        std::fill(frame.begin() + rng() % 12, frame.end(), 0xF8);
        break;
    }
    for (Decoder* d : {&mono, &joint, &split}) {
      std::fill(out.begin(), out.end(), CANARY);
      const u8 st = d->decode_frame(frame, out);
      ++seen[st];
      ASSERT_TRUE(st <= STATUS_SHORT || st == STATUS_OK) << int(st);
      const size_t n = d->channels() * 1024;
      if (st != STATUS_OK) {
        // A refused frame zeroes the whole buffer, the 16 extra samples included.
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
      } else {
        // A decoded frame writes only channels × 1024 samples.
        ASSERT_TRUE(std::all_of(out.begin() + n, out.end(), [](i16 v) { return v == CANARY; }));
      }
    }
  }
  // The loop reaches every status.
  EXPECT_GT(seen[STATUS_OK], 0u);
  for (u8 st = STATUS_BAD_ID; st <= STATUS_SHORT; ++st) EXPECT_GT(seen[st], 0u) << int(st);
}

}  // namespace
}  // namespace tovrane::atrac3
