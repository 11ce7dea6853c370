// Whole-stream decoding speed of the test fixtures on one thread, in frames per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264/decoder.h"

namespace {

using namespace tovrane;

std::vector<u8> read_stream(const std::string& name) {
  std::ifstream f(std::string(TOVRANE_H264_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// Decodes the stream NAL unit by NAL unit, pass after pass with one decoder (each pass starts at an IDR
/// picture), so that storage is reused as in a long stream.
void decode_stream(benchmark::State& state, const char* name) {
  const std::vector<u8> stream = read_stream(name);
  if (stream.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  std::vector<std::vector<u8>> units;
  for (auto nal : h264::split_nal_units(stream)) {
    std::vector<u8> u = {0, 0, 0, 1};
    u.insert(u.end(), nal.begin(), nal.end());
    units.push_back(std::move(u));
  }
  i64 frames = 0;
  h264::Decoder d;
  for (auto _ : state) {
    for (const auto& u : units) {
      auto out = d.decode(u);
      if (const auto* err = std::get_if<h264::DecodeError>(&out)) {
        state.SkipWithError(err->message.empty() ? "decode error" : std::string(err->message).c_str());
        return;
      }
      if (std::holds_alternative<h264::Picture>(out)) ++frames;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// 480x272 streams of tests/fixtures/make_fixtures.sh: CAVLC P with two references, CABAC P, P+B and intra.
BENCHMARK_CAPTURE(decode_stream, cavlc_480, "cavlc_480.264")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stream, cabac_p_480, "cabac_bench_480.264")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stream, cabac_pb_480, "cabac_pb_480.264")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stream, cabac_i_480, "cabac_i_480.264")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
