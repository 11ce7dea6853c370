/*
 * Keeps the controller ring and serves the guest's buffer and latch calls from it. vertical_blank
 * takes one sample per frame, which also folds newly pressed and released bits into the latch,
 * then hands unread samples to threads blocked in a read. Peeks copy the newest samples without
 * moving read_pos. Reads and ReadLatch set read_pos to total, so each sample reaches at most one
 * read.
 */
#include "core/kernel/system/ctrl.h"

#include <algorithm>

#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

void write_record(Memory& mem, u32 at, const CtrlSample& s, bool negative) {
  mem.write_u32(at, s.time);
  mem.write_u32(at + 4, negative ? ~s.buttons : s.buttons);
  mem.write_u8(at + 8, s.x);
  mem.write_u8(at + 9, s.y);
  for (u32 b = 10; b < Ctrl::RECORD_SIZE; ++b) mem.write_u8(at + b, 0);
}

}  // namespace

void Ctrl::sample(u64 clock_ps, u32 buttons, u8 stick_x, u8 stick_y) {
  // Sample 64 overwrites slot 0, so only the newest 64 stay readable.
  CtrlSample& s = samples[total % RING];
  // Picoseconds to microseconds, truncated to 32 bits: 5'000'000'000 ps gives 5000.
  s.time = static_cast<u32>(clock_ps / 1'000'000);
  s.buttons = buttons;
  // Outside mode 1 the stick always reads centred at 128.
  s.x = mode == 1 ? stick_x : 128;
  s.y = mode == 1 ? stick_y : 128;
  ++total;
  // For example, last 0b01 and buttons 0b10: make gains 0b10 and brk gains 0b01. Both keep
  // accumulating until a latch read resets them.
  make |= buttons & ~last;
  brk |= last & ~buttons;
  last = buttons;
}

void Ctrl::write_newest(Memory& mem, u32 buffer, u32 k, bool negative) const {
  for (u32 i = 0; i < k; ++i)
    write_record(mem, buffer + RECORD_SIZE * i, samples[(total - k + i) % RING], negative);
}

u32 Ctrl::read_samples(Memory& mem, u32 buffer, u32 count, bool negative) {
  // Unread samples older than the newest 64 are already overwritten. Setting read_pos to total
  // drops them.
  const u32 k = static_cast<u32>(std::min<u64>({total - read_pos, count, RING}));
  write_newest(mem, buffer, k, negative);
  read_pos = total;
  return k;
}

namespace ctrl {

namespace {

void peek(HleCtx& ctx, bool negative) {
  const Ctrl& c = ctx.kernel.ctrl;
  if (c.total == 0) {
    // Before the first vertical blank the guest still sees one sample: nothing held, stick centred.
    write_record(ctx.mem, ctx.arg(0), CtrlSample{}, negative);
    return ctx.ret(1);
  }
  // Clamped to 1..min(64, total), so a count of 0 still gets one record.
  const u32 k = std::max<u32>(static_cast<u32>(std::min<u64>({ctx.arg(1), Ctrl::RING, c.total})), 1);
  c.write_newest(ctx.mem, ctx.arg(0), k, negative);
  ctx.ret(k);
}

void read(HleCtx& ctx, bool negative) {
  Ctrl& c = ctx.kernel.ctrl;
  const u32 buffer = ctx.arg(0), count = std::min(ctx.arg(1), Ctrl::RING);
  if (c.total != c.read_pos) return ctx.ret(c.read_samples(ctx.mem, buffer, count, negative));
  // Nothing unread: the next sample, at the vertical blank, ends the wait.
  ctx.ret(0);
  // The return value 0 is set before blocking. vertical_blank later wakes the thread with the
  // number of samples it copied.
  thread::wait_current(ctx, WaitReason::of(WaitKind::Ctrl, {buffer, count}, negative), 0);
}

void latch(HleCtx& ctx, bool reset) {
  Ctrl& c = ctx.kernel.ctrl;
  const u32 addr = ctx.arg(0);
  ctx.mem.write_u32(addr, c.make);
  ctx.mem.write_u32(addr + 4, c.brk);
  ctx.mem.write_u32(addr + 8, c.last);
  ctx.mem.write_u32(addr + 12, ~c.last);
  // Returns the unread count, saturated to 32 bits. Only ReadLatch clears make and brk and marks
  // everything read.
  ctx.ret(static_cast<u32>(std::min<u64>(c.total - c.read_pos, 0xFFFFFFFF)));
  if (!reset) return;
  c.make = 0;
  c.brk = 0;
  c.read_pos = c.total;
}

}  // namespace

void vertical_blank(Kernel& k, Memory& mem) {
  k.ctrl.sample(k.clock_ps, k.buttons, k.stick_x, k.stick_y);
  for (u32 uid : k.waiters(WaitKind::Ctrl, std::nullopt)) {
    const Thread* t = k.find_thread(uid);
    if (!t || t->status != ThreadStatus::Waiting || t->wait.kind != WaitKind::Ctrl) continue;
    const WaitReason w = t->wait;
    // The first waiter takes the unread samples. read_pos then equals total, so other waiters in
    // the same blank wake with 0.
    k.wake_thread(uid, k.ctrl.read_samples(mem, w.args[0], w.args[1], w.negative));
    k.resched = true;
  }
}

void sceCtrlSetSamplingCycle(HleCtx& ctx) {
  ctx.ret(ctx.kernel.ctrl.cycle);
  // Returns the previous cycle before storing the new one.
  ctx.kernel.ctrl.cycle = ctx.arg(0);
}

void sceCtrlGetSamplingCycle(HleCtx& ctx) {
  ctx.mem.write_u32(ctx.arg(0), ctx.kernel.ctrl.cycle);
  ctx.ret(0);
}

void sceCtrlSetSamplingMode(HleCtx& ctx) {
  ctx.ret(ctx.kernel.ctrl.mode);
  // Only bit 0 is kept.
  ctx.kernel.ctrl.mode = ctx.arg(0) & 1;
}

void sceCtrlGetSamplingMode(HleCtx& ctx) {
  ctx.mem.write_u32(ctx.arg(0), ctx.kernel.ctrl.mode);
  ctx.ret(0);
}

void sceCtrlPeekBufferPositive(HleCtx& ctx) {
  peek(ctx, false);
}
void sceCtrlPeekBufferNegative(HleCtx& ctx) {
  peek(ctx, true);
}
void sceCtrlReadBufferPositive(HleCtx& ctx) {
  read(ctx, false);
}
void sceCtrlReadBufferNegative(HleCtx& ctx) {
  read(ctx, true);
}
void sceCtrlPeekLatch(HleCtx& ctx) {
  latch(ctx, false);
}
void sceCtrlReadLatch(HleCtx& ctx) {
  latch(ctx, true);
}

void sceCtrlGetIdleCancelThreshold(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(0), 0xFFFFFFFF);
  ctx.mem.write_u32_opt(ctx.arg(1), 0xFFFFFFFF);
  ctx.ret(0);
}

}  // namespace ctrl
}  // namespace tovrane
