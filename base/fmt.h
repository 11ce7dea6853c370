#pragma once
// The few number forms that exact texts (stop reasons, traces, import names) are built from.

#include <string>
#include <string_view>

#include "base/types.h"

namespace tovrane::fmt {

/// "0x" and lower-case hexadecimal digits without leading zeros ("0x0" for zero).
std::string hex(u64 v);
/// Exactly eight lower-case hexadecimal digits, zero-filled.
std::string hex08(u32 v);
/// "0x" and exactly eight lower-case hexadecimal digits.
std::string hex010(u32 v);
/// A text as the inside of a string literal: quotes, backslash and the usual control letters escaped,
/// other control characters as \u{hex}.
std::string escaped(std::string_view s);

}  // namespace tovrane::fmt
