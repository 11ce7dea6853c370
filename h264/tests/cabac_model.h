#pragma once
// Bit-serial models of the arithmetic decoder and encoder, written the way the standard states them (9-bit
// registers, one bit per renormalisation step), to check the windowed engine and to make bin strings that
// the syntax-element decoders must read back.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "h264/mb16/cabac.h"

namespace tovrane::mb16::test {

/// rangeTabLPS and the two transition tables, taken apart from the fused table (which the table test
/// checks against the standard's data).
struct StdTables {
  std::array<std::array<u32, 4>, 64> range_lps{};
  std::array<u32, 64> trans_lps{};
  std::array<u32, 64> trans_mps{};
};

inline const StdTables& std_tables() {
  static const StdTables t = [] {
    StdTables r;
    for (u32 p = 0; p < 64; ++p) {
      for (u32 q = 0; q < 4; ++q) r.range_lps[p][q] = CABAC_STATE_TABLE[q][2 * p] & 0xFF;
      r.trans_mps[p] = ((CABAC_STATE_TABLE[0][2 * p] >> 8) & 0xFF) >> 1;
      r.trans_lps[p] = ((CABAC_STATE_TABLE[0][2 * p] >> 16) & 0xFF) >> 1;
    }
    return r;
  }();
  return t;
}

/// One context variable as the standard keeps it.
struct Ctx {
  u32 p = 0;
  u32 mps = 0;
};

inline std::array<Ctx, 512> unpack_states(const std::array<u8, 512>& s) {
  std::array<Ctx, 512> c{};
  for (u32 i = 0; i < 512; ++i) c[i] = {static_cast<u32>(s[i] >> 1), static_cast<u32>(s[i] & 1)};
  return c;
}

inline std::array<u8, 512> pack_states(const std::array<Ctx, 512>& c) {
  std::array<u8, 512> s{};
  for (u32 i = 0; i < 512; ++i) s[i] = static_cast<u8>(2 * c[i].p + c[i].mps);
  return s;
}

/// Transition of one context after a bin: valMPS flips on an LPS taken in state 0.
inline void update_ctx(Ctx& c, bool lps) {
  const auto& t = std_tables();
  if (lps) {
    if (c.p == 0) c.mps = 1 - c.mps;
    c.p = t.trans_lps[c.p];
  } else {
    c.p = t.trans_mps[c.p];
  }
}

/// DecodeDecision, DecodeBypass and DecodeTerminate reading one bit at a time.
struct RefDecoder {
  std::vector<u8> data;
  u64 bit = 0;
  u32 range = 0;
  u32 offset = 0;
  std::array<Ctx, 512> ctx{};

  u32 read_bit() {
    const u64 byte = bit >> 3;
    const u32 b = byte < data.size() ? (data[byte] >> (7 - (bit & 7))) & 1 : 0;
    ++bit;
    return b;
  }
  void init(u64 byte_offset) {
    bit = 8 * byte_offset;
    range = 510;
    offset = 0;
    for (int i = 0; i < 9; ++i) offset = (offset << 1) | read_bit();
  }
  void renorm() {
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | read_bit();
    }
  }
  u32 decision(u32 i) {
    Ctx& c = ctx[i];
    const u32 r_lps = std_tables().range_lps[c.p][(range >> 6) & 3];
    range -= r_lps;
    u32 bin;
    if (offset >= range) {
      bin = 1 - c.mps;
      offset -= range;
      range = r_lps;
      update_ctx(c, true);
    } else {
      bin = c.mps;
      update_ctx(c, false);
    }
    renorm();
    return bin;
  }
  u32 bypass() {
    offset = (offset << 1) | read_bit();
    if (offset >= range) {
      offset -= range;
      return 1;
    }
    return 0;
  }
  u32 terminate() {
    range -= 2;
    if (offset >= range) return 1;
    renorm();
    return 0;
  }
  /// UEGk suffix as the standard writes it, with the engine's stop at k = 16.
  u32 bypass_suffix(u32 k) {
    u32 s = 0;
    while (k < 16 && bypass() == 1) {
      s += 1u << k;
      ++k;
    }
    while (k > 0) {
      --k;
      s += bypass() << k;
    }
    return s;
  }
};

/// The standard's encoder: InitEncoder, EncodeDecision, EncodeBypass, EncodeTerminate, EncodeFlush.
struct RefEncoder {
  std::vector<u8> bits;
  u32 low = 0;
  u32 range = 510;
  bool first_bit = true;
  u32 outstanding = 0;
  std::array<Ctx, 512> ctx{};

  void init() {
    low = 0;
    range = 510;
    first_bit = true;
    outstanding = 0;
  }
  void put_bit(u32 b) {
    if (first_bit) {
      first_bit = false;
    } else {
      bits.push_back(static_cast<u8>(b));
    }
    for (; outstanding > 0; --outstanding) bits.push_back(static_cast<u8>(1 - b));
  }
  void renorm() {
    while (range < 256) {
      if (low < 256) {
        put_bit(0);
      } else if (low >= 512) {
        low -= 512;
        put_bit(1);
      } else {
        low -= 256;
        ++outstanding;
      }
      range <<= 1;
      low <<= 1;
    }
  }
  void decision(u32 i, u32 bin) {
    Ctx& c = ctx[i];
    const u32 r_lps = std_tables().range_lps[c.p][(range >> 6) & 3];
    range -= r_lps;
    if (bin != c.mps) {
      low += range;
      range = r_lps;
      update_ctx(c, true);
    } else {
      update_ctx(c, false);
    }
    renorm();
  }
  void bypass(u32 bin) {
    low <<= 1;
    if (bin != 0) low += range;
    if (low >= 1024) {
      put_bit(1);
      low -= 1024;
    } else if (low < 512) {
      put_bit(0);
    } else {
      low -= 512;
      ++outstanding;
    }
  }
  void terminate(u32 bin) {
    range -= 2;
    if (bin != 0) {
      low += range;
      flush();
    } else {
      renorm();
    }
  }
  void flush() {
    range = 2;
    renorm();
    put_bit((low >> 9) & 1);
    const u32 v = ((low >> 7) & 3) | 1;
    bits.push_back(static_cast<u8>(v >> 1));
    bits.push_back(static_cast<u8>(v & 1));
  }
  void align_zero() {
    while (bits.size() % 8 != 0) bits.push_back(0);
  }
  void raw_byte(u8 b) {
    for (int i = 7; i >= 0; --i) bits.push_back(static_cast<u8>((b >> i) & 1));
  }
  /// The bits so far padded to whole bytes, plus `extra` zero bytes.
  std::vector<u8> bytes(size_t extra = 0) const {
    std::vector<u8> out((bits.size() + 7) / 8 + extra, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<u8>(bits[i] << (7 - i % 8));
    return out;
  }
};

/// A bin to encode: a context-coded decision (ctx >= 0), a bypass bin or a terminate bin.
inline constexpr i32 BYPASS = -1;
inline constexpr i32 TERM = -2;
struct Bin {
  i32 ctx;
  u32 value;
};
using Bins = std::vector<Bin>;

inline void encode(RefEncoder& enc, const Bins& bins) {
  for (const Bin& b : bins) {
    if (b.ctx == BYPASS) {
      enc.bypass(b.value);
    } else if (b.ctx == TERM) {
      enc.terminate(b.value);
    } else {
      enc.decision(static_cast<u32>(b.ctx), b.value);
    }
  }
}

/// Context states drawn at random, so that a bin read in the wrong context shows in the value or the
/// final states.
inline std::array<u8, 512> random_states(u32 seed) {
  std::mt19937 rng(seed);
  std::array<u8, 512> s{};
  for (u32 i = 0; i < 460; ++i) s[i] = static_cast<u8>(rng() % 126);
  return s;
}

/// Encodes `bins` and a final terminate bin of 1, lets `decode` read them with the engine, and checks that
/// it consumed exactly those bins in the same contexts. Returns what `decode` returned.
template <typename F>
auto decode_bins(const Bins& bins, F&& decode, u32 seed = 1) {
  const auto states = random_states(seed);
  RefEncoder enc;
  enc.ctx = unpack_states(states);
  encode(enc, bins);
  enc.terminate(1);
  const std::vector<u8> data = enc.bytes();
  CabacEngine e;
  e.states = states;
  e.start(data.data(), data.size(), 0);
  auto result = decode(e);
  EXPECT_EQ(e.decode_terminate(), 1u) << "the element read more or fewer bins than were written";
  EXPECT_EQ(e.states, pack_states(enc.ctx)) << "a bin was read in another context";
  return result;
}

/// The integers of the JSON value under `key` in a file of the standard's data (empty when the data is not
/// beside the checkout).
inline std::vector<long> json_numbers(const std::string& file, const std::string& key) {
  const std::string dir = TOVRANE_H264_DATA;
  if (dir.empty()) return {};
  std::ifstream f(dir + "/" + file);
  const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return {};
  at = text.find('[', at);
  std::vector<long> out;
  int depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t used = 0;
      out.push_back(std::stol(text.substr(i, 24), &used));
      i += used - 1;
    }
  }
  return out;
}

}  // namespace tovrane::mb16::test
