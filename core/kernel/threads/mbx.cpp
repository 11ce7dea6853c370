/*
 * Implements the message-box calls over Mbx objects whose messages are guest addresses. A send
 * either hands its message to the first waiting receiver, chosen by priority or by arrival
 * according to attr bit 0x100, or inserts it into `messages` and rewrites every queued message's
 * link word so guest memory mirrors the vector's order. A receive or poll pops the front through
 * Mbx::take_message. A receive that finds nothing parks the caller in a Mbx wait holding {uid,
 * result address}, which a later send completes directly.
 */
#include "core/kernel/threads/mbx.h"

#include <algorithm>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/threads/mutex.h"
#include "core/mem.h"

namespace tovrane {

namespace {

constexpr u32 NAME_LIMIT = 1024;

// Shared body of the two receive calls: `cb` picks the wait that also runs callbacks, and arg 2 is
// the time-out address handed to the wait.
void receive(HleCtx& ctx, bool cb) {
  const u32 uid = ctx.arg(0), result_addr = ctx.arg(1);
  if (!ctx.kernel.find_object<Mbx>(uid)) return ctx.ret(ERR_UNKNOWN_MBXID);
  // v0 is 0 before either outcome; a send that later wakes this thread passes 0 as well, while a
  // cancel wakes it with ERR_WAIT_CANCEL.
  ctx.ret(0);
  if (Mbx::take_message(ctx.kernel, ctx.mem, uid, result_addr)) return;
  const WaitReason reason = WaitReason::of(WaitKind::Mbx, {uid, result_addr});
  cb ? thread::wait_current_cb(ctx, reason, ctx.arg(2)) : thread::wait_current(ctx, reason, ctx.arg(2));
}

}  // namespace

bool Mbx::take_message(Kernel& k, Memory& mem, u32 uid, u32 result_addr) {
  Mbx* box = k.find_object<Mbx>(uid);
  if (!box || box->messages.empty()) return false;
  const u32 m = box->messages.front();
  box->messages.erase(box->messages.begin());
  // Zeroing the link word detaches the message from the guest-visible chain before its address
  // goes to the receiver.
  mem.write_u32(m + mbx::LINK, 0);
  mem.write_u32_opt(result_addr, m);
  return true;
}

namespace mbx {

void sceKernelCreateMbx(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), NAME_LIMIT);
  const u32 uid = ctx.kernel.take_uid();
  ctx.kernel.objects[uid] = Mbx{std::move(name), ctx.arg(1), {}};
  ctx.ret(uid);
}

void sceKernelDeleteMbx(HleCtx& ctx) {
  ctx.ret(ctx.kernel.delete_object<Mbx>(ctx.arg(0), ERR_UNKNOWN_MBXID, {WaitKind::Mbx}, Resched::OnWake));
}

void sceKernelSendMbx(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  Memory& mem = ctx.mem;
  const u32 uid = ctx.arg(0), m = ctx.arg(1);
  Mbx* box = k.find_object<Mbx>(uid);
  if (!box) return ctx.ret(ERR_UNKNOWN_MBXID);
  ctx.ret(0);
  const WaitOrder order = box->attr & ATTR_PRIORITY ? WaitOrder::Priority : WaitOrder::Arrival;
  if (const std::vector<u32> waiters = k.waiters(WaitKind::Mbx, uid, order); !waiters.empty()) {
    // Straight to the receiver: the queue is not touched.
    const Thread* t = k.find_thread(waiters[0]);
    // The kind check guards the read of args[1], the result address the receiver gave when it
    // started waiting.
    if (t->wait.kind == WaitKind::Mbx) mem.write_u32_opt(t->wait.args[1], m);
    mem.write_u32(m + LINK, 0);
    k.wake_thread(t->uid, 0);
    k.resched = true;
    return;
  }
  // Appending at the end keeps arrival order when bit 0x400 is clear.
  auto at = box->messages.end();
  if (box->attr & ATTR_MSG_PRIORITY) {
    // After every queued message of the same priority.
    const u8 priority = mem.read_u8(m + PRIORITY);
    // find_if stops at the first message with a strictly larger priority byte, so equal bytes keep
    // arrival order: queued priorities 1, 2, 2, 5 and a new 2 lands at index 3, before the 5.
    at = std::find_if(box->messages.begin(), box->messages.end(),
                      [&](u32 q) { return mem.read_u8(q + PRIORITY) > priority; });
  }
  box->messages.insert(at, m);
  // Rewrites the whole chain after each insert: for a queue A, B, C it writes A to B's address, B
  // to C's, and C to 0.
  for (size_t i = 0; i < box->messages.size(); ++i)
    mem.write_u32(box->messages[i] + LINK, i + 1 < box->messages.size() ? box->messages[i + 1] : 0);
}

void sceKernelReceiveMbx(HleCtx& ctx) {
  receive(ctx, false);
}
void sceKernelReceiveMbxCB(HleCtx& ctx) {
  receive(ctx, true);
}

void sceKernelPollMbx(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  if (!ctx.kernel.find_object<Mbx>(uid)) return ctx.ret(ERR_UNKNOWN_MBXID);
  // Poll never waits: an empty box gives ERR_MBOX_NOMSG, otherwise the front message's address
  // goes to arg 1 when that is not 0.
  ctx.ret(Mbx::take_message(ctx.kernel, ctx.mem, uid, ctx.arg(1)) ? 0 : ERR_MBOX_NOMSG);
}

void sceKernelCancelReceiveMbx(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  if (!ctx.kernel.find_object<Mbx>(uid)) return ctx.ret(ERR_UNKNOWN_MBXID);
  // Every Mbx waiter on this box wakes with ERR_WAIT_CANCEL; their number goes to arg 1, and a
  // reschedule is requested only when at least one woke.
  const u32 woken = ctx.kernel.wake_waiters(WaitKind::Mbx, uid, ERR_WAIT_CANCEL);
  if (woken != 0) ctx.kernel.resched = true;
  ctx.mem.write_u32_opt(ctx.arg(1), woken);
  ctx.ret(0);
}

void sceKernelReferMbxStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const Mbx* box = ctx.kernel.find_object<Mbx>(uid);
  if (!box) return ctx.ret(ERR_UNKNOWN_MBXID);
  // The record reports the first queued message's address, or 0 for an empty box.
  const u32 first = box->messages.empty() ? 0 : box->messages.front();
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::Mbx, uid).size());
  mutex::write_status_record(ctx.mem, ctx.arg(1), box->name,
                             {box->attr, waiting, static_cast<u32>(box->messages.size()), first});
  ctx.ret(0);
}

}  // namespace mbx
}  // namespace tovrane
