#pragma once
// Every file the program rewrites while it runs goes through here, so that a crash or a full disk never
// leaves a target half-written or empty.

#include <filesystem>
#include <span>
#include <string_view>

#include "base/types.h"

namespace tovrane::files {

/// The path the content is first written to: the target's last component with ".tmp" appended.
std::filesystem::path temporary_path(const std::filesystem::path& target);

/// Writes the bytes to the temporary path, flushes them to disk and renames the file onto the target.
/// Throws Error "writing {temporary}" or "renaming {temporary} -> {target}" with the system's reason as
/// the cause; the target keeps its old content then. Creates no folders and never removes the temporary
/// file.
void write_atomic(const std::filesystem::path& target, std::span<const u8> content);
void write_atomic(const std::filesystem::path& target, std::string_view content);

/// A path as text for messages: invalid byte sequences become U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace tovrane::files
