#pragma once
// Function ids of the system libraries and the map from id to HLE table row.

#include <array>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/types.h"
#include "core/kernel/hle.h"

namespace tovrane {

/// NID -> (module index, row index) over every row of HLE_MODULES; a later row replaces an earlier one.
using NidMap = std::unordered_map<u32, HleRow>;

namespace nid {

/// SHA-1 digest of `bytes`.
std::array<u8, 20> sha1(std::span<const u8> bytes);
/// The id of a function name: an eight-digit upper-case hexadecimal suffix after the last "_", else the
/// first four bytes of the name's SHA-1 read little-endian.
u32 nid_of(std::string_view name);
/// The map over all tables, in table order.
NidMap build_map();

}  // namespace nid
}  // namespace tovrane
