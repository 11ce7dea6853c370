#pragma once
// How a machine is set up: the choices the program makes for it from its settings or its environment.

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/processors.h"
#include "base/types.h"

namespace tovrane {

struct MachineOptions {
  bool block_cache = true;  ///< false: the plain interpreter runs every instruction
  u64 ge_threads = default_ge_threads(usable_processors());  ///< drawing threads of the GE
  std::optional<std::filesystem::path>
      ms_root{};  ///< the host folder behind the memory stick; none: no stick

  /// One GE thread per processor this process may use, 1 to 8.
  static constexpr u64 default_ge_threads(u64 processors) { return std::clamp<u64>(processors, 1, 8); }
};

}  // namespace tovrane
