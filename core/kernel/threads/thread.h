#pragma once
// Guest threads: the thread record, its saved context, why it waits, and the ThreadManForUser thread
// handlers. A wait never blocks the host: the thread is marked Waiting and the scheduler switches away.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/cpu/cpu.h"
#include "core/state/archive.h"

namespace tovrane {

struct HleCtx;

enum class ThreadStatus : u8 { Running = 0, Ready = 1, Waiting = 2, Suspended = 3, Dormant = 4, Dead = 5 };

/// The status word the guest sees: one bit per status; a suspended waiter shows Waiting | Suspended.
u32 guest_status(ThreadStatus status, bool suspended);

/// A thread's saved CPU context. The LL bit, Cop0 and the instruction count are not part of it.
struct ThreadCtx {
  std::array<u32, 32> gpr{};
  u32 hi = 0, lo = 0;
  u32 pc = 0, next_pc = 0;
  Fpu fpu;
  Vfpu vfpu;  ///< default-constructed in its reset state

  void save(const Cpu& cpu);
  void load(Cpu& cpu) const;
  bool operator==(const ThreadCtx&) const = default;
};

enum class WaitKind : u8 {
  None,
  Delay,
  Sleep,
  Vblank,
  ThreadEnd,
  Sema,
  LwMutex,
  Mutex,
  Mbx,
  MsgPipeSend,
  MsgPipeReceive,
  Umd,
  Audio,
  Io,
  Ctrl,
  EventFlag,
  Vpl,
  Fpl,
  ModuleStart,
};

/// Why a thread waits: a kind with the arguments it carries (unused ones stay 0).
struct WaitReason {
  WaitKind kind = WaitKind::None;
  std::array<u32, 6> args{};
  bool negative = false;  ///< Ctrl only

  static WaitReason of(WaitKind kind, std::initializer_list<u32> args = {}, bool negative = false);
  /// Equal kind and equal values of every argument the kind carries.
  bool matches(const WaitReason& other) const;
  /// The wait type reported in the thread-information record.
  u32 guest_type() const;
  /// How many of `args` the kind carries.
  u32 arg_count() const;
  bool operator==(const WaitReason&) const = default;
};

/// A thread's situation at callback delivery, restored when the callback returns.
struct Saved {
  ThreadCtx ctx;
  ThreadStatus status = ThreadStatus::Running;
  WaitReason wait;
  std::optional<u64> timeout;
  u32 timeout_addr = 0;
  bool callbacks = false;
  u32 callback = 0;
  bool operator==(const Saved&) const = default;
};

/// An HLE call running a guest function: the movie ringbuffer fill.
struct RingbufferPut {
  u32 ringbuffer = 0;  ///< guest address of the ringbuffer record
  u32 total = 0;       ///< packets asked for
  u32 done = 0;        ///< packets delivered so far
  bool operator==(const RingbufferPut&) const = default;
};
using PendingCall = std::variant<RingbufferPut>;

/// The caller's context while an HLE call runs a guest function for it.
struct GuestFrame {
  ThreadCtx ctx;
  PendingCall call;
  bool operator==(const GuestFrame&) const = default;
};

/// Fields in save order.
struct Thread {
  u32 uid = 0;
  std::string name;
  u32 entry = 0;
  u32 init_priority = 0;
  u32 priority = 0;  ///< lower is more urgent
  u32 attr = 0;      ///< bit 0x100000: do not fill the stack
  u32 stack_addr = 0;
  u32 stack_size = 0;
  u32 stack_block = 0;
  u32 gp = 0;
  ThreadStatus status = ThreadStatus::Dormant;
  WaitReason wait;
  std::optional<u64> timeout;  ///< deadline of the wait, in picoseconds
  u32 timeout_addr = 0;
  u64 seq = 0;
  ThreadCtx ctx;
  u32 exit_status = 0;
  u32 wakeup_count = 0;
  bool callbacks = false;
  bool suspended = false;
  std::vector<Saved> saved;
  std::vector<GuestFrame> frames;

  bool operator==(const Thread&) const = default;
};

// Saved records of a thread.

inline constexpr u32 THREAD_STATUS_COUNT = static_cast<u32>(ThreadStatus::Dead) + 1;
inline constexpr u32 WAIT_KIND_COUNT = static_cast<u32>(WaitKind::ModuleStart) + 1;

/// The registers switching threads copies: the first fields of Cpu, 841 bytes.
template <class Ar>
void fields(Ar& ar, ThreadCtx& c) {
  ar(c.gpr, c.hi, c.lo, c.pc, c.next_pc, c.fpu, c.vfpu);
}

/// Only the arguments of the kind are saved.
template <class Ar>
void fields(Ar& ar, WaitReason& w) {
  ar(state::Index{w.kind, WAIT_KIND_COUNT});
  for (u32 i = 0; i < w.arg_count(); ++i) ar(w.args[i]);
  if (w.kind == WaitKind::Ctrl) ar(w.negative);
}

template <class Ar>
void fields(Ar& ar, Saved& s) {
  ar(s.ctx, state::Index{s.status, THREAD_STATUS_COUNT}, s.wait, s.timeout, s.timeout_addr, s.callbacks);
  ar(s.callback);
}

template <class Ar>
void fields(Ar& ar, RingbufferPut& r) {
  ar(r.ringbuffer, r.total, r.done);
}

template <class Ar>
void fields(Ar& ar, GuestFrame& f) {
  ar(f.ctx, f.call);
}

template <class Ar>
void fields(Ar& ar, Thread& t) {
  ar(t.uid, t.name, t.entry, t.init_priority, t.priority, t.attr, t.stack_addr, t.stack_size, t.stack_block);
  ar(t.gp, state::Index{t.status, THREAD_STATUS_COUNT}, t.wait, t.timeout, t.timeout_addr, t.seq, t.ctx);
  ar(t.exit_status, t.wakeup_count, t.callbacks, t.suspended, t.saved, t.frames);
}

namespace thread {

inline constexpr u32 ATTR_NO_FILL_STACK = 0x100000;

inline constexpr u32 INFO_SIZE = 104;
/// The shortest delay a thread can ask for, in microseconds.
inline constexpr u32 MIN_DELAY_US = 200;

/// Puts the current thread into a wait; with a non-zero `timeout_addr` the guest word there gives a
/// deadline in microseconds from now. Without a current thread only the word is read. Inside an
/// interrupt handler nothing waits: the call answers ERR_ILLEGAL_CONTEXT at once.
void wait_current(HleCtx& ctx, WaitReason reason, u32 timeout_addr);
/// As wait_current, letting callbacks run during the wait; a pending one is delivered at once.
void wait_current_cb(HleCtx& ctx, WaitReason reason, u32 timeout_addr);
/// Puts the current thread into a wait that ends by `deadline` (none: no limit), with no time-out word;
/// with `cb` as wait_current_cb. Inside an interrupt handler nothing waits, as for wait_current.
void wait_until(HleCtx& ctx, WaitReason reason, std::optional<u64> deadline, bool cb);

void sceKernelCreateThread(HleCtx& ctx);
void sceKernelStartThread(HleCtx& ctx);
void sceKernelExitThread(HleCtx& ctx);
void sceKernelExitDeleteThread(HleCtx& ctx);
void sceKernelDeleteThread(HleCtx& ctx);
void sceKernelTerminateThread(HleCtx& ctx);
void sceKernelTerminateDeleteThread(HleCtx& ctx);
void sceKernelGetThreadId(HleCtx& ctx);
void sceKernelGetThreadCurrentPriority(HleCtx& ctx);
void sceKernelChangeCurrentThreadAttr(HleCtx& ctx);
void sceKernelReferThreadStatus(HleCtx& ctx);
void sceKernelGetThreadExitStatus(HleCtx& ctx);
void sceKernelChangeThreadPriority(HleCtx& ctx);
void sceKernelRotateThreadReadyQueue(HleCtx& ctx);
void sceKernelWaitThreadEnd(HleCtx& ctx);
void sceKernelWaitThreadEndCB(HleCtx& ctx);
void sceKernelDelayThread(HleCtx& ctx);
void sceKernelDelayThreadCB(HleCtx& ctx);
void sceKernelSleepThread(HleCtx& ctx);
void sceKernelSleepThreadCB(HleCtx& ctx);
void sceKernelWakeupThread(HleCtx& ctx);
void sceKernelSuspendThread(HleCtx& ctx);
void sceKernelResumeThread(HleCtx& ctx);
/// Also sceKernelExitGameWithStatus.
void sceKernelExitGame(HleCtx& ctx);

}  // namespace thread
}  // namespace tovrane
