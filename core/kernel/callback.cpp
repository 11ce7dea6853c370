/*
 * Runs a guest callback on the thread that owns it and later restores that thread.
 * deliver_callback finds a notified callback for a thread and pushes the thread's context and wait
 * state onto its saved stack. It then points the thread at the callback function, with the return
 * address set to the trampoline. callback_return pops that entry, may delete the callback and
 * restores the wait. It then delivers the next pending callback or checks whether the wait ended
 * while the callback ran. Each return pops what one delivery pushed.
 */
#include "kernel/callback.h"

#include "kernel/hle.h"
#include "kernel/kernel.h"
#include "mem.h"

namespace tovrane {

// Takes the first object, in map order, that is a callback owned by uid with a nonzero notify
// count.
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
  const u32 count = cb.notify_count, notify_arg = cb.notify_arg;
  // Clearing the count before the call keeps pending_callback from choosing this callback again
  // when the call returns.
  cb.notify_count = 0;
  cb.notify_arg = 0;
  const u64 n = next_seq();
  const bool is_current = current == uid;
  // Only the running thread's live registers are newer than ctx, so they are stored before the
  // snapshot is pushed.
  if (is_current) t->ctx.save(cpu);
  t->saved.push_back(Saved{t->ctx, t->status, t->wait, t->timeout, t->timeout_addr, t->callbacks, *id});

  ThreadCtx& c = t->ctx;
  c.gpr[reg::A0] = count;
  c.gpr[reg::A1] = notify_arg;
  c.gpr[reg::A2] = cb.arg;
  c.gpr[reg::GP] = cb.gp;
  // Aligns sp down to 16 and leaves 256 bytes below the interrupted frame; 0x09FFFF38 becomes
  // 0x09FFFE30.
  c.gpr[reg::SP] = (c.gpr[reg::SP] & ~15u) - 256;
  c.gpr[reg::RA] = callback::CALLBACK_RETURN;
  c.pc = cb.func;
  c.next_pc = cb.func + 4;
  t->wait = {};
  t->timeout.reset();
  t->callbacks = false;
  if (is_current) {
    t->status = ThreadStatus::Running;
    c.load(cpu);
  } else {
    t->status = ThreadStatus::Ready;
    t->seq = n;
  }
  resched = true;
  return true;
}

void Kernel::callback_return(Cpu& cpu, Memory& mem) {
  if (!current) return;
  Thread* t = find_thread(*current);
  if (!t || t->saved.empty()) {
    stop = Stop::kernel("callback return with nothing saved");
    return;
  }
  const Saved s = std::move(t->saved.back());
  t->saved.pop_back();
  // A nonzero v0 from the callback function deletes the callback, if that id still names one.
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
  t->status = waiting ? ThreadStatus::Waiting : ThreadStatus::Running;
  const u32 uid = t->uid;
  // A further pending callback runs at once on top of the restored state; a thread that was not
  // waiting simply carries on.
  if (deliver_callback(cpu, uid) || !waiting) return;

  // The wait went on while the callback ran: it may have ended meanwhile.
  resched = true;
  // A Delay wait that timed out ends with 0; any other wait writes 0 to timeout_addr, if set, and
  // ends with the timeout error.
  if (t->timeout && *t->timeout <= clock_ps) {
    u32 result = 0;
    if (t->wait.kind != WaitKind::Delay) {
      if (t->timeout_addr != 0) mem.write_u32(t->timeout_addr, 0);
      result = thread::ERR_WAIT_TIMEOUT;
    }
    resume_with_result(cpu, uid, result);
  } else if (t->wait.kind == WaitKind::Umd && (t->wait.args[0] & umd_state) != 0) {
    resume_with_result(cpu, uid, 0);
  }
}

}  // namespace tovrane
