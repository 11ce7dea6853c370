#include "kernel/kernel.h"

#include <cstdio>

#include "cpu/cpu.h"

namespace tovrane {

namespace {

// A string literal's escapes: quotes, backslash, the usual control letters, else \u{hex}.
std::string escaped(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const u8 c = static_cast<u8>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace

std::string Stop::fmt() const {
  switch (kind) {
    case Kind::Game: return "Game";
    case Kind::Fault: {
      std::string e = exception_name(exc);
      if (exc == Exception::CpU) e += "(" + std::to_string(cop) + ")";
      return "Fault { exc: " + e + ", pc: " + std::to_string(pc) + ", addr: " + std::to_string(addr) +
             ", op: " + std::to_string(op) + " }";
    }
    case Kind::Kernel: return "Kernel(\"" + escaped(text) + "\")";
  }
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

}  // namespace tovrane
