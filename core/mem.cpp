/*
 * Implements the out-of-line parts of Memory: the bulk accessors built on locate, the tracking of
 * stores into decoded code, and the VRAM splitting that lets one draw borrow its texture, colour
 * and depth bytes at once. Code tracking has two levels. mark_code sets one byte per 4 KB page and
 * one bit per word. note_write_marked scans words only when a touched page byte is set, and
 * take_code_words clears the bits it finds and widens the span from code_dirty_begin to
 * code_dirty_end. Bulk writers run note_write before locating, so a store is counted even when its
 * bytes are then dropped.
 */
#include "core/mem.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace tovrane {

namespace {

/// Cuts `region` into the pieces that `ranges` name, visited by increasing offset (ties in the given order).
/// An empty range gives an empty piece wherever it lies. False when a piece runs past the region or starts
/// before the previous one ends; touching pieces are fine.
template <size_t N>
bool ordered_walk(std::span<u8> region, const std::array<TargetRange, N>& ranges,
                  std::array<std::span<u8>, N>& pieces) {
  // Insertion sort: stable, and no allocation on a path taken for every row.
  std::array<size_t, N> order;
  // Each index slides in behind earlier entries with a greater offset, and an equal offset stops
  // the slide, which keeps ties in the given order. For example, offsets {8, 0, 8} give order {1,
  // 0, 2}.
  for (size_t i = 0; i < N; ++i) {
    size_t j = i;
    for (; j > 0 && ranges[order[j - 1]].offset > ranges[i].offset; --j) order[j] = order[j - 1];
    order[j] = i;
  }
  u64 cursor = 0;
  for (const size_t i : order) {
    const TargetRange& r = ranges[i];
    if (r.len == 0) {
      pieces[i] = {};
      continue;
    }
    // cursor is the end of the last non-empty piece, so an offset equal to cursor (touching)
    // passes. The length test subtracts only after offset is known to be within size, so it cannot
    // wrap.
    if (r.offset < cursor || r.offset > region.size() || r.len > region.size() - r.offset) return false;
    pieces[i] = region.subspan(r.offset, r.len);
    cursor = r.offset + r.len;
  }
  return true;
}

}  // namespace

namespace mem {

std::optional<u32> vram_range(u32 address, u32 len) {
  const u64 end = u64{address} + len;
  // end is 0 only for an empty range at address 0, where last would wrap to 0xFFFFFFFF.
  if (end > 0xFFFFFFFF || end == 0) return std::nullopt;
  const u32 last = static_cast<u32>(end - 1);
  // The range stays in one 2 MB-aligned block only when first and last agree from bit 21 up. For
  // example, 0x041FFFFC with len 8 gives last 0x04200003, and the xor 0x003FFFFF is refused.
  if ((last ^ address) >= Memory::VRAM_SIZE) return std::nullopt;
  // The whole address is compared: only the plain window qualifies, not its cached or kernel segments.
  constexpr u32 window = 0xFF800000;
  if ((address & window) != Memory::VRAM_BASE || (last & window) != Memory::VRAM_BASE) return std::nullopt;
  return address & (Memory::VRAM_SIZE - 1);
}

std::optional<std::pair<std::span<u8>, std::span<u8>>> split_around(std::span<u8> region, TargetRange a,
                                                                    TargetRange b) {
  std::array<std::span<u8>, 2> pieces;
  if (!ordered_walk(region, std::array{a, b}, pieces)) return std::nullopt;
  return std::pair{pieces[0], pieces[1]};
}

}  // namespace mem

std::optional<TargetSlices> Memory::split_target_mut(u32 a, u64 len, TargetRange color, TargetRange depth) {
  const u32 m = a & ADDR_MASK;
  // A source outside VRAM cannot meet the targets; only its own buffer's end limits it.
  const auto beside_targets = [&](std::span<u8> buffer, u64 offset) -> std::optional<TargetSlices> {
    // The callers' range checks keep offset below buffer.size(), so this subtraction cannot wrap.
    if (len > buffer.size() - offset) return std::nullopt;
    const auto targets = mem::split_around(vram, color, depth);
    if (!targets) return std::nullopt;
    return TargetSlices{buffer.subspan(offset, len), targets->first, targets->second};
  };
  // An address below RAM_BASE wraps to a huge unsigned value and fails the same comparison.
  if (m - RAM_BASE < RAM_SIZE) return beside_targets(ram, m - RAM_BASE);
  if ((m & VRAM_WINDOW_MASK) == VRAM_BASE) {
    // Any segment and any of the four copies: a texture may sample the very bytes it draws into.
    std::array<std::span<u8>, 3> pieces;
    const std::array ranges{color, depth, TargetRange{m & (VRAM_SIZE - 1), len}};
    // The source joins the overlap check with the targets, and pieces follow the order of ranges,
    // so pieces[2] is the texture.
    if (!ordered_walk(std::span<u8>(vram), ranges, pieces)) return std::nullopt;
    return TargetSlices{pieces[2], pieces[0], pieces[1]};
  }
  if (m - SCRATCHPAD_BASE < SCRATCHPAD_SIZE) return beside_targets(scratchpad, m - SCRATCHPAD_BASE);
  return std::nullopt;
}

Memory::Memory() : ram(RAM_SIZE), vram(VRAM_SIZE), scratchpad(SCRATCHPAD_SIZE) {}

void Memory::note_write_marked(u32 a, u32 len) {
  const u32 o = (a & ADDR_MASK) - RAM_BASE;
  if (o >= RAM_SIZE) return;
  // len is at least 1 here because note_write returns on 0. The clamp limits the page scan to
  // pages inside RAM.
  const u32 last = static_cast<u32>(std::min<u64>(u64{o} + len - 1, RAM_SIZE - 1));
  const u8* first = code_pages.data() + (o >> PAGE_SHIFT);
  const u8* end = code_pages.data() + (last >> PAGE_SHIFT) + 1;
  if (std::find(first, end, u8{1}) == end) return;
  // This counts every store into a marked page, even one that hits no decoded word.
  ++code_writes;
  take_code_words(o, last - o + 1);
}

bool Memory::take_code_words(u32 o, u32 len) {
  if (code_words.empty()) return false;
  const u32 first = o >> 2, last = static_cast<u32>(std::min<u64>(u64{o} + len - 1, RAM_SIZE - 1)) >> 2;
  u32 lo = UINT32_MAX, hi = 0;
  for (u32 w = first; w <= last;) {
    u64& bits = code_words[w >> 6];
    if (bits == 0) {  // a whole chunk without code: skip it
      // w | 63 is the chunk's last word, so, for example, from w = 70 the scan resumes at 128.
      w = (w | 63) + 1;
      continue;
    }
    const u64 bit = u64{1} << (w & 63);
    if (bits & bit) {
      bits &= ~bit;
      lo = std::min(lo, w);
      hi = w + 1;
    }
    ++w;
  }
  if (hi == 0) return false;
  // An end of 0 means the span is empty, so it is set outright instead of merged with a stale
  // begin.
  if (code_dirty_end == 0) {
    code_dirty_begin = 4 * lo;
    code_dirty_end = 4 * hi;
  } else {
    code_dirty_begin = std::min(code_dirty_begin, 4 * lo);
    code_dirty_end = std::max(code_dirty_end, 4 * hi);
  }
  return true;
}

void Memory::mark_code(u32 a, u32 n) {
  // The mask also clears the low two bits, aligning the start to a word.
  const u32 o = (a & 0x1FFFFFFC) - RAM_BASE;
  if (o >= RAM_SIZE || n == 0) return;
  // Both maps are allocated on first use, so until code is marked note_write costs a single
  // empty() test.
  if (code_pages.empty()) code_pages.assign(CODE_PAGE_COUNT, 0);
  const u32 last = static_cast<u32>(std::min<u64>(u64{o} + 4ull * n - 1, RAM_SIZE - 1));
  std::fill(code_pages.begin() + (o >> PAGE_SHIFT), code_pages.begin() + (last >> PAGE_SHIFT) + 1, u8{1});
  if (code_words.empty()) code_words.assign(RAM_SIZE / 4 / 64, 0);
  for (u32 w = o >> 2; w <= last >> 2; ++w) code_words[w >> 6] |= u64{1} << (w & 63);
}

std::optional<std::span<const u8>> Memory::slice(u32 a) const {
  u32 rem;
  const u8* p = locate(a, rem);
  if (!p) return std::nullopt;
  return std::span<const u8>(p, rem);
}

std::optional<std::span<u8>> Memory::slice_mut(u32 a) {
  u32 rem;
  u8* p = locate(a, rem);
  if (!p) return std::nullopt;
  return std::span<u8>(p, rem);
}

std::optional<std::span<u8>> Memory::slice_for_write(u32 a, u32 len) {
  note_write(a, len);
  u32 rem;
  u8* p = locate(a, rem);
  if (!p) return std::nullopt;
  return std::span<u8>(p, std::min(rem, len));
}

void Memory::fill_pixels(u32 a, u32 bytes_per_pixel, u32 count, u32 value) {
  const u32 n = bytes_per_pixel * count;
  // The bulk path needs the whole run to fit. Otherwise the per-pixel stores write what fits and
  // count each miss in bad_writes.
  if (auto piece = slice_for_write(a, n); piece && piece->size() >= n) {
    u8* p = piece->data();
    if (bytes_per_pixel == 4) {
      for (u32 i = 0; i < n / 4; ++i) std::memcpy(p + 4 * i, &value, 4);
    } else {
      const u16 h = static_cast<u16>(value);
      for (u32 i = 0; i < n / 2; ++i) std::memcpy(p + 2 * i, &h, 2);
    }
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    if (bytes_per_pixel == 4) {
      write_u32(a + 4 * i, value);
    } else {
      write_u16(a + 2 * i, static_cast<u16>(value));
    }
  }
}

std::vector<u8> Memory::read_bytes(u32 a, u32 n) const {
  u32 rem;
  const u8* p = locate(a, rem);
  if (!p) return {};
  return std::vector<u8>(p, p + std::min(rem, n));
}

size_t Memory::read_into(u32 a, std::span<u8> out) const {
  u32 rem;
  const u8* p = locate(a, rem);
  if (!p) return 0;
  const size_t n = std::min<size_t>(rem, out.size());
  std::memcpy(out.data(), p, n);
  return n;
}

void Memory::write_bytes(u32 a, std::span<const u8> bytes) {
  note_write(a, static_cast<u32>(std::min<size_t>(bytes.size(), UINT32_MAX)));
  u32 rem;
  u8* p = locate(a, rem);
  // On a partial fit nothing is written, though note_write has already run.
  if (p && rem >= bytes.size() && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

void Memory::fill(u32 a, u8 value, u32 len) {
  note_write(a, len);
  u32 rem;
  u8* p = locate(a, rem);
  if (p && rem >= len) std::memset(p, value, len);
}

std::string Memory::read_cstr(u32 a, u32 max) const {
  u32 rem;
  const u8* p = locate(a, rem);
  if (!p) return {};
  const u32 limit = std::min(rem, max);
  const u8* end = static_cast<const u8*>(std::memchr(p, 0, limit));
  // With no zero byte within limit, the text takes all limit bytes.
  const size_t len = end ? static_cast<size_t>(end - p) : limit;
  return utf8::from_lossy(std::span<const u8>(p, len));
}

void Memory::write_cstr(u32 a, std::string_view text, u64 capacity) {
  if (capacity == 0) return;
  std::vector<u8> bytes(text.begin(),
                        text.begin() + static_cast<size_t>(std::min<u64>(capacity - 1, text.size())));
  bytes.push_back(0);
  write_bytes(a, bytes);
}

}  // namespace tovrane
