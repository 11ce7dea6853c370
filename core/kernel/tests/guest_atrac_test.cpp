// The atrac guest program plays the two ATRAC files of the media folder from the memory stick: whole,
// whole with a loop played once more, and streamed with that loop through a small ring. Its PCM must be
// what the host decoders make of the same frames, decoded in the same order: from a reset, after a
// warm-up on the two frames before where the ring still holds them, then frame after frame.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/atrac3.h"
#include "core/codec/atrac3plus.h"
#include "core/kernel/errors.h"
#include "core/kernel/media/atrac.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

std::vector<u8> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<u32> words_of(const std::vector<u8>& bytes) {
  std::vector<u32> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

/// What the files hold, read off their headers by hand.
struct Media {
  const char* file;
  const char* prefix;  ///< of the program's output files
  bool plus;
  u32 channels, block_align, data_offset, first_sample, sample_count;
  u32 loop_start, loop_end;  ///< the loop the program adds
  u32 ring;                  ///< the ring it streams through
  u32 spf() const { return plus ? 2048 : 1024; }
  u32 end_pos() const { return first_sample + sample_count; }
};

constexpr Media MEDIA[] = {
    {"sample.at3", "plus", true, 2, 376, 96, 2048, 247501, 10000, 30000, 1024},
    {"test_mono.at3", "mono", false, 1, 152, 80, 1024, 66816, 5000, 20000, 512},
};

/// A stretch of samples [from, to) decoded from a reset, with or without the warm-up frames.
struct Segment {
  u32 from, to;
  bool warm_up;
};

/// Interleaved stereo PCM of the segments, by the host decoder on the file's own frames.
std::vector<i16> expected_pcm(const Media& m, const std::vector<u8>& file,
                              const std::vector<Segment>& segments) {
  std::unique_ptr<atrac3::Decoder> at3;
  std::unique_ptr<atrac3plus::Decoder> plus;
  if (m.plus) {
    plus = std::make_unique<atrac3plus::Decoder>(m.channels);
  } else {
    at3 = std::make_unique<atrac3::Decoder>(m.channels, m.block_align, false);
  }
  const u32 spf = m.spf();
  std::vector<i16> out(size_t{spf} * m.channels);
  const auto decode = [&](u32 frame) {
    const size_t at = m.data_offset + size_t{frame} * m.block_align;
    EXPECT_LE(at + m.block_align, file.size());
    const std::span<const u8> bytes(file.data() + at, m.block_align);
    std::fill(out.begin(), out.end(), i16{0});
    if (plus) return plus->decode_frame(bytes, out);
    return at3->decode_frame(bytes, out);
  };
  std::vector<i16> pcm;
  for (const Segment& s : segments) {
    if (plus) plus->reset();
    if (at3) at3->reset();
    const u32 first = s.from / spf;
    if (s.warm_up)
      for (u32 f = first >= 2 ? first - 2 : 0; f < first; ++f) decode(f);
    for (u32 f = first; f * spf < s.to; ++f) {
      if (decode(f) != atrac3plus::STATUS_OK) std::fill(out.begin(), out.end(), i16{0});
      for (u32 i = std::max(s.from, f * spf); i < std::min(s.to, (f + 1) * spf); ++i) {
        const u32 k = i - f * spf;
        pcm.push_back(out[k * m.channels]);
        pcm.push_back(out[k * m.channels + m.channels - 1]);
      }
    }
  }
  return pcm;
}

/// The sample counts of the decode calls over the segments, and the end flag of each.
std::vector<std::pair<u32, u32>> expected_calls(const Media& m, const std::vector<Segment>& segments) {
  std::vector<std::pair<u32, u32>> calls;
  for (const Segment& s : segments)
    for (u32 p = s.from; p < s.to;) {
      const u32 n = std::min(s.to - p, m.spf() - p % m.spf());
      calls.push_back({n, 0});
      p += n;
    }
  calls.back().second = 1;
  return calls;
}

class GuestAtracTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch;
  fs::path stick = scratch.path() / "ms0";
  fs::path media = TOVRANE_MEDIA_DIR;
};

TEST_F(GuestAtracTest, WholeLoopedAndStreamedPlayMatchTheHostDecoder) {
  for (const Media& m : MEDIA)
    if (!fs::exists(media / m.file)) GTEST_SKIP() << "no " << (media / m.file);
  fs::create_directories(stick);
  for (const Media& m : MEDIA) fs::copy_file(media / m.file, stick / m.file);

  auto psp = std::make_unique<Psp>();
  psp->set_memory_stick(stick);
  EXPECT_EQ(test::run_guest(*psp, "atrac", 600), "atrac done\n");

  for (const Media& m : MEDIA) {
    const std::vector<u8> file = slurp(media / m.file);
    ASSERT_EQ(file.size(),
              m.data_offset + size_t{m.block_align} * ((file.size() - m.data_offset) / m.block_align));
    for (const char* run : {"whole", "loop", "stream"}) {
      const std::string name = std::string(m.prefix) + "_" + run;
      SCOPED_TRACE(name);
      const bool whole = std::string(run) == "whole", stream = std::string(run) == "stream";
      std::vector<Segment> segments;
      if (whole) {
        segments = {{m.first_sample, m.end_pos(), true}};
      } else {
        // Once to the loop's end, then from its start to the end; a streamed jump finds the ring holding
        // nothing before the loop's first frame.
        segments = {{m.first_sample, m.loop_end + 1, true}, {m.loop_start, m.end_pos(), !stream}};
      }

      const std::vector<u32> log = words_of(slurp(stick / (name + ".log")));
      ASSERT_GE(log.size(), 9u);
      // Set-up: id, result, channels, samples per frame, last sample, loop, remaining frames.
      const u32 id = log[0];
      EXPECT_LT(id, atrac::MAX_SLOTS);
      EXPECT_EQ(log[1], whole ? id : 0u);
      EXPECT_EQ(log[2], m.channels);
      EXPECT_EQ(log[3], m.spf());
      EXPECT_EQ(log[4], m.end_pos() - 1);
      EXPECT_EQ(log[5], whole ? 0xFFFFFFFF : m.loop_start);
      EXPECT_EQ(log[6], whole ? 0xFFFFFFFF : m.loop_end);
      EXPECT_EQ(log[7], 0u);
      const u32 header = m.data_offset + (whole ? 0 : 68);
      EXPECT_EQ(log[8], stream
                            ? (m.ring - header - m.block_align * (m.first_sample / m.spf())) / m.block_align
                            : 0xFFFFFFFF);

      // Decode calls: result, sample count, end flag, remaining frames; the last one finds the end.
      const std::vector<std::pair<u32, u32>> calls = expected_calls(m, segments);
      ASSERT_EQ(log.size(), 9 + 4 * (calls.size() + 1));
      for (size_t i = 0; i < calls.size(); ++i) {
        const u32* c = &log[9 + 4 * i];
        ASSERT_EQ(c[0], 0u) << i;
        EXPECT_EQ(c[1], calls[i].first) << i;
        EXPECT_EQ(c[2], calls[i].second) << i;
        if (stream) {
          EXPECT_TRUE(c[3] <= m.ring / m.block_align || c[3] == 0xFFFFFFFF) << i << ": " << c[3];
        } else {
          EXPECT_EQ(c[3], 0xFFFFFFFF) << i;
        }
      }
      const u32* last = &log[log.size() - 4];
      EXPECT_EQ(std::vector<u32>(last, last + 4),
                (std::vector<u32>{ERR_ATRAC_NO_MORE_SAMPLES, 0, 1, 0xDEAD}));
      // Once the ring has taken the file's tail, nothing remains to load.
      if (stream) {
        EXPECT_EQ(log[log.size() - 5], 0xFFFFFFFF);
      }

      const std::vector<u8> pcm_bytes = slurp(stick / (name + ".pcm"));
      std::vector<i16> pcm(pcm_bytes.size() / 2);
      std::memcpy(pcm.data(), pcm_bytes.data(), pcm.size() * 2);
      u64 samples = 0;
      for (const auto& [n, end] : calls) samples += n;
      EXPECT_EQ(pcm.size(), 2 * samples);
      const std::vector<i16> want = expected_pcm(m, file, segments);
      ASSERT_EQ(pcm.size(), want.size());
      size_t first_diff = 0;
      while (first_diff < pcm.size() && pcm[first_diff] == want[first_diff]) ++first_diff;
      EXPECT_EQ(first_diff, pcm.size()) << "PCM differs from sample pair " << first_diff / 2;
    }
  }
}

}  // namespace
}  // namespace tovrane
