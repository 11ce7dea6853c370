#pragma once
// Between the frontend and the machine: what a game file is (its title, game key, media kind and disc
// records), and the save-slot files a session writes and loads.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/game_file.h"
#include "veskel-app/slots.h"

namespace tovrane {

struct Session;

namespace glue {

/// The version text slot files record.
inline constexpr std::string_view kVersion = "1.0.0";
/// The most bytes a slot's state may inflate to.
inline constexpr size_t kMaxStateBytes = size_t{256} << 20;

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

/// Writes the session's machine and picture to the slot file `slot` of the game at `path`, with its PNG
/// picture beside it, and returns the slot as read back. Throws Error when the state cannot be made, the
/// file cannot be written or read back; nothing is written when the state cannot be made.
Slot save_state(Session& session, const std::filesystem::path& path, u8 slot, u64 play_seconds);
/// The bytes of a slot file: the header with the thumbnail of `picture`, then the zlib body.
std::vector<u8> slot_file(std::span<const u8> state, std::span<const u32> picture, u64 frames, u64 saved_at,
                          u64 play_seconds);
/// Replaces the session's machine by the one in slot `slot`, keeps the controller input held now and
/// refreshes the picture; returns the slot as read back. The running machine stays on every failure
/// before the restore.
std::variant<Slot, SlotError> load_state(Session& session, const std::filesystem::path& path, u8 slot);
/// The state inside a slot file's bytes; the slot error when it has no body or the body does not inflate.
std::variant<std::vector<u8>, SlotError> slot_state(std::span<const u8> file);

}  // namespace glue
}  // namespace tovrane
