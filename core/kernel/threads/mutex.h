#pragma once
// Mutexes and lightweight mutexes: locks with an owner thread and a count, recursive when the attribute
// allows it, handed straight to a waiter on the last unlock. A lightweight mutex keeps its count and owner
// in a 20-byte work area in guest memory; the kernel only ties that area to a uid.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/types.h"
#include "core/kernel/hle.h"

namespace tovrane {

class Memory;
struct HleCtx;
struct Kernel;

/// A kernel object of kind 6. Fields in save order.
struct Mutex {
  static constexpr u8 KIND = 6;
  std::string name;
  u32 attr = 0;  ///< bit 0x200: recursive; bit 0x100: the last unlock serves the most urgent waiter
  i32 initial_count = 0;
  i32 count = 0;  ///< 0 = free
  u32 owner = 0;  ///< owning thread; 0 when free
  bool operator==(const Mutex&) const = default;

  /// The body of sceKernelLockMutex and, with `cb`, sceKernelLockMutexCB.
  static void lock_wait(HleCtx& ctx, bool cb);
  /// Wakes every waiter of mutex `uid` in arrival order with `result`; how many it woke.
  static u32 release_waiters(Kernel& k, u32 uid, u32 result);
};

template <class Ar>
void fields(Ar& ar, Mutex& m) {
  ar(m.name, m.attr, m.initial_count, m.count, m.owner);
}

/// One lock attempt on a lightweight mutex.
struct LockAttempt {
  enum class Kind : u8 { Locked, Busy, Error };
  Kind kind = Kind::Locked;
  u32 error = 0;  ///< Error only
  bool operator==(const LockAttempt&) const = default;
};

/// A kernel object of kind 1. Fields in save order.
struct LwMutex {
  static constexpr u8 KIND = 1;
  std::string name;
  u32 work_area = 0;  ///< guest address of the work area given at creation
  u32 attr = 0;       ///< kept only: the calls read the attribute from the work area
  bool operator==(const LwMutex&) const = default;

  /// The work area names, at offset 16, a lightweight mutex created on this very address.
  static bool check_work_area(Kernel& k, Memory& mem, u32 work_area);
  static LockAttempt try_lock(Kernel& k, Memory& mem, u32 work_area, i32 count);
  /// The body of sceKernelLockLwMutex and, with `cb`, sceKernelLockLwMutexCB.
  static void lock_wait(HleCtx& ctx, bool cb);
};

template <class Ar>
void fields(Ar& ar, LwMutex& m) {
  ar(m.name, m.work_area, m.attr);
}

namespace mutex {

inline constexpr u32 ATTR_PRIORITY = 0x100;
inline constexpr u32 ATTR_RECURSIVE = 0x200;
inline constexpr u32 RECORD_SIZE = 56;

// Work-area offsets.
inline constexpr u32 LW_COUNT = 0;
inline constexpr u32 LW_OWNER = 4;
inline constexpr u32 LW_ATTR = 8;
inline constexpr u32 LW_WAITERS = 12;
inline constexpr u32 LW_UID = 16;

/// The status record of a mutex or message box: the common refer record with four or five words.
inline void write_status_record(Memory& mem, u32 addr, std::string_view name,
                                std::initializer_list<u32> words) {
  hle::write_status(mem, addr, name, words);
}

void sceKernelCreateMutex(HleCtx& ctx);
void sceKernelDeleteMutex(HleCtx& ctx);
void sceKernelLockMutex(HleCtx& ctx);
void sceKernelLockMutexCB(HleCtx& ctx);
void sceKernelTryLockMutex(HleCtx& ctx);
void sceKernelUnlockMutex(HleCtx& ctx);
void sceKernelCancelMutex(HleCtx& ctx);
void sceKernelReferMutexStatus(HleCtx& ctx);

void sceKernelCreateLwMutex(HleCtx& ctx);
void sceKernelDeleteLwMutex(HleCtx& ctx);
void sceKernelLockLwMutex(HleCtx& ctx);
void sceKernelLockLwMutexCB(HleCtx& ctx);
void sceKernelTryLockLwMutex(HleCtx& ctx);
void sceKernelUnlockLwMutex(HleCtx& ctx);

}  // namespace mutex
}  // namespace tovrane
