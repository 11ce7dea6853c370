#pragma once
// Why the machine stopped: the one kernel record the program reads besides its counters.

#include <string>

#include "base/types.h"
#include "core/cpu/exec.h"

namespace tovrane {

/// Why the machine stopped; once set it stays.
struct Stop {
  enum class Kind : u8 { Game, Fault, Kernel };
  Kind kind = Kind::Game;
  Exception exc = Exception::AdEL;
  u16 cop = 0;  ///< coprocessor number of a CpU fault
  u32 pc = 0, addr = 0, op = 0;
  std::string text;  ///< Kernel only

  static Stop game() { return {}; }
  static Stop fault(Exception exc, u16 cop, u32 pc, u32 addr, u32 op) {
    return {Kind::Fault, exc, cop, pc, addr, op, {}};
  }
  static Stop kernel(std::string text) {
    return {Kind::Kernel, Exception::AdEL, 0, 0, 0, 0, std::move(text)};
  }

  /// The debug form: Game, Fault { exc: AdEL, pc: 1, addr: 2, op: 3 }, Kernel("text").
  std::string fmt() const;
  bool operator==(const Stop&) const = default;
};

}  // namespace tovrane
