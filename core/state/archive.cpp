/*
 * Out-of-line parts of Reader. Each read compares the bytes left, in_.size() - pos_, with the
 * length wanted. Since pos_ starts clamped to the input and only advances after that check, the
 * subtraction cannot wrap, and a huge stored count fails with an error instead of overflowing pos_
 * + n. Every failure goes through fail(), which keeps only the first text.
 */
#include "core/state/archive.h"

#include <algorithm>

#include "base/utf8.h"

namespace tovrane::state {

void Reader::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

bool Reader::take(void* dst, size_t n) {
  if (!ok()) return false;
  if (in_.size() - pos_ < n) {
    fail("the input ends inside a field at byte " + std::to_string(pos_));
    return false;
  }
  std::memcpy(dst, in_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool Reader::count(u64& n) {
  return take(&n, sizeof n);
}

void Reader::get(bool& v) {
  u8 b = 0;
  if (!take(&b, 1)) return;
  if (b > 1) return fail("a bool byte of " + std::to_string(b));
  v = b == 1;
}

void Reader::get(std::string& v) {
  u64 n = 0;
  if (!count(n)) return;
  // The bytes are all there before anything is allocated for them.
  if (in_.size() - pos_ < n) return fail("the input ends inside a string at byte " + std::to_string(pos_));
  // The string is built and checked before pos_ moves, so a UTF-8 error reports the byte where the
  // string's contents begin.
  std::string text(reinterpret_cast<const char*>(in_.data() + pos_), static_cast<size_t>(n));
  if (!utf8::is_valid(text)) return fail("a string that is not UTF-8 at byte " + std::to_string(pos_));
  pos_ += n;
  v = std::move(text);
}

void Reader::take_bytes(std::vector<u8>& v, u64 n) {
  // Byte by byte the read would fail at the same place; the copy is one step when the bytes are there.
  if (in_.size() - pos_ < n)
    return fail("the input ends inside a byte vector at byte " + std::to_string(pos_));
  v.assign(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
           in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
}

void Reader::defer_bytes(u64 n) {
  if (in_.size() - pos_ < n)
    return fail("the input ends inside a byte vector at byte " + std::to_string(pos_));
  // The span points into the input, which must outlive whoever reads the deferred spans.
  deferred_->push_back(in_.subspan(pos_, static_cast<size_t>(n)));
  pos_ += n;
}

void Reader::get(std::vector<u8>& v) {
  u64 n = 0;
  if (count(n)) take_bytes(v, n);
}

void Reader::get(std::vector<bool>& v) {
  u64 n = 0;
  if (!count(n)) return;
  v.clear();
  // A stored count of 10^12 reserves only MAX_RESERVE elements; growth past that follows the
  // elements actually read, and the loop stops at the first error.
  v.reserve(static_cast<size_t>(std::min<u64>(n, MAX_RESERVE)));
  for (u64 i = 0; i < n && ok(); ++i) {
    bool b = false;
    get(b);
    v.push_back(b);
  }
}

void Reader::get(Bools& v) {
  u64 n = 0;
  if (!count(n)) return;
  v.value.clear();
  v.value.reserve(static_cast<size_t>(std::min<u64>(n, MAX_RESERVE)));
  for (u64 i = 0; i < n && ok(); ++i) {
    bool b = false;
    get(b);
    v.value.push_back(b ? 1 : 0);
  }
}

bool Reader::variant_index(u32& index, u32 variants) {
  u32 i = 0;
  if (!take(&i, 4)) return false;
  // With variants = 3, indices 0 to 2 pass and 3 fails.
  if (i >= variants) {
    fail("a variant index of " + std::to_string(i) + ", not variant index 0 <= i < " +
         std::to_string(variants));
    return false;
  }
  index = i;
  return true;
}

bool Reader::length_is(u64 n, u64 size) {
  if (n == size) return true;
  fail("an array of " + std::to_string(n) + ", not " + std::to_string(size));
  return false;
}

}  // namespace tovrane::state
