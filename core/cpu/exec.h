#pragma once
#include "base/types.h"

namespace tovrane {

/// Kind of a CPU fault, numbered as the exit tag carries it.
enum class Exception : u8 { AdEL = 0, AdES = 1, Ri = 2, Ov = 3, CpU = 4, Trap = 5 };

/// Outcome of one instruction executor: completion, or the fault to report.
struct ExecStatus {
  bool faulted = false;
  Exception exc = Exception::AdEL;
  u16 cop = 0;   ///< coprocessor number, for CpU
  u32 addr = 0;  ///< faulting data address, else the instruction's own address

  static constexpr ExecStatus ok() { return {}; }
  static constexpr ExecStatus fault(Exception e, u32 addr, u16 cop = 0) { return {true, e, cop, addr}; }
};

}  // namespace tovrane
