/*
 * Guest callbacks belong to the thread that created them, and this code runs them on that thread.
 * A notification adds to the callback's count. When the owner waits with callbacks enabled,
 * delivery starts at once. Delivery pushes a Saved frame holding the thread's registers and wait
 * state, then points the thread at the guest function with its return address set to
 * CALLBACK_RETURN. callback_return pops that frame and restores the thread. It then either
 * delivers the next pending callback or checks again whether the interrupted wait has ended.
 * Frames stack, so nested deliveries unwind newest first.
 */
#include "core/kernel/threads/callback.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/trampoline.h"
#include "core/mem.h"

namespace tovrane {

namespace {

// A wait that went on while a callback ran may have ended meanwhile; each kind that can end without a
// waker's visit is checked here.
void recheck_wait(Kernel& k, Cpu& cpu, Memory& mem, Thread& t) {
  // A passed deadline ends the wait. A Delay wait ends with result 0. Any other kind zeroes the
  // guest's timeout word and ends with ERR_WAIT_TIMEOUT.
  if (t.timeout && *t.timeout <= k.clock_ps) {
    u32 result = 0;
    if (t.wait.kind != WaitKind::Delay) {
      if (t.timeout_addr != 0) mem.write_u32(t.timeout_addr, 0);
      result = ERR_WAIT_TIMEOUT;
    }
    return k.resume_with_result(cpu, t.uid, result);
  }
  switch (t.wait.kind) {
    case WaitKind::Sema:
      // The count may have grown while the callback ran.
      Sema::signal(k, t.wait.args[0]);
      return;
    case WaitKind::Umd:
      // Resumes when any waited-for bit is in the current UMD state, e.g. args[0] 0x2 against
      // state 0x12.
      if ((t.wait.args[0] & k.umd_state) != 0) k.resume_with_result(cpu, t.uid, 0);
      return;
    default:
      return;  // the thread waits on
  }
}

}  // namespace

// Returns the first callback, in the objects container's order, that belongs to `uid` and has been
// notified since it last ran or was cancelled.
std::optional<u32> Kernel::pending_callback(u32 uid) const {
  for (const auto& [id, obj] : objects) {
    const Callback* cb = std::get_if<Callback>(&obj);
    if (cb && cb->thread == uid && cb->notify_count != 0) return id;
  }
  return std::nullopt;
}

bool Kernel::deliver_callback(Cpu& cpu, u32 uid) {
  const std::optional<u32> id = pending_callback(uid);
  Thread* t = find_thread(uid);
  if (!id || !t) return false;
  Callback& cb = std::get<Callback>(objects.at(*id));
  // The count and argument are taken and then zeroed, so notifications that arrive while the
  // callback runs start a fresh count for its next delivery.
  const u32 count = cb.notify_count, notify_arg = cb.notify_arg;
  cb.notify_count = 0;
  cb.notify_arg = 0;
  const u64 n = next_seq();
  const bool is_current = current == uid;
  // The running thread's live registers are in `cpu`, so they are saved first; otherwise the frame
  // would hold stale values.
  if (is_current) t->ctx.save(cpu);
  // The frame keeps the callback id, so callback_return knows which callback to delete if the
  // function asks for it.
  t->saved.push_back(Saved{t->ctx, t->status, t->wait, t->timeout, t->timeout_addr, t->callbacks, *id});

  ThreadCtx& c = t->ctx;
  c.gpr[reg::A0] = count;
  c.gpr[reg::A1] = notify_arg;
  c.gpr[reg::A2] = cb.arg;
  c.gpr[reg::GP] = cb.gp;
  // Aligns down to 16 and then reserves 256 bytes, so the callback's frame sits below the
  // interrupted code's stack; for example, sp 0x09FFF7C4 becomes 0x09FFF6C0.
  c.gpr[reg::SP] = (c.gpr[reg::SP] & ~15u) - 256;
  c.gpr[reg::RA] = CALLBACK_RETURN;
  c.pc = cb.func;
  c.next_pc = cb.func + 4;
  // The callback runs outside any wait and with callbacks off; callback_return restores all three
  // from the frame.
  t->wait = {};
  t->timeout.reset();
  t->callbacks = false;
  if (is_current) {
    t->status = ThreadStatus::Running;
    c.load(cpu);
  } else {
    t->status = ThreadStatus::Ready;
    // A thread that is not current becomes Ready with a fresh sequence number, which gives its
    // place among ready threads.
    t->seq = n;
  }
  resched = true;
  return true;
}

bool Kernel::notify_callback(Cpu& cpu, u32 uid, u32 arg) {
  const auto it = objects.find(uid);
  Callback* cb = it == objects.end() ? nullptr : std::get_if<Callback>(&it->second);
  if (!cb) return false;
  // Counts pile up, but only the latest argument is kept. Without a waiting, callback-enabled
  // owner, the notification stays pending for a later delivery such as sceKernelCheckCallback.
  ++cb->notify_count;
  cb->notify_arg = arg;
  const Thread* owner = find_thread(cb->thread);
  if (owner && owner->status == ThreadStatus::Waiting && owner->callbacks) deliver_callback(cpu, cb->thread);
  return true;
}

void Kernel::callback_return(Cpu& cpu, Memory& mem) {
  if (!current) return;
  Thread* t = find_thread(*current);
  if (!t || t->saved.empty()) {
    // A return with no saved frame has nothing to resume, so emulation stops with a kernel error.
    stop = Stop::kernel("callback return with nothing saved");
    return;
  }
  const Saved s = std::move(t->saved.back());
  t->saved.pop_back();
  // A nonzero v0 from the callback deletes it, but only if that uid still holds a Callback.
  if (cpu.gpr[reg::V0] != 0) {
    const auto it = objects.find(s.callback);
    if (it != objects.end() && std::holds_alternative<Callback>(it->second)) objects.erase(it);
  }
  t->ctx = s.ctx;
  s.ctx.load(cpu);
  t->wait = s.wait;
  t->timeout = s.timeout;
  t->timeout_addr = s.timeout_addr;
  t->callbacks = s.callbacks;
  const bool waiting = s.status == ThreadStatus::Waiting;
  // A thread that was Ready when delivery began is the current one now, so anything not waiting
  // goes back as Running.
  t->status = waiting ? ThreadStatus::Waiting : ThreadStatus::Running;
  const u32 uid = t->uid;
  // Another pending callback for the same thread runs before the wait resumes. A thread that was
  // not waiting simply carries on where it was interrupted.
  if (deliver_callback(cpu, uid) || !waiting) return;
  resched = true;
  // The wait may have been met or timed out while the callback ran, and no waker will come back
  // for it.
  recheck_wait(*this, cpu, mem, *t);
}

namespace callback {

namespace {

Callback* find(HleCtx& ctx, u32 uid) {
  const auto it = ctx.kernel.objects.find(uid);
  return it == ctx.kernel.objects.end() ? nullptr : std::get_if<Callback>(&it->second);
}

}  // namespace

void sceKernelCreateCallback(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  // Only a running thread can own a callback; with none current the call fails.
  if (!k.current) return ctx.ret(ERR_ILLEGAL_CONTEXT);
  Callback cb{
      ctx.mem.read_cstr(ctx.arg(0), 1024), *k.current, ctx.arg(1), ctx.arg(2), ctx.cpu.gpr[reg::GP], 0, 0};
  const u32 uid = k.take_uid();
  k.objects.emplace(uid, std::move(cb));
  ctx.ret(uid);
}

void sceKernelDeleteCallback(HleCtx& ctx) {
  if (!find(ctx, ctx.arg(0))) return ctx.ret(ERR_UNKNOWN_CBID);
  ctx.kernel.objects.erase(ctx.arg(0));
  ctx.ret(0);
}

void sceKernelNotifyCallback(HleCtx& ctx) {
  ctx.ret(ctx.kernel.notify_callback(ctx.cpu, ctx.arg(0), ctx.arg(1)) ? 0 : ERR_UNKNOWN_CBID);
}

void sceKernelCancelCallback(HleCtx& ctx) {
  Callback* cb = find(ctx, ctx.arg(0));
  if (!cb) return ctx.ret(ERR_UNKNOWN_CBID);
  // Clears pending notifications without running the callback.
  cb->notify_count = 0;
  cb->notify_arg = 0;
  ctx.ret(0);
}

void sceKernelGetCallbackCount(HleCtx& ctx) {
  const Callback* cb = find(ctx, ctx.arg(0));
  ctx.ret(cb ? cb->notify_count : ERR_UNKNOWN_CBID);
}

void sceKernelCheckCallback(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  if (!k.current) return ctx.ret(0);
  // v0 is set first: the delivery saves it with the context the callback returns to.
  ctx.ret(k.pending_callback(*k.current) ? 1 : 0);
  // Delivery only changes the thread's saved context, so the callback starts when this call
  // returns to the guest.
  k.deliver_callback(ctx.cpu, *k.current);
}

void sceKernelReferCallbackStatus(HleCtx& ctx) {
  const Callback* cb = find(ctx, ctx.arg(0));
  if (!cb) return ctx.ret(ERR_UNKNOWN_CBID);
  hle::write_status(ctx.mem, ctx.arg(1), cb->name,
                    {cb->thread, cb->func, cb->arg, cb->notify_count, cb->notify_arg});
  ctx.ret(0);
}

}  // namespace callback
}  // namespace tovrane
