/*
 * Parses the command line once and prints a help, version or usage exit as it is, with its code.
 * Otherwise it runs the bench, the headless run or the window, and turns Error and allocation
 * failure into exit code 2.
 */
#include "frontend/entry.h"

#include <new>
#include <ostream>
#include <variant>

#include "base/error.h"
#include "frontend/app.h"
#include "frontend/batch.h"
#include "frontend/cli.h"

namespace tovrane::main {

int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = Cli::parse(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    out << exit->out;
    err << exit->err;
    return exit->code;
  }
  const Cli cli = std::move(std::get<Cli>(parsed));
  try {
    // Bench takes precedence when both bench and headless are given.
    if (cli.bench) return run_bench(cli, out, err);
    if (cli.headless) return run_headless(cli, out, err);
    app::run(cli, out, err);
    return 0;
  } catch (const Error& e) {
    err << "tovrane: " << e.text() << "\n";
    return 2;
  } catch (const std::bad_alloc&) {
    err << "tovrane: out of host memory\n";
    return 2;
  }
}

}  // namespace tovrane::main
