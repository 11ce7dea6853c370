/*
 * These are the guest calls on event flags. Wait and poll share check_wait and condition_holds; a
 * met condition goes through match_wait, which clears bits as the mode says and reports the
 * pattern from before the clearing. A wait that is not met blocks the thread with the reason {uid,
 * bits, mode, result address}. sceKernelSetEventFlag reads those same arguments back when it tries
 * each waiter. Cancel and delete instead wake every waiter with an error.
 */
#include "core/kernel/threads/event_flag.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

constexpr u32 NAME_LIMIT = 1024;

// The checks wait and poll share, in their order; 0 when the call may go on.
u32 check_wait(HleCtx& ctx, u32 bits, u32 mode) {
  // The order of checks decides which error comes back: a bad mode wins over zero bits, and zero
  // bits win over an unknown id. For example, mode 0x02 is outside 0x31 and gives ERR_ILLEGAL_MODE
  // whatever the other arguments are.
  if (mode & ~event_flag::MODE_VALID) return ERR_ILLEGAL_MODE;
  if (bits == 0) return ERR_EVF_ILPAT;
  if (!ctx.kernel.find_object<EventFlag>(ctx.arg(0))) return ERR_UNKNOWN_EVFID;
  return 0;
}

}  // namespace

void EventFlag::match_wait(Kernel& k, Memory& mem, u32 uid, u32 bits, u32 mode, u32 result_addr) {
  EventFlag* f = k.find_object<EventFlag>(uid);
  if (!f) return;
  const u32 before = f->pattern;
  // CLEAR_ALL takes precedence when both clear bits are set. Example: pattern 0b1011, bits 0b0011
  // and mode CLEAR leave 0b1000, and 0b1011 is stored.
  if (mode & event_flag::MODE_CLEAR_ALL) {
    f->pattern = 0;
  } else if (mode & event_flag::MODE_CLEAR) {
    f->pattern &= ~bits;
  }
  mem.write_u32_opt(result_addr, before);
}

void EventFlag::wait(HleCtx& ctx, bool cb) {
  const u32 uid = ctx.arg(0), bits = ctx.arg(1), mode = ctx.arg(2), result_addr = ctx.arg(3);
  if (const u32 err = check_wait(ctx, bits, mode)) return ctx.ret(err);
  const EventFlag* f = ctx.kernel.find_object<EventFlag>(uid);
  if (event_flag::condition_holds(f->pattern, bits, mode)) {
    match_wait(ctx.kernel, ctx.mem, uid, bits, mode, result_addr);
    return ctx.ret(0);
  }
  // Without the multi attribute, a second thread cannot wait while another is already waiting.
  if (!(f->attr & event_flag::ATTR_MULTI) && !ctx.kernel.waiters(WaitKind::EventFlag, uid).empty())
    return ctx.ret(ERR_EVF_MULTI);
  ctx.ret(0);
  const WaitReason reason = WaitReason::of(WaitKind::EventFlag, {uid, bits, mode, result_addr});
  cb ? thread::wait_current_cb(ctx, reason, ctx.arg(4)) : thread::wait_current(ctx, reason, ctx.arg(4));
}

namespace event_flag {

bool condition_holds(u32 pattern, u32 bits, u32 mode) {
  // OR needs any requested bit and AND needs all of them. Pattern 0b0101 with bits 0b0110 passes
  // under OR (0b0100) but fails under AND.
  return mode & MODE_OR ? (pattern & bits) != 0 : (pattern & bits) == bits;
}

void sceKernelCreateEventFlag(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), NAME_LIMIT);
  const u32 attr = ctx.arg(1);
  if (attr & ~ATTR_VALID) return ctx.ret(ERR_ILLEGAL_ATTR);
  const u32 uid = ctx.kernel.take_uid();
  // The initial pattern is kept apart from the working one, so status reports can still show it.
  ctx.kernel.objects[uid] = EventFlag{std::move(name), attr, ctx.arg(2), ctx.arg(2)};
  ctx.ret(uid);
}

void sceKernelDeleteEventFlag(HleCtx& ctx) {
  ctx.ret(ctx.kernel.delete_object<EventFlag>(ctx.arg(0), ERR_UNKNOWN_EVFID, {WaitKind::EventFlag}));
}

void sceKernelSetEventFlag(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  EventFlag* f = k.find_object<EventFlag>(uid);
  if (!f) return ctx.ret(ERR_UNKNOWN_EVFID);
  f->pattern |= ctx.arg(1);
  // Every waiter is tried, in arrival order, against the pattern the earlier ones' clearing left.
  for (u32 w : k.waiters(WaitKind::EventFlag, uid)) {
    const WaitReason reason = k.find_thread(w)->wait;
    if (reason.kind != WaitKind::EventFlag) continue;
    // The flag is looked up again on each pass, and the walk stops if it no longer exists.
    f = k.find_object<EventFlag>(uid);
    if (!f) break;
    const u32 bits = reason.args[1], mode = reason.args[2];
    // Earlier clearing can defeat later waiters. With pattern 0b01, a first AND-0b01 waiter using
    // CLEAR takes bit 0, and a second waiter for the same bit stays asleep.
    if (!condition_holds(f->pattern, bits, mode)) continue;
    EventFlag::match_wait(k, ctx.mem, uid, bits, mode, reason.args[3]);
    k.wake_thread(w, 0);
    k.resched = true;
  }
  ctx.ret(0);
}

void sceKernelClearEventFlag(HleCtx& ctx) {
  EventFlag* f = ctx.kernel.find_object<EventFlag>(ctx.arg(0));
  if (!f) return ctx.ret(ERR_UNKNOWN_EVFID);
  // An AND keeps only the bits set in the argument: pattern 0b1111 with 0b0101 leaves 0b0101.
  f->pattern &= ctx.arg(1);
  ctx.ret(0);
}

void sceKernelWaitEventFlag(HleCtx& ctx) {
  EventFlag::wait(ctx, false);
}
void sceKernelWaitEventFlagCB(HleCtx& ctx) {
  EventFlag::wait(ctx, true);
}

void sceKernelPollEventFlag(HleCtx& ctx) {
  const u32 uid = ctx.arg(0), bits = ctx.arg(1), mode = ctx.arg(2), result_addr = ctx.arg(3);
  if (const u32 err = check_wait(ctx, bits, mode)) return ctx.ret(err);
  const EventFlag* f = ctx.kernel.find_object<EventFlag>(uid);
  if (condition_holds(f->pattern, bits, mode)) {
    EventFlag::match_wait(ctx.kernel, ctx.mem, uid, bits, mode, result_addr);
    return ctx.ret(0);
  }
  // A failed poll still reports the current pattern before returning the error.
  ctx.mem.write_u32_opt(result_addr, f->pattern);
  ctx.ret(ERR_EVF_COND);
}

void sceKernelCancelEventFlag(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  EventFlag* f = ctx.kernel.find_object<EventFlag>(uid);
  if (!f) return ctx.ret(ERR_UNKNOWN_EVFID);
  f->pattern = ctx.arg(1);
  // The new pattern is set first, and then every waiter wakes with ERR_WAIT_CANCEL. The number
  // woken is stored when the address is not 0.
  const u32 woken = ctx.kernel.wake_waiters(WaitKind::EventFlag, uid, ERR_WAIT_CANCEL);
  ctx.mem.write_u32_opt(ctx.arg(2), woken);
  ctx.kernel.resched = true;
  ctx.ret(0);
}

void sceKernelReferEventFlagStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const EventFlag* f = ctx.kernel.find_object<EventFlag>(uid);
  if (!f) return ctx.ret(ERR_UNKNOWN_EVFID);
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::EventFlag, uid).size());
  hle::write_status(ctx.mem, ctx.arg(1), f->name, {f->attr, f->initial_pattern, f->pattern, waiting});
  ctx.ret(0);
}

}  // namespace event_flag
}  // namespace tovrane
