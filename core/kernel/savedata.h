#pragma once
// Savedata: the games' own saves in the memory-stick folder.

#include <filesystem>
#include <optional>

#include "types.h"

namespace tovrane::savedata {

inline constexpr u64 FREE_SPACE_CAP = u64{1} << 30;

/// The bytes free for the user on the volume of the memory-stick folder, at most 1 GiB (also when
/// there is no folder or the host cannot tell), so a game's 32-bit sums never overflow.
u64 free_space(const std::optional<std::filesystem::path>& ms_root);

}  // namespace tovrane::savedata
