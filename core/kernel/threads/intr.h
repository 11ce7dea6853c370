#pragma once
// Sub-interrupt handlers: guest functions the kernel calls at the vertical blank and for GE callbacks.
// They run on the live CPU inside whatever thread was current, one after the other, and return through
// the interrupt-return trampoline; no thread switch happens until the last one has returned.

#include <deque>
#include <span>

#include "base/types.h"
#include "core/kernel/threads/thread.h"

namespace tovrane {

struct HleCtx;

struct SubIntr {
  u32 handler = 0;
  u32 arg = 0;
  bool enabled = false;
  bool operator==(const SubIntr&) const = default;
};

template <class Ar>
void fields(Ar& ar, SubIntr& s) {
  ar(s.handler, s.arg, s.enabled);
}

/// One handler call: a0 and a1 for the handler at pc.
struct IntrCall {
  u32 pc = 0;
  u32 a0 = 0;
  u32 a1 = 0;
  bool operator==(const IntrCall&) const = default;
};

template <class Ar>
void fields(Ar& ar, IntrCall& c) {
  ar(c.pc, c.a0, c.a1);
}

/// Fields in save order.
struct IntrState {
  static constexpr u32 HANDLER_SP = 0x08020000;

  bool active = false;  ///< a handler runs; `ctx` holds what it interrupted
  ThreadCtx ctx;
  std::deque<IntrCall> queue;

  /// Queues the calls and, unless a handler runs already, saves the live context and enters the first.
  void raise(Cpu& cpu, std::span<const IntrCall> calls);
  /// A handler returned: enters the next queued call, or puts the interrupted context back and gives
  /// true (the sequence is over and the scheduler may run).
  bool handler_returned(Cpu& cpu);

  bool operator==(const IntrState&) const = default;

 private:
  void enter_next(Cpu& cpu);
};

template <class Ar>
void fields(Ar& ar, IntrState& s) {
  ar(s.active, s.ctx, s.queue);
}

namespace intr {

inline constexpr u32 MAX_INTERRUPT = 67;
inline constexpr u32 MAX_SUB_INTERRUPT = 31;

void sceKernelCpuSuspendIntr(HleCtx& ctx);
/// Also sceKernelCpuResumeIntrWithSync.
void sceKernelCpuResumeIntr(HleCtx& ctx);
void sceKernelIsCpuIntrEnable(HleCtx& ctx);
void sceKernelIsCpuIntrSuspended(HleCtx& ctx);

void sceKernelRegisterSubIntrHandler(HleCtx& ctx);
void sceKernelReleaseSubIntrHandler(HleCtx& ctx);
void sceKernelEnableSubIntr(HleCtx& ctx);
void sceKernelDisableSubIntr(HleCtx& ctx);

}  // namespace intr
}  // namespace tovrane
