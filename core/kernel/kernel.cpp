/*
 * Formats a stop reason as text, sends guest console output to the log and optionally to the
 * host's standard output, and ends the waits of an object's waiters.
 */
#include "core/kernel/kernel.h"

#include "base/fmt.h"
#include "core/cpu/cpu.h"

namespace tovrane {

std::string Stop::fmt() const {
  switch (kind) {
    case Kind::Game:
      return "Game";
    case Kind::Fault: {
      std::string e = exception_name(exc);
      // A coprocessor-unusable fault also shows which coprocessor in parentheses after the
      // exception name.
      if (exc == Exception::CpU) e += "(" + std::to_string(cop) + ")";
      return "Fault { exc: " + e + ", pc: " + std::to_string(pc) + ", addr: " + std::to_string(addr) +
             ", op: " + std::to_string(op) + " }";
    }
    case Kind::Kernel:
      return "Kernel(\"" + fmt::escaped(text) + "\")";
  }
  // Reached only for a kind value outside the three cases.
  return {};
}

void Kernel::console_write(std::string_view text) {
  console_log.append(text);
  if (!console_echo) return;
  // The stdio lock keeps one write of the guest from interleaving with host lines.
  flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

u32 Kernel::wake_waiters(WaitKind kind, u32 id, u32 result) {
  // The waiter list is copied before any wake, so waking threads cannot change which threads are
  // visited.
  const std::vector<u32> found = waiters(kind, id);
  for (u32 uid : found) wake_thread(uid, result);
  return static_cast<u32>(found.size());
}

}  // namespace tovrane
