#pragma once
// The machine options the program takes from its environment: TOVRANE_CPU and TOVRANE_GE_THREADS.
#include "base/types.h"
#include "core/machine_options.h"

namespace tovrane::main {

/// Whether the block cache runs for a value of TOVRANE_CPU (null when unset): for every value but
/// exactly "plain".
bool block_cache_wanted(const char* tovrane_cpu);

/// The GE thread count for a value of TOVRANE_GE_THREADS (null when unset); `processors` is what the
/// system reports.
u64 ge_thread_count(const char* value, u64 processors);

/// The options the two variables ask for, with no memory stick.
MachineOptions machine_options_from_environment();

}  // namespace tovrane::main
