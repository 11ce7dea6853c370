#pragma once
#include <span>
#include <string>
#include <string_view>

#include "base/types.h"

namespace tovrane::utf8 {

/// Turns bytes into valid UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
std::string from_lossy(std::span<const u8> bytes);
/// Whether the bytes are valid UTF-8.
bool is_valid(std::string_view bytes);
/// Equal texts when ASCII letters are compared without regard to case (other bytes as they are).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tovrane::utf8
