/*
 * Checks `frame_hash` and `PngFile` against one fixed 480×272 RGBA picture built by `pattern()`.
 * The hash test rebuilds the expected digest by hand as XXH3-64 over an eight-byte size header
 * followed by the raw RGBA bytes. It also shows that the alpha bytes count toward the hash. The
 * PNG tests write over a longer existing file, walk the written bytes chunk by chunk, and decode
 * them with libpng to compare RGB. The failure tests check that errors from opening and from
 * writing both carry the path followed by the system's message.
 */
#include "frontend/picture.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "base/error.h"
#include "core/tests/support/scratch_dir.h"
#include "frontend/tests/png_read.h"

namespace tovrane::main {
namespace {

// A picture where every byte depends on its position, alpha 255.
std::vector<u8> pattern() {
  // Sized by PICTURE_BYTES; the loop fills one four-byte pixel per step, and any remainder bytes
  // would stay zero.
  std::vector<u8> rgba(PICTURE_BYTES);
  // Pixel p gets its low byte, its next byte and p * 7 + 3 truncated to eight bits. For example, p
  // = 300 gives (44, 1, 55, 255), since 2103 mod 256 = 55.
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    rgba[p * 4 + 0] = static_cast<u8>(p);
    rgba[p * 4 + 1] = static_cast<u8>(p >> 8);
    rgba[p * 4 + 2] = static_cast<u8>(p * 7 + 3);
    rgba[p * 4 + 3] = 255;
  }
  return rgba;
}

TEST(FrameHash, Xxh3OfSizeHeaderAndPixels) {
  // The library's own check value of the empty input: XXH3-64 with seed 0 and the default secret.
  EXPECT_EQ(XXH3_64bits(nullptr, 0), 0x2D06800538D394C2ull);

  const std::vector<u8> rgba = pattern();
  // Width and height as little-endian 32-bit words: 0x01E0 = 480 and 0x0110 = 272.
  std::vector<u8> bytes = {0xE0, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00};  // 480, 272
  bytes.insert(bytes.end(), rgba.begin(), rgba.end());
  EXPECT_EQ(frame_hash(rgba), XXH3_64bits(bytes.data(), bytes.size()));
  // Hashing the pixels alone must give a different value, so the size header really is part of the
  // hashed input.
  EXPECT_NE(frame_hash(rgba), XXH3_64bits(rgba.data(), rgba.size()));

  std::vector<u8> changed = rgba;
  changed[PICTURE_BYTES - 1] = 254;  // alpha is hashed too
  EXPECT_NE(frame_hash(changed), frame_hash(rgba));
}

std::vector<u8> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(f), {}};
}

u32 be32(const u8* p) {
  // PNG stores chunk lengths and IHDR fields big-endian, most significant byte first.
  return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

TEST(DumpPng, DecodesToThePictureWithoutAlpha) {
  const test::ScratchDir dir;
  const auto path = dir.path() / "shot.png";
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(2'000'000, 'x');  // longer than the PNG: must be truncated
  }
  const std::vector<u8> rgba = pattern();
  // The write must replace the 2,000,000 bytes already at the path; the size check below catches
  // any leftover tail.
  PngFile(path).write(rgba);

  const std::vector<u8> file = file_bytes(path);
  // 33 bytes is the 8-byte signature plus a full IHDR chunk: 4 length, 4 type, 13 data and 4 CRC.
  ASSERT_GT(file.size(), 33u);
  ASSERT_LT(file.size(), 2'000'000u);
  const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
  // IHDR: 480 x 272, depth 8, colour type 2, compression 0, filter 0, no interlace; then only IDAT and IEND.
  EXPECT_EQ(be32(&file[8]), 13u);
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
  EXPECT_EQ(be32(&file[16]), 480u);
  EXPECT_EQ(be32(&file[20]), 272u);
  EXPECT_EQ((std::vector<u8>(file.begin() + 24, file.begin() + 29)), (std::vector<u8>{8, 2, 0, 0, 0}));
  std::vector<std::string> chunks;
  // Each chunk takes 12 bytes plus its data length, so the next one starts at at + 12 + length.
  // Runs of the same type collapse into one entry, so any number of IDAT chunks counts once. The
  // walk stops when fewer than 8 bytes remain.
  for (size_t at = 8; at + 8 <= file.size();) {
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    if (chunks.empty() || chunks.back() != type) chunks.push_back(type);
    at += 12 + be32(&file[at]);
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  std::string error;
  const std::vector<u8> decoded = test::read_png_rgb(path, &error);
  // 391,680 = 480 × 272 × 3. On failure, libpng's message is printed.
  ASSERT_EQ(decoded.size(), 391'680u) << error;
  EXPECT_TRUE(decoded == test::drop_alpha(rgba));
}

TEST(DumpPng, FailuresNameThePath) {
  const test::ScratchDir dir;
  const std::vector<u8> rgba = pattern();
  const auto missing = dir.path() / "no such folder" / "shot.png";
  struct Case {
    std::filesystem::path path;
    bool creates;  ///< the file opens; the write fails
    std::string text;
  };
  const Case cases[] = {
      {missing, false, missing.native() + ": No such file or directory"},
      {dir.path(), false, dir.path().native() + ": Is a directory"},
      {"/dev/full", true, "/dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The optional lets a throw from the constructor be told apart from a throw from write.
    std::optional<PngFile> file;
    try {
      // A missing parent folder and a directory both fail here. On Linux, /dev/full opens normally
      // and only its writes fail, with ENOSPC.
      file.emplace(c.path);
    } catch (const Error& e) {
      EXPECT_FALSE(c.creates);
      EXPECT_EQ(e.text(), c.text);
      continue;
    }
    EXPECT_TRUE(c.creates);
    try {
      file->write(rgba);
      // Reached only if writing did not throw.
      ADD_FAILURE() << "wrote " << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

}  // namespace
}  // namespace tovrane::main
