#include "batch.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "bench_report.h"
#include "cpu/cache.h"
#include "input_script.h"
#include "picture.h"
#include "psp.h"

namespace tovrane::main {

namespace {

i64 now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int run_headless(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --headless needs an image\n";
    return 2;
  }
  Psp psp = Psp::open(cli.rom->native());
  for (u32 k = 0; k < cli.frames && !psp.kernel.stop; ++k) psp.run_frame();
  if (cli.dump) dump_png(*cli.dump, psp.framebuffer_rgba());
  out << psp.kernel.console_log;
  out.flush();
  if (psp.kernel.stop) err << "tovrane: stopped: " << psp.kernel.stop->fmt() << "\n";
  return 0;
}

int run_bench(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --bench needs an image\n";
    return 2;
  }
  // The script is read before the machine exists, so a bad script never opens the image.
  const InputScript script = cli.input ? InputScript::load(*cli.input) : InputScript{};
  Psp psp = Psp::open(cli.rom->native());
  psp.kernel.fm.ms_root = cli.ms;

  const u32 frames = *cli.bench;
  const u64 worst_count = parse_worst_count(std::getenv("TOVRANE_BENCH_WORST"));
  const std::optional<FrameRange> mips = parse_mips_range(std::getenv("TOVRANE_BENCH_MIPS"));
  BenchRecorder rec(frames, worst_count, mips);

  const i64 start = now_ns();
  i64 previous = start;
  for (u64 n = 1; n <= frames; ++n) {
    psp.kernel.buttons = script.buttons_at(static_cast<u32>(n - 1));
    const u64 executed = psp.cpu.count;
    const u64 pixels = psp.kernel.ge.pixels;
    const u64 prims = psp.kernel.ge.prims;
    psp.run_frame();
    (void)psp.framebuffer_rgba();  // the conversion is part of every frame's time
    const i64 now = now_ns();
    const double secs = seconds_between(previous, now);
    previous = now;
    rec.record(static_cast<u32>(n), secs, psp.cpu.count - executed, psp.kernel.ge.pixels - pixels,
               psp.kernel.ge.prims - prims);
  }
  const double elapsed = seconds_between(start, now_ns());

  const BlockCache* cache = psp.cpu.block_cache.get();
  for (const std::string& line : rec.diagnostics(cache != nullptr, cache ? cache->blocks_built : 0,
                                                 cache ? cache->block_instructions : 0, psp.cpu.count)) {
    err << line << "\n";
  }
  const BenchReport report = BenchReport::make(*cli.rom, frames, rec, elapsed, frame_hash(psp.framebuffer_rgba()));
  out << report.line() << "\n";
  return 0;
}

}  // namespace tovrane::main
