#pragma once
// The kernel trampolines: words at the bottom of user RAM that guest code run by the kernel returns
// to. Each holds a `syscall` of its own code and a nop; the codes below them reach the imports.

#include "base/types.h"

namespace tovrane {

/// Import k of the loaded executables is reached by `syscall` code FIRST_IMPORT_CODE + k.
inline constexpr u32 FIRST_IMPORT_CODE = 0x1000;
/// The first trampoline's `syscall` code; import codes stay below it.
inline constexpr u32 TRAMPOLINE_CODES = 0xF0000;

inline constexpr u32 TRAMPOLINE_BASE = 0x08000000;
inline constexpr u32 TRAMPOLINE_COUNT = 4;

/// A thread's entry function returns here; the thread exits with v0.
inline constexpr u32 THREAD_RETURN = TRAMPOLINE_BASE;
/// A callback function returns here.
inline constexpr u32 CALLBACK_RETURN = TRAMPOLINE_BASE + 8;
/// An interrupt handler returns here.
inline constexpr u32 INTR_RETURN = TRAMPOLINE_BASE + 16;
/// A guest function run by an HLE call (the movie ringbuffer's fill callback) returns here.
inline constexpr u32 GUEST_RETURN = TRAMPOLINE_BASE + 24;

/// The `syscall` code the trampoline at `address` executes.
constexpr u32 trampoline_code(u32 address) {
  return TRAMPOLINE_CODES + (address - TRAMPOLINE_BASE) / 8;
}

static_assert(trampoline_code(GUEST_RETURN) == TRAMPOLINE_CODES + TRAMPOLINE_COUNT - 1);

}  // namespace tovrane
