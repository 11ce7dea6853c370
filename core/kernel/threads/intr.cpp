/*
 * Interrupt handlers run on the CPU one after another. raise queues handler calls and, unless a
 * handler is already active, saves the interrupted context and enters the first. Each handler
 * returns through INTR_RETURN to handler_returned, which enters the next queued call or restores
 * the saved context once the queue is empty. The guest calls below keep the interrupt-enable flag
 * and a table of sub-interrupt handlers keyed by interrupt and sub number.
 */
#include "core/kernel/threads/intr.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/trampoline.h"

namespace tovrane {

void IntrState::enter_next(Cpu& cpu) {
  const IntrCall call = queue.front();
  queue.pop_front();
  cpu.gpr[reg::A0] = call.a0;
  cpu.gpr[reg::A1] = call.a1;
  cpu.gpr[reg::SP] = HANDLER_SP;
  cpu.gpr[reg::RA] = INTR_RETURN;
  // Clearing the LL bit makes a store-conditional pending in the interrupted code fail after the
  // return, because the restore keeps the handler's bit.
  cpu.ll_bit = false;
  cpu.pc = call.pc;
  cpu.next_pc = call.pc + 4;
}

void IntrState::raise(Cpu& cpu, std::span<const IntrCall> calls) {
  if (calls.empty()) return;
  queue.insert(queue.end(), calls.begin(), calls.end());
  // While a handler is active, new calls only join the queue; saving again would overwrite the
  // context of the interrupted code.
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
  // Returns true only once the queue is drained and the interrupted code is back.
  ctx = ThreadCtx{};
  active = false;
  return true;
}

namespace intr {

namespace {

// The registered handler a call names, after the range check; the error goes to v0 when there is none.
SubIntr* registered(HleCtx& ctx) {
  // Both numbers are range-checked before lookup. On success v0 is already 0, so callers only
  // change state.
  const u32 n = ctx.arg(0), sub = ctx.arg(1);
  if (n > MAX_INTERRUPT || sub > MAX_SUB_INTERRUPT) {
    ctx.ret(ERR_ILLEGAL_INTRCODE);
    return nullptr;
  }
  const auto it = ctx.kernel.subintr.find({n, sub});
  if (it == ctx.kernel.subintr.end()) {
    ctx.ret(ERR_NOTFOUND_HANDLER);
    return nullptr;
  }
  ctx.ret(0);
  return &it->second;
}

}  // namespace

void sceKernelCpuSuspendIntr(HleCtx& ctx) {
  // Returns the previous state, 1 or 0, for a later resume call to pass back.
  ctx.ret(ctx.kernel.intr_enabled ? 1 : 0);
  ctx.kernel.intr_enabled = false;
}

void sceKernelCpuResumeIntr(HleCtx& ctx) {
  ctx.kernel.intr_enabled = ctx.arg(0) != 0;
  ctx.ret(0);
}

void sceKernelIsCpuIntrEnable(HleCtx& ctx) {
  ctx.ret(ctx.kernel.intr_enabled ? 1 : 0);
}

void sceKernelIsCpuIntrSuspended(HleCtx& ctx) {
  // The answer depends only on the argument: 1 when it is 0.
  ctx.ret(ctx.arg(0) == 0 ? 1 : 0);
}

void sceKernelRegisterSubIntrHandler(HleCtx& ctx) {
  const u32 n = ctx.arg(0), sub = ctx.arg(1);
  if (n > MAX_INTERRUPT || sub > MAX_SUB_INTERRUPT) return ctx.ret(ERR_ILLEGAL_INTRCODE);
  // try_emplace never replaces an existing handler, and a new handler starts disabled.
  const bool added = ctx.kernel.subintr.try_emplace({n, sub}, SubIntr{ctx.arg(2), ctx.arg(3), false}).second;
  ctx.ret(added ? 0 : ERR_FOUND_HANDLER);
}

void sceKernelReleaseSubIntrHandler(HleCtx& ctx) {
  if (registered(ctx)) ctx.kernel.subintr.erase({ctx.arg(0), ctx.arg(1)});
}

void sceKernelEnableSubIntr(HleCtx& ctx) {
  if (SubIntr* s = registered(ctx)) s->enabled = true;
}

void sceKernelDisableSubIntr(HleCtx& ctx) {
  if (SubIntr* s = registered(ctx)) s->enabled = false;
}

}  // namespace intr
}  // namespace tovrane
