// Read throughput of a whole CHD through ChdReader, hunk by hunk and with read-ahead windows.
// Run by hand: build/core/tests/tovrane_chd_bench (needs chdman to make the images).
#include <benchmark/benchmark.h>

#include <array>

#include "core/image/chd.h"
#include "core/tests/support/chd_fixtures.h"

namespace tovrane {
namespace {

using namespace chd_test;

// Sector count of the generated disc; at 2048 bytes a sector it also sets the bytes reported per
// iteration.
constexpr u32 kSectors = 32768;  // 64 MiB

// Makes the CHD for a codec index (0 zlib, 1 lzma, 2 cdlz) on first use and caches its path; all
// three are built from one ISO, which is written only if absent.
const fs::path& image_for(int codec) {
  static const std::array<std::string, 3> args = {
      "createraw -i {in} -o {out} -us 2048 -hs 4096 -c zlib",
      "createraw -i {in} -o {out} -us 2048 -hs 4096 -c lzma",
      "createcd -i {in} -o {out} -c cdlz",
  };
  static std::array<fs::path, 3> made;
  if (made[codec].empty()) {
    const fs::path iso = scratch_dir() / "bench.iso";
    if (!fs::exists(iso)) write_file(iso, make_disc(kSectors));
    const fs::path out = scratch_dir() / ("bench" + std::to_string(codec) + ".chd");
    std::string cmd = args[codec];
    // Each placeholder is replaced by its length: "{in}" is 4 characters, "{out}" 5.
    cmd.replace(cmd.find("{in}"), 4, iso.string());
    cmd.replace(cmd.find("{out}"), 5, out.string());
    // On failure the cached path stays empty, so the benchmark skips and a later call tries chdman
    // again.
    if (!chdman(cmd + " -f")) return made[codec];
    made[codec] = out;
  }
  return made[codec];
}

// Arguments: codec (0 zlib, 1 lzma, 2 cdlz), read-ahead (0 or 1).
void BM_ReadWholeChd(benchmark::State& state) {
  const fs::path& p = image_for(static_cast<int>(state.range(0)));
  if (p.empty()) {
    state.SkipWithError("chdman could not make the image");
    return;
  }
  std::array<u8, 2048> sector;
  for (auto _ : state) {
    // A fresh reader each iteration, so no hunk decoded in an earlier iteration is reused.
    auto reader = ChdReader::open(std::make_unique<HostFile>(p.string()));
    // With ahead set, one hint over the whole disc lets the reader decode windows ahead of the
    // reads.
    if (state.range(1)) reader->prefetch(0, reader->sector_count());
    for (u32 n = 0; n < reader->sector_count(); ++n) {
      if (!reader->read_sector(n, sector)) state.SkipWithError("a sector did not read");
    }
    benchmark::DoNotOptimize(sector);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_ReadWholeChd)
    ->ArgNames({"codec", "ahead"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
