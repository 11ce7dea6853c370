// Decoding speed of whole streams on the calling thread, in frames per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264/decoder.h"

namespace {

using tovrane::u8;

std::vector<u8> read_stream(const std::string& name) {
  std::ifstream f(std::string(TOVRANE_H264_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// Decodes the stream NAL unit by NAL unit with a fresh decoder per pass.
void decode_stream(benchmark::State& state, const char* name) {
  const std::vector<u8> stream = read_stream(name);
  if (stream.empty()) {
    state.SkipWithError("stream not found");
    return;
  }
  const auto units = tovrane::h264::split_nal_units(stream);
  std::vector<std::vector<u8>> nals;
  for (auto n : units) {
    std::vector<u8> unit = {0, 0, 1};
    unit.insert(unit.end(), n.begin(), n.end());
    nals.push_back(std::move(unit));
  }
  int64_t frames = 0;
  for (auto _ : state) {
    tovrane::h264::Decoder d;
    for (const auto& nal : nals) {
      auto out = d.decode(nal);
      if (std::holds_alternative<tovrane::h264::DecodeError>(out)) {
        state.SkipWithError("decoding failed");
        return;
      }
      if (std::holds_alternative<tovrane::h264::Picture>(out)) ++frames;
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// 480x272, CAVLC, P pictures with two references (tests/fixtures/make_fixtures.sh).
BENCHMARK_CAPTURE(decode_stream, cavlc_480, "cavlc_480.264")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
