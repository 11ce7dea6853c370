#pragma once
// PARAM.SFO: the PSP's table of named values describing a game or a save. Little-endian: magic "\0PSF",
// version, key table offset, data table offset, entry count, then 16-byte index entries {key offset u16,
// format u16, data length u32, data maximum u32, data offset u32}.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// One value: Text (format 0x0204), Integer (0x0404) or Bytes (anything else).
using PsfValue = std::variant<std::string, u32, std::vector<u8>>;

struct PsfEntry {
  std::string key;
  PsfValue value;

  bool operator==(const PsfEntry&) const = default;
};

/// The value is saved as its variant: Text, Int or Bytes.
template <class Ar>
void fields(Ar& ar, PsfEntry& e) {
  ar(e.key, e.value);
}

/// A parsed PARAM.SFO: its entries in index order, duplicate keys kept as they stand.
struct Psf {
  std::vector<PsfEntry> entries;

  bool operator==(const Psf&) const = default;
};

template <class Ar>
void fields(Ar& ar, Psf& p) {
  ar(p.entries);
}

namespace psf {

inline constexpr u32 MAGIC = 0x46535000;
inline constexpr u16 FORMAT_BYTES = 0x0004;
inline constexpr u16 FORMAT_TEXT = 0x0204;
inline constexpr u16 FORMAT_INTEGER = 0x0404;

/// The file's entries, or none when any part of it is malformed; never a partial result.
std::optional<Psf> parse(std::span<const u8> file);

/// The file of `psf`, entries in their order: version 0x101, key table padded to a multiple of 4, each
/// value (text with its NUL) padded with zeros to the next multiple of 4.
std::vector<u8> build(const Psf& psf);

}  // namespace psf
}  // namespace tovrane
