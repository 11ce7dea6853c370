#pragma once
// The result of one decode call and the error values every stream-layer step reports.

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "h264/base.h"

namespace tovrane::h264 {

/// A decoded picture: three packed planes (stride = width), cropped.
struct Picture {
  std::vector<u8> y;
  std::vector<u8> cb;
  std::vector<u8> cr;
  u64 width = 0;
  u64 height = 0;
};

/// Code 0: malformed or truncated data; 1: unknown parameter set; 2: refused or out of range (with message).
struct DecodeError {
  u64 code = 0;
  std::string_view message;  // static text; empty for codes 0 and 1

  static DecodeError malformed() { return {0, {}}; }
  static DecodeError unknown_param_set() { return {1, {}}; }
  static DecodeError refused(std::string_view m) { return {2, m}; }
  bool operator==(const DecodeError&) const = default;
};

/// A picture, nothing, or an error.
using DecodeOutcome = std::variant<std::monostate, Picture, DecodeError>;

/// A step that either succeeds or fails with a DecodeError.
template <typename T>
struct Result {
  std::optional<T> value;
  DecodeError error;

  Result(T v) : value(std::move(v)) {}
  Result(DecodeError e) : error(e) {}
  bool ok() const { return value.has_value(); }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
};

}  // namespace tovrane::h264
