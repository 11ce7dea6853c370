#pragma once
// Reading the x264 fixtures and a stand-in slice decoder that claims macroblocks without decoding them.

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "h264/decoder.h"

namespace tovrane::h264::test {

inline std::vector<u8> read_fixture(const std::string& name) {
  std::ifstream f(std::string(TOVRANE_H264_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// Cuts a stream into access units: a new one starts at each slice with first_mb_in_slice 0 (and takes the
/// parameter sets and SEI before it).
std::vector<std::vector<u8>> access_units(const std::vector<u8>& stream);

/// Macroblocks each fake slice claims (0: all the rest of the picture).
inline u64 g_fake_slice_mbs = 0;

/// Claims the slice's macroblocks, as a slice decoder that read them all would.
inline mb16::SliceOutcome fake_cavlc(mb16::PicCtx& ctx, BitReader&, bool, u64 first_mb) {
  const u64 end =
      g_fake_slice_mbs == 0 ? ctx.mb_count() : std::min(ctx.mb_count(), first_mb + g_fake_slice_mbs);
  return {true, end, {}};
}
inline mb16::SliceOutcome fake_cabac(mb16::PicCtx& ctx, const u8*, u64, u64, u8, u32, bool, bool,
                                     u64 first_mb) {
  BitReader unused;
  return fake_cavlc(ctx, unused, false, first_mb);
}

inline void use_fake_slices(Decoder& d, u64 mbs_per_slice = 0) {
  g_fake_slice_mbs = mbs_per_slice;
  d.drivers.cavlc = fake_cavlc;
  d.drivers.cabac = fake_cabac;
}

/// Decodes each fixture `rounds` times with random bit flips (and sometimes a cut) in the tail of every
/// access unit, where the slice data lies; only a crash, a hang or a sanitizer report can fail it.
inline void decode_damaged(std::initializer_list<const char*> names, u32 seed, int rounds) {
  std::mt19937 rng(seed);
  for (const char* name : names) {
    const auto aus = access_units(read_fixture(std::string(name) + ".264"));
    if (aus.empty()) throw std::runtime_error(std::string("fixture missing: ") + name);
    for (int round = 0; round < rounds; ++round) {
      Decoder d;
      for (std::vector<u8> au : aus) {
        const u32 flips = 1 + rng() % 6;
        for (u32 i = 0; i < flips; ++i) {
          const size_t at = au.size() / 4 + rng() % (au.size() - au.size() / 4);
          au[at] = static_cast<u8>(au[at] ^ (1u << (rng() % 8)));
        }
        if (rng() % 4 == 0) {
          const size_t keep = au.size() - rng() % (au.size() / 2 + 1);
          au.erase(au.begin() + static_cast<std::ptrdiff_t>(keep), au.end());
        }
        (void)d.decode(au);
      }
    }
  }
}

}  // namespace tovrane::h264::test
