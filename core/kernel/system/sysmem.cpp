/*
 * Manages memory blocks in Sysmem, kept in address order between start and end. New blocks are
 * placed in free gaps from the low end, from the high end or at a given address, and the partition
 * calls map guest block types onto these kinds. It also holds a printf-style formatter that reads
 * its format and strings from guest memory for sceKernelPrintf, and the getters and setters for
 * the SDK and compiler versions.
 */
#include "core/kernel/system/sysmem.h"

#include <algorithm>
#include <cstdio>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

constexpr u32 BLOCK_ALIGN = 256;
constexpr u32 MAX_SIZE = 0xFFFFFF00;

}  // namespace

// Scans the blocks in address order and returns half-open [from, to) gaps. std::max keeps p from
// moving backwards past a block that ends earlier.
std::vector<std::pair<u32, u32>> Sysmem::free_gaps() const {
  std::vector<std::pair<u32, u32>> gaps;
  u32 p = start;
  for (const MemBlock& b : blocks) {
    if (p < b.address) gaps.emplace_back(p, b.address);
    p = std::max(p, b.address + b.size);
  }
  if (p < end) gaps.emplace_back(p, end);
  return gaps;
}

std::optional<u32> Sysmem::alloc(u32 uid, std::string name, AllocKind kind, u32 address, u32 size,
                                 u32 alignment) {
  // The size is checked before rounding, so the rounding below cannot overflow: 0xFFFFFF00 + 255
  // still fits.
  if (size > MAX_SIZE) return std::nullopt;
  // Rounds up to a multiple of 256: 1 becomes 256. A size of 0 stays 0 and is refused.
  size = (size + BLOCK_ALIGN - 1) & ~(BLOCK_ALIGN - 1);
  if (size == 0) return std::nullopt;
  // Any requested alignment below 256 is raised to 256.
  const u32 align = std::max(BLOCK_ALIGN, alignment);
  const auto gaps = free_gaps();

  std::optional<u32> placed;
  switch (kind) {
    case AllocKind::Low:
      for (const auto& [gs, ge] : gaps) {
        // Computed in 64 bits so that rounding near the top of the address space cannot wrap.
        const u64 cand = (u64{gs} + align - 1) / align * align;
        if (cand + size <= 0xFFFFFFFFull && cand + size <= ge) {
          placed = static_cast<u32>(cand);
          break;
        }
      }
      break;
    case AllocKind::High:
      for (auto it = gaps.rbegin(); it != gaps.rend(); ++it) {
        const auto [gs, ge] = *it;
        if (ge < size) continue;
        // The mask works only for power-of-two alignments. It puts the block as high as it fits:
        // gap [0x1000, 0x9000), size 0x1000 and align 0x100 give 0x8000.
        const u32 cand = (ge - size) & (0u - align);
        if (cand >= gs) {
          placed = cand;
          break;
        }
      }
      break;
    case AllocKind::Addr: {
      // The address is rounded down to 256: 0x08800123 becomes 0x08800100.
      const u32 a = address & ~(BLOCK_ALIGN - 1);
      if (u64{a} + size > 0xFFFFFFFFull || gaps.empty()) break;
      for (const auto& [gs, ge] : gaps) {
        // a + size cannot wrap here, because of the 64-bit check above.
        if (gs <= a && a + size <= ge) {
          placed = a;
          break;
        }
      }
      break;
    }
  }
  if (!placed) return std::nullopt;
  const auto at =
      std::find_if(blocks.begin(), blocks.end(), [&](const MemBlock& b) { return b.address >= *placed; });
  blocks.insert(at, MemBlock{std::move(name), uid, *placed, size});
  return placed;
}

bool Sysmem::free(u32 uid) {
  // Only the first block with this uid is removed.
  const auto it = std::find_if(blocks.begin(), blocks.end(), [&](const MemBlock& b) { return b.uid == uid; });
  if (it == blocks.end()) return false;
  blocks.erase(it);
  return true;
}

const MemBlock* Sysmem::find(u32 uid) const {
  for (const MemBlock& b : blocks)
    if (b.uid == uid) return &b;
  return nullptr;
}

namespace sysmem {

namespace {

// Guest digit runs saturate here, so no format can ask for an unbounded amount of padding.
constexpr u32 WIDTH_LIMIT = 1024;
// Precision only shortens a string, which is read with a limit of 4096 bytes anyway.
constexpr u32 PRECISION_LIMIT = 4096;
constexpr u32 FORMAT_LIMIT = 1024;
constexpr u32 STRING_LIMIT = 4096;

// Code points of valid UTF-8 text.
std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const u8 b = static_cast<u8>(s[i]);
    // The lead byte alone sets the sequence length. Continuation bytes are not checked, and a
    // truncated sequence at the end uses what is left.
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx).
size_t count_chars(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string printf_hex(u32 v, const char* form) {
  char buf[16];
  // 16 bytes hold the longest result, "0x%08x" of a u32, which is 10 characters.
  std::snprintf(buf, sizeof buf, form, v);
  return buf;
}

}  // namespace

std::string format(const Memory& mem, u32 format_addr, std::span<const u32> words) {
  const std::vector<char32_t> f = decode(mem.read_cstr(format_addr, FORMAT_LIMIT));
  size_t next_word = 0;
  // Arguments past the supplied words read as 0.
  auto take = [&](bool& present) -> u32 {
    present = next_word < words.size();
    return present ? words[next_word++] : 0;
  };

  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != U'%') {
      encode(out, f[i++]);
      continue;
    }
    ++i;
    bool left = false, zero = false;
    // ' ', '+' and '#' are consumed but change nothing; only '-' and '0' take effect.
    while (i < f.size() && (f[i] == U'-' || f[i] == U'0' || f[i] == U' ' || f[i] == U'+' || f[i] == U'#')) {
      left |= f[i] == U'-';
      zero |= f[i] == U'0';
      ++i;
    }
    u32 width = 0;
    while (i < f.size() && f[i] >= U'0' && f[i] <= U'9')
      width = std::min(width * 10 + (f[i++] - U'0'), WIDTH_LIMIT);
    bool has_precision = false;
    u32 precision = 0;
    if (i < f.size() && f[i] == U'.') {
      has_precision = true;
      ++i;
      while (i < f.size() && f[i] >= U'0' && f[i] <= U'9')
        precision = std::min(precision * 10 + (f[i++] - U'0'), PRECISION_LIMIT);
    }
    while (i < f.size() && (f[i] == U'h' || f[i] == U'l')) ++i;
    if (i >= f.size()) break;  // the format ends inside a conversion: dropped
    const char32_t conv = f[i++];

    std::string text;
    bool present = false;
    switch (conv) {
      case U'%':
        text = "%";
        break;
      case U'd':
      case U'i':
        text = std::to_string(static_cast<i32>(take(present)));
        break;
      case U'u':
        text = std::to_string(take(present));
        break;
      case U'x':
        text = printf_hex(take(present), "%x");
        break;
      case U'X':
        text = printf_hex(take(present), "%X");
        break;
      case U'p':
        text = printf_hex(take(present), "0x%08x");
        break;
      case U'c':
        // The low byte is taken as a code point: 0xE9 is emitted as the two UTF-8 bytes of é.
        encode(text, static_cast<char32_t>(take(present) & 0xFF));
        break;
      case U's': {
        const std::string s = mem.read_cstr(take(present), STRING_LIMIT);
        if (!has_precision) {
          text = s;
        } else {
          const std::vector<char32_t> cs = decode(s);
          // Precision counts code points, not bytes.
          for (size_t k = 0; k < cs.size() && k < precision; ++k) encode(text, cs[k]);
        }
        break;
      }
      default:
        // An unknown conversion is echoed as it stands and takes no argument: "%q" gives "%q".
        text = "%";
        encode(text, conv);
        break;
    }

    // Width is measured in code points.
    const size_t chars = count_chars(text);
    if (width > chars) {
      const size_t pad = width - chars;
      const bool numeric = conv == U'd' || conv == U'i' || conv == U'u' || conv == U'x' || conv == U'X';
      if (left) {
        text.append(pad, ' ');
      } else if (zero && numeric) {
        // Zeros go after a leading minus: -5 with "%04d" gives "-005".
        text.insert(!text.empty() && text[0] == '-' ? 1 : 0, pad, '0');
      } else {
        text.insert(0, pad, ' ');
      }
    }
    out += text;
  }
  return out;
}

void sceKernelMaxFreeMemSize(HleCtx& ctx) {
  u32 best = 0;
  // The largest single gap.
  for (const auto& [s, e] : ctx.kernel.sysmem.free_gaps()) best = std::max(best, e - s);
  ctx.ret(best);
}

void sceKernelTotalFreeMemSize(HleCtx& ctx) {
  u32 total = 0;
  // The sum of all gaps, counted in 32 bits.
  for (const auto& [s, e] : ctx.kernel.sysmem.free_gaps()) total += e - s;
  ctx.ret(total);
}

void sceKernelAllocPartitionMemory(HleCtx& ctx) {
  // a4 is the address for type 2 and the alignment for types 3 and 4.
  const u32 partition = ctx.arg(0), type = ctx.arg(2), size = ctx.arg(3), where = ctx.arg(4);
  std::string name = ctx.mem.read_cstr(ctx.arg(1), 1024);
  AllocKind kind;
  u32 alignment = BLOCK_ALIGN;
  switch (type) {
    case 0:
      kind = AllocKind::Low;
      break;
    case 1:
      kind = AllocKind::High;
      break;
    case 2:
      kind = AllocKind::Addr;
      break;
    case 3:
    case 4:
      // The alignment must be a nonzero power of two: 8 passes and 12 fails.
      if (where == 0 || (where & (where - 1)) != 0) return ctx.ret(ERR_ILLEGAL_ALIGNMENT);
      kind = type == 3 ? AllocKind::Low : AllocKind::High;
      alignment = where;
      break;
    default:
      return ctx.ret(ERR_ILLEGAL_MEMBLOCK_TYPE);
  }
  const u32 uid = ctx.kernel.take_uid();
  // Only partitions 2 and 6 are served.
  if (partition != 2 && partition != 6) return ctx.ret(ERR_ILLEGAL_PARTITION);
  const auto placed = ctx.kernel.sysmem.alloc(uid, std::move(name), kind, where, size, alignment);
  ctx.ret(placed ? uid : ERR_MEMBLOCK_ALLOC_FAILED);
}

void sceKernelFreePartitionMemory(HleCtx& ctx) {
  ctx.ret(ctx.kernel.sysmem.free(ctx.arg(0)) ? 0 : ERR_UNKNOWN_UID);
}

void sceKernelGetBlockHeadAddr(HleCtx& ctx) {
  const MemBlock* b = ctx.kernel.sysmem.find(ctx.arg(0));
  ctx.ret(b ? b->address : ERR_UNKNOWN_UID);
}

void sceKernelDevkitVersion(HleCtx& ctx) {
  ctx.ret(ctx.kernel.devkit_version);
}

void sceKernelSetCompiledSdkVersion(HleCtx& ctx) {
  ctx.kernel.sdk_version = ctx.arg(0);
  ctx.ret(0);
}

void sceKernelGetCompiledSdkVersion(HleCtx& ctx) {
  ctx.ret(ctx.kernel.sdk_version);
}

void sceKernelSetCompilerVersion(HleCtx& ctx) {
  ctx.kernel.compiler_version = ctx.arg(0);
  ctx.ret(0);
}

void sceKernelPrintf(HleCtx& ctx) {
  // The words after the format are a1..a7. A format asking for more than seven arguments gets 0
  // for the rest.
  const u32 words[7] = {ctx.arg(1), ctx.arg(2), ctx.arg(3), ctx.arg(4), ctx.arg(5), ctx.arg(6), ctx.arg(7)};
  ctx.kernel.console_write(format(ctx.mem, ctx.arg(0), words));
  ctx.ret(0);
}

}  // namespace sysmem
}  // namespace tovrane
