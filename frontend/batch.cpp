#include "batch.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "bench_report.h"
#include "error.h"
#include "input_script.h"
#include "picture.h"
#include "psp.h"

namespace tovrane::main {

namespace {

i64 now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int fail(std::ostream& err, const Error& e) {
  err << "tovrane: " << e.text() << "\n";
  return 2;
}

}  // namespace

int run_headless(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --headless needs an image\n";
    return 2;
  }
  std::unique_ptr<Psp> psp;
  try {
    psp = Psp::open(*cli.rom);
  } catch (const Error& e) {
    return fail(err, e);
  }
  for (u32 k = 0; k < cli.frames && !psp->kernel.stop; ++k) psp->run_frame();
  if (cli.dump) {
    try {
      dump_png(*cli.dump, psp->framebuffer_rgba());
    } catch (const Error& e) {
      return fail(err, e);  // the error names the path
    }
  }
  out << psp->kernel.console_log;
  out.flush();
  if (psp->kernel.stop) err << "tovrane: stopped: " << psp->kernel.stop->fmt() << "\n";
  return 0;
}

int run_bench(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --bench needs an image\n";
    return 2;
  }
  InputScript script;
  std::unique_ptr<Psp> psp;
  try {
    // The script is read before the machine exists, so a bad script never opens the image.
    if (cli.input) script = InputScript::load(*cli.input);
    psp = Psp::open(*cli.rom);
  } catch (const Error& e) {
    return fail(err, e);
  }
  psp->kernel.fm.ms_root = cli.ms;

  const u32 frames = *cli.bench;
  const u64 worst_count = parse_worst_count(std::getenv("TOVRANE_BENCH_WORST"));
  const std::optional<FrameRange> mips = parse_mips_range(std::getenv("TOVRANE_BENCH_MIPS"));
  BenchRecorder rec(frames, worst_count, mips);

  const i64 start = now_ns();
  i64 previous = start;
  for (u64 n = 1; n <= frames; ++n) {
    try {
      psp->kernel.buttons = script.buttons_at(static_cast<u32>(n - 1));
    } catch (const Error& e) {
      psp.reset();
      return fail(err, e);
    }
    const u64 executed = psp->cpu.count;
    const u64 pixels = psp->kernel.ge.pixels;
    const u64 prims = psp->kernel.ge.prims;
    psp->run_frame();
    (void)psp->framebuffer_rgba();  // the conversion is part of every frame's time
    const i64 now = now_ns();
    const double secs = seconds_between(previous, now);
    previous = now;
    rec.record(static_cast<u32>(n), secs, psp->cpu.count - executed, psp->kernel.ge.pixels - pixels,
               psp->kernel.ge.prims - prims);
  }
  const double elapsed = seconds_between(start, now_ns());

  for (const std::string& line : rec.diagnostics(false, 0, 0, psp->cpu.count)) err << line << "\n";
  const BenchReport report = BenchReport::make(*cli.rom, frames, rec, elapsed, frame_hash(psp->framebuffer_rgba()));
  out << report.line() << "\n";
  return 0;
}

}  // namespace tovrane::main
