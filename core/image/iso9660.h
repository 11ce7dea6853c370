#pragma once
// The little of ISO 9660 the machine reads: plain directory records of single-extent files. No Joliet,
// Rock Ridge, multi-extent files, interleaving or extended attributes. The Disc operations live in
// iso9660.cpp.

#include <optional>
#include <span>

#include "core/image/image.h"

namespace tovrane::iso9660 {

/// Bytes of a directory record before its file identifier; also the root record's length.
inline constexpr u32 RECORD_HEAD = 33;
inline constexpr u32 ROOT_RECORD_SIZE = 34;

/// Parses one directory record (its length from byte 0, or 34 for the root record); none when too short.
std::optional<IsoEntry> parse_record(std::span<const u8> record);

}  // namespace tovrane::iso9660
