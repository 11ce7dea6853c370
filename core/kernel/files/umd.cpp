/*
 * Implements the UMD drive calls on a drive-state bitmask kept in the kernel. set_drive_state
 * changes the mask, wakes each drive waiter whose wanted bits meet the new state, and notifies the
 * one registered callback. The wait calls return at once when a wanted bit is already set;
 * otherwise they block the thread with the mask stored as its wait argument. Activate and
 * deactivate only flip the ready bit, and activation needs a disc.
 */
#include "core/kernel/files/umd.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::umd {

namespace {

constexpr u32 DISC_INFO_SIZE = 8;
constexpr u32 DISC_TYPE_GAME = 0x10;

// The waits on the drive: a timeout of 0 waits without limit.
void wait_drive_stat(HleCtx& ctx, u32 wanted, u32 timeout_us, bool cb) {
  Kernel& k = ctx.kernel;
  // The result is set to 0 first; a thread that blocks resumes with the value later passed to
  // wake_thread instead.
  ctx.ret(0);
  if (k.umd_state & wanted) {
    // Not inside an interrupt handler: the callback would take over the interrupted thread.
    if (cb && k.current && !k.intr.active) k.deliver_callback(ctx.cpu, *k.current);
    return;
  }
  std::optional<u64> deadline;
  // The clock counts picoseconds, so a 1000 µs timeout puts the deadline 1,000,000,000 ps ahead.
  if (timeout_us != 0) deadline = k.clock_ps + u64{timeout_us} * 1'000'000;
  thread::wait_until(ctx, WaitReason::of(WaitKind::Umd, {wanted}), deadline, cb);
}

}  // namespace

void set_drive_state(HleCtx& ctx, u32 state) {
  Kernel& k = ctx.kernel;
  // An unchanged state wakes nobody and fires no callback.
  if (state == k.umd_state) return;
  k.umd_state = state;
  for (const u32 uid : k.waiters(WaitKind::Umd, std::nullopt)) {
    // args[0] is the wanted mask stored by wait_drive_stat; a thread woken here resumes with 0.
    if ((k.find_thread(uid)->wait.args[0] & state) == 0) continue;
    k.wake_thread(uid, 0);
    k.resched = true;
  }
  if (k.umd_callback) k.notify_callback(ctx.cpu, *k.umd_callback, state);
}

void sceUmdCheckMedium(HleCtx& ctx) {
  ctx.ret(ctx.kernel.fm.disc && (ctx.kernel.umd_state & STATE_PRESENT) ? 1 : 0);
}

void sceUmdActivate(HleCtx& ctx) {
  if (!ctx.kernel.fm.disc) return ctx.ret(ERR_NO_DEVICE);
  set_drive_state(ctx, ctx.kernel.umd_state | STATE_READY);
  ctx.ret(0);
}

void sceUmdDeactivate(HleCtx& ctx) {
  set_drive_state(ctx, ctx.kernel.umd_state & ~STATE_READY);
  ctx.ret(0);
}

void sceUmdGetDriveStat(HleCtx& ctx) {
  ctx.ret(ctx.kernel.umd_state);
}

void sceUmdWaitDriveStat(HleCtx& ctx) {
  wait_drive_stat(ctx, ctx.arg(0), 0, false);
}
void sceUmdWaitDriveStatWithTimer(HleCtx& ctx) {
  wait_drive_stat(ctx, ctx.arg(0), ctx.arg(1), false);
}
void sceUmdWaitDriveStatCB(HleCtx& ctx) {
  wait_drive_stat(ctx, ctx.arg(0), ctx.arg(1), true);
}

void sceUmdCancelWaitDriveStat(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  for (const u32 uid : k.waiters(WaitKind::Umd, std::nullopt)) {
    // Every drive waiter is woken with ERR_WAIT_CANCEL, whatever bits it wanted.
    k.wake_thread(uid, ERR_WAIT_CANCEL);
    k.resched = true;
  }
  ctx.ret(0);
}

void sceUmdGetDiscInfo(HleCtx& ctx) {
  const u32 addr = ctx.arg(0);
  // The first word must be the structure size 8; the disc type is then always written as game.
  if (ctx.mem.read_u32(addr) != DISC_INFO_SIZE) return ctx.ret(ERR_INVALID);
  ctx.mem.write_u32(addr + 4, DISC_TYPE_GAME);
  ctx.ret(0);
}

void sceUmdRegisterUMDCallBack(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const auto it = ctx.kernel.objects.find(uid);
  if (it == ctx.kernel.objects.end() || !std::holds_alternative<Callback>(it->second))
    return ctx.ret(ERR_INVALID);
  ctx.kernel.umd_callback = uid;
  ctx.ret(0);
}

void sceUmdUnRegisterUMDCallBack(HleCtx& ctx) {
  // Only the uid currently registered can be removed.
  if (ctx.kernel.umd_callback != ctx.arg(0)) return ctx.ret(ERR_INVALID);
  ctx.kernel.umd_callback.reset();
  ctx.ret(0);
}

}  // namespace tovrane::umd
