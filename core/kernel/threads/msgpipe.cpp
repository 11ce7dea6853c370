/*
 * Implements message pipes as byte streams. MsgPipe::send and receive check their arguments, move
 * what they can at once through append (a sender's bytes to waiting receivers, then to the ring)
 * and take (ring bytes, then straight from waiting senders), and then call serve_waiters so the
 * threads still waiting can progress. Each waiter's progress lives in the words of its WaitReason:
 * advance raises the moved count, and complete_waiter writes the result and wakes the thread. A
 * call that cannot finish enters wait_mode carrying the bytes it has already moved.
 */
#include "core/kernel/threads/msgpipe.h"

#include <algorithm>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

using msgpipe::MODE_FULL;
using msgpipe::MODE_PARTIAL;

namespace {

// Words of a pipe wait.
enum Word { UID = 0, DATA = 1, SIZE = 2, MOVED = 3, MODE = 4, RESULT = 5 };

// Bytes a waiter still has to move: a wait asking 100 with 30 moved gives 70.
u32 remaining(const WaitReason& w) {
  return w.args[SIZE] - w.args[MOVED];
}

// Summed in 64 bits so that many large waits cannot wrap the total.
u64 remaining(Kernel& k, const std::vector<u32>& waiters) {
  u64 sum = 0;
  for (u32 uid : waiters) sum += remaining(k.find_thread(uid)->wait);
  return sum;
}

// Counts n more bytes for a waiter and completes it when its mode says so; true when completed.
bool advance(Kernel& k, Memory& mem, u32 uid, u64 n) {
  WaitReason& w = k.find_thread(uid)->wait;
  w.args[MOVED] += static_cast<u32>(n);
  // Partial mode completes on any non-zero step; full mode only once moved reaches size, e.g. size
  // 100, moved 70, n 30 completes. A partial waiter given 0 bytes keeps waiting.
  const bool done = w.args[MODE] == MODE_PARTIAL ? n != 0 : w.args[MOVED] == w.args[SIZE];
  if (done) MsgPipe::complete_waiter(k, mem, uid, w.args[MOVED]);
  return done;
}

// The bytes a waiting sender still offers, as far as its buffer is readable.
std::vector<u8> read_sender(Memory& mem, const WaitReason& w, u64 n) {
  // The result can be shorter than n when the range leaves guest memory; take and serve_waiters
  // compare its size with what they asked for.
  return mem.read_bytes(w.args[DATA] + w.args[MOVED], static_cast<u32>(n));
}

}  // namespace

std::vector<u32> MsgPipe::collect_senders(const Kernel& k, u32 uid) {
  return k.waiters(WaitKind::MsgPipeSend, uid);
}

std::vector<u32> MsgPipe::collect_receivers(const Kernel& k, u32 uid) {
  return k.waiters(WaitKind::MsgPipeReceive, uid);
}

void MsgPipe::complete_waiter(Kernel& k, Memory& mem, u32 thread, u32 moved) {
  // write_u32_opt skips the write when the waiter gave 0 as its result address.
  mem.write_u32_opt(k.find_thread(thread)->wait.args[RESULT], moved);
  k.wake_thread(thread, 0);
  k.resched = true;
}

u64 MsgPipe::append(Kernel& k, Memory& mem, u32 uid, std::span<const u8> bytes) {
  u64 handed = 0;
  // Receivers are fed directly only while the ring is empty, so no byte overtakes bytes already
  // queued in it.
  if (buffer.empty()) {
    for (u32 r : collect_receivers(k, uid)) {
      if (handed == bytes.size()) break;
      const WaitReason w = k.find_thread(r)->wait;
      // Each receiver gets at most what it still needs: 50 bytes offered to receivers needing 20
      // and 40 give them 20 and 30.
      const u64 give = std::min<u64>(remaining(w), bytes.size() - handed);
      mem.write_bytes(w.args[DATA] + w.args[MOVED], bytes.subspan(handed, give));
      handed += give;
      // A receiver that has not completed stays waiting with its larger moved count.
      advance(k, mem, r, give);
    }
  }
  // The remainder enters the ring only up to its free room, so for a pipe of size 0 nothing is
  // kept; the return can be less than bytes.size().
  const u64 kept = std::min<u64>(size - buffer.size(), bytes.size() - handed);
  buffer.insert(buffer.end(), bytes.begin() + handed, bytes.begin() + handed + kept);
  return handed + kept;
}

std::vector<u8> MsgPipe::take(Kernel& k, Memory& mem, u32 uid, u64 n) {
  // Ring bytes go first because they were sent before anything a waiting sender still holds.
  const u64 from_ring = std::min<u64>(n, buffer.size());
  std::vector<u8> out(buffer.begin(), buffer.begin() + from_ring);
  buffer.erase(buffer.begin(), buffer.begin() + from_ring);
  for (u32 s : collect_senders(k, uid)) {
    if (out.size() >= n) break;
    const WaitReason w = k.find_thread(s)->wait;
    const u64 want = std::min<u64>(remaining(w), n - out.size());
    const std::vector<u8> got = read_sender(mem, w, want);
    out.insert(out.end(), got.begin(), got.end());
    advance(k, mem, s, got.size());
    // A sender whose buffer leaves guest memory holds back the ones behind it: bytes stay in order.
    if (got.size() < want) break;
  }
  return out;
}

void MsgPipe::serve_waiters(Kernel& k, Memory& mem, u32 uid) {
  // Passes repeat until one moves no byte, since sender bytes entering the ring can serve a
  // receiver in the next pass and a served receiver frees room for senders.
  for (bool moved = true; moved;) {
    moved = false;
    // A receiver that cannot be served blocks the ones behind it.
    for (u32 r : collect_receivers(k, uid)) {
      // Recomputed for each receiver because earlier takes changed both the ring and the senders'
      // progress.
      const u64 available = buffer.size() + remaining(k, collect_senders(k, uid));
      if (available == 0) break;
      const WaitReason w = k.find_thread(r)->wait;
      // A full-mode receiver is never served partway; with too few bytes it and every receiver
      // behind it keep waiting.
      if (w.args[MODE] != MODE_PARTIAL && available < remaining(w)) break;
      const std::vector<u8> got = take(k, mem, uid, std::min<u64>(available, remaining(w)));
      mem.write_bytes(w.args[DATA] + w.args[MOVED], got);
      moved |= !got.empty();
      // A receiver that stays waiting stops this pass so no later receiver overtakes it.
      if (!advance(k, mem, r, got.size())) break;
    }
    for (u32 s : collect_senders(k, uid)) {
      // Senders fill only the ring's free room; for a size-0 pipe room is always 0 and this loop
      // moves nothing.
      const u64 room = size - buffer.size();
      if (room == 0) break;
      const WaitReason w = k.find_thread(s)->wait;
      const u64 want = std::min<u64>(remaining(w), room);
      const std::vector<u8> got = read_sender(mem, w, want);
      buffer.insert(buffer.end(), got.begin(), got.end());
      moved |= !got.empty();
      advance(k, mem, s, got.size());
      if (got.size() < want) break;
    }
  }
}

namespace {

// The pipe a send or receive names, once the checks both make have passed; nullptr with the error in v0.
MsgPipe* checked(HleCtx& ctx, bool may_wait) {
  // Args: 0 pipe uid, 2 size, 3 mode.
  MsgPipe* pipe = ctx.kernel.find_object<MsgPipe>(ctx.arg(0));
  const u32 n = ctx.arg(2), mode = ctx.arg(3);
  u32 error = 0;
  if (!pipe) {
    error = ERR_UNKNOWN_MPPID;
  } else if (mode > MODE_PARTIAL) {
    error = ERR_ILLEGAL_MODE;
  } else if (!may_wait && pipe->size != 0 && pipe->size < n) {
    error = ERR_ILLEGAL_SIZE;
  }
  if (error == 0) return pipe;
  ctx.ret(error);
  return nullptr;
}

}  // namespace

void MsgPipe::send(HleCtx& ctx, bool may_wait, bool callbacks) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0), data = ctx.arg(1), n = ctx.arg(2), mode = ctx.arg(3), result = ctx.arg(4);
  MsgPipe* pipe = checked(ctx, may_wait);
  if (!pipe) return;
  // Room is the ring's free space plus, while the ring is empty, what waiting receivers still
  // need, since append hands them bytes directly: an empty 64-byte ring and a receiver needing 100
  // give room 164.
  u64 room = pipe->size - pipe->buffer.size();
  if (pipe->buffer.empty()) room += remaining(k, collect_receivers(k, uid));
  // Senders never overtake one another.
  if (!collect_senders(k, uid).empty()) {
    if (!may_wait) return ctx.ret(ERR_MPP_FULL);
    return msgpipe::wait_mode(ctx, WaitKind::MsgPipeSend, 0, callbacks);
  }
  // A try call in full mode needs room for all n bytes; in partial mode any room at all is enough.
  if (!may_wait && (mode == MODE_FULL ? room < n : room == 0)) return ctx.ret(ERR_MPP_FULL);
  u64 moved = 0;
  if (n != 0) {
    // Only what guest memory holds is read: a size beyond the data's region brings no more bytes.
    const std::vector<u8> bytes = ctx.mem.read_bytes(data, static_cast<u32>(std::min<u64>(room, n)));
    moved = pipe->append(k, ctx.mem, uid, bytes);
  }
  // Runs after append so waiting threads progress with the new state before this call decides
  // whether it waits.
  pipe->serve_waiters(k, ctx.mem, uid);
  // A try call never waits, even when its data ran out of guest memory before its size.
  if (moved == n || (mode == MODE_PARTIAL && moved != 0) || !may_wait) {
    ctx.mem.write_u32_opt(result, static_cast<u32>(moved));
    return ctx.ret(0);
  }
  // What fitted stays in the pipe; the rest waits.
  msgpipe::wait_mode(ctx, WaitKind::MsgPipeSend, static_cast<u32>(moved), callbacks);
}

void MsgPipe::receive(HleCtx& ctx, bool may_wait, bool callbacks) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0), data = ctx.arg(1), n = ctx.arg(2), mode = ctx.arg(3), result = ctx.arg(4);
  MsgPipe* pipe = checked(ctx, may_wait);
  if (!pipe) return;
  // Available bytes are the ring's plus all that waiting senders still offer.
  const u64 available = pipe->buffer.size() + remaining(k, collect_senders(k, uid));
  // A receiver also waits when others already wait, so receivers are served in arrival order.
  if ((mode == MODE_FULL ? available < n : available == 0) || !collect_receivers(k, uid).empty()) {
    if (!may_wait) return ctx.ret(ERR_MPP_EMPTY);
    return msgpipe::wait_mode(ctx, WaitKind::MsgPipeReceive, 0, callbacks);
  }
  // With enough bytes this takes min(available, n): a full-mode call reaches here only when
  // available covers n.
  const std::vector<u8> got = pipe->take(k, ctx.mem, uid, std::min<u64>(available, n));
  ctx.mem.write_bytes(data, got);
  // Taking bytes frees ring room and may complete senders, so the waiters are served again before
  // the result is written.
  pipe->serve_waiters(k, ctx.mem, uid);
  ctx.mem.write_u32_opt(result, static_cast<u32>(got.size()));
  ctx.ret(0);
}

namespace msgpipe {

void wait_mode(HleCtx& ctx, WaitKind kind, u32 moved, bool callbacks) {
  ctx.ret(0);
  const WaitReason reason =
      WaitReason::of(kind, {ctx.arg(0), ctx.arg(1), ctx.arg(2), moved, ctx.arg(3), ctx.arg(4)});
  if (callbacks) {
    thread::wait_current_cb(ctx, reason, ctx.arg(5));
  } else {
    thread::wait_current(ctx, reason, ctx.arg(5));
  }
}

void sceKernelCreateMsgPipe(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), 1024);
  const u32 uid = ctx.kernel.take_uid();
  // Args 2 and 3 become attr and size; arg 1 is not read.
  ctx.kernel.objects.emplace(uid, MsgPipe{std::move(name), ctx.arg(2), ctx.arg(3), {}});
  ctx.ret(uid);
}

void sceKernelDeleteMsgPipe(HleCtx& ctx) {
  // Senders first, then receivers.
  ctx.ret(ctx.kernel.delete_object<MsgPipe>(ctx.arg(0), ERR_UNKNOWN_MPPID,
                                            {WaitKind::MsgPipeSend, WaitKind::MsgPipeReceive}));
}

void sceKernelSendMsgPipe(HleCtx& ctx) {
  MsgPipe::send(ctx, true, false);
}
void sceKernelSendMsgPipeCB(HleCtx& ctx) {
  MsgPipe::send(ctx, true, true);
}
void sceKernelTrySendMsgPipe(HleCtx& ctx) {
  MsgPipe::send(ctx, false, false);
}
void sceKernelReceiveMsgPipe(HleCtx& ctx) {
  MsgPipe::receive(ctx, true, false);
}
void sceKernelReceiveMsgPipeCB(HleCtx& ctx) {
  MsgPipe::receive(ctx, true, true);
}
void sceKernelTryReceiveMsgPipe(HleCtx& ctx) {
  MsgPipe::receive(ctx, false, false);
}

void sceKernelCancelMsgPipe(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  MsgPipe* pipe = k.find_object<MsgPipe>(uid);
  if (!pipe) return ctx.ret(ERR_UNKNOWN_MPPID);
  pipe->buffer = {};  // the bytes are lost
  // Arg 1 receives the number of woken senders and arg 2 that of receivers, each woken with
  // ERR_WAIT_CANCEL.
  ctx.mem.write_u32_opt(ctx.arg(1), k.wake_waiters(WaitKind::MsgPipeSend, uid, ERR_WAIT_CANCEL));
  ctx.mem.write_u32_opt(ctx.arg(2), k.wake_waiters(WaitKind::MsgPipeReceive, uid, ERR_WAIT_CANCEL));
  k.resched = true;
  ctx.ret(0);
}

void sceKernelReferMsgPipeStatus(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  const MsgPipe* pipe = k.find_object<MsgPipe>(uid);
  if (!pipe) return ctx.ret(ERR_UNKNOWN_MPPID);
  // Free room is the capacity minus the bytes held in the ring.
  const u32 free = pipe->size - static_cast<u32>(pipe->buffer.size());
  const u32 senders = static_cast<u32>(MsgPipe::collect_senders(k, uid).size());
  const u32 receivers = static_cast<u32>(MsgPipe::collect_receivers(k, uid).size());
  hle::write_status(ctx.mem, ctx.arg(1), pipe->name, {pipe->attr, pipe->size, free, senders, receivers});
  ctx.ret(0);
}

}  // namespace msgpipe
}  // namespace tovrane
