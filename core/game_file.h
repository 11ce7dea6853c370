#pragma once
// What the program may learn about a game file without running it: the records of a PARAM.SFO, the
// sections of an EBOOT package, and whether a disc image holds an executable that boots. Plain records
// only, so that the frontend and the app services build against this header alone.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// One PARAM.SFO value: a text, a 32-bit integer or raw bytes.
using SfoValue = std::variant<std::string, u32, std::vector<u8>>;

struct SfoRecord {
  std::string key;
  SfoValue value;

  bool operator==(const SfoRecord&) const = default;
};

/// The entries of a PARAM.SFO in file order, duplicate keys kept.
using SfoRecords = std::vector<SfoRecord>;

/// An EBOOT package: the file's bytes and its eight sections (0 PARAM.SFO, 1 icon, ..., 6 executable).
struct PbpFile {
  std::vector<u8> bytes;
  std::array<std::pair<size_t, size_t>, 8> sections{};  ///< (start, end) byte offsets

  /// The bytes of section i (0 .. 7).
  std::span<const u8> section(u32 i) const;
};

namespace game_file {

/// A PARAM.SFO's records; none when the file is malformed.
std::optional<SfoRecords> parse_sfo(std::span<const u8> file);

/// The text of the first record keyed `key`; none when there is none or its value is not a text.
std::optional<std::string> sfo_text(const SfoRecords& records, std::string_view key);

/// Takes over a file's bytes; none when they are not an EBOOT package.
std::optional<PbpFile> parse_pbp(std::vector<u8> bytes);

/// A disc image's PARAM.SFO records (none when it has none or they do not parse), after checking that the
/// disc holds an executable that can boot. Throws Error with the image's or the boot check's text.
std::optional<SfoRecords> disc_sfo(const std::string& path);

}  // namespace game_file
}  // namespace tovrane
