#pragma once
// Fills a saved record with random values through its visitor, as a reader would fill it from random
// bytes that always make sense: short sequences, valid text, variant indexes in range. The checks that
// visitors make on reading are recorded, not obeyed: a test puts the values they refuse right afterwards.

#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/state/archive.h"

namespace tovrane::test {

class Scramble {
 public:
  /// The visitors build the reading side's variants (a memory-stick file comes back saved).
  static constexpr bool loading = true;

  explicit Scramble(u64 seed) : rng_(seed) {}

  template <class... T>
  void operator()(T&&... v) {
    (fill(v), ...);
  }
  bool ok() const { return true; }
  void fail(std::string text) { refused.push_back(std::move(text)); }

  /// What the visitors' reading checks said of the values drawn.
  std::vector<std::string> refused;

  u64 below(u64 n) { return std::uniform_int_distribution<u64>(0, n - 1)(rng_); }
  /// Any value, with small ones and the extremes drawn often.
  u64 any() {
    switch (below(4)) {
      case 0:
        return below(4);
      case 1:
        return ~u64{0} - below(2);
      default:
        return rng_();
    }
  }

 private:
  void fill(bool& v) { v = below(2) == 1; }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void fill(T& v) { v = static_cast<T>(any()); }
  // No NaN, so that records compare equal to their copies; the codec's own tests pass NaN payloads.
  void fill(float& v) {
    v = std::bit_cast<float>(static_cast<u32>(rng_()));
    if (std::isnan(v)) v = -0.0f;
  }
  void fill(double& v) {
    v = std::bit_cast<double>(static_cast<u64>(rng_()));
    if (std::isnan(v)) v = -0.0;
  }
  void fill(std::string& v) {
    static constexpr const char* PIECES[] = {
        "a", "Z", "0", "/", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE"};
    v.clear();
    for (u64 n = below(6); n > 0; --n) v += PIECES[below(std::size(PIECES))];
  }
  template <class T, size_t N>
  void fill(std::array<T, N>& v) {
    for (auto& e : v) fill(e);
  }
  template <class T, size_t N>
  requires(N != std::dynamic_extent) void fill(std::span<T, N>& v) {
    for (auto& e : v) fill(e);
  }
  template <class T>
  void fill(std::vector<T>& v) {
    v.clear();
    v.resize(below(4));
    for (auto& e : v) fill(e);
  }
  void fill(std::vector<bool>& v) {
    v.clear();
    for (u64 n = below(6); n > 0; --n) v.push_back(below(2) == 1);
  }
  template <class T>
  void fill(std::deque<T>& v) {
    v.clear();
    v.resize(below(4));
    for (auto& e : v) fill(e);
  }
  template <class T>
  void fill(std::optional<T>& v) {
    if (below(3) == 0) {
      v.reset();
    } else {
      fill(v.emplace());
    }
  }
  template <class... T>
  requires(!state::Visited<Scramble, std::variant<T...>>) void fill(std::variant<T...>& v) {
    emplace_index(v, below(sizeof...(T)), std::index_sequence_for<T...>{});
    std::visit([&](auto& alt) { fill(alt); }, v);
  }
  template <class K, class V>
  void fill(std::map<K, V>& v) {
    v.clear();
    for (u64 n = below(4); n > 0; --n) {
      K key{};
      fill(key);
      fill(v[key]);
    }
  }
  template <class K>
  void fill(std::set<K>& v) {
    v.clear();
    for (u64 n = below(4); n > 0; --n) {
      K key{};
      fill(key);
      v.insert(key);
    }
  }
  template <class A, class B>
  void fill(std::pair<A, B>& v) {
    fill(v.first);
    fill(v.second);
  }
  template <class... T>
  void fill(std::tuple<T...>& v) {
    std::apply([this](auto&... e) { (fill(e), ...); }, v);
  }
  template <class E>
  void fill(state::Index<E>& v) {
    v.value = static_cast<E>(below(v.count));
  }
  template <class Wire, class T>
  void fill(state::As<Wire, T>& v) {
    Wire w{};
    fill(w);
    v.value = static_cast<T>(w);
  }
  template <class T>
  void fill(state::Exactly<T>& v) {
    v.value.resize(v.size);
    for (auto& e : v.value) fill(e);
  }
  void fill(state::Bools& v) {
    v.value.clear();
    for (u64 n = below(6); n > 0; --n) v.value.push_back(static_cast<u8>(below(2)));
  }
  template <class T>
  requires state::Visited<Scramble, T>
  void fill(T& v) {
    // Fields a visitor leaves out for the kind drawn (the words of another wait) keep no older values.
    if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) v = T{};
    fields(*this, v);
  }

  template <class... T, size_t... I>
  static void emplace_index(std::variant<T...>& v, u64 index, std::index_sequence<I...>) {
    ((index == I ? (v.template emplace<I>(), 0) : 0), ...);
  }

  std::mt19937_64 rng_;
};

}  // namespace tovrane::test
