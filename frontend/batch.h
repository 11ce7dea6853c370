#pragma once
// The two batch modes: a headless run of a number of frames, and a timed bench run.
#include <iosfwd>

#include "frontend/cli.h"

namespace tovrane::main {

/// Runs `cli.frames` frames without a window, prints the console text, dumps the picture; exit code.
/// Failures (the image, the dump) throw `Error` for the entry to print; the dump file is created
/// before the first frame and written after the console text.
int run_headless(const Cli& cli, std::ostream& out, std::ostream& err);

/// Runs `*cli.bench` frames as fast as the host allows and prints the timing report; exit code.
/// Failures (the script, the image, an unknown button) throw `Error` for the entry to print.
int run_bench(const Cli& cli, std::ostream& out, std::ostream& err);

}  // namespace tovrane::main
