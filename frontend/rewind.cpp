/*
 * Builds and applies the XOR records of the rewind ring, and keeps the ring itself. diff walks
 * both states through Pair, which reads positions past either end as 0, and emits skip/count/bytes
 * runs. apply_in_place reverses a record onto the newer state. RewindRing::push_state stores the
 * diff from the new state back to the old base. step_back applies the newest record to the base to
 * reach the state before it.
 */
#include "frontend/rewind.h"

#include <algorithm>
#include <cstring>

namespace tovrane {
namespace rewind {
namespace {

// Seven bits per byte, low group first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void put_leb(std::vector<u8>& out, u64 v) {
  while (v >= 0x80) {
    out.push_back(static_cast<u8>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<u8>(v));
}

// None when the value runs past the end of the record (or past 64 bits).
std::optional<u64> get_leb(const std::vector<u8>& in, size_t& at) {
  u64 v = 0;
  // At most ten bytes are read; the shift stops the loop before a group would start at bit 64.
  for (u32 shift = 0; at < in.size() && shift < 64; shift += 7) {
    const u8 b = in[at++];
    v |= u64{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

struct Pair {
  const u8* a;
  const u8* b;
  size_t a_len, b_len, common, n;

  u8 at(size_t i) const {
    if (i < common) return a[i] ^ b[i];
    return static_cast<u8>((i < a_len ? a[i] : 0) ^ (i < b_len ? b[i] : 0));
  }

  // The first position at or after p where the states differ; n when there is none. Equal stretches are
  // passed by memcmp a page at a time, which is what keeps a capture of tens of megabytes quick.
  size_t next_difference(size_t p) const {
    while (p < common) {
      const size_t chunk = std::min<size_t>(4096, common - p);
      if (std::memcmp(a + p, b + p, chunk) == 0) {
        p += chunk;
        continue;
      }
      const size_t end = p + chunk;
      for (; p + 8 <= end; p += 8) {
        u64 x, y;
        std::memcpy(&x, a + p, 8);
        std::memcpy(&y, b + p, 8);
        // ctz of the XOR finds the lowest differing bit. On a little-endian load that bit lies in
        // the first differing byte, so dividing by 8 gives its offset within the word.
        if (x != y) return p + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
      }
      for (; p < end; ++p) {
        if (a[p] != b[p]) return p;
      }
    }
    // Past the shorter state, each position is compared against 0.
    for (; p < n; ++p) {
      if (at(p) != 0) return p;
    }
    return n;
  }
};

}  // namespace

void diff(const std::vector<u8>& older, const std::vector<u8>& newer, std::vector<u8>& out) {
  const Pair d{older.data(),
               newer.data(),
               older.size(),
               newer.size(),
               std::min(older.size(), newer.size()),
               std::max(older.size(), newer.size())};
  put_leb(out, older.size());
  size_t p = 0;
  while (p < d.n) {
    const size_t s = d.next_difference(p);
    // The run ends at the first of four equal bytes, or of fewer when the end comes first.
    size_t i = s, zeros = 0;
    for (; i < d.n; ++i) {
      if (d.at(i) != 0) {
        zeros = 0;
      } else if (++zeros == 4) {
        break;
      }
    }
    // After a break, i is the fourth equal byte, so i-3 is the first of the four; at the end,
    // trailing equal bytes are cut off. For example, with differences at 10 and 12 and byte 11
    // equal, both stay in one run, and four equal bytes from 13 end it at e=13.
    const size_t e = i < d.n ? i - 3 : d.n - zeros;
    put_leb(out, s - p);
    put_leb(out, e - s);
    for (size_t k = s; k < e; ++k) out.push_back(d.at(k));
    p = std::max(e, s);
  }
}

std::vector<u8> apply(const std::vector<u8>& newer, const std::vector<u8>& record) {
  std::vector<u8> out = newer;
  apply_in_place(out, record);
  return out;
}

void apply_in_place(std::vector<u8>& out, const std::vector<u8>& record) {
  size_t at = 0;
  const std::optional<u64> older_len = get_leb(record, at);
  if (!older_len) return;
  // Growing to the older length first lets runs reach past the newer state's end. The final resize
  // trims a longer newer state back.
  if (*older_len > out.size()) out.resize(*older_len, 0);
  u64 offset = 0;
  while (at < record.size()) {
    const std::optional<u64> skip = get_leb(record, at);
    if (!skip) break;
    const std::optional<u64> count = get_leb(record, at);
    if (!count) break;
    offset += *skip;
    // The copy is capped at the record's remaining bytes, and the index check below skips offsets
    // outside `out`. offset still advances by the full count.
    const u64 usable = std::min<u64>(*count, record.size() - at);
    for (u64 k = 0; k < usable; ++k) {
      if (offset + k < out.size()) out[offset + k] ^= record[at + k];
    }
    at += usable;
    offset += *count;
  }
  out.resize(*older_len);
}

}  // namespace rewind

std::vector<u8> RewindRing::push_state(std::vector<u8> state) {
  if (!base) {
    base = std::move(state);
    return {};
  }
  std::vector<u8> old = std::move(*base);
  std::vector<u8> record;
  rewind::diff(old, state, record);
  records.push_back(std::move(record));
  // The ring keeps `capacity` states including the base, so there are at most capacity-1 records.
  // With capacity 3, a third record drops the oldest.
  if (records.size() >= capacity) records.pop_front();
  base = std::move(state);
  old.clear();
  return old;
}

std::optional<std::vector<u8>> RewindRing::pop() {
  if (!base) return std::nullopt;
  // A copy, because step_back rewrites the base in place.
  std::vector<u8> newest = *base;
  step_back();
  return newest;
}

void RewindRing::step_back() {
  if (!base) return;
  if (records.empty()) {
    // With no older record, the base was the oldest state, and the ring becomes empty.
    base.reset();
    return;
  }
  rewind::apply_in_place(*base, records.back());
  records.pop_back();
}

void RewindRing::clear() {
  records.clear();
  base.reset();
}

}  // namespace tovrane
