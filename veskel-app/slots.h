#pragma once
// Save-slot files: a game's save states lie beside its image as "{key}.s{N}.state", with the state's
// picture as "{key}.s{N}.png". The session writes them; here they are named, checked, listed and deleted.
// Slots 1 to 8 are the user's; the session keeps its resume point in slot 9, which `list` never covers.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// A slot file's parsed header.
struct SlotHeader {
  std::string version;         ///< the writing build's version text
  std::vector<u16> thumbnail;  ///< 240 x 136 pixels of 15-bit colour, red in the low bits
  u64 frames = 0;
  i64 saved_at = 0;    ///< seconds since 1970 as stored
  u64 header_len = 0;  ///< where the compressed state begins
  u32 play_secs = 0;
  u32 state_format = 0;
};

/// One listed slot; a slot that cannot be loaded says why in `problem`.
struct Slot {
  std::filesystem::path path{};
  std::string version{};
  std::vector<u16> thumbnail{};
  std::optional<std::string> problem{};
  u64 frames = 0;
  /// Seconds since 1970, a stored negative count as 0. Kept as a count so that no stored value overflows
  /// a clock type; the labels show an unrepresentable one as unknown.
  i64 saved = 0;
  u64 play_secs = 0;
  u64 size = 0;
  u32 state_format = 0;
  u8 number = 0;
  i64 modified = 0;  ///< the file's modification time in seconds since 1970; 0 when unreadable
};

/// Why a slot could not be read.
struct SlotError {
  enum Kind { Empty, Io, Corrupt, Unloadable };
  Kind kind = Empty;
  std::string detail;  ///< the message of Corrupt and Unloadable, the system's text of Io
  std::error_code code;

  static SlotError empty() { return {Empty, {}, {}}; }
  static SlotError io(std::error_code ec) { return {Io, ec.message(), ec}; }
  static SlotError corrupt(std::string why) { return {Corrupt, std::move(why), {}}; }
  static SlotError unloadable(std::string why) { return {Unloadable, std::move(why), {}}; }

  /// "empty slot", the system's text, "corrupt state: {}" or "can't load: {}".
  std::string text() const;
};

/// Eight entries, one per user slot, absent where the slot holds no file.
using SlotList = std::vector<std::optional<Slot>>;

namespace slots {

constexpr u32 kStateFormat = 1;
constexpr size_t kThumbWidth = 240;
constexpr size_t kThumbHeight = 136;
constexpr size_t kThumbPixels = kThumbWidth * kThumbHeight;
constexpr size_t kUserSlots = 8;

/// The name a game's files are kept under: the image's file name up to its last "." (a name starting
/// with its only "." and ".." as they stand), "game" when the path has no file name.
std::string game_key(const std::filesystem::path& image);
/// The slot file of slot `number` of the game, beside its image.
std::filesystem::path slot_path(const std::filesystem::path& image, u8 number);
/// Checks and parses a whole slot file; a Corrupt error at the first failed check.
std::variant<SlotHeader, SlotError> parse_header(std::span<const u8> bytes);
/// Reads and checks one slot file. A slot whose state cannot be loaded by this build is still a Slot,
/// with its problem.
std::variant<Slot, SlotError> read(const std::filesystem::path& image, u8 number);
/// Slots 1 to 8 of the game. Never fails: an unreadable file is listed with its reason after a warning.
SlotList list(const std::filesystem::path& image);
/// Stores the slot at its number; a number of 0 or beyond the list is dropped.
void put(SlotList& list, Slot slot);
/// Empties the slot; a number of 0 or beyond the list does nothing.
void clear(SlotList& list, u8 number);
/// The usable slot saved last, the higher number on a tie.
const Slot* newest(const SlotList& list);
/// Removes the slot file, then its picture. Missing files are fine; throws Error "deleting {path}: {why}"
/// at the first other failure.
void delete_slot(const std::filesystem::path& image, u8 number);

}  // namespace slots
}  // namespace tovrane
