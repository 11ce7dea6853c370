#pragma once
// Starting a guest program of tests/guest in a machine, the way a module is started: loaded into user
// memory, its entry thread created, started and made current.

#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "kernel/loader.h"
#include "psp.h"

namespace tovrane {

inline std::vector<u8> read_guest(const char* name) {
  std::ifstream f(std::string(TOVRANE_GUEST_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

/// Empty when the program runs, else why it does not.
inline std::string boot_guest(Psp& psp, const char* name) {
  Kernel& k = psp.kernel;
  const std::vector<u8> file = read_guest(name);
  if (file.empty()) return std::string("no guest program ") + name;
  const auto loaded = loader::load_module(k, psp.mem, file, name);
  if (const LoadError* e = std::get_if<LoadError>(&loaded)) return e->text();
  const ModuleRecord& rec = std::get<ModuleRecord>(loaded);
  const u32 uid = k.create_thread(psp.mem, rec.name, rec.entry, 32, 0x40000, 0x80000000, rec.gp);
  if (k.start_thread(psp.mem, uid, 0, 0) != 0) return "the entry thread did not start";
  k.reschedule(psp.cpu);
  return {};
}

}  // namespace tovrane
