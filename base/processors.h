#pragma once
// How many processors this process may run on.

#include "base/types.h"

namespace tovrane {

/// The processors in this process's affinity mask (what taskset or a container's CPU set allows), at
/// least 1; the system's processor count when the mask cannot be read. Threads beyond it only queue
/// behind each other, so this, not the machine's count, sizes the worker pools.
u64 usable_processors();

}  // namespace tovrane
