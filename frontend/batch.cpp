#include "batch.h"

#include <ostream>

namespace tovrane::main {

int run_headless(const Cli& cli, std::ostream&, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --headless needs an image\n";
    return 2;
  }
  err << "tovrane: this build cannot open games yet\n";
  return 2;
}

int run_bench(const Cli& cli, std::ostream&, std::ostream& err) {
  if (!cli.rom) {
    err << "tovrane: --bench needs an image\n";
    return 2;
  }
  err << "tovrane: this build cannot open games yet\n";
  return 2;
}

}  // namespace tovrane::main
