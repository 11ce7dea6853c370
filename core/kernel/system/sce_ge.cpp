/*
 * Implements the GE user calls over the kernel's ge_queue (the lists, the callback slots and the
 * list-id counter) and its GE register and matrix state. Enqueueing a list or moving a stall
 * address runs the queue at once through run_lists. The callback requests that a run produces go
 * to Kernel::post_ge_callbacks, which raises them as interrupt calls. The sync calls answer only
 * from the lists still in the queue.
 */
#include "core/kernel/system/sce_ge.h"

#include <algorithm>
#include <bit>
#include <span>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/system/ge_queue.h"
#include "core/mem.h"

namespace tovrane::ge {

void sceGeEdramGetAddr(HleCtx& ctx) {
  ctx.ret(Memory::VRAM_BASE);
}

void sceGeEdramGetSize(HleCtx& ctx) {
  ctx.ret(Memory::VRAM_SIZE);
}

namespace {

/// Runs the queued lists and hands the callbacks they asked for to the kernel.
void run_lists(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  // The queue's run executes lists against the GE state and memory and returns the callbacks they
  // asked for, which are raised on the current CPU.
  k.post_ge_callbacks(ctx.cpu, k.ge_queue.run(k.ge, ctx.mem));
}

void enqueue(HleCtx& ctx, bool head) {
  GeQueue& q = ctx.kernel.ge_queue;
  // Each enqueue increments the counter before using it, so two enqueues never share an id while
  // the counter does not wrap.
  const u32 id = ++q.last_list_id;
  const u32 cb = ctx.arg(2);
  // A callback id that is negative as a signed value, such as 0xFFFFFFFF, means no callback.
  GeList list{id, ctx.arg(0), ctx.arg(1), static_cast<i32>(cb) >= 0 ? std::optional<u32>(cb) : std::nullopt,
              false};
  if (head)
    q.lists.insert(q.lists.begin(), list);
  else
    q.lists.push_back(list);
  // The result is in v0 before the run: callbacks it starts return into a context that holds it.
  ctx.ret(id);
  run_lists(ctx);
}

}  // namespace

void sceGeListEnQueue(HleCtx& ctx) {
  enqueue(ctx, false);
}

void sceGeListEnQueueHead(HleCtx& ctx) {
  enqueue(ctx, true);
}

void sceGeListDeQueue(HleCtx& ctx) {
  const u32 id = ctx.arg(0);
  std::erase_if(ctx.kernel.ge_queue.lists, [id](const GeList& l) { return l.id == id; });
  ctx.ret(0);
}

void sceGeListUpdateStallAddr(HleCtx& ctx) {
  auto& lists = ctx.kernel.ge_queue.lists;
  const u32 id = ctx.arg(0);
  // The result is set before the run for the same reason as in enqueue. An unknown id still
  // returns 0 and runs nothing.
  ctx.ret(0);
  const auto it = std::find_if(lists.begin(), lists.end(), [id](const GeList& l) { return l.id == id; });
  if (it == lists.end()) return;
  it->stall = ctx.arg(1);
  run_lists(ctx);
}

void sceGeListSync(HleCtx& ctx) {
  const auto& lists = ctx.kernel.ge_queue.lists;
  const u32 id = ctx.arg(0);
  const auto it = std::find_if(lists.begin(), lists.end(), [id](const GeList& l) { return l.id == id; });
  // Only mode 1 (query) reports a state. Other modes, and ids no longer queued, return 0 at once.
  if (it == lists.end() || ctx.arg(1) != 1) return ctx.ret(0);
  // The list at the front of the queue answers 3, and lists behind it answer 1.
  ctx.ret(it == lists.begin() ? 3 : 1);
}

void sceGeDrawSync(HleCtx& ctx) {
  // Only mode 1 with lists still queued reports 3.
  ctx.ret(ctx.arg(0) == 1 && !ctx.kernel.ge_queue.lists.empty() ? 3 : 0);
}

void sceGeSetCallback(HleCtx& ctx) {
  const u32 a = ctx.arg(0);
  const GeCallback cb{ctx.mem.read_u32(a), ctx.mem.read_u32(a + 4), ctx.mem.read_u32(a + 8),
                      ctx.mem.read_u32(a + 12)};
  auto& slots = ctx.kernel.ge_queue.callbacks;
  auto it = std::find(slots.begin(), slots.end(), std::nullopt);
  // Reuses the first empty slot, or else appends one. The returned id is the slot index, so an id
  // freed by sceGeUnsetCallback is handed out again.
  if (it == slots.end()) it = slots.insert(slots.end(), std::nullopt);
  *it = cb;
  ctx.ret(static_cast<u32>(it - slots.begin()));
}

void sceGeUnsetCallback(HleCtx& ctx) {
  auto& slots = ctx.kernel.ge_queue.callbacks;
  const u32 id = ctx.arg(0);
  // An index past the end and an already cleared slot are both rejected.
  if (id >= slots.size() || !slots[id]) return ctx.ret(ERR_INVALID_ID);
  slots[id].reset();
  ctx.ret(0);
}

void sceGeGetCmd(HleCtx& ctx) {
  const u32 cmd = ctx.arg(0);
  if (cmd > 255) return ctx.ret(ERR_INVALID_INDEX);
  // Packs the command number into the top byte over the 24-bit register value. sceGeRestoreContext
  // masks registers to 24 bits, so they stay within that field.
  ctx.ret((cmd << 24) | ctx.kernel.ge.regs[cmd]);
}

void sceGeGetMtx(HleCtx& ctx) {
  const Ge& ge = ctx.kernel.ge;
  const u32 which = ctx.arg(0);
  if (which > 11) return ctx.ret(ERR_INVALID_INDEX);
  // Index 0..7 selects a bone matrix, 8 the world, 9 the view, 10 the projection and 11 the texgen
  // matrix. The number of floats written is the size of the chosen array.
  std::span<const float> m = which < 8     ? std::span<const float>(ge.bones[which])
                             : which == 8  ? std::span<const float>(ge.world)
                             : which == 9  ? std::span<const float>(ge.view)
                             : which == 10 ? std::span<const float>(ge.projection)
                                           : std::span<const float>(ge.texgen);
  u32 a = ctx.arg(1);
  for (float f : m) {
    // Writes the raw IEEE bits of each float.
    ctx.mem.write_u32(a, std::bit_cast<u32>(f));
    a += 4;
  }
  ctx.ret(0);
}

void sceGeSaveContext(HleCtx& ctx) {
  const u32 a = ctx.arg(0);
  // 256 registers, one word each: 1024 bytes.
  for (u32 i = 0; i < 256; ++i) ctx.mem.write_u32(a + 4 * i, ctx.kernel.ge.regs[i]);
  ctx.ret(0);
}

void sceGeRestoreContext(HleCtx& ctx) {
  const u32 a = ctx.arg(0);
  for (u32 i = 0; i < 256; ++i) ctx.kernel.ge.regs[i] = ctx.mem.read_u32(a + 4 * i) & 0xFFFFFF;
  ctx.ret(0);
}

}  // namespace tovrane::ge

namespace tovrane {

void Kernel::post_ge_callbacks(Cpu& cpu, const std::vector<GeCallbackRequest>& requests) {
  std::vector<IntrCall> calls;
  calls.reserve(requests.size());
  // Each request becomes an interrupt call with its function, code and argument, in request order.
  for (const GeCallbackRequest& r : requests) calls.push_back({r.func, r.code, r.arg});
  intr.raise(cpu, calls);
}

}  // namespace tovrane
