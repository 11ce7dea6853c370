#pragma once
// Guest callbacks: functions a thread registers and runs during its callback-enabled waits.

#include <string>

#include "types.h"

namespace tovrane {

/// A kernel object of kind 2. Fields in save order.
struct Callback {
  static constexpr u8 KIND = 2;
  std::string name;
  u32 thread = 0;  ///< owner: the thread that created it
  u32 func = 0;
  u32 arg = 0;
  u32 gp = 0;  ///< the creator's gp; the function runs with it
  u32 notify_count = 0;
  u32 notify_arg = 0;
  bool operator==(const Callback&) const = default;
};

}  // namespace tovrane

namespace tovrane::callback {

/// Where a callback function returns to: the callback-return trampoline.
inline constexpr u32 CALLBACK_RETURN = 0x08000008;

}  // namespace tovrane::callback
