// The kernel's share of a frame step: what happens when a CPU run ends, at a deadline, and at the
// vertical blank. The machine only orders these steps.

#include <algorithm>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "core/cpu/cpu.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/system/ctrl.h"
#include "core/kernel/trampoline.h"
#include "core/mem.h"

namespace tovrane {

namespace {
// Interrupt number whose enabled sub-handlers vertical_blank raises; subintr keys are (interrupt,
// sub-number) pairs.
constexpr u32 VBLANK_INTERRUPT = 30;
}

// The next vblank caps the deadline, so the machine steps at least once per frame; a waiting
// thread with a timeout can only bring it earlier.
u64 Kernel::next_deadline() const {
  u64 deadline = next_vblank_ps;
  for (const Thread& t : threads)
    if (t.status == ThreadStatus::Waiting && t.timeout) deadline = std::min(deadline, *t.timeout);
  return deadline;
}

void Kernel::at_deadline(Cpu& cpu, Memory& mem) {
  // A deadline set by a thread timeout that comes before the vblank runs no vblank, and at most
  // one vblank runs per call.
  if (clock_ps >= next_vblank_ps) vertical_blank(cpu, mem);
  time_out_waits(mem);
  // While an interrupt handler runs, the switch is deferred through resched, and on_cpu_exit
  // performs it once the last handler has returned.
  if (intr.active) {
    resched = true;
  } else {
    reschedule(cpu);
  }
}

void Kernel::on_cpu_exit(Cpu& cpu, Memory& mem, const CpuExit& exit) {
  if (exit.is_fault()) {
    stop = Stop::fault(exit.exc(), exit.cop, exit.pc, exit.addr, exit.op);
    return;
  }
  switch (exit.tag) {
    case CpuExit::BUDGET_SPENT:
      return;
    case CpuExit::BREAK:
      // Reports cpu.pc - 4, one instruction before the point where the CPU stopped.
      stop = Stop::kernel("break " + fmt::hex(exit.code) + " at " + fmt::hex08(cpu.pc - 4));
      return;
    case CpuExit::SYSCALL:
      // Codes below TRAMPOLINE_CODES are game imports and the next TRAMPOLINE_COUNT codes are
      // kernel trampolines; any higher code stops the machine.
      if (exit.code < TRAMPOLINE_CODES) {
        dispatch_syscall(cpu, mem, exit.code);
      } else if (exit.code < TRAMPOLINE_CODES + TRAMPOLINE_COUNT) {
        run_trampoline(cpu, mem, exit.code);
      } else {
        stop = Stop::kernel("unknown kernel trampoline " + fmt::hex(exit.code));
      }
      // Interrupt handlers run within the interrupted thread: no switch until the last one returns.
      if (resched && !intr.active) {
        resched = false;
        reschedule(cpu);
      }
      return;
  }
}

void Kernel::dispatch_syscall(Cpu& cpu, Memory& mem, u32 code) {
  // Because the subtraction is unsigned, a code below FIRST_IMPORT_CODE wraps to a huge index and
  // is rejected as an unknown syscall.
  const u32 index = code - FIRST_IMPORT_CODE;
  if (index >= imports.size()) {
    stop = Stop::kernel("unknown syscall " + fmt::hex(code) + " at " + fmt::hex08(cpu.pc));
    return;
  }
  const ImportEntry& entry = imports[index];
  HleCtx ctx{cpu, mem, *this};
  if (entry.row) {
    const HleFunction& f = hle_function(*entry.row);
    if (!trace) return f.handler(ctx);
    // The return address and arguments are captured before the handler runs, so the trace shows
    // the call as it was made.
    const u32 ra = cpu.gpr[reg::RA];
    std::string args;
    for (u64 i = 0; i < f.argc; ++i) {
      if (i) args += ", ";
      args += fmt::hex(ctx.arg(static_cast<int>(i)));
    }
    f.handler(ctx);
    if (trace)
      trace->push_back("[" + fmt::hex08(ra) + "] " + std::string(f.name) + "(" + args +
                       ") = " + fmt::hex(cpu.gpr[reg::V0]));
    return;
  }
  const std::string n = entry.library + "::" + fmt::hex010(entry.nid);
  if (trace)
    trace->push_back("[" + fmt::hex08(cpu.gpr[reg::RA]) + "] " + n + "(missing; a0-a3 " +
                     fmt::hex(ctx.arg(0)) + ", " + fmt::hex(ctx.arg(1)) + ", " + fmt::hex(ctx.arg(2)) + ", " +
                     fmt::hex(ctx.arg(3)) + ") = 0");
  // Imports without a handler are counted per library and NID and return 0, so the game carries
  // on.
  ++missing_imports[n];
  ctx.ret(0);
}

void Kernel::run_trampoline(Cpu& cpu, Memory& mem, u32 code) {
  switch (code) {
    case trampoline_code(THREAD_RETURN):
      // A thread that returns from its entry function exits with its V0 as the exit status.
      if (current) exit_thread(mem, *current, cpu.gpr[reg::V0], false);
      return;
    case trampoline_code(CALLBACK_RETURN):
      callback_return(cpu, mem);
      return;
    case trampoline_code(INTR_RETURN):
      // Returning from an interrupt handler only requests a switch; on_cpu_exit performs it once
      // no handler is active.
      if (intr.handler_returned(cpu)) resched = true;
      return;
    case trampoline_code(GUEST_RETURN):
      mpeg::guest_return(cpu, *this);
      return;
  }
}

void Kernel::vertical_blank(Cpu& cpu, Memory& mem) {
  next_vblank_ps += FRAME_PS;
  ++vblank_count;
  if (display.pending) {
    // A framebuffer set since the last vblank takes effect only at this point.
    display.framebuffer = *display.pending;
    display.pending.reset();
  }
  // Every thread waiting for vblank wakes with result 0, before the controller update and the
  // interrupt handlers run.
  for (u32 uid : waiters(WaitKind::Vblank, std::nullopt)) wake_thread(uid, 0);
  ctrl::vertical_blank(*this, mem);

  std::vector<IntrCall> calls;
  for (const auto& [key, sub] : subintr)
    if (key.first == VBLANK_INTERRUPT && sub.enabled) calls.push_back({sub.handler, key.second, sub.arg});
  intr.raise(cpu, calls);
}

}  // namespace tovrane
