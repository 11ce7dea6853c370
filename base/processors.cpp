/*
 * Counts the processors in the calling thread's affinity mask. When the mask cannot be read or is
 * empty, it falls back to hardware_concurrency, raised to at least 1.
 */
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tovrane {

u64 usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<u64>(count);
  }
  return std::max<u64>(std::thread::hardware_concurrency(), 1);
}

}  // namespace tovrane
