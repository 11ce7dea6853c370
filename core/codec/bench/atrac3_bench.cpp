// ATRAC3 decoding speed on the real mono stream, and on joint-stereo frames built from its units (both
// channels coded in full, the second unit byte-reversed). Counters give frames per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/codec/atrac3.h"

namespace tovrane {
namespace {

// test_mono.at3: 152-byte frames from offset 0x50.
constexpr size_t DATA_OFFSET = 0x50;
constexpr u32 BLOCK_ALIGN = 152;

std::vector<std::vector<u8>> mono_frames() {
  std::ifstream f(std::string(TOVRANE_MEDIA_DIR) + "/test_mono.at3", std::ios::binary);
  const std::vector<u8> d{std::istreambuf_iterator<char>(f), {}};
  std::vector<std::vector<u8>> frames;
  for (size_t at = DATA_OFFSET; at + BLOCK_ALIGN <= d.size(); at += BLOCK_ALIGN) {
    frames.emplace_back(d.begin() + at, d.begin() + at + BLOCK_ALIGN);
  }
  return frames;
}

/// A joint-stereo frame of twice the size: the mono unit first, then the same unit as the second one, behind
/// its side information and the 2-bit id, written from the end backwards.
std::vector<u8> joint_frame(const std::vector<u8>& mono) {
  // Weighting (false, 6), selectors 1, 2, 3, 0, id 3.
  std::vector<u8> bits = {0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1};
  for (size_t i = 6; i < mono.size() * 8; ++i) bits.push_back((mono[i / 8] >> (7 - i % 8)) & 1);
  std::vector<u8> frame(2 * BLOCK_ALIGN + 4, 0);
  std::copy(mono.begin(), mono.end(), frame.begin());
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) frame[frame.size() - 1 - i / 8] |= static_cast<u8>(0x80 >> (i % 8));
  }
  return frame;
}

void run(benchmark::State& state, const std::vector<std::vector<u8>>& frames, u32 channels, bool joint) {
  if (frames.empty()) {
    state.SkipWithError("no media folder");
    return;
  }
  atrac3::Decoder dec(channels, static_cast<u32>(frames[0].size()), joint);
  std::vector<i16> out(channels * atrac3::SAMPLES_PER_FRAME);
  size_t i = 0;
  for (auto _ : state) {
    if (dec.decode_frame(frames[i], out) != atrac3::STATUS_OK) {
      state.SkipWithError("frame refused");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % frames.size();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Atrac3Mono(benchmark::State& state) {
  run(state, mono_frames(), 1, false);
}
BENCHMARK(BM_Atrac3Mono);

void BM_Atrac3JointStereo(benchmark::State& state) {
  std::vector<std::vector<u8>> frames;
  for (const auto& f : mono_frames()) frames.push_back(joint_frame(f));
  run(state, frames, 2, true);
}
BENCHMARK(BM_Atrac3JointStereo);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
