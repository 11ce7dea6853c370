#pragma once
// User memory: the allocator over 0x08800000-0x0A000000 that stacks, pools, partition blocks and module
// images come from. Blocks are bookkeeping only: allocating or freeing never touches guest bytes.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct HleCtx;

/// Where a new block goes: the lowest gap that fits, the highest, or a given address.
enum class AllocKind : u8 { Low = 0, High = 1, Addr = 2 };

struct MemBlock {
  std::string name;
  u32 uid = 0;
  u32 address = 0;  ///< multiple of 256
  u32 size = 0;     ///< multiple of 256
  bool operator==(const MemBlock&) const = default;
};

template <class Ar>
void fields(Ar& ar, MemBlock& b) {
  ar(b.uid, b.address, b.size, b.name);
}

struct Sysmem {
  static constexpr u32 USER_START = 0x08800000;
  static constexpr u32 USER_END = 0x0A000000;

  std::vector<MemBlock> blocks;  ///< ascending by address, never overlapping
  u32 start = USER_START;
  u32 end = USER_END;

  /// Places a block; its address, or nothing when it does not fit (then nothing changes).
  /// `address` is used by Addr only, `alignment` by Low and High only.
  std::optional<u32> alloc(u32 uid, std::string name, AllocKind kind, u32 address, u32 size, u32 alignment);
  /// Removes the first block with that uid; false when there is none.
  bool free(u32 uid);
  /// The free gaps (start, end exclusive), ascending.
  std::vector<std::pair<u32, u32>> free_gaps() const;
  /// The first block with that uid, in address order.
  const MemBlock* find(u32 uid) const;
};

/// The version words the kernel keeps follow these fields in its own record.
template <class Ar>
void fields(Ar& ar, Sysmem& s) {
  ar(s.start, s.end, s.blocks);
}

namespace sysmem {

/// The text sceKernelPrintf prints: the guest format at `format` with up to seven argument words.
std::string format(const Memory& mem, u32 format, std::span<const u32> words);

void sceKernelMaxFreeMemSize(HleCtx& ctx);
void sceKernelTotalFreeMemSize(HleCtx& ctx);
void sceKernelAllocPartitionMemory(HleCtx& ctx);
void sceKernelFreePartitionMemory(HleCtx& ctx);
void sceKernelGetBlockHeadAddr(HleCtx& ctx);
void sceKernelDevkitVersion(HleCtx& ctx);
/// Also every versioned variant of the call.
void sceKernelSetCompiledSdkVersion(HleCtx& ctx);
void sceKernelGetCompiledSdkVersion(HleCtx& ctx);
void sceKernelSetCompilerVersion(HleCtx& ctx);
void sceKernelPrintf(HleCtx& ctx);

}  // namespace sysmem
}  // namespace tovrane
