// ATRAC3plus decoding speed on a real stream: frames of 2048 samples per channel decoded per second on one
// thread, and the same as a multiple of real time (44,100 / 2048 frames per second).

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/codec/atrac3plus.h"

namespace tovrane {
namespace {

// About 21.53 frames per second; x_real_time divides the measured frame rate by it, so 2153 frames
// per second reads as 100.
constexpr double REAL_TIME_FRAMES_PER_SECOND = 44100.0 / atrac3plus::SAMPLES_PER_FRAME;

// Little-endian: the loop starts at the highest byte and shifts earlier ones in below it, so bytes
// 0x10 0x20 read with bytes = 2 give 0x2010. The caller keeps at + bytes within b.
u32 le(const std::vector<u8>& b, std::size_t at, u32 bytes) {
  u32 v = 0;
  for (u32 i = bytes; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

/// The frames of sample.at3 (stereo, 64 kb/s), cut by the RIFF/WAVE header's block size.
struct Frames {
  // frames point into this buffer. Returning Frames by move keeps them valid, because a vector's
  // move hands over its storage; a copy of Frames would still point into the source's bytes.
  std::vector<u8> bytes;
  std::vector<std::span<const u8>> frames;
  u32 channels = 0;
};

Frames load_frames() {
  Frames f;
  std::ifstream in(TOVRANE_MEDIA_DIR "/sample.at3", std::ios::binary);
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = f.bytes;
  // A missing file or a non-RIFF one leaves frames empty, which the benchmark turns into a skip.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return f;
  u32 block_align = 0;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    const u32 size = le(b, pos + 4, 4);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
      f.channels = le(b, pos + 10, 2);
      block_align = le(b, pos + 20, 2);
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && block_align) {
      // Frames come only from a data chunk met after fmt has set block_align, up to the chunk's
      // end or the file's, whichever comes first. A partial block at the end is dropped: 1000
      // bytes of 384-byte blocks give 2 frames.
      for (std::size_t at = pos + 8; at + block_align <= std::min<std::size_t>(pos + 8 + size, b.size());
           at += block_align)
        f.frames.emplace_back(b.data() + at, block_align);
    }
    // Payloads are padded to an even length, so a chunk of size 7 moves pos on by 16.
    pos += 8 + size + (size & 1);
  }
  return f;
}

void BM_Atrac3plusDecode(benchmark::State& state) {
  const Frames f = load_frames();
  if (f.frames.empty()) {
    state.SkipWithError("no sample.at3 beside the checkout");
    return;
  }
  auto dec = std::make_unique<atrac3plus::Decoder>(f.channels);
  std::vector<i16> out(dec->channels() * atrac3plus::SAMPLES_PER_FRAME);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dec->decode_frame(f.frames[next], out));
    // Keeps the decoder's writes to out from being treated as dead.
    benchmark::ClobberMemory();
    if (++next == f.frames.size()) next = 0;
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) / REAL_TIME_FRAMES_PER_SECOND,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Atrac3plusDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrane
