#pragma once
// Between the frontend and the machine: what a game file is (its title, game key, media kind and disc
// records), and the save-slot files a session writes and loads.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/types.h"
#include "core/game_file.h"

namespace tovrane::glue {

/// The display title made from the file name: the cleaned title, else the file's stem, else
/// "PlayStation Portable" for a path without a file name.
std::string game_title(const std::filesystem::path& path);
/// The game key: a disc id of four letters and five digits as "ABCD-12345", another disc id trimmed,
/// `fallback` without a disc id or for a blank one.
std::string disc_key(const std::optional<std::string>& disc_id, std::string_view fallback);
/// "PBP", "ELF" or "UMD" (disc images, and everything unreadable or unrecognised) from the first bytes.
std::string image_kind(const std::filesystem::path& path);
/// A disc image's PARAM.SFO records (none when missing or damaged) and the kind "UMD". Throws Error when
/// the image does not open or holds nothing that boots.
std::pair<std::optional<SfoRecords>, std::string> read_param_sfo(const std::filesystem::path& path);

}  // namespace tovrane::glue
