#pragma once
// Variable and fixed memory pools: a stretch of user memory taken from Sysmem once, out of which the
// guest allocates blocks without further memory calls. A thread that finds no room may wait until a
// free serves it. The pool's uid is also the uid of its Sysmem block.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace tovrane {

struct HleCtx;

/// Blocks of any size, first fit. A kernel object of kind 4; fields in save order.
struct Vpl {
  static constexpr u8 KIND = 4;
  std::string name;
  u32 attr = 0;
  u32 addr = 0;
  u32 size = 0;  ///< as requested; the Sysmem block may be larger
  /// (address, size) of the allocated blocks, ascending by address; sizes are multiples of 8. There is
  /// no header inside the pool: the guest may use every byte of a block.
  std::vector<std::pair<u32, u32>> blocks;

  /// Takes the first gap that holds `size` rounded up to 8 bytes; the block's address, or nothing.
  std::optional<u32> try_allocate(u32 size);
  bool operator==(const Vpl&) const = default;
};

template <class Ar>
void fields(Ar& ar, Vpl& p) {
  ar(p.name, p.attr, p.addr, p.size, p.blocks);
}

/// Blocks of one size. A kernel object of kind 5; fields in save order.
struct Fpl {
  static constexpr u8 KIND = 5;
  std::string name;
  u32 attr = 0;
  u32 addr = 0;
  u32 block_size = 0;      ///< rounded up to a multiple of 4
  std::vector<bool> used;  ///< one per block; block i lies at addr + i * block_size
  bool operator==(const Fpl&) const = default;
};

/// `used` is saved as one byte per block: 1 handed out, 0 free.
template <class Ar>
void fields(Ar& ar, Fpl& p) {
  ar(p.name, p.attr, p.addr, p.block_size, p.used);
}

namespace pool {

inline constexpr u32 ATTR_PRIORITY = 0x100;  ///< serve waiters by priority, else by arrival
inline constexpr u32 ATTR_HIGH = 0x4000;     ///< place the pool high in user memory

inline constexpr u32 VPL_STATUS_SIZE = 52;
inline constexpr u32 FPL_STATUS_SIZE = 56;

void sceKernelCreateVpl(HleCtx& ctx);
void sceKernelDeleteVpl(HleCtx& ctx);
void sceKernelAllocateVpl(HleCtx& ctx);
void sceKernelAllocateVplCB(HleCtx& ctx);
void sceKernelTryAllocateVpl(HleCtx& ctx);
void sceKernelFreeVpl(HleCtx& ctx);
void sceKernelCancelVpl(HleCtx& ctx);
void sceKernelReferVplStatus(HleCtx& ctx);
void sceKernelCreateFpl(HleCtx& ctx);
void sceKernelDeleteFpl(HleCtx& ctx);
void sceKernelAllocateFpl(HleCtx& ctx);
void sceKernelAllocateFplCB(HleCtx& ctx);
void sceKernelTryAllocateFpl(HleCtx& ctx);
void sceKernelFreeFpl(HleCtx& ctx);
void sceKernelCancelFpl(HleCtx& ctx);
void sceKernelReferFplStatus(HleCtx& ctx);

}  // namespace pool
}  // namespace tovrane
