#pragma once
// Guest physical memory: 32 MB main RAM, 2 MB VRAM mirrored over its 8 MB window, 16 KB scratchpad.
// Every address is masked with 0x1FFFFFFF first, so the cached, uncached and kernel views coincide.
// Nothing here fails: the typed accessors read 0 or drop the store and count it; the bulk accessors
// return short or empty results or write nothing, and count nothing.

#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types.h"
#include "core/state/archive.h"

namespace tovrane {

/// One wanted piece of VRAM; a length of 0 wants nothing and takes part in no check.
struct TargetRange {
  u64 offset = 0;  ///< bytes into VRAM
  u64 len = 0;
  bool operator==(const TargetRange&) const = default;
};

/// The pieces one fast-path draw borrows at once; the non-empty ones never overlap.
struct TargetSlices {
  std::span<const u8> texture;  ///< read by the span drawer; empty when untextured
  std::span<u8> color;
  std::span<u8> depth;  ///< empty when the draw uses no depth
};

class Memory {
 public:
  static constexpr u32 ADDR_MASK = 0x1FFFFFFF;
  static constexpr u32 RAM_BASE = 0x08000000;
  static constexpr u32 RAM_SIZE = 0x2000000;
  static constexpr u32 VRAM_BASE = 0x04000000;
  static constexpr u32 VRAM_SIZE = 0x200000;
  static constexpr u32 VRAM_WINDOW_MASK = 0x1F800000;
  static constexpr u32 SCRATCHPAD_BASE = 0x00010000;
  static constexpr u32 SCRATCHPAD_SIZE = 0x4000;
  static constexpr u32 PAGE_SHIFT = 12;
  static constexpr u32 CODE_PAGE_COUNT = RAM_SIZE >> PAGE_SHIFT;

  // Fields in save-state order.
  std::vector<u8> ram;
  std::vector<u8> vram;
  std::vector<u8> scratchpad;
  u64 bad_reads = 0;
  u64 bad_writes = 0;
  std::vector<u8> code_pages;  ///< empty, or one byte per 4 KB page of ram: 1 = holds pre-decoded code
  u64 code_writes = 0;

  // Host-side, not saved: the finer map that lets the block cache drop only what a store overwrote.
  std::vector<u64> code_words;  ///< empty, or one bit per word of ram: set = a decoded block may hold it
  u32 code_dirty_begin = 0;     ///< ram offsets of the decoded words stored to since the cache last
  u32 code_dirty_end = 0;       ///< looked; empty when end is 0

  Memory();
  /// No regions: a record for a save state to be read into, and unusable until that read succeeds.
  struct Empty {};
  explicit Memory(Empty) {}

  /// Host pointer of a mapped address and the bytes left in its region; nullptr when unmapped.
  u8* locate(u32 a, u32& remainder) {
    const u32 m = a & ADDR_MASK;
    const u32 o = m - RAM_BASE;
    if (o < RAM_SIZE) {
      remainder = RAM_SIZE - o;
      return ram.data() + o;
    }
    if ((m & VRAM_WINDOW_MASK) == VRAM_BASE) {
      const u32 v = m & (VRAM_SIZE - 1);
      remainder = VRAM_SIZE - v;
      return vram.data() + v;
    }
    const u32 s = m - SCRATCHPAD_BASE;
    if (s < SCRATCHPAD_SIZE) {
      remainder = SCRATCHPAD_SIZE - s;
      return scratchpad.data() + s;
    }
    remainder = 0;
    return nullptr;
  }
  const u8* locate(u32 a, u32& remainder) const { return const_cast<Memory*>(this)->locate(a, remainder); }

  /// Host pointer when `width` bytes at `a` fit their region, else nullptr.
  u8* fit(u32 a, u32 width) {
    const u32 o = (a & ADDR_MASK) - RAM_BASE;
    if (o <= RAM_SIZE - width) return ram.data() + o;  // main RAM first: the common case
    u32 rem;
    u8* p = locate(a, rem);
    return p && rem >= width ? p : nullptr;
  }
  const u8* fit(u32 a, u32 width) const { return const_cast<Memory*>(this)->fit(a, width); }

  /// Counts a store that touches a marked code page; run before every store.
  void note_write(u32 a, u32 len) {
    if (code_pages.empty() || len == 0) return;
    note_write_marked(a, len);
  }

  /// Marks the pages and words of a pre-decoded block of `n` instructions starting at `a`.
  void mark_code(u32 a, u32 n);

  /// For a store of `len` bytes at ram offset `o` into a marked page: clears the decoded words it
  /// touches and adds them to the dirty span; true when there were any.
  bool take_code_words(u32 o, u32 len);

  u8 read_u8(u32 a) { return read<u8>(a); }
  u16 read_u16(u32 a) { return read<u16>(a); }
  u32 read_u32(u32 a) { return read<u32>(a); }
  u64 read_u64(u32 a) { return read_u32(a) | (u64{read_u32(a + 4)} << 32); }
  void write_u8(u32 a, u8 v) { write<u8>(a, v); }
  void write_u16(u32 a, u16 v) { write<u16>(a, v); }
  void write_u32(u32 a, u32 v) { write<u32>(a, v); }
  void write_u64(u32 a, u64 v) {
    write_u32(a, static_cast<u32>(v));
    write_u32(a + 4, static_cast<u32>(v >> 32));
  }
  /// Store for optional result pointers: address 0 means "no result wanted".
  void write_u32_opt(u32 a, u32 v) {
    if (a != 0) write_u32(a, v);
  }

  template <class T>
  T read(u32 a) {
    if (const u8* p = fit(a, sizeof(T))) {
      T v;
      std::memcpy(&v, p, sizeof(T));
      return v;
    }
    ++bad_reads;
    return 0;
  }

  template <class T>
  void write(u32 a, T v) {
    note_write(a, sizeof(T));
    if (u8* p = fit(a, sizeof(T))) {
      std::memcpy(p, &v, sizeof(T));
      return;
    }
    ++bad_writes;
  }

  /// The value at `a`, or 0 when it does not fit its region; counts nothing (the GE's reads).
  template <class T>
  T peek(u32 a) const {
    const u8* p = fit(a, sizeof(T));
    if (!p) return 0;
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }

  /// Component `k` of a vertex attribute at `a` in `format` (0 none, 1 8-bit, 2 16-bit, 3 f32): integers
  /// as they stand when `raw`, else scaled so that 128 or 32768 is 1.0. Unreadable values give 0, uncounted.
  float read_vertex_component(u32 a, u32 format, u32 k, bool is_unsigned, bool raw) const {
    switch (format) {
      case 1:
        return vertex_component_value(peek<u8>(a + k), format, is_unsigned, raw);
      case 2:
        return vertex_component_value(peek<u16>(a + 2 * k), format, is_unsigned, raw);
      case 3:
        return vertex_component_value(peek<u32>(a + 4 * k), format, is_unsigned, raw);
      default:
        return 0.0f;
    }
  }
  /// A vertex component's value from its loaded bits (the low 8, 16 or 32 by `format`), as above.
  static float vertex_component_value(u32 bits, u32 format, bool is_unsigned, bool raw) {
    switch (format) {
      case 1: {
        const float v = is_unsigned ? float(u8(bits)) : float(static_cast<i8>(bits));
        return raw ? v : v * (1.0f / 128);
      }
      case 2: {
        const float v = is_unsigned ? float(u16(bits)) : float(static_cast<i16>(bits));
        return raw ? v : v * (1.0f / 32768);
      }
      case 3:
        return std::bit_cast<float>(bits);
      default:
        return 0.0f;
    }
  }

  /// The bytes from `a` to the end of its region; none when unmapped.
  std::optional<std::span<const u8>> slice(u32 a) const;
  /// As slice, writable. Does not run note_write: a caller that stores through it runs it first.
  std::optional<std::span<u8>> slice_mut(u32 a);
  /// Runs note_write(a, len), then gives at most len writable bytes from `a`.
  std::optional<std::span<u8>> slice_for_write(u32 a, u32 len);
  /// A copy of min(n, remainder) bytes; empty when unmapped.
  std::vector<u8> read_bytes(u32 a, u32 n) const;
  /// Copies into `out` what fits; returns the number of bytes copied.
  size_t read_into(u32 a, std::span<u8> out) const;
  /// Writes all of `bytes` or, when they do not all fit, nothing.
  void write_bytes(u32 a, std::span<const u8> bytes);
  /// Sets len bytes to `value` or, when they do not all fit, nothing.
  void fill(u32 a, u8 value, u32 len);
  /// Fills `count` pixels of 2 or 4 bytes at `a` with `value` (its low half for 2): one bulk write when the
  /// run fits its region, else pixel by pixel through the ordinary stores.
  void fill_pixels(u32 a, u32 bytes_per_pixel, u32 count, u32 value);
  /// Text up to the first zero byte, at most min(max, remainder) bytes; invalid UTF-8 becomes U+FFFD.
  std::string read_cstr(u32 a, u32 max) const;
  /// Stores at most capacity - 1 bytes of `text` and a NUL, all or nothing; nothing for capacity 0.
  void write_cstr(u32 a, std::string_view text, u64 capacity);

  /// The `len` source bytes at guest address `a` (main RAM, the VRAM window or the scratchpad) beside the
  /// colour and depth pieces of VRAM; none when a piece leaves its buffer or two non-empty pieces overlap.
  std::optional<TargetSlices> split_target_mut(u32 a, u64 len, TargetRange color, TargetRange depth);

 private:
  void note_write_marked(u32 a, u32 len);
};

namespace mem {

/// VRAM offset of [address, address + len) when the whole range lies in one 2 MB copy of the plain VRAM
/// window 0x04000000-0x047FFFFF; any other segment, a wrap or a crossed 2 MB boundary gives none.
std::optional<u32> vram_range(u32 address, u32 len);

/// The pieces of `region` that the two ranges name, in the order of the ranges; none when either runs
/// past the region or the two overlap.
std::optional<std::pair<std::span<u8>, std::span<u8>>> split_around(std::span<u8> region, TargetRange a,
                                                                    TargetRange b);

}  // namespace mem

/// The code-page map is saved as a vector of bool. The accessors index the three regions and the map by
/// their fixed sizes, so a state holding other lengths is refused, the regions before their bytes are taken.
template <class Ar>
void fields(Ar& ar, Memory& m) {
  ar(state::Exactly{m.ram, Memory::RAM_SIZE}, state::Exactly{m.vram, Memory::VRAM_SIZE},
     state::Exactly{m.scratchpad, Memory::SCRATCHPAD_SIZE}, m.bad_reads, m.bad_writes,
     state::Bools{m.code_pages});
  if constexpr (Ar::loading) {
    if (ar.ok() && !m.code_pages.empty() && m.code_pages.size() != Memory::CODE_PAGE_COUNT)
      ar.fail("a code-page map of " + std::to_string(m.code_pages.size()) + " entries");
  }
  ar(m.code_writes);
}

}  // namespace tovrane
