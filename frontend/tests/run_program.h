#pragma once
// Runs the built `tovrane` program as a child process and collects what it printed.
#include <string>
#include <vector>

namespace tovrane::test {

struct Transcript {
  std::string out;
  std::string err;
  int code = -1;
};

/// Runs the program with these arguments and extra "NAME=value" environment entries.
Transcript run_tovrane(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace tovrane::test
