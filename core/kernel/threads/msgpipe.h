#pragma once
// Message pipes: byte streams between threads through a bounded ring. A sender's bytes go straight
// into the buffers of waiting receivers or into the ring; a receiver takes bytes from the ring and
// straight from waiting senders. A call in full mode completes when its whole size has moved, one in
// partial mode as soon as any bytes have. A thread that cannot complete waits, carrying its progress
// in its wait: {pipe uid, data address, size asked, bytes moved, mode, result address}.

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/kernel/threads/thread.h"

namespace tovrane {

struct HleCtx;
struct Kernel;
class Memory;

/// A kernel object of kind 8; fields in save order.
struct MsgPipe {
  static constexpr u8 KIND = 8;
  std::string name;
  u32 attr = 0;  ///< stored and reported only: waiters are always served in arrival order
  u32 size = 0;  ///< ring capacity; 0 = bytes move only straight from a sender to a receiver
  /// Bytes sent and not yet received, oldest first. The capacity is the guest's number, so the ring
  /// grows only as bytes arrive and never holds more than `size`.
  std::deque<u8> buffer;

  /// The send and receive bodies: arguments uid, data, size, mode, result address, time-out address.
  static void send(HleCtx& ctx, bool may_wait, bool callbacks);
  static void receive(HleCtx& ctx, bool may_wait, bool callbacks);

  /// Uids of the threads waiting to send (receive) on pipe `uid`, in arrival order.
  static std::vector<u32> collect_senders(const Kernel& k, u32 uid);
  static std::vector<u32> collect_receivers(const Kernel& k, u32 uid);

  /// Offers bytes: while the ring is empty, to the waiting receivers first; the rest to the ring's
  /// free room. Returns how many were accepted.
  u64 append(Kernel& k, Memory& mem, u32 uid, std::span<const u8> bytes);
  /// Up to n bytes: the ring's oldest first, then straight from the waiting senders.
  std::vector<u8> take(Kernel& k, Memory& mem, u32 uid, u64 n);
  /// Moves bytes between the ring and the waiting threads until nothing more can move.
  void serve_waiters(Kernel& k, Memory& mem, u32 uid);
  /// Ends a waiter's call: `moved` goes to its result word, its wait ends with 0.
  static void complete_waiter(Kernel& k, Memory& mem, u32 thread, u32 moved);
  bool operator==(const MsgPipe&) const = default;
};

/// The ring's bytes are saved oldest first, as a byte vector.
template <class Ar>
void fields(Ar& ar, MsgPipe& p) {
  ar(p.name, p.attr, p.size, p.buffer);
}

namespace msgpipe {

inline constexpr u32 MODE_FULL = 0;
inline constexpr u32 MODE_PARTIAL = 1;

inline constexpr u32 STATUS_SIZE = 56;

/// Puts the caller into its pipe wait (MsgPipeSend or MsgPipeReceive) with `moved` bytes already moved,
/// with or without callbacks; v0 = 0 until a waker sets it.
void wait_mode(HleCtx& ctx, WaitKind kind, u32 moved, bool callbacks);

void sceKernelCreateMsgPipe(HleCtx& ctx);
void sceKernelDeleteMsgPipe(HleCtx& ctx);
void sceKernelSendMsgPipe(HleCtx& ctx);
void sceKernelSendMsgPipeCB(HleCtx& ctx);
void sceKernelTrySendMsgPipe(HleCtx& ctx);
void sceKernelReceiveMsgPipe(HleCtx& ctx);
void sceKernelReceiveMsgPipeCB(HleCtx& ctx);
void sceKernelTryReceiveMsgPipe(HleCtx& ctx);
void sceKernelCancelMsgPipe(HleCtx& ctx);
void sceKernelReferMsgPipeStatus(HleCtx& ctx);

}  // namespace msgpipe
}  // namespace tovrane
