/*
 * Handles the semaphore guest calls on Sema objects kept in the kernel object table. A waiter
 * records a WaitReason whose args hold the uid and the count it wants. Sema::signal, run after
 * each successful sceKernelSignalSema, reads those args back to give out the count. Cancel and
 * delete wake all waiters with an error instead.
 */
#include "core/kernel/threads/sema.h"

#include <limits>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

constexpr u32 NAME_LIMIT = 1024;

// Adds in 64 bits and clamps to the i32 range: 0x7FFFFFF0 + 0x20 gives 0x7FFFFFFF, which then
// fails the max_count check instead of wrapping negative.
i32 saturating_add(i32 a, i32 b) {
  const i64 sum = i64{a} + i64{b};
  if (sum > std::numeric_limits<i32>::max()) return std::numeric_limits<i32>::max();
  if (sum < std::numeric_limits<i32>::min()) return std::numeric_limits<i32>::min();
  return static_cast<i32>(sum);
}

}  // namespace

void Sema::signal(Kernel& k, u32 uid) {
  const Sema* s = k.find_object<Sema>(uid);
  if (!s) return;
  // The attribute picks priority order (lower number first, ties by arrival) or pure arrival
  // order.
  const WaitOrder order = s->attr & sema::ATTR_PRIORITY ? WaitOrder::Priority : WaitOrder::Arrival;
  for (u32 w : k.waiters(WaitKind::Sema, uid, order)) {
    // The object is looked up again on every pass, and serving stops if it is gone.
    Sema* sem = k.find_object<Sema>(uid);
    if (!sem) return;
    // args[1] is the count the waiter asked for, stored by Sema::wait.
    const i32 wanted = static_cast<i32>(k.find_thread(w)->wait.args[1]);
    // The first waiter the count cannot cover holds back every later one.
    if (sem->count < wanted) return;
    sem->count -= wanted;
    k.wake_thread(w, 0);
    k.resched = true;
  }
}

void Sema::wait(HleCtx& ctx, bool cb) {
  const u32 uid = ctx.arg(0);
  const i32 wanted = static_cast<i32>(ctx.arg(1));
  Sema* s = ctx.kernel.find_object<Sema>(uid);
  if (!s) return ctx.ret(ERR_UNKNOWN_SEMID);
  // A count above max_count could never be covered, so it fails at once rather than waiting
  // forever.
  if (wanted <= 0 || wanted > s->max_count) return ctx.ret(ERR_ILLEGAL_COUNT);
  // The 0 is set first so that a refusal inside the wait helpers can still replace it with an
  // error.
  ctx.ret(0);
  // A newcomer queues behind earlier waiters even when the count would cover it.
  if (s->count >= wanted && ctx.kernel.waiters(WaitKind::Sema, uid).empty()) {
    s->count -= wanted;
    return;
  }
  // sceKernelWaitSema's arg 2 is its timeout address.
  const WaitReason reason = WaitReason::of(WaitKind::Sema, {uid, static_cast<u32>(wanted)});
  cb ? thread::wait_current_cb(ctx, reason, ctx.arg(2)) : thread::wait_current(ctx, reason, ctx.arg(2));
}

namespace sema {

void sceKernelCreateSema(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), NAME_LIMIT);
  const i32 initial = static_cast<i32>(ctx.arg(2));
  const i32 max = static_cast<i32>(ctx.arg(3));
  // Example: initial 2 with max 1 fails; initial 0 with max 1 succeeds.
  if (initial > max || initial < 0 || max < 1) return ctx.ret(ERR_ILLEGAL_COUNT);
  // The uid is taken only after the counts are valid, so a refused create uses none.
  const u32 uid = ctx.kernel.take_uid();
  ctx.kernel.objects[uid] = Sema{std::move(name), ctx.arg(1), initial, initial, max};
  ctx.ret(uid);
}

void sceKernelDeleteSema(HleCtx& ctx) {
  ctx.ret(ctx.kernel.delete_object<Sema>(ctx.arg(0), ERR_UNKNOWN_SEMID, {WaitKind::Sema}));
}

void sceKernelCancelSema(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const i32 count = static_cast<i32>(ctx.arg(1));
  Sema* s = ctx.kernel.find_object<Sema>(uid);
  if (!s) return ctx.ret(ERR_UNKNOWN_SEMID);
  if (count > s->max_count) return ctx.ret(ERR_ILLEGAL_COUNT);
  // A negative count restores the initial count; any value up to max_count is taken as given.
  s->count = count < 0 ? s->initial_count : count;
  // The new count goes to nobody: every waiter leaves empty-handed.
  ctx.mem.write_u32_opt(ctx.arg(2), ctx.kernel.wake_waiters(WaitKind::Sema, uid, ERR_WAIT_CANCEL));
  ctx.kernel.resched = true;
  ctx.ret(0);
}

void sceKernelSignalSema(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  Sema* s = ctx.kernel.find_object<Sema>(uid);
  if (!s) return ctx.ret(ERR_UNKNOWN_SEMID);
  // The signal may be negative: count 5 signalled with -10 leaves -5, and no waiter can then be
  // served.
  const i32 count = saturating_add(s->count, static_cast<i32>(ctx.arg(1)));
  if (count > s->max_count) return ctx.ret(ERR_SEMA_OVF);
  s->count = count;
  Sema::signal(ctx.kernel, uid);
  ctx.ret(0);
}

void sceKernelWaitSema(HleCtx& ctx) {
  Sema::wait(ctx, false);
}
void sceKernelWaitSemaCB(HleCtx& ctx) {
  Sema::wait(ctx, true);
}

// A poll ignores queued waiters: it may take the count ahead of them as long as enough is left.
void sceKernelPollSema(HleCtx& ctx) {
  const i32 wanted = static_cast<i32>(ctx.arg(1));
  Sema* s = ctx.kernel.find_object<Sema>(ctx.arg(0));
  if (!s) return ctx.ret(ERR_UNKNOWN_SEMID);
  if (wanted <= 0) return ctx.ret(ERR_ILLEGAL_COUNT);
  if (s->count < wanted) return ctx.ret(ERR_SEMA_ZERO);
  s->count -= wanted;
  ctx.ret(0);
}

void sceKernelReferSemaStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const Sema* s = ctx.kernel.find_object<Sema>(uid);
  if (!s) return ctx.ret(ERR_UNKNOWN_SEMID);
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::Sema, uid).size());
  // Words in order: attr, initial count, current count, max count, waiters.
  hle::write_status(ctx.mem, ctx.arg(1), s->name,
                    {s->attr, static_cast<u32>(s->initial_count), static_cast<u32>(s->count),
                     static_cast<u32>(s->max_count), waiting});
  ctx.ret(0);
}

}  // namespace sema
}  // namespace tovrane
