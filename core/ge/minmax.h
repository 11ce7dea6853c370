#pragma once
// std::fmin and std::fmax without the library call when neither operand is NaN. The inline branch gives
// what the x86-64 library gives for ordered operands (the second operand when they compare equal); NaN
// operands still go to the library, so every result is the library's.

#include <cmath>

namespace tovrane::ge {

inline float fmin(float x, float y) {
  if (x == x && y == y) return x < y ? x : y;
  return std::fmin(x, y);
}

inline float fmax(float x, float y) {
  if (x == x && y == y) return x > y ? x : y;
  return std::fmax(x, y);
}

}  // namespace tovrane::ge
