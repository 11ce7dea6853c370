/*
 * Turns the two environment variables into machine options. TOVRANE_CPU only switches the block
 * cache off for exactly "plain", and TOVRANE_GE_THREADS is parsed strictly, falling back to the
 * processor-based default on anything malformed.
 */
#include "frontend/environment.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/processors.h"

namespace tovrane::main {

bool block_cache_wanted(const char* tovrane_cpu) {
  return !tovrane_cpu || std::strcmp(tovrane_cpu, "plain") != 0;
}

u64 ge_thread_count(const char* value, u64 processors) {
  const u64 fallback = MachineOptions::default_ge_threads(processors);
  if (!value) return fallback;
  std::string_view s = value;
  // One leading '+' is accepted, so "+4" gives 4, while a bare "+" falls back.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fallback;
  u64 n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return fallback;
    // This stops before n * 10 + digit would pass UINT64_MAX, so an over-long number falls back
    // instead of wrapping.
    if (n > (UINT64_MAX - (c - '0')) / 10) return fallback;
    n = n * 10 + static_cast<u64>(c - '0');
  }
  // An explicit "0" still yields one thread.
  return std::max<u64>(n, 1);
}

MachineOptions machine_options_from_environment() {
  MachineOptions options;
  options.block_cache = block_cache_wanted(std::getenv("TOVRANE_CPU"));
  options.ge_threads = ge_thread_count(std::getenv("TOVRANE_GE_THREADS"), usable_processors());
  return options;
}

}  // namespace tovrane::main
