// CABAC P and B pictures: x264 streams against the reference decoder's frame MD5s, and damaged streams that
// must neither crash nor hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include "fixture_util.h"
#include "h264/bit_reader.h"
#include "h264/slice.h"
#include "md5.h"

namespace tovrane::mb16 {
namespace {

using h264::Decoder;
using h264::DecodeError;
using h264::Picture;
using test::md5_hex;

/// Stand-in refusal while direct prediction has not landed; streams that need it are skipped on it.
constexpr std::string_view kDirectNotYet = "direct prediction not supported yet";

std::vector<std::string> reference_md5s(const std::string& stream) {
  std::ifstream f(std::string(TOVRANE_H264_FIXTURES) + "/cabac_inter.md5");
  std::vector<std::string> out;
  std::string name, frame, md5;
  while (f >> name >> frame >> md5) {
    if (name == stream) out.push_back(md5);
  }
  return out;
}

std::vector<u8> frame_bytes(const Picture& p) {
  std::vector<u8> out = p.y;
  out.insert(out.end(), p.cb.begin(), p.cb.end());
  out.insert(out.end(), p.cr.begin(), p.cr.end());
  return out;
}

/// PicOrderCnt of each access unit's first slice, read by a decoder of its own that sees only parameter sets.
std::vector<i32> access_unit_pocs(const std::vector<std::vector<u8>>& aus) {
  Decoder headers;
  std::vector<i32> pocs;
  for (const auto& au : aus) {
    std::optional<i32> poc;
    for (auto nal : h264::split_nal_units(au)) {
      const u32 type = nal[0] & 0x1F;
      if (type == 7 || type == 8) {
        std::vector<u8> unit = {0, 0, 1};
        unit.insert(unit.end(), nal.begin(), nal.end());
        (void)headers.decode(unit);
      } else if ((type == 1 || type == 5) && !poc) {
        std::vector<u8> scratch;
        h264::BitReader r(h264::remove_emulation_prevention(nal.subspan(1), scratch));
        h264::SliceHeader h;
        auto ok = h264::parse_slice_header(r, type, (nal[0] >> 5) & 3, headers, h);
        EXPECT_TRUE(ok.ok() && *ok);
        poc = h.PicOrderCnt;
      }
    }
    pocs.push_back(poc.value_or(0));
  }
  return pocs;
}

struct StreamCase {
  const char* name;
  /// Has B pictures (their direct macroblocks need direct prediction).
  bool b_pictures;
};

class CabacInterStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CabacInterStreams, MatchTheReferenceDecoderFrameByFrame) {
  const StreamCase& c = GetParam();
  const auto want = reference_md5s(c.name);
  ASSERT_FALSE(want.empty());
  const auto aus = h264::test::access_units(h264::test::read_fixture(std::string(c.name) + ".264"));
  const std::vector<i32> pocs = access_unit_pocs(aus);
  ASSERT_EQ(pocs.size(), aus.size());
  Decoder d;
  std::vector<std::pair<i32, std::string>> got;
  for (size_t i = 0; i < aus.size(); ++i) {
    auto out = d.decode(aus[i]);
    if (auto* err = std::get_if<DecodeError>(&out)) {
      if (c.b_pictures && err->message == kDirectNotYet) GTEST_SKIP() << "direct prediction not built yet";
      FAIL() << "access unit " << i << ": error " << err->code << " " << err->message;
    }
    auto* pic = std::get_if<Picture>(&out);
    ASSERT_NE(pic, nullptr) << "access unit " << i;
    got.emplace_back(pocs[i], md5_hex(frame_bytes(*pic)));
  }
  // One IDR picture at the start: display order is POC order.
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i]) << "display frame " << i;
}

INSTANTIATE_TEST_SUITE_P(X264, CabacInterStreams,
                         ::testing::Values(StreamCase{"cabac_p_main", false}, StreamCase{"cabac_p_weightp", false},
                                           StreamCase{"cabac_p_high_slices", false},
                                           StreamCase{"cabac_b_spatial", true},
                                           StreamCase{"cabac_b_temporal", true},
                                           StreamCase{"cabac_b_implicit", true}, StreamCase{"cabac_pb_480", true},
                                           StreamCase{"cabac_bench_480", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CabacInterStreams, DamagedStreamsNeverCrashOrHang) {
  std::mt19937 rng(4321);
  for (const char* name : {"cabac_p_high_slices", "cabac_b_implicit", "cabac_b_temporal", "cabac_p_weightp"}) {
    const auto aus = h264::test::access_units(h264::test::read_fixture(std::string(name) + ".264"));
    ASSERT_FALSE(aus.empty());
    for (int round = 0; round < 120; ++round) {
      Decoder d;
      for (std::vector<u8> au : aus) {
        // Damage the tail so that the parameter sets mostly survive and the slice data is hit.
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

}  // namespace
}  // namespace tovrane::mb16
