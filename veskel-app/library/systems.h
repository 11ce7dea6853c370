#pragma once
// "systems.toml": which emulated system identified each game file. A file without a row is identified
// again at the next scan even when it has not changed.

#include <filesystem>
#include <map>
#include <string>

#include "veskel-app/library/paths.h"

namespace tovrane {

/// Game path to system tag, in path order.
using SystemsMap = std::map<std::filesystem::path, std::string, PathLess>;

namespace library {

/// The map read from "systems.toml" in `dir`. A missing, unreadable or non-UTF-8 file gives an empty map
/// silently; an invalid one an empty map after one warning line. Of rows with equal paths the last wins.
SystemsMap read_systems(const std::filesystem::path& dir);

/// The map of a systems text. Throws Error with the reader's description when the text is not valid;
/// `source` names the file in that description.
SystemsMap parse_systems(const std::string& text, const std::filesystem::path& source);

/// The exact text `write_systems` stores.
std::string systems_text(const SystemsMap& systems);

/// Creates `dir` when missing and replaces "systems.toml" in it atomically. Throws Error "creating {dir}"
/// or the atomic write's error.
void write_systems(const SystemsMap& systems, const std::filesystem::path& dir);

}  // namespace library
}  // namespace tovrane
