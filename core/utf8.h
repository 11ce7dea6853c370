#pragma once
#include <span>
#include <string>

#include "types.h"

namespace tovrane::utf8 {

/// Turns bytes into valid UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
std::string from_lossy(std::span<const u8> bytes);

}  // namespace tovrane::utf8
