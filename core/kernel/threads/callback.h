#pragma once
// Guest callbacks: functions a thread registers and runs during its callback-enabled waits.

#include <string>

#include "base/types.h"

namespace tovrane {

struct HleCtx;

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

template <class Ar>
void fields(Ar& ar, Callback& c) {
  ar(c.name, c.thread, c.func, c.arg, c.gp, c.notify_count, c.notify_arg);
}

}  // namespace tovrane

namespace tovrane::callback {

void sceKernelCreateCallback(HleCtx& ctx);
void sceKernelDeleteCallback(HleCtx& ctx);
void sceKernelNotifyCallback(HleCtx& ctx);
void sceKernelCancelCallback(HleCtx& ctx);
void sceKernelGetCallbackCount(HleCtx& ctx);
void sceKernelCheckCallback(HleCtx& ctx);
void sceKernelReferCallbackStatus(HleCtx& ctx);

}  // namespace tovrane::callback
