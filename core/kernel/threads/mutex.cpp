/*
 * Implements kernel mutexes, whose count and owner live in the Mutex object, and lightweight
 * mutexes, whose count, owner, attribute, waiter count and uid live in a guest work area that the
 * LwMutex object only points to. Lock paths take a free mutex, add to the count for a recursive
 * owner, or park the caller in a wait holding {uid or area, count asked}. When an unlock brings
 * the count to 0, the mutex goes straight to the first waiter with the count that waiter asked
 * for, so the woken thread returns already owning it.
 */
#include "core/kernel/threads/mutex.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

constexpr u32 NAME_LIMIT = 1024;

// The running thread's uid, or 0 when no thread is current; this is the value stored and compared
// as owner.
u32 caller(const Kernel& k) {
  return k.current.value_or(0);
}

// Summed in 64 bits so the check cannot overflow itself: count 0x7FFFFFFF plus 1 is rejected.
bool adds_past_max(i32 count, i32 n) {
  return i64{count} + i64{n} > std::numeric_limits<i32>::max();
}

// Locks of a count above 1 need the recursive attribute.
bool bad_count(i32 n, u32 attr) {
  // The count arrives as a signed cast, so an argument of 0xFFFFFFFF becomes -1 and is rejected
  // with 0.
  return n <= 0 || (n > 1 && !(attr & mutex::ATTR_RECURSIVE));
}

// The mutex lock path shared by lock and try-lock; `busy` is the result when another thread owns it,
// 0 meaning: wait.
void lock(HleCtx& ctx, bool cb, u32 busy) {
  const u32 uid = ctx.arg(0);
  const i32 n = static_cast<i32>(ctx.arg(1));
  Mutex* m = ctx.kernel.find_object<Mutex>(uid);
  if (!m) return ctx.ret(ERR_UNKNOWN_MUTEXID);
  if (bad_count(n, m->attr)) return ctx.ret(ERR_ILLEGAL_COUNT);
  const u32 me = caller(ctx.kernel);
  // A count of 0 means free: the caller takes it with its full count.
  if (m->count == 0) {
    m->count = n;
    m->owner = me;
    return ctx.ret(0);
  }
  if (m->owner == me) {
    if (!(m->attr & mutex::ATTR_RECURSIVE)) return ctx.ret(ERR_MUTEX_RECURSIVE);
    if (adds_past_max(m->count, n)) return ctx.ret(ERR_MUTEX_LOCK_OVF);
    m->count += n;
    return ctx.ret(0);
  }
  // The try path returns its busy error here instead of waiting.
  if (busy != 0) return ctx.ret(busy);
  ctx.ret(0);
  // args[1] keeps the count asked, which the unlock reads when it hands the mutex over.
  const WaitReason reason = WaitReason::of(WaitKind::Mutex, {uid, static_cast<u32>(n)});
  cb ? thread::wait_current_cb(ctx, reason, ctx.arg(2)) : thread::wait_current(ctx, reason, ctx.arg(2));
}

// The lightweight lock path shared by lock and try-lock, as above.
void lw_lock(HleCtx& ctx, bool cb, u32 busy) {
  const u32 area = ctx.arg(0);
  const i32 n = static_cast<i32>(ctx.arg(1));
  // The area must hold the uid of an LwMutex registered for this very address, so a copy of a work
  // area elsewhere is refused.
  if (!LwMutex::check_work_area(ctx.kernel, ctx.mem, area)) return ctx.ret(ERR_LWMUTEX_NOT_FOUND);
  const LockAttempt a = LwMutex::try_lock(ctx.kernel, ctx.mem, area, n);
  if (a.kind == LockAttempt::Kind::Error) return ctx.ret(a.error);
  if (a.kind == LockAttempt::Kind::Locked) return ctx.ret(0);
  if (busy != 0) return ctx.ret(busy);
  // Inside an interrupt handler the wait is refused, and the caller must not count as a waiter.
  if (!ctx.kernel.intr.active)
    ctx.mem.write_u32(area + mutex::LW_WAITERS, ctx.mem.read_u32(area + mutex::LW_WAITERS) + 1);
  ctx.ret(0);
  const WaitReason reason = WaitReason::of(WaitKind::LwMutex, {area, static_cast<u32>(n)});
  cb ? thread::wait_current_cb(ctx, reason, ctx.arg(2)) : thread::wait_current(ctx, reason, ctx.arg(2));
}

}  // namespace

void Mutex::lock_wait(HleCtx& ctx, bool cb) {
  lock(ctx, cb, 0);
}

// Wakes all Mutex waiters on `uid` with `result` and requests a reschedule only when any woke;
// returns how many.
u32 Mutex::release_waiters(Kernel& k, u32 uid, u32 result) {
  const u32 woken = k.wake_waiters(WaitKind::Mutex, uid, result);
  if (woken != 0) k.resched = true;
  return woken;
}

bool LwMutex::check_work_area(Kernel& k, Memory& mem, u32 work_area) {
  const LwMutex* lw = k.find_object<LwMutex>(mem.read_u32(work_area + mutex::LW_UID));
  return lw && lw->work_area == work_area;
}

LockAttempt LwMutex::try_lock(Kernel& k, Memory& mem, u32 work_area, i32 n) {
  // State is read from guest memory on each call, so guest code that changes the work area
  // directly is seen.
  const i32 count = static_cast<i32>(mem.read_u32(work_area + mutex::LW_COUNT));
  const u32 owner = mem.read_u32(work_area + mutex::LW_OWNER);
  const u32 attr = mem.read_u32(work_area + mutex::LW_ATTR);
  if (bad_count(n, attr)) return {LockAttempt::Kind::Error, ERR_ILLEGAL_COUNT};
  const u32 me = caller(k);
  if (count == 0) {
    mem.write_u32(work_area + mutex::LW_COUNT, static_cast<u32>(n));
    mem.write_u32(work_area + mutex::LW_OWNER, me);
    return {};
  }
  // Another owner makes it busy; the caller decides between an error and a wait.
  if (owner != me) return {LockAttempt::Kind::Busy};
  if (!(attr & mutex::ATTR_RECURSIVE)) return {LockAttempt::Kind::Error, ERR_LWMUTEX_RECURSIVE};
  if (adds_past_max(count, n)) return {LockAttempt::Kind::Error, ERR_LWMUTEX_LOCK_OVF};
  mem.write_u32(work_area + mutex::LW_COUNT, static_cast<u32>(count + n));
  return {};
}

void LwMutex::lock_wait(HleCtx& ctx, bool cb) {
  lw_lock(ctx, cb, 0);
}

namespace mutex {

void sceKernelCreateMutex(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), NAME_LIMIT);
  const u32 attr = ctx.arg(1);
  const i32 n = static_cast<i32>(ctx.arg(2));
  // Counts of 2 or more need the recursive attribute; a positive initial count makes the creator
  // the owner.
  if (n < 0 || (n >= 2 && !(attr & ATTR_RECURSIVE))) return ctx.ret(ERR_ILLEGAL_COUNT);
  const u32 uid = ctx.kernel.take_uid();
  ctx.kernel.objects[uid] = Mutex{std::move(name), attr, n, n, n > 0 ? caller(ctx.kernel) : 0};
  ctx.ret(uid);
}

void sceKernelDeleteMutex(HleCtx& ctx) {
  ctx.ret(
      ctx.kernel.delete_object<Mutex>(ctx.arg(0), ERR_UNKNOWN_MUTEXID, {WaitKind::Mutex}, Resched::OnWake));
}

void sceKernelLockMutex(HleCtx& ctx) {
  Mutex::lock_wait(ctx, false);
}
void sceKernelLockMutexCB(HleCtx& ctx) {
  Mutex::lock_wait(ctx, true);
}
void sceKernelTryLockMutex(HleCtx& ctx) {
  lock(ctx, false, ERR_MUTEX_LOCKED);
}

void sceKernelUnlockMutex(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  const i32 n = static_cast<i32>(ctx.arg(1));
  Mutex* m = k.find_object<Mutex>(uid);
  if (!m) return ctx.ret(ERR_UNKNOWN_MUTEXID);
  if (n <= 0) return ctx.ret(ERR_ILLEGAL_COUNT);
  // Only the owner may unlock a held mutex.
  if (m->count == 0 || m->owner != caller(k)) return ctx.ret(ERR_MUTEX_UNLOCKED);
  // Unlocking more than is held fails: count 2 with n 3 gives the underflow error.
  if (n > m->count) return ctx.ret(ERR_MUTEX_UNLOCK_UNDERFLOW);
  m->count -= n;
  ctx.ret(0);
  if (m->count > 0) return;
  m->owner = 0;
  // Bit 0x100 orders the waiters by priority, otherwise by arrival.
  const WaitOrder order = m->attr & ATTR_PRIORITY ? WaitOrder::Priority : WaitOrder::Arrival;
  const std::vector<u32> waiters = k.waiters(WaitKind::Mutex, uid, order);
  if (waiters.empty()) return;
  // The lock goes straight to the first waiter, with the count it asked for.
  const Thread* t = k.find_thread(waiters[0]);
  // A waiter that asked for 3 wakes owning the mutex with count 3.
  m->count = t->wait.kind == WaitKind::Mutex ? static_cast<i32>(t->wait.args[1]) : 1;
  m->owner = t->uid;
  k.wake_thread(t->uid, 0);
  k.resched = true;
}

void sceKernelCancelMutex(HleCtx& ctx) {
  Mutex* m = ctx.kernel.find_object<Mutex>(ctx.arg(0));
  if (!m) return ctx.ret(ERR_UNKNOWN_MUTEXID);
  i32 n = static_cast<i32>(ctx.arg(1));
  // A negative count restores the initial one: a mutex created with 1 is set back to count 1,
  // owned by the caller.
  if (n < 0) n = m->initial_count;
  if (n >= 2 && !(m->attr & ATTR_RECURSIVE)) return ctx.ret(ERR_ILLEGAL_COUNT);
  m->count = n;
  m->owner = n >= 1 ? caller(ctx.kernel) : 0;
  // All waiters wake with ERR_WAIT_CANCEL and their number goes to arg 2.
  ctx.mem.write_u32_opt(ctx.arg(2), Mutex::release_waiters(ctx.kernel, ctx.arg(0), ERR_WAIT_CANCEL));
  ctx.ret(0);
}

void sceKernelReferMutexStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const Mutex* m = ctx.kernel.find_object<Mutex>(uid);
  if (!m) return ctx.ret(ERR_UNKNOWN_MUTEXID);
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::Mutex, uid).size());
  write_status_record(ctx.mem, ctx.arg(1), m->name,
                      {m->attr, static_cast<u32>(m->initial_count), static_cast<u32>(m->count),
                       m->count <= 0 ? 0xFFFFFFFFu : m->owner, waiting});
  ctx.ret(0);
}

void sceKernelCreateLwMutex(HleCtx& ctx) {
  const u32 area = ctx.arg(0);
  std::string name = ctx.mem.read_cstr(ctx.arg(1), NAME_LIMIT);
  const u32 attr = ctx.arg(2);
  const i32 n = static_cast<i32>(ctx.arg(3));
  if (n < 0 || (n >= 2 && !(attr & ATTR_RECURSIVE))) return ctx.ret(ERR_ILLEGAL_COUNT);
  const u32 uid = ctx.kernel.take_uid();
  // The work area is initialised before the object is registered; check_work_area later compares
  // its uid word with the object.
  ctx.mem.write_u32(area + LW_COUNT, static_cast<u32>(n));
  ctx.mem.write_u32(area + LW_OWNER, n > 0 ? caller(ctx.kernel) : 0);
  ctx.mem.write_u32(area + LW_ATTR, attr);
  ctx.mem.write_u32(area + LW_WAITERS, 0);
  ctx.mem.write_u32(area + LW_UID, uid);
  ctx.kernel.objects[uid] = LwMutex{std::move(name), area, attr};
  // Success returns 0, not the uid: the uid exists only in the work area.
  ctx.ret(0);
}

void sceKernelDeleteLwMutex(HleCtx& ctx) {
  const u32 area = ctx.arg(0);
  if (!LwMutex::check_work_area(ctx.kernel, ctx.mem, area)) return ctx.ret(ERR_LWMUTEX_NOT_FOUND);
  ctx.kernel.objects.erase(ctx.mem.read_u32(area + LW_UID));
  // Lightweight waiters are keyed by work-area address, not by uid.
  ctx.kernel.wake_waiters(WaitKind::LwMutex, area, ERR_WAIT_DELETE);
  // Zeroing the uid makes later calls on this area fail check_work_area.
  ctx.mem.write_u32(area + LW_UID, 0);
  ctx.kernel.resched = true;
  ctx.ret(0);
}

void sceKernelLockLwMutex(HleCtx& ctx) {
  LwMutex::lock_wait(ctx, false);
}
void sceKernelLockLwMutexCB(HleCtx& ctx) {
  LwMutex::lock_wait(ctx, true);
}
void sceKernelTryLockLwMutex(HleCtx& ctx) {
  lw_lock(ctx, false, ERR_LWMUTEX_LOCKED);
}

void sceKernelUnlockLwMutex(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  Memory& mem = ctx.mem;
  const u32 area = ctx.arg(0);
  const i32 n = static_cast<i32>(ctx.arg(1));
  if (!LwMutex::check_work_area(k, mem, area)) return ctx.ret(ERR_LWMUTEX_NOT_FOUND);
  const i32 count = static_cast<i32>(mem.read_u32(area + LW_COUNT));
  if (count == 0 || mem.read_u32(area + LW_OWNER) != caller(k)) return ctx.ret(ERR_LWMUTEX_UNLOCKED);
  // Any n outside 1 to count gives the underflow error.
  if (n < 1 || n > count) return ctx.ret(ERR_LWMUTEX_UNLOCK_UNDERFLOW);
  mem.write_u32(area + LW_COUNT, static_cast<u32>(count - n));
  ctx.ret(0);
  if (count - n > 0) return;
  mem.write_u32(area + LW_OWNER, 0);
  // Whatever the attribute, the longest-waiting thread gets the lock.
  const std::vector<u32> waiters = k.waiters(WaitKind::LwMutex, area);
  if (waiters.empty()) return;
  const Thread* t = k.find_thread(waiters[0]);
  mem.write_u32(area + LW_COUNT, t->wait.kind == WaitKind::LwMutex ? t->wait.args[1] : 1);
  mem.write_u32(area + LW_OWNER, t->uid);
  // The guest-visible waiter count drops by one and is clamped at 0, since the area may hold any
  // value.
  const i32 waiting = static_cast<i32>(mem.read_u32(area + LW_WAITERS));
  mem.write_u32(area + LW_WAITERS, static_cast<u32>(std::max(waiting - 1, 0)));
  k.wake_thread(t->uid, 0);
  k.resched = true;
}

}  // namespace mutex
}  // namespace tovrane
