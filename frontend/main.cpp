/*
 * Passes the arguments after the program name to the frontend entry, then flushes both streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "frontend/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = tovrane::main::main(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
