#pragma once
// What the library's two TOML files share: reading the file whole, and the writer's exact value forms.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace tovrane::library::tomlio {

/// The file's bytes when it can be read and is valid UTF-8; otherwise nothing.
std::optional<std::string> read_text(const std::filesystem::path& path);

/// A TOML string: double quotes for plain text, single quotes for text with a backslash or double quote,
/// escapes for the rest. Invalid UTF-8 is replaced first, so every string written reads back.
std::string string_value(std::string_view text);
/// A TOML integer. TOML stops at 2^63 - 1, so larger values are written as that bound and read back.
std::string integer_value(u64 v);
std::string integer_value(i64 v);

/// Creates the folder and its parents; throws Error "creating {folder}" with the system's reason.
void create_folder(const std::filesystem::path& folder);

/// One line "warning: ignoring {path}: {reason}" on the error stream.
void warn_ignoring(const std::filesystem::path& path, std::string_view reason);

}  // namespace tovrane::library::tomlio
