#pragma once
// Reading the x264 fixtures and a stand-in slice decoder that claims macroblocks without decoding them.

#include <fstream>
#include <iterator>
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
  const u64 end = g_fake_slice_mbs == 0 ? ctx.mb_count() : std::min(ctx.mb_count(), first_mb + g_fake_slice_mbs);
  return {true, end, {}};
}
inline mb16::SliceOutcome fake_cabac(mb16::PicCtx& ctx, const u8*, u64, u64, u8, u32, bool, bool, u64 first_mb) {
  BitReader unused;
  return fake_cavlc(ctx, unused, false, first_mb);
}

inline void use_fake_slices(Decoder& d, u64 mbs_per_slice = 0) {
  g_fake_slice_mbs = mbs_per_slice;
  d.drivers.cavlc = fake_cavlc;
  d.drivers.cabac = fake_cabac;
}

}  // namespace tovrane::h264::test
