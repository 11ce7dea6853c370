#pragma once
// What the batch modes do with the machine's 480x272 RGBA picture: hash it and write it as a PNG.
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "base/types.h"

namespace tovrane::main {

inline constexpr u32 PICTURE_WIDTH = 480;
inline constexpr u32 PICTURE_HEIGHT = 272;
inline constexpr size_t PICTURE_BYTES = size_t{PICTURE_WIDTH} * PICTURE_HEIGHT * 4;

/// XXH3-64 (seed 0) of the width and height as little-endian u32, then the RGBA bytes.
u64 frame_hash(std::span<const u8> rgba);

/// An 8-bit RGB PNG of `rgb` (three bytes a pixel, rows from the top). Throws Error with libpng's reason.
std::vector<u8> encode_png(std::span<const u8> rgb, u32 width, u32 height);

/// A PNG file created before its picture exists, so a path that cannot be written fails before a run.
class PngFile {
 public:
  /// Creates the file, or truncates an existing one. Throws `Error` naming the path.
  explicit PngFile(std::filesystem::path path);
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  /// Writes the picture as an 8-bit RGB PNG (alpha dropped) and closes the file; once only. Throws
  /// `Error` naming the path.
  void write(std::span<const u8> rgba);

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace tovrane::main
