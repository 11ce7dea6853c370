/*
 * Runs queued interrupt handler calls one after another on the live CPU: raise saves the
 * interrupted context once and enters the first call, and each handler return enters the next,
 * restoring the context only after the last.
 */
#include "kernel/intr.h"

#include "kernel/hle.h"

namespace tovrane {

void IntrState::enter_next(Cpu& cpu) {
  const IntrCall call = queue.front();
  queue.pop_front();
  cpu.gpr[reg::A0] = call.a0;
  cpu.gpr[reg::A1] = call.a1;
  cpu.gpr[reg::SP] = HANDLER_SP;
  cpu.gpr[reg::RA] = INTR_RETURN;
  // Clearing the LL bit makes a store-conditional pending in the interrupted code fail rather than
  // succeed across the handler.
  cpu.ll_bit = false;
  cpu.pc = call.pc;
  cpu.next_pc = call.pc + 4;
}

void IntrState::raise(Cpu& cpu, std::span<const IntrCall> calls) {
  if (calls.empty()) return;
  queue.insert(queue.end(), calls.begin(), calls.end());
  // A call raised while a handler runs only joins the queue; the context saved before the first
  // handler stays the one restored.
  if (active) return;
  ctx.save(cpu);
  active = true;
  enter_next(cpu);
}

bool IntrState::handler_returned(Cpu& cpu) {
  if (!queue.empty()) {
    enter_next(cpu);
    return false;
  }
  ctx.load(cpu);  // the LL bit stays as the handler left it
  ctx = ThreadCtx{};
  active = false;
  return true;
}

}  // namespace tovrane
