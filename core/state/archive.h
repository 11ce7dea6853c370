#pragma once
// The machine-state codec. Each saved record has one visitor beside its definition,
//   template <class Ar> void fields(Ar& ar, Sema& s) { ar(s.name, s.attr, ...); }
// which Writer and Reader both walk, so the two directions cannot drift apart. The bytes carry no names,
// tags or record lengths: the visitors' order is the format.
//
// Forms, all little-endian with no padding: bool and option tags one byte (0 or 1); integers their width;
// f32/f64 their bit patterns; string, byte vector, vector, deque, map and set a u64 count first; a fixed
// array of at most 32 elements its elements alone; a longer one (a fixed-length vector) a u64 count that
// must equal its size; std::variant and `Index` a u32 variant index; pair and tuple their elements.
//
// The reader keeps the first error and turns every later step into nothing, so a visitor never checks
// between fields; only a loop over a stored count stops early. It trusts no count for memory: a
// sequence reserves at most 1 MiB ahead of the elements actually read.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane::state {

/// The longest array written without a length prefix.
inline constexpr size_t MAX_FIXED_ARRAY = 32;
/// A reader reserves at most this many bytes of elements ahead of what it has read.
inline constexpr size_t MAX_RESERVE = 1 << 20;

/// An enumeration held in any integer or enum type, stored as its u32 variant index below `count`.
template <class E>
struct Index {
  E& value;
  u32 count;
};
template <class E>
Index(E&, u32) -> Index<E>;

/// An integer stored in another width than it is held in.
template <class Wire, class T>
struct As {
  T& value;
};
template <class Wire, class T>
As<Wire, T> as(T& value) {
  return {value};
}

/// A vector of fixed length held in a std::vector: a count prefix that must equal `size` on reading.
template <class T>
struct Exactly {
  std::vector<T>& value;
  u64 size;
};
template <class T>
Exactly(std::vector<T>&, u64) -> Exactly<T>;

/// Flags held as bytes, stored as a vector of bool: every byte 0 or 1.
struct Bools {
  std::vector<u8>& value;
};

class Writer;
class Reader;

/// A type with a visitor of its own, found beside its definition.
template <class Ar, class T>
concept Visited = requires(Ar& ar, T& v) {
  fields(ar, v);
};

/// Appends records to a byte vector. Writing never fails (a visitor may throw for a host failure).
class Writer {
 public:
  static constexpr bool loading = false;

  explicit Writer(std::vector<u8>& out) : out_(out) {}

  template <class... T>
  void operator()(T&&... v) {
    (put(v), ...);
  }
  /// Always true: the writer has no failure of its own; visitors share their code with the reader.
  bool ok() const { return true; }

 private:
  void put(bool v) { out_.push_back(v ? 1 : 0); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void put(T v) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    out_.insert(out_.end(), bytes, bytes + sizeof(T));
  }
  void put(float v) { put(std::bit_cast<u32>(v)); }
  void put(double v) { put(std::bit_cast<u64>(v)); }
  void put(const std::string& v) {
    put(u64{v.size()});
    out_.insert(out_.end(), v.begin(), v.end());
  }
  template <class T, size_t N>
  void put(const std::array<T, N>& v) {
    put_fixed(std::span<const T, N>(v));
  }
  template <class T, size_t N>
  requires(N != std::dynamic_extent) void put(const std::span<T, N>& v) {
    put_fixed(std::span<const T, N>(v));
  }
  template <class T>
  void put(const std::vector<T>& v) {
    put(u64{v.size()});
    if constexpr (std::same_as<T, u8>) {
      out_.insert(out_.end(), v.begin(), v.end());
    } else {
      for (const auto& e : v) put(e);
    }
  }
  void put(const std::vector<bool>& v) {
    put(u64{v.size()});
    for (bool e : v) put(e);
  }
  template <class T>
  void put(const std::deque<T>& v) {
    put(u64{v.size()});
    for (const auto& e : v) put(e);
  }
  template <class T>
  void put(const std::optional<T>& v) {
    put(v.has_value());
    if (v) put(*v);
  }
  template <class... T>
  requires(!Visited<Writer, std::variant<T...>>) void put(const std::variant<T...>& v) {
    put(static_cast<u32>(v.index()));
    std::visit([&](const auto& alt) { put(alt); }, v);
  }
  template <class K, class V>
  void put(const std::map<K, V>& v) {
    put(u64{v.size()});
    for (const auto& [key, value] : v) {
      put(key);
      put(value);
    }
  }
  template <class K>
  void put(const std::set<K>& v) {
    put(u64{v.size()});
    for (const auto& e : v) put(e);
  }
  template <class A, class B>
  void put(const std::pair<A, B>& v) {
    put(v.first);
    put(v.second);
  }
  template <class... T>
  void put(const std::tuple<T...>& v) {
    std::apply([this](const auto&... e) { (put(e), ...); }, v);
  }
  template <class E>
  void put(const Index<E>& v) {
    put(static_cast<u32>(v.value));
  }
  template <class Wire, class T>
  void put(const As<Wire, T>& v) {
    put(static_cast<Wire>(v.value));
  }
  template <class T>
  void put(const Exactly<T>& v) {
    put(v.value);
  }
  void put(const Bools& v) { put(v.value); }
  /// A record: its visitor. Visitors take the record by reference for both directions; the writer only
  /// reads through it.
  template <class T>
  requires Visited<Writer, T>
  void put(const T& v) { fields(*this, const_cast<T&>(v)); }

  template <class T, size_t N>
  void put_fixed(std::span<const T, N> v) {
    if constexpr (N > MAX_FIXED_ARRAY) put(u64{N});
    for (const auto& e : v) put(e);
  }

  std::vector<u8>& out_;
};

/// Reads records from the front of a byte span. The first error stays; later reads do nothing.
class Reader {
 public:
  static constexpr bool loading = true;

  /// Reads from byte `start` of `in`; error texts count bytes from the start of `in`.
  explicit Reader(std::span<const u8> in, size_t start = 0) : in_(in), pos_(std::min(start, in.size())) {}

  template <class... T>
  void operator()(T&&... v) {
    (get(v), ...);
  }
  bool ok() const { return error_.empty(); }
  /// The first error's text; empty while none.
  const std::string& error() const { return error_; }
  /// Bytes consumed so far.
  size_t pos() const { return pos_; }
  /// Records an error unless one is already recorded.
  void fail(std::string text);
  /// From now on the bytes of fixed-length byte vectors are checked for length and presence only, and
  /// appended to `spans` instead of copied: a caller copies guest memory once the whole state has been read.
  void defer_byte_arrays(std::vector<std::span<const u8>>* spans) { deferred_ = spans; }

 private:
  /// Copies n bytes and moves on; false (and the error) when fewer remain.
  bool take(void* dst, size_t n);
  /// A u64 count; false when it could not be read.
  bool count(u64& n);
  /// The next n bytes into `v` in one copy; the error, and `v` untouched, when fewer remain.
  void take_bytes(std::vector<u8>& v, u64 n);
  /// The next n bytes into the deferred spans; the error when fewer remain.
  void defer_bytes(u64 n);
  void get(bool& v);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void get(T& v) { take(&v, sizeof(T)); }
  void get(float& v) {
    u32 bits = 0;
    if (take(&bits, 4)) v = std::bit_cast<float>(bits);
  }
  void get(double& v) {
    u64 bits = 0;
    if (take(&bits, 8)) v = std::bit_cast<double>(bits);
  }
  void get(std::string& v);
  void get(std::vector<u8>& v);
  void get(std::vector<bool>& v);
  void get(Bools& v);
  template <class T, size_t N>
  void get(std::array<T, N>& v) {
    get_fixed(std::span<T, N>(v));
  }
  template <class T, size_t N>
  requires(N != std::dynamic_extent) void get(std::span<T, N>& v) { get_fixed(v); }
  template <class T>
  void get(std::vector<T>& v) {
    u64 n = 0;
    if (!count(n)) return;
    get_elements(v, n);
  }
  template <class T>
  void get(std::deque<T>& v) {
    u64 n = 0;
    if (!count(n)) return;
    v.clear();
    for (u64 i = 0; i < n && ok(); ++i) get(v.emplace_back());
  }
  template <class T>
  void get(std::optional<T>& v) {
    u8 tag = 0;
    if (!take(&tag, 1)) return;
    if (tag > 1) return fail("an option tag of " + std::to_string(tag));
    if (tag == 0) {
      v.reset();
    } else {
      get(v.emplace());
    }
  }
  template <class... T>
  requires(!Visited<Reader, std::variant<T...>>) void get(std::variant<T...>& v) {
    u32 index = 0;
    if (!variant_index(index, sizeof...(T))) return;
    emplace_index(v, index, std::index_sequence_for<T...>{});
    std::visit([&](auto& alt) { get(alt); }, v);
  }
  template <class K, class V>
  void get(std::map<K, V>& v) {
    u64 n = 0;
    if (!count(n)) return;
    v.clear();
    for (u64 i = 0; i < n && ok(); ++i) {
      K key{};
      V value{};
      get(key);
      get(value);
      // A repeated key keeps the value read last.
      if (ok()) v.insert_or_assign(std::move(key), std::move(value));
    }
  }
  template <class K>
  void get(std::set<K>& v) {
    u64 n = 0;
    if (!count(n)) return;
    v.clear();
    for (u64 i = 0; i < n && ok(); ++i) {
      K key{};
      get(key);
      if (ok()) v.insert(std::move(key));
    }
  }
  template <class A, class B>
  void get(std::pair<A, B>& v) {
    get(v.first);
    get(v.second);
  }
  template <class... T>
  void get(std::tuple<T...>& v) {
    std::apply([this](auto&... e) { (get(e), ...); }, v);
  }
  template <class E>
  void get(Index<E>& v) {
    u32 index = 0;
    if (variant_index(index, v.count)) v.value = static_cast<E>(index);
  }
  template <class Wire, class T>
  void get(As<Wire, T>& v) {
    Wire w{};
    get(w);
    if (ok()) v.value = static_cast<T>(w);
  }
  template <class T>
  void get(Exactly<T>& v) {
    u64 n = 0;
    if (!count(n) || !length_is(n, v.size)) return;
    if constexpr (std::same_as<T, u8>) {
      if (deferred_) return defer_bytes(n);
      take_bytes(v.value, n);
    } else {
      get_elements(v.value, n);
    }
  }
  template <class T>
  requires Visited<Reader, T>
  void get(T& v) { fields(*this, v); }

  /// A u32 variant index below `variants`; false (and the error) otherwise.
  bool variant_index(u32& index, u32 variants);
  /// False (and the error) when a fixed-length vector's stored count n is not its size.
  bool length_is(u64 n, u64 size);

  template <class T, size_t N>
  void get_fixed(std::span<T, N> v) {
    if constexpr (N > MAX_FIXED_ARRAY) {
      u64 n = 0;
      if (!count(n) || !length_is(n, N)) return;
    }
    for (auto& e : v) get(e);
  }
  template <class T>
  void get_elements(std::vector<T>& v, u64 n) {
    v.clear();
    v.reserve(static_cast<size_t>(std::min<u64>(n, std::max<size_t>(1, MAX_RESERVE / sizeof(T)))));
    for (u64 i = 0; i < n && ok(); ++i) get(v.emplace_back());
  }
  template <class... T, size_t... I>
  static void emplace_index(std::variant<T...>& v, u32 index, std::index_sequence<I...>) {
    ((index == I ? (v.template emplace<I>(), 0) : 0), ...);
  }

  std::span<const u8> in_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<std::span<const u8>>* deferred_ = nullptr;
};

/// The bytes of one record.
template <class T>
std::vector<u8> write(const T& record) {
  std::vector<u8> out;
  Writer w(out);
  w(record);
  return out;
}

/// Reads one record from the front of `bytes` into `record` (best a fresh one); the reader's error
/// text, empty on success. Bytes after the record are not examined.
template <class T>
std::string read(std::span<const u8> bytes, T& record) {
  Reader r(bytes);
  r(record);
  return r.error();
}

}  // namespace tovrane::state
