#pragma once
// The HLE tables: every PSP library function the machine answers, as static rows of handlers.
// A handler reads its arguments from a0-a3, t0-t3, writes its result to v0, and never blocks the host:
// a call that must wait puts the calling thread into a wait and sets `resched`.

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/types.h"
#include "core/cpu/cpu.h"
#include "core/kernel/trampoline.h"

namespace tovrane {

class Memory;
struct Kernel;

/// General register numbers the kernel touches.
namespace reg {
inline constexpr int V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, A3 = 7, T0 = 8, T1 = 9, T2 = 10, T3 = 11;
inline constexpr int GP = 28, SP = 29, RA = 31;
}  // namespace reg

/// What every handler gets: the live CPU, guest memory and the kernel state.
struct HleCtx {
  Cpu& cpu;
  Memory& mem;
  Kernel& kernel;

  /// Argument word i: a0, a1, a2, a3, t0, t1, t2, t3.
  u32 arg(int i) const { return cpu.gpr[reg::A0 + i]; }
  void ret(u32 v) { cpu.gpr[reg::V0] = v; }
};

using HleHandler = void (*)(HleCtx&);

struct HleFunction {
  std::string_view name;
  HleHandler handler;
  u64 argc;  ///< argument words the trace shows, 0..8
};

struct HleModule {
  std::string_view name;
  std::span<const HleFunction> rows;
};

/// (module index, row index) into HLE_MODULES.
struct HleRow {
  u64 module = 0;
  u64 row = 0;
  bool operator==(const HleRow&) const = default;
};

template <class Ar>
void fields(Ar& ar, HleRow& r) {
  ar(r.module, r.row);
}

/// The 28 tables in their fixed order; one library may have several.
extern const std::array<HleModule, 28> HLE_MODULES;

inline const HleFunction& hle_function(HleRow r) {
  return HLE_MODULES[r.module].rows[r.row];
}

/// One import of the loaded executable; entry k is reached by `syscall` code FIRST_IMPORT_CODE + k.
struct ImportEntry {
  std::optional<HleRow> row;  ///< absent when the NID has no row
  std::string library;
  u32 nid = 0;
  bool operator==(const ImportEntry&) const = default;
};

/// The row is saved as it stands, but not trusted on restore: the NID binds the import again.
template <class Ar>
void fields(Ar& ar, ImportEntry& e) {
  ar(e.library, e.nid, e.row);
}

namespace hle {

/// The common handler of calls that only need to succeed: v0 = 0.
void return_zero(HleCtx& ctx);

/// Writes the record of a refer call at `addr`: a size word, a 32-byte name field (at most 31 bytes of
/// `name`, zero-filled), then `words`. The size word the guest stored there limits how many bytes are
/// written, and that number becomes the record's size word.
void write_status(Memory& mem, u32 addr, std::string_view name, std::initializer_list<u32> words);

}  // namespace hle
}  // namespace tovrane
