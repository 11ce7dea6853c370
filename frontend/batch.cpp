/*
 * Runs the emulator without a window in two ways. A headless run plays a fixed number of frames,
 * prints the console text and can dump the last picture. A bench run times each frame, feeds the
 * button script and hands the timings to BenchRecorder and BenchReport for the printed lines. Both
 * return exit code 2 before opening anything when no image was given.
 */
#include "frontend/batch.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>

#include "core/machine.h"
#include "frontend/bench_report.h"
#include "frontend/environment.h"
#include "frontend/input_script.h"
#include "frontend/picture.h"

namespace tovrane::main {

namespace {

// Monotonic nanoseconds. Only differences between two readings are used, through seconds_between.
i64 now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int run_headless(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --headless needs an image\n";
    return 2;
  }
  Machine machine = Machine::open(cli.rom->native(), machine_options_from_environment());
  // Created before the first frame: a path that cannot be written fails before the run, not after it.
  std::optional<PngFile> dump;
  if (cli.dump) dump.emplace(*cli.dump);
  // Stops early once the machine reports a stop reason, so fewer than cli.frames frames may run.
  for (u32 k = 0; k < cli.frames && !machine.stop_reason(); ++k) machine.run_frame();
  out << machine.console_text();
  out.flush();
  // A stop is reported on err after the console text. The run still returns 0 and still writes the
  // dump.
  if (machine.stop_reason()) err << "tovrane: stopped: " << machine.stop_reason()->fmt() << "\n";
  if (dump) dump->write(machine.framebuffer_rgba());
  return 0;
}

int run_bench(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --bench needs an image\n";
    return 2;
  }
  // The script is read before the machine exists, so a bad script never opens the image.
  const InputScript script = cli.input ? InputScript::load(*cli.input) : InputScript{};
  MachineOptions options = machine_options_from_environment();
  options.ms_root = cli.ms;
  Machine machine = Machine::open(cli.rom->native(), options);

  // Needs cli.bench to be set; only the image is checked above.
  const u32 frames = *cli.bench;
  const u64 worst_count = parse_worst_count(std::getenv("TOVRANE_BENCH_WORST"));
  const std::optional<FrameRange> mips = parse_mips_range(std::getenv("TOVRANE_BENCH_MIPS"));
  BenchRecorder rec(frames, worst_count, mips);

  const i64 start = now_ns();
  i64 previous = start;
  for (u64 n = 1; n <= frames; ++n) {
    // Script steps are 0-based while frame numbers are 1-based, so frame 1 gets step 0.
    machine.set_buttons(script.buttons_at(static_cast<u32>(n - 1)));
    // The counters are read before the frame so each recorded figure is this frame's own delta.
    const u64 executed = machine.instructions_executed();
    const u64 pixels = machine.ge_pixels();
    const u64 prims = machine.ge_prims();
    machine.run_frame();
    (void)machine.framebuffer_rgba();  // the conversion is part of every frame's time
    const i64 now = now_ns();
    const double secs = seconds_between(previous, now);
    previous = now;
    rec.record(static_cast<u32>(n), secs, machine.instructions_executed() - executed,
               machine.ge_pixels() - pixels, machine.ge_prims() - prims);
  }
  // The total covers the whole loop, recording included, and is what the report's fps is worked
  // out from.
  const double elapsed = seconds_between(start, now_ns());

  const std::optional<BlockCacheStats> cache = machine.block_cache_stats();
  for (const std::string& line :
       rec.diagnostics(cache.has_value(), cache ? cache->blocks_built : 0,
                       cache ? cache->block_instructions : 0, machine.instructions_executed())) {
    err << line << "\n";
  }
  const BenchReport report =
      BenchReport::make(*cli.rom, frames, rec, elapsed, frame_hash(machine.framebuffer_rgba()));
  out << report.line() << "\n";
  return 0;
}

}  // namespace tovrane::main
