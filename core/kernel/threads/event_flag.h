#pragma once
// Event flags: a 32-bit pattern that threads set, clear and wait on with AND or OR conditions, clearing
// all or the matched bits when a wait is met. Setting bits serves the waiters in arrival order.

#include <string>

#include "base/types.h"

namespace tovrane {

class Memory;
struct HleCtx;
struct Kernel;

/// A kernel object of kind 3. Fields in save order.
struct EventFlag {
  static constexpr u8 KIND = 3;
  std::string name;
  u32 attr = 0;  ///< bit 0x200: several threads may wait at once
  u32 initial_pattern = 0;
  u32 pattern = 0;
  bool operator==(const EventFlag&) const = default;

  /// A met wait on flag `uid`: clears as `mode` says and stores the pattern from before the clearing at
  /// `result_addr` (when not 0). Nothing when `uid` names no event flag.
  static void match_wait(Kernel& k, Memory& mem, u32 uid, u32 bits, u32 mode, u32 result_addr);
  /// The body of sceKernelWaitEventFlag and, with `cb`, sceKernelWaitEventFlagCB.
  static void wait(HleCtx& ctx, bool cb);
};

template <class Ar>
void fields(Ar& ar, EventFlag& f) {
  ar(f.name, f.attr, f.initial_pattern, f.pattern);
}

namespace event_flag {

inline constexpr u32 ATTR_VALID = 0x2FF;
inline constexpr u32 ATTR_MULTI = 0x200;
inline constexpr u32 MODE_OR = 0x01;
inline constexpr u32 MODE_CLEAR_ALL = 0x10;
inline constexpr u32 MODE_CLEAR = 0x20;
inline constexpr u32 MODE_VALID = MODE_OR | MODE_CLEAR_ALL | MODE_CLEAR;
inline constexpr u32 RECORD_SIZE = 52;

/// Whether a wait for `bits` in `mode` is met by `pattern`.
bool condition_holds(u32 pattern, u32 bits, u32 mode);

void sceKernelCreateEventFlag(HleCtx& ctx);
void sceKernelDeleteEventFlag(HleCtx& ctx);
void sceKernelSetEventFlag(HleCtx& ctx);
void sceKernelClearEventFlag(HleCtx& ctx);
void sceKernelWaitEventFlag(HleCtx& ctx);
void sceKernelWaitEventFlagCB(HleCtx& ctx);
void sceKernelPollEventFlag(HleCtx& ctx);
void sceKernelCancelEventFlag(HleCtx& ctx);
void sceKernelReferEventFlagStatus(HleCtx& ctx);

}  // namespace event_flag
}  // namespace tovrane
