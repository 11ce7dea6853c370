#include "psp.h"

#include "fmt.h"

namespace tovrane {

Psp::Psp() {
  kernel.nid_map = nid::build_map();
  for (u32 i = 0; i < 4; ++i) {
    mem.write_u32(TRAMPOLINE_BASE + 8 * i, ((TRAMPOLINE_CODE + i) << 6) | 0x0C);
    mem.write_u32(TRAMPOLINE_BASE + 8 * i + 4, 0);
  }
  const u32 uid = kernel.take_uid();
  kernel.sysmem.alloc(uid, "kernel", AllocKind::Addr, Sysmem::USER_START, 0x4000, 0);
}

void Psp::dispatch_syscall(u32 code) {
  Kernel& k = kernel;
  const u32 index = code - 0x1000;
  if (index >= k.imports.size()) {
    k.stop = Stop::kernel("unknown syscall " + fmt::hex(code) + " at " + fmt::hex08(cpu.pc));
    return;
  }
  const ImportEntry& entry = k.imports[index];
  HleCtx ctx{cpu, mem, k};
  if (entry.row) {
    const HleFunction& f = hle_function(*entry.row);
    if (!k.trace) return f.handler(ctx);
    const u32 ra = cpu.gpr[reg::RA];
    std::string args;
    for (u64 i = 0; i < f.argc; ++i) {
      if (i) args += ", ";
      args += fmt::hex(ctx.arg(static_cast<int>(i)));
    }
    f.handler(ctx);
    if (k.trace)
      k.trace->push_back("[" + fmt::hex08(ra) + "] " + std::string(f.name) + "(" + args + ") = " +
                         fmt::hex(cpu.gpr[reg::V0]));
    return;
  }
  const std::string n = entry.library + "::" + fmt::hex010(entry.nid);
  if (k.trace)
    k.trace->push_back("[" + fmt::hex08(cpu.gpr[reg::RA]) + "] " + n + "(missing; a0-a3 " + fmt::hex(ctx.arg(0)) +
                       ", " + fmt::hex(ctx.arg(1)) + ", " + fmt::hex(ctx.arg(2)) + ", " + fmt::hex(ctx.arg(3)) +
                       ") = 0");
  ++k.missing_imports[n];
  ctx.ret(0);
}

}  // namespace tovrane
