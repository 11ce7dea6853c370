#include "cpu/vfpu.h"

#include "cpu/cpu.h"

namespace tovrane::vfpu {

// The vector unit's operations are not built yet: every encoding is a reserved instruction.
ExecStatus exec_transfer(Cpu&, u32, u32 addr, u32) { return ExecStatus::fault(Exception::Ri, addr); }
ExecStatus exec_load_store(Cpu&, Memory&, u32, u32 addr) { return ExecStatus::fault(Exception::Ri, addr); }
ExecStatus exec(Cpu&, u32, u32 addr) { return ExecStatus::fault(Exception::Ri, addr); }

}  // namespace tovrane::vfpu
