/*
 * Handles the guest calls for variable and fixed memory pools. Creation takes a uid and one Sysmem
 * block through place, then stores a Vpl or Fpl in the kernel object table under that uid.
 * Allocations carve blocks from that memory without further Sysmem calls. A caller that finds no
 * room waits with a WaitReason whose args hold the uid, for a Vpl the wanted size, and the guest
 * address that receives the block. The free handlers read those args back to serve waiters, and
 * deleting the pool frees the Sysmem block by the same uid.
 */
#include "core/kernel/threads/pool.h"

#include <algorithm>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

// First fit over the sorted block list: it walks the gaps between blocks from the pool's start and
// inserts the new block at the first gap that holds the rounded size.
std::optional<u32> Vpl::try_allocate(u32 want) {
  // Rounding a larger request up to 8 would pass 32 bits, so it is refused before any arithmetic.
  if (want > 0xFFFFFFF8) return std::nullopt;
  // Rounds up to 8, e.g. 13 becomes 16 and 16 stays 16.
  const u64 len = (u64{want} + 7) & ~u64{7};
  u64 pos = addr;
  auto at = blocks.begin();
  for (; at != blocks.end(); ++at) {
    // A gap before this block is large enough; `pos` is its start. Otherwise `pos` moves past the
    // block's end, and std::max keeps it from moving back.
    if (at->first >= pos && at->first - pos >= len) break;
    pos = std::max<u64>(pos, u64{at->first} + at->second);
  }
  // Only the space after the last block needs the pool-end check, since a gap found before a block
  // lies inside the pool. Example: pool 0x1000 of 0x100 bytes, blocks (0x1000,16) and (0x1020,8),
  // want 10 gives len 16: the gap 0x1010..0x1020 holds it and the block lands at 0x1010.
  if (at == blocks.end() && pos + len > u64{addr} + size) return std::nullopt;
  // Inserting before `at` keeps the list ascending by address, which the walk above relies on.
  blocks.insert(at, {static_cast<u32>(pos), static_cast<u32>(len)});
  return static_cast<u32>(pos);
}

namespace pool {

namespace {

// The attribute bit that orders the waiters of a free.
WaitOrder serve_order(u32 attr) {
  return attr & ATTR_PRIORITY ? WaitOrder::Priority : WaitOrder::Arrival;
}

// The pool's uid and user memory, or an error code. The uid stays taken whatever follows it.
struct Placed {
  u32 uid = 0;
  u32 addr = 0;
  u32 error = 0;
};

Placed place(Kernel& k, const std::string& name, u32 partition, u32 attr, u32 size) {
  Placed p;
  // The uid is taken before any check, so a failed create still uses up one uid.
  p.uid = k.take_uid();
  // Only partitions 2 and 6 are accepted; anything else fails without touching Sysmem.
  if (partition != 2 && partition != 6) {
    p.error = ERR_ILLEGAL_PARTITION;
    return p;
  }
  const AllocKind where = attr & ATTR_HIGH ? AllocKind::High : AllocKind::Low;
  // The uid also owns the Sysmem block, with 8-byte alignment; on failure `addr` stays 0 and only
  // `error` matters.
  const std::optional<u32> addr = k.sysmem.alloc(p.uid, name, where, 0, size, 8);
  if (!addr) p.error = ERR_NO_MEMORY;
  p.addr = addr.value_or(0);
  return p;
}

// These pick the wait kind and the unknown-id error per pool type, so one template serves both Vpl
// and Fpl.
template <class T>
constexpr WaitKind WAIT_KIND = std::is_same_v<T, Vpl> ? WaitKind::Vpl : WaitKind::Fpl;
template <class T>
constexpr u32 UNKNOWN = std::is_same_v<T, Vpl> ? ERR_UNKNOWN_VPLID : ERR_UNKNOWN_FPLID;

template <class T>
void remove(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  // Waiters of this pool's wait kind are dealt with by delete_object; a nonzero result means
  // nothing was deleted and the Sysmem block is kept.
  const u32 result = k.delete_object<T>(uid, UNKNOWN<T>, {WAIT_KIND<T>});
  // Blocks the guest still holds simply cease to exist.
  if (result == 0) k.sysmem.free(uid);
  ctx.ret(result);
}

template <class T>
void cancel(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  if (!k.find_object<T>(uid)) return ctx.ret(UNKNOWN<T>);
  // The number of threads woken with ERR_WAIT_CANCEL goes to the address in arg 1 through
  // write_u32_opt.
  ctx.mem.write_u32_opt(ctx.arg(1), k.wake_waiters(WAIT_KIND<T>, uid, ERR_WAIT_CANCEL));
  k.resched = true;
  ctx.ret(0);
}

void wait(HleCtx& ctx, WaitReason reason, u32 timeout_addr, bool callbacks) {
  // The 0 is set first so that begin_wait can still replace it with an error when it refuses to
  // wait.
  ctx.ret(0);
  if (callbacks) {
    thread::wait_current_cb(ctx, reason, timeout_addr);
  } else {
    thread::wait_current(ctx, reason, timeout_addr);
  }
}

// Vpl::allocate_wait, and the try variant when `may_wait` is false.
void vpl_allocate(HleCtx& ctx, bool may_wait, bool callbacks) {
  const u32 uid = ctx.arg(0), want = ctx.arg(1), result = ctx.arg(2);
  Vpl* vpl = ctx.kernel.find_object<Vpl>(uid);
  if (!vpl) return ctx.ret(ERR_UNKNOWN_VPLID);
  // A request larger than the whole pool could never be served, so it fails instead of waiting
  // forever.
  if (want == 0 || want > vpl->size) return ctx.ret(ERR_ILLEGAL_MEMSIZE);
  if (const std::optional<u32> addr = vpl->try_allocate(want)) {
    ctx.mem.write_u32(result, *addr);
    return ctx.ret(0);
  }
  // Waiters do not hold back later callers: only a call that finds no room waits.
  if (!may_wait) return ctx.ret(ERR_NO_MEMORY);
  // Args are uid, wanted size and result address; sceKernelFreeVpl reads args[1] and args[2]. Arg
  // 3 is the guest's timeout address.
  wait(ctx, WaitReason::of(WaitKind::Vpl, {uid, want, result}), ctx.arg(3), callbacks);
}

// Fpl::allocate_wait, and the try variant when `may_wait` is false.
void fpl_allocate(HleCtx& ctx, bool may_wait, bool callbacks) {
  const u32 uid = ctx.arg(0), result = ctx.arg(1);
  Fpl* fpl = ctx.kernel.find_object<Fpl>(uid);
  if (!fpl) return ctx.ret(ERR_UNKNOWN_FPLID);
  // Takes the lowest free index.
  const auto it = std::find(fpl->used.begin(), fpl->used.end(), false);
  if (it != fpl->used.end()) {
    *it = true;
    // Example: pool at 0x2000 with 24-byte blocks; index 2 gives 0x2030.
    ctx.mem.write_u32(result, fpl->addr + static_cast<u32>(it - fpl->used.begin()) * fpl->block_size);
    return ctx.ret(0);
  }
  if (!may_wait) return ctx.ret(ERR_NO_MEMORY);
  // args[1] holds the result address that sceKernelFreeFpl writes the handed-over block into.
  wait(ctx, WaitReason::of(WaitKind::Fpl, {uid, result}), ctx.arg(2), callbacks);
}

}  // namespace

void sceKernelCreateVpl(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), 1024);
  const u32 attr = ctx.arg(2), size = ctx.arg(3);
  // A zero size is refused before place, so no uid is taken for it.
  if (size == 0) return ctx.ret(ERR_ILLEGAL_MEMSIZE);
  const Placed p = place(ctx.kernel, name, ctx.arg(1), attr, size);
  if (p.error) return ctx.ret(p.error);
  // `size` is kept as requested, not as Sysmem rounded it; the block list starts empty.
  ctx.kernel.objects.emplace(p.uid, Vpl{std::move(name), attr, p.addr, size, {}});
  ctx.ret(p.uid);
}

void sceKernelDeleteVpl(HleCtx& ctx) {
  remove<Vpl>(ctx);
}
void sceKernelAllocateVpl(HleCtx& ctx) {
  vpl_allocate(ctx, true, false);
}
void sceKernelAllocateVplCB(HleCtx& ctx) {
  vpl_allocate(ctx, true, true);
}
void sceKernelTryAllocateVpl(HleCtx& ctx) {
  vpl_allocate(ctx, false, false);
}

void sceKernelFreeVpl(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0), addr = ctx.arg(1);
  Vpl* vpl = k.find_object<Vpl>(uid);
  if (!vpl) return ctx.ret(ERR_UNKNOWN_VPLID);
  // Only an exact block start frees a block; an address inside a block is refused.
  const auto it =
      std::find_if(vpl->blocks.begin(), vpl->blocks.end(), [&](const auto& b) { return b.first == addr; });
  if (it == vpl->blocks.end()) return ctx.ret(ERR_ILLEGAL_MEMBLOCK);
  vpl->blocks.erase(it);
  // The first waiter that does not fit stops the serving: those behind it are not tried.
  for (u32 w : k.waiters(WaitKind::Vpl, uid, serve_order(vpl->attr))) {
    const WaitReason& reason = k.find_thread(w)->wait;
    const std::optional<u32> block = vpl->try_allocate(reason.args[1]);
    if (!block) break;
    ctx.mem.write_u32(reason.args[2], *block);
    k.wake_thread(w, 0);
    k.resched = true;
  }
  ctx.ret(0);
}

void sceKernelCancelVpl(HleCtx& ctx) {
  cancel<Vpl>(ctx);
}

void sceKernelReferVplStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const Vpl* vpl = ctx.kernel.find_object<Vpl>(uid);
  if (!vpl) return ctx.ret(ERR_UNKNOWN_VPLID);
  u32 used = 0;
  for (const auto& b : vpl->blocks) used += b.second;
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::Vpl, uid).size());
  // Free is the requested size minus the rounded sizes of all blocks, so gaps lost to rounding
  // count as used.
  hle::write_status(ctx.mem, ctx.arg(1), vpl->name, {vpl->attr, vpl->size, vpl->size - used, waiting});
  ctx.ret(0);
}

void sceKernelCreateFpl(HleCtx& ctx) {
  std::string name = ctx.mem.read_cstr(ctx.arg(0), 1024);
  const u32 attr = ctx.arg(2), count = ctx.arg(4);
  // Rounds up to 4 in 64 bits: 10 becomes 12, and 0xFFFFFFFF becomes 2^32, which the total check
  // then refuses.
  const u64 block_size = (u64{ctx.arg(3)} + 3) & ~u64{3};
  const u64 total = block_size * count;
  // The product is taken in 64 bits, so 0x10000 blocks of 0x10000 bytes (2^32) fail here rather
  // than wrapping. A zero block size arises only from a zero argument.
  if (block_size == 0 || count == 0 || total > 0xFFFFFFFF) return ctx.ret(ERR_ILLEGAL_MEMSIZE);
  const Placed p = place(ctx.kernel, name, ctx.arg(1), attr, static_cast<u32>(total));
  if (p.error) return ctx.ret(p.error);
  // The bitmap is sized only now: the pool's memory, and so the count, fitted in user memory.
  ctx.kernel.objects.emplace(
      p.uid, Fpl{std::move(name), attr, p.addr, static_cast<u32>(block_size), std::vector<bool>(count)});
  ctx.ret(p.uid);
}

void sceKernelDeleteFpl(HleCtx& ctx) {
  remove<Fpl>(ctx);
}
void sceKernelAllocateFpl(HleCtx& ctx) {
  fpl_allocate(ctx, true, false);
}
void sceKernelAllocateFplCB(HleCtx& ctx) {
  fpl_allocate(ctx, true, true);
}
void sceKernelTryAllocateFpl(HleCtx& ctx) {
  fpl_allocate(ctx, false, false);
}

void sceKernelFreeFpl(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0), addr = ctx.arg(1);
  Fpl* fpl = k.find_object<Fpl>(uid);
  if (!fpl) return ctx.ret(ERR_UNKNOWN_FPLID);
  // An address below the pool wraps to a huge offset, so its index fails the bound check below.
  const u32 offset = addr - fpl->addr;
  const u64 index = offset / fpl->block_size;
  // Refuses addresses that are misaligned, outside the pool, or already free, so a double free is
  // an error.
  if (offset % fpl->block_size != 0 || index >= fpl->used.size() || !fpl->used[index])
    return ctx.ret(ERR_ILLEGAL_MEMBLOCK);
  const std::vector<u32> waiting = k.waiters(WaitKind::Fpl, uid, serve_order(fpl->attr));
  if (waiting.empty()) {
    fpl->used[index] = false;
  } else {
    // The first waiter gets this very block; it stays in use.
    ctx.mem.write_u32(k.find_thread(waiting[0])->wait.args[1], addr);
    k.wake_thread(waiting[0], 0);
    k.resched = true;
  }
  ctx.ret(0);
}

void sceKernelCancelFpl(HleCtx& ctx) {
  cancel<Fpl>(ctx);
}

void sceKernelReferFplStatus(HleCtx& ctx) {
  const u32 uid = ctx.arg(0);
  const Fpl* fpl = ctx.kernel.find_object<Fpl>(uid);
  if (!fpl) return ctx.ret(ERR_UNKNOWN_FPLID);
  const u32 blocks = static_cast<u32>(fpl->used.size());
  // Counts the free blocks in the bitmap; a block handed straight to a waiter still counts as
  // used.
  const u32 free = static_cast<u32>(std::count(fpl->used.begin(), fpl->used.end(), false));
  const u32 waiting = static_cast<u32>(ctx.kernel.waiters(WaitKind::Fpl, uid).size());
  hle::write_status(ctx.mem, ctx.arg(1), fpl->name, {fpl->attr, fpl->block_size, blocks, free, waiting});
  ctx.ret(0);
}

}  // namespace pool
}  // namespace tovrane
