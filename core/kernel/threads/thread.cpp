/*
 * Runs the guest threads: their creation, start, exit and deletion, the scheduler, wait
 * bookkeeping and the thread guest calls. Threads live in the kernel's `threads` vector. Each has
 * a status, a WaitReason, a priority and a `seq` that orders threads of equal priority. A handler
 * that blocks calls begin_wait, which marks the current thread Waiting and sets `resched`. A later
 * wake_thread puts the result into the thread's saved v0 and makes it Ready. reschedule then swaps
 * register contexts between the cpu and the chosen thread, and time_out_waits ends waits whose
 * deadline on `clock_ps` has passed.
 */
#include "core/kernel/threads/thread.h"

#include <algorithm>
#include <cstring>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/trampoline.h"
#include "core/mem.h"

namespace tovrane {

// One bit per status value (status n gives 1 << n). A waiting thread that is also suspended
// reports its waiting bit with 8 added.
u32 guest_status(ThreadStatus status, bool suspended) {
  const u32 bit = 1u << static_cast<u32>(status);
  return status == ThreadStatus::Waiting && suspended ? bit | 8 : bit;
}

// Copies registers, pc/next_pc and both FPU and VFPU state; the load-linked bit is not part of it
// and reschedule clears it instead.
void ThreadCtx::save(const Cpu& cpu) {
  gpr = cpu.gpr;
  hi = cpu.hi;
  lo = cpu.lo;
  pc = cpu.pc;
  next_pc = cpu.next_pc;
  fpu = cpu.fpu;
  vfpu = cpu.vfpu;
}

void ThreadCtx::load(Cpu& cpu) const {
  cpu.gpr = gpr;
  cpu.hi = hi;
  cpu.lo = lo;
  cpu.pc = pc;
  cpu.next_pc = next_pc;
  cpu.fpu = fpu;
  cpu.vfpu = vfpu;
}

namespace {

// Arguments each wait kind carries, by kind number.
constexpr u8 WAIT_ARGS[] = {0, 0, 0, 0, 1, 2, 2, 2, 2, 6, 6, 1, 0, 0, 2, 4, 3, 2, 3};
// Wait type reported to the guest, by kind number.
constexpr u32 GUEST_WAIT_TYPE[] = {0, 2, 1, 20, 9, 3, 13, 12, 5, 8, 8, 21, 22, 23, 20, 4, 6, 7, 9};

}  // namespace

// Args beyond the array's capacity are dropped, and those not given keep their default.
WaitReason WaitReason::of(WaitKind kind, std::initializer_list<u32> args, bool negative) {
  WaitReason w;
  w.kind = kind;
  std::copy_n(args.begin(), std::min<size_t>(args.size(), w.args.size()), w.args.begin());
  w.negative = negative;
  return w;
}

u32 WaitReason::arg_count() const {
  return WAIT_ARGS[static_cast<u8>(kind)];
}

// Only the first arg_count args of the kind are compared, so extra values never make two reasons
// differ; Ctrl waits also compare `negative`.
bool WaitReason::matches(const WaitReason& o) const {
  if (kind != o.kind) return false;
  const u8 n = WAIT_ARGS[static_cast<u8>(kind)];
  if (!std::equal(args.begin(), args.begin() + n, o.args.begin())) return false;
  return kind != WaitKind::Ctrl || negative == o.negative;
}

u32 WaitReason::guest_type() const {
  return GUEST_WAIT_TYPE[static_cast<u8>(kind)];
}

Thread* Kernel::find_thread(u32 uid) {
  for (Thread& t : threads)
    if (t.uid == uid) return &t;
  return nullptr;
}

// Filters Waiting threads by kind and, when `id` is given, by args[0]. Example: (prio 20, seq 5),
// (20, 3), (16, 9) come out by priority as 16/9, 20/3, 20/5, and by arrival as seq 3, 5, 9.
std::vector<u32> Kernel::waiters(WaitKind kind, std::optional<u32> id, WaitOrder order) const {
  std::vector<const Thread*> found;
  for (const Thread& t : threads)
    if (t.status == ThreadStatus::Waiting && t.wait.kind == kind && (!id || t.wait.args[0] == *id))
      found.push_back(&t);
  std::stable_sort(found.begin(), found.end(), [order](const Thread* a, const Thread* b) {
    if (order == WaitOrder::Priority && a->priority != b->priority) return a->priority < b->priority;
    return a->seq < b->seq;
  });
  std::vector<u32> uids;
  uids.reserve(found.size());
  for (const Thread* t : found) uids.push_back(t->uid);
  return uids;
}

u32 Kernel::create_thread(Memory& mem, std::string name, u32 entry, u32 priority, u32 stack_size, u32 attr,
                          u32 gp) {
  // Priorities run 8..119 (lower is more urgent), the stack must be at least 512 bytes and the
  // entry a nonzero multiple of 4.
  if (priority < 8 || priority > 119) return ERR_ILLEGAL_PRIORITY;
  if (stack_size < 512) return ERR_ILLEGAL_STACK_SIZE;
  if (entry == 0 || entry % 4 != 0) return ERR_ILLEGAL_ENTRY;
  // The thread and its stack block take two ids; they stay taken even if the stack cannot be placed.
  const u32 uid = next_uid;
  next_uid += 4;
  // Rounds up to 256 in 64 bits, e.g. 600 becomes 768; a result above 32 bits fails as no memory.
  const u64 rounded = (u64{stack_size} + 255) & ~u64{255};
  const std::optional<u32> addr =
      rounded > 0xFFFFFFFFull
          ? std::nullopt
          : sysmem.alloc(uid + 2, "stack:" + name, AllocKind::High, 0, static_cast<u32>(rounded), 256);
  if (!addr) return ERR_NO_MEMORY;
  const u32 size = static_cast<u32>(rounded);
  // The stack is filled with 0xFF unless ATTR_NO_FILL_STACK is set.
  if (!(attr & thread::ATTR_NO_FILL_STACK)) mem.fill(*addr, 0xFF, size);

  Thread t;
  t.uid = uid;
  t.name = std::move(name);
  t.entry = entry;
  t.init_priority = t.priority = priority;
  t.attr = attr;
  t.stack_addr = *addr;
  t.stack_size = size;
  t.stack_block = uid + 2;
  t.gp = gp;
  threads.push_back(std::move(t));
  return uid;
}

u32 Kernel::start_thread(Memory& mem, u32 uid, u32 arg_len, u32 arg_addr) {
  Thread* t = find_thread(uid);
  if (!t) return ERR_UNKNOWN_THID;
  if (t->status != ThreadStatus::Dormant) return ERR_NOT_DORMANT;

  const u32 top = t->stack_addr + t->stack_size;
  ThreadCtx ctx;
  if (arg_len != 0 && arg_addr != 0) {
    // The argument bytes and the 64-byte frame below them must lie inside the stack block; the length
    // is the guest's, so it is checked before anything is allocated or copied.
    if (((u64{arg_len} + 15) & ~u64{15}) + 64 > t->stack_size) return ERR_NO_MEMORY;
    std::vector<u8> bytes(arg_len);
    mem.read_into(arg_addr, bytes);  // unreadable bytes stay 0
    // Example: stack 0x08000000 of 0x1000 bytes, top 0x08001000, arg_len 10: the bytes go to
    // 0x08000FF0 (16-aligned) and sp becomes 0x08000FB0.
    const u32 dest = (top - arg_len) & ~15u;
    mem.write_bytes(dest, bytes);
    ctx.gpr[reg::A0] = arg_len;
    ctx.gpr[reg::A1] = dest;
    ctx.gpr[reg::SP] = dest - 64;
  } else {
    ctx.gpr[reg::SP] = top - 64;
  }
  ctx.gpr[reg::GP] = t->gp;
  // A return from the entry function lands on THREAD_RETURN.
  ctx.gpr[reg::RA] = THREAD_RETURN;
  ctx.pc = t->entry;
  ctx.next_pc = t->entry + 4;
  t->ctx = ctx;
  t->priority = t->init_priority;
  t->wakeup_count = 0;
  // A fresh seq puts the thread behind others of its priority, and priority and wakeup count
  // restart from their initial values.
  t->seq = next_seq();
  // A thread suspended while dormant starts Suspended and does not run until resumed.
  t->status = t->suspended ? ThreadStatus::Suspended : ThreadStatus::Ready;
  t->wait = {};
  t->timeout.reset();
  t->callbacks = false;
  resched = true;
  return 0;
}

void Kernel::wake_thread(u32 uid, u32 result) {
  Thread* t = find_thread(uid);
  if (!t) return;
  // The result goes into the saved v0, so the thread sees it as the return of the call it blocked
  // in.
  t->ctx.gpr[reg::V0] = result;
  t->seq = next_seq();
  // A suspended thread goes to Suspended, not Ready; sceKernelResumeThread later makes it Ready.
  t->status = t->suspended ? ThreadStatus::Suspended : ThreadStatus::Ready;
  t->wait = {};
  t->timeout.reset();
  t->callbacks = false;
}

void Kernel::resume_with_result(Cpu& cpu, u32 uid, u32 result) {
  wake_thread(uid, result);
  cpu.gpr[reg::V0] = result;
  // The thread is marked Running without loading its context, so the cpu must already hold its
  // registers; the live v0 is set to match.
  if (Thread* t = find_thread(uid)) t->status = ThreadStatus::Running;
}

void Kernel::reschedule(Cpu& cpu) {
  Thread* best = nullptr;
  // Picks the Running or Ready thread with the lowest priority number, then the lowest seq.
  for (Thread& t : threads) {
    if (t.status != ThreadStatus::Running && t.status != ThreadStatus::Ready) continue;
    if (!best || t.priority < best->priority || (t.priority == best->priority && t.seq < best->seq))
      best = &t;
  }
  Thread* cur = current_thread();
  auto save_current = [&] {
    if (cur) {
      cur->ctx.save(cpu);
      if (cur->status == ThreadStatus::Running) cur->status = ThreadStatus::Ready;
    }
    // Clearing ll_bit keeps a load-linked reservation from surviving a thread switch.
    cpu.ll_bit = false;
  };
  if (!best) {
    if (current) {
      save_current();
      current.reset();
    }
    return;
  }
  // A running thread keeps the cpu against an equal priority: a ready thread at 32 does not
  // preempt a running 32, but one at 31 does.
  if (cur && cur->status == ThreadStatus::Running && cur->priority <= best->priority) return;
  if (best == cur) return;
  save_current();
  current = best->uid;
  best->ctx.load(cpu);
  best->status = ThreadStatus::Running;
}

void Kernel::time_out_waits(Memory& mem) {
  std::vector<u32> due;
  for (const Thread& t : threads)
    if (t.status == ThreadStatus::Waiting && t.timeout && *t.timeout <= clock_ps) due.push_back(t.uid);
  for (u32 uid : due) {
    Thread* t = find_thread(uid);
    switch (t->wait.kind) {
      case WaitKind::Delay:
      case WaitKind::Audio:
      case WaitKind::Io:
        // These waits end at their deadline with the result their handler already gave.
        wake_thread(uid, t->ctx.gpr[reg::V0]);
        break;
      default:
        // For other waits the remaining time at the guest's timeout address becomes 0 and the call
        // returns ERR_WAIT_TIMEOUT.
        if (t->timeout_addr != 0) mem.write_u32(t->timeout_addr, 0);
        wake_thread(uid, ERR_WAIT_TIMEOUT);
        break;
    }
  }
}

void Kernel::exit_thread(Memory& mem, u32 uid, u32 exit_status, bool del) {
  if (Thread* t = find_thread(uid)) {
    t->status = ThreadStatus::Dormant;
    t->wait = {};
    t->timeout.reset();
    t->exit_status = exit_status;
  }
  // Threads waiting for this thread's end get its exit status as their result.
  for (u32 w : waiters(WaitKind::ThreadEnd, uid)) wake_thread(w, exit_status);
  // Module-start waiters get args[1] as their result, and the exit status goes to the args[2]
  // address when it is nonzero.
  for (u32 w : waiters(WaitKind::ModuleStart, uid)) {
    const Thread* t = find_thread(w);
    const u32 result = t->wait.args[1], status_addr = t->wait.args[2];
    if (status_addr != 0) mem.write_u32(status_addr, exit_status);
    wake_thread(w, result);
  }
  // Deletion comes after the wakes so they all see the thread's final status.
  if (del) delete_thread(uid);
  resched = true;
}

void Kernel::delete_thread(u32 uid) {
  const auto it = std::find_if(threads.begin(), threads.end(), [&](const Thread& t) { return t.uid == uid; });
  if (it == threads.end()) return;
  // The stack block id is copied before erase, which invalidates the iterator.
  const u32 block = it->stack_block;
  threads.erase(it);
  sysmem.free(block);
}

namespace thread {

namespace {

// Writes in host byte order through memcpy, so the record offsets need no alignment.
void put_u32(u8* p, u32 v) {
  std::memcpy(p, &v, 4);
}

// The thread a handler names, where 0 means the caller.
Thread* named_or_current(HleCtx& ctx, u32 uid) {
  if (uid == 0) return ctx.kernel.current_thread();
  return ctx.kernel.find_thread(uid);
}

void exit_current(HleCtx& ctx, bool del) {
  if (!ctx.kernel.current) return;
  ctx.kernel.exit_thread(ctx.mem, *ctx.kernel.current, ctx.arg(0), del);
}

void terminate(HleCtx& ctx, bool del) {
  const u32 uid = ctx.arg(0);
  // A thread cannot terminate itself or uid 0 this way; sceKernelExitThread exits the caller
  // instead.
  if (uid == 0 || ctx.kernel.current == uid) return ctx.ret(ERR_ILLEGAL_THID);
  if (!ctx.kernel.find_thread(uid)) return ctx.ret(ERR_UNKNOWN_THID);
  ctx.kernel.exit_thread(ctx.mem, uid, ERR_TERMINATED, del);
  ctx.ret(0);
}

// Takes a fresh seq so that, once woken, the thread queues behind others of its priority;
// callbacks stay off until allow_callbacks turns them on.
void begin_wait(HleCtx& ctx, WaitReason reason, std::optional<u64> deadline, u32 timeout_addr) {
  Kernel& k = ctx.kernel;
  // A handler runs on the interrupted thread's behalf: waiting would stall that thread and its saved
  // v0 would later receive a result meant for the handler.
  if (k.intr.active) return ctx.ret(ERR_ILLEGAL_CONTEXT);
  Thread* t = k.current_thread();
  if (!t) return;
  t->seq = k.next_seq();
  t->status = ThreadStatus::Waiting;
  t->wait = reason;
  t->timeout = deadline;
  t->timeout_addr = timeout_addr;
  t->callbacks = false;
  k.resched = true;
}

// After a wait began: callbacks may run during it, and a pending one runs now.
void allow_callbacks(HleCtx& ctx) {
  Thread* t = ctx.kernel.current_thread();
  // Does nothing when begin_wait refused, since the thread is then not waiting.
  if (!t || t->status != ThreadStatus::Waiting) return;
  t->callbacks = true;
  ctx.kernel.deliver_callback(ctx.cpu, t->uid);
}

void delay(HleCtx& ctx, bool cb) {
  ctx.ret(0);
  // Waits at least MIN_DELAY_US; microseconds times 1'000'000 gives clock_ps units, e.g. 100 us
  // adds 100'000'000.
  const u64 us = std::max(ctx.arg(0), MIN_DELAY_US);
  begin_wait(ctx, WaitReason::of(WaitKind::Delay), ctx.kernel.clock_ps + us * 1'000'000, 0);
  if (cb) allow_callbacks(ctx);
}

void sleep(HleCtx& ctx, bool cb) {
  ctx.ret(0);
  Thread* t = ctx.kernel.current_thread();
  if (!t) return;
  // A wakeup that arrived earlier is used up here instead of sleeping.
  if (t->wakeup_count > 0) {
    --t->wakeup_count;
    return;
  }
  begin_wait(ctx, WaitReason::of(WaitKind::Sleep), std::nullopt, 0);
  if (cb) allow_callbacks(ctx);
}

void wait_end(HleCtx& ctx, bool cb) {
  const u32 uid = ctx.arg(0);
  const Thread* t = ctx.kernel.find_thread(uid);
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  // A thread that has already ended returns its exit status at once without waiting.
  if (t->status == ThreadStatus::Dormant) return ctx.ret(t->exit_status);
  const WaitReason reason = WaitReason::of(WaitKind::ThreadEnd, {uid});
  cb ? wait_current_cb(ctx, reason, ctx.arg(1)) : wait_current(ctx, reason, ctx.arg(1));
}

}  // namespace

void wait_current(HleCtx& ctx, WaitReason reason, u32 timeout_addr) {
  std::optional<u64> deadline;
  // The timeout in microseconds is read from the guest at the start of the wait, and its address
  // is kept so a timeout can write 0 back there.
  if (timeout_addr != 0) deadline = ctx.kernel.clock_ps + u64{ctx.mem.read_u32(timeout_addr)} * 1'000'000;
  begin_wait(ctx, reason, deadline, timeout_addr);
}

void wait_current_cb(HleCtx& ctx, WaitReason reason, u32 timeout_addr) {
  wait_current(ctx, reason, timeout_addr);
  allow_callbacks(ctx);
}

void wait_until(HleCtx& ctx, WaitReason reason, std::optional<u64> deadline, bool cb) {
  begin_wait(ctx, reason, deadline, 0);
  if (cb) allow_callbacks(ctx);
}

void sceKernelCreateThread(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), 1024);
  // The new thread inherits the caller's gp register.
  ctx.ret(ctx.kernel.create_thread(ctx.mem, std::move(name), ctx.arg(1), ctx.arg(2), ctx.arg(3), ctx.arg(4),
                                   ctx.cpu.gpr[reg::GP]));
}

void sceKernelStartThread(HleCtx& ctx) {
  ctx.ret(ctx.kernel.start_thread(ctx.mem, ctx.arg(0), ctx.arg(1), ctx.arg(2)));
}

void sceKernelExitThread(HleCtx& ctx) {
  exit_current(ctx, false);
}
void sceKernelExitDeleteThread(HleCtx& ctx) {
  exit_current(ctx, true);
}

void sceKernelDeleteThread(HleCtx& ctx) {
  const Thread* t = ctx.kernel.find_thread(ctx.arg(0));
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  // Only a thread that is not running (Dormant or Dead) can be deleted.
  if (t->status != ThreadStatus::Dormant && t->status != ThreadStatus::Dead) return ctx.ret(ERR_NOT_DORMANT);
  ctx.kernel.delete_thread(ctx.arg(0));
  ctx.ret(0);
}

void sceKernelTerminateThread(HleCtx& ctx) {
  terminate(ctx, false);
}
void sceKernelTerminateDeleteThread(HleCtx& ctx) {
  terminate(ctx, true);
}

void sceKernelGetThreadId(HleCtx& ctx) {
  ctx.ret(ctx.kernel.current.value_or(0));
}

void sceKernelGetThreadCurrentPriority(HleCtx& ctx) {
  const Thread* t = ctx.kernel.current_thread();
  ctx.ret(t ? t->priority : 0);
}

void sceKernelChangeCurrentThreadAttr(HleCtx& ctx) {
  if (Thread* t = ctx.kernel.current_thread()) t->attr = (t->attr & ~ctx.arg(0)) | ctx.arg(1);
  ctx.ret(0);
}

void sceKernelReferThreadStatus(HleCtx& ctx) {
  const Thread* t = named_or_current(ctx, ctx.arg(0));
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  const u32 addr = ctx.arg(1);
  // The guest's first word sets how many bytes to write, capped at INFO_SIZE; 0 writes nothing.
  const u32 size = std::min(ctx.mem.read_u32(addr), INFO_SIZE);
  u8 rec[INFO_SIZE] = {};
  put_u32(rec + 0, size);
  // At most 31 name bytes are copied into a zeroed field, so the name stays terminated.
  std::memcpy(rec + 4, t->name.data(), std::min<size_t>(t->name.size(), 31));
  put_u32(rec + 36, t->attr);
  put_u32(rec + 40, guest_status(t->status, t->suspended));
  put_u32(rec + 44, t->entry);
  put_u32(rec + 48, t->stack_addr);
  put_u32(rec + 52, t->stack_size);
  put_u32(rec + 56, t->gp);
  put_u32(rec + 60, t->init_priority);
  put_u32(rec + 64, t->priority);
  put_u32(rec + 68, t->wait.guest_type());
  put_u32(rec + 76, t->wakeup_count);
  put_u32(rec + 80, t->exit_status);
  if (size != 0) ctx.mem.write_bytes(addr, std::span<const u8>(rec, size));
  ctx.ret(0);
}

void sceKernelGetThreadExitStatus(HleCtx& ctx) {
  const Thread* t = ctx.kernel.find_thread(ctx.arg(0));
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  ctx.ret(t->status == ThreadStatus::Dormant ? t->exit_status : ERR_NOT_DORMANT);
}

void sceKernelDelayThread(HleCtx& ctx) {
  delay(ctx, false);
}
void sceKernelDelayThreadCB(HleCtx& ctx) {
  delay(ctx, true);
}
void sceKernelSleepThread(HleCtx& ctx) {
  sleep(ctx, false);
}
void sceKernelSleepThreadCB(HleCtx& ctx) {
  sleep(ctx, true);
}
void sceKernelWaitThreadEnd(HleCtx& ctx) {
  wait_end(ctx, false);
}
void sceKernelWaitThreadEndCB(HleCtx& ctx) {
  wait_end(ctx, true);
}

void sceKernelWakeupThread(HleCtx& ctx) {
  Thread* t = ctx.kernel.find_thread(ctx.arg(0));
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  // A sleeping thread wakes at once; any other thread banks the wakeup for its next sleep.
  if (t->status == ThreadStatus::Waiting && t->wait.kind == WaitKind::Sleep) {
    ctx.kernel.wake_thread(t->uid, 0);
    ctx.kernel.resched = true;
  } else {
    ++t->wakeup_count;
  }
  ctx.ret(0);
}

void sceKernelSuspendThread(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  if (uid == 0 || ctx.kernel.current == uid) return ctx.ret(ERR_ILLEGAL_THID);
  Thread* t = ctx.kernel.find_thread(uid);
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  if (t->status == ThreadStatus::Dormant || t->status == ThreadStatus::Dead) return ctx.ret(ERR_DORMANT);
  if (t->suspended) return ctx.ret(ERR_SUSPENDED);
  t->suspended = true;
  // A waiting thread stays Waiting with the flag set; its wake then makes it Suspended.
  if (t->status == ThreadStatus::Ready) t->status = ThreadStatus::Suspended;
  ctx.ret(0);
}

void sceKernelResumeThread(HleCtx& ctx) {
  Thread* t = ctx.kernel.find_thread(ctx.arg(0));
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  if (!t->suspended) return ctx.ret(ERR_NOT_SUSPENDED);
  t->suspended = false;
  if (t->status == ThreadStatus::Suspended) {
    // A resumed thread takes a fresh seq and queues behind the Ready threads of its priority.
    t->seq = ctx.kernel.next_seq();
    t->status = ThreadStatus::Ready;
    t->wait = {};
    ctx.kernel.resched = true;
  }
  ctx.ret(0);
}

void sceKernelChangeThreadPriority(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  // uid 0 names the caller.
  const u32 uid = ctx.arg(0) == 0 ? k.current.value_or(0) : ctx.arg(0);
  u32 priority = ctx.arg(1);
  auto valid = [](u32 p) { return p >= 8 && p <= 119; };
  if (priority != 0 && !valid(priority)) return ctx.ret(ERR_ILLEGAL_PRIORITY);
  if (priority == 0) {
    const Thread* cur = k.current_thread();
    // Priority 0 means the caller's current priority, or 32 when no thread is current.
    priority = cur ? cur->priority : 32;
    if (!valid(priority)) return ctx.ret(ERR_ILLEGAL_PRIORITY);
  }
  const u64 n = k.next_seq();
  Thread* t = k.find_thread(uid);
  if (!t) return ctx.ret(ERR_UNKNOWN_THID);
  t->priority = priority;
  // Only a Ready thread moves to the back of its new priority's queue.
  if (t->status == ThreadStatus::Ready) t->seq = n;
  k.resched = true;
  ctx.ret(0);
}

void sceKernelRotateThreadReadyQueue(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  ctx.ret(0);
  Thread* cur = k.current_thread();
  if (!cur) return;
  const u64 n = k.next_seq();
  // An argument of 0, or the caller's own priority, sends the caller Ready behind its equals so
  // another thread of that priority can run.
  if (ctx.arg(0) == 0 || ctx.arg(0) == cur->priority) {
    cur->status = ThreadStatus::Ready;
    cur->seq = n;
  }
  k.resched = true;
}

void sceKernelExitGame(HleCtx& ctx) {
  // Setting `stop` asks for the guest to end; this handler still returns 0.
  ctx.kernel.stop = Stop::game();
  ctx.ret(0);
}

}  // namespace thread
}  // namespace tovrane
