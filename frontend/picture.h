#pragma once
// What the batch modes do with the machine's 480x272 RGBA picture: hash it and write it as a PNG.
#include <filesystem>
#include <span>

#include "types.h"

namespace tovrane::main {

inline constexpr u32 PICTURE_WIDTH = 480;
inline constexpr u32 PICTURE_HEIGHT = 272;
inline constexpr size_t PICTURE_BYTES = size_t{PICTURE_WIDTH} * PICTURE_HEIGHT * 4;

/// XXH3-64 (seed 0) of the width and height as little-endian u32, then the RGBA bytes.
u64 frame_hash(std::span<const u8> rgba);

/// Writes the picture as an 8-bit RGB PNG (alpha dropped), truncating an existing file. Throws `Error`
/// naming the path.
void dump_png(const std::filesystem::path& path, std::span<const u8> rgba);

}  // namespace tovrane::main
