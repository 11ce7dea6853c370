#pragma once
// The program's entry: one parse of the command line, then the bench run, the headless run or the window.
#include <iosfwd>
#include <string>
#include <vector>

namespace tovrane::main {

/// Runs the program on the arguments after its name; returns the process exit code (0 or 2).
int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovrane::main
