#pragma once
// Counting semaphores: a thread that cannot take the count it asks for waits; signalling hands the count
// to the waiters in priority or arrival order and stops at the first one it cannot serve.

#include <string>

#include "base/types.h"

namespace tovrane {

struct HleCtx;
struct Kernel;

/// A kernel object of kind 0. Fields in save order.
struct Sema {
  static constexpr u8 KIND = 0;
  std::string name;
  u32 attr = 0;  ///< bit 0x100: waiters are served by priority, else by arrival
  i32 initial_count = 0;
  i32 count = 0;  ///< below 0 only through a negative signal
  i32 max_count = 0;
  bool operator==(const Sema&) const = default;

  /// Hands the count of semaphore `uid` to its waiters in order, until one asks for more than is left.
  static void signal(Kernel& k, u32 uid);
  /// The body of sceKernelWaitSema and, with `cb`, sceKernelWaitSemaCB.
  static void wait(HleCtx& ctx, bool cb);
};

template <class Ar>
void fields(Ar& ar, Sema& s) {
  ar(s.name, s.attr, s.initial_count, s.count, s.max_count);
}

namespace sema {

inline constexpr u32 ATTR_PRIORITY = 0x100;
inline constexpr u32 RECORD_SIZE = 56;

void sceKernelCreateSema(HleCtx& ctx);
void sceKernelDeleteSema(HleCtx& ctx);
void sceKernelCancelSema(HleCtx& ctx);
void sceKernelSignalSema(HleCtx& ctx);
void sceKernelWaitSema(HleCtx& ctx);
void sceKernelWaitSemaCB(HleCtx& ctx);
void sceKernelPollSema(HleCtx& ctx);
void sceKernelReferSemaStatus(HleCtx& ctx);

}  // namespace sema
}  // namespace tovrane
