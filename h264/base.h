#pragma once
// Integer names and the invariant stop of the H.264 decoder, which links nothing of the core.

#include <cstdint>
#include <string_view>

namespace tovrane {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

}  // namespace tovrane

namespace tovrane::h264 {

/// Stops the program on a broken internal invariant of the decoder (never for bad stream data).
[[noreturn]] void fatal(std::string_view message);

/// Run by fatal on the thread that installed it, once, before the stop: it may end that thread's work by
/// throwing, or complete the stop itself (a return lets fatal print and abort).
struct FatalHook {
  void (*fn)(void* ctx, std::string_view message) = nullptr;
  void* ctx = nullptr;
};
/// Installs the calling thread's hook and returns the one it replaces.
FatalHook set_fatal_hook(FatalHook hook);

/// Wrapping 32-bit arithmetic: stream values may overflow, and signed overflow is undefined.
inline i32 wrap_add(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b));
}
inline i32 wrap_sub(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b));
}
inline i32 wrap_mul(i32 a, i32 b) {
  return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(b));
}

}  // namespace tovrane::h264
