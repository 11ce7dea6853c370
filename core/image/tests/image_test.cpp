/*
 * Checks image::open's refusals, the plain-ISO reader and Pbp parsing. Each open error is the
 * image path followed by a suffix. CSO failures carry the parser's debug text, while anything that
 * opens but holds no primary volume descriptor gives "not an ISO 9660 image". A plain ISO mounts
 * with its root record and exposes only whole sectors. Pbp::parse accepts eight rising section
 * offsets within the file, and each section runs to the next offset.
 */
#include "core/image/image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/error.h"
#include "core/image/pbp.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane {
namespace {

using namespace fixture;

std::vector<u8> bytes_of(const char* s) {
  return std::vector<u8>(s, s + std::strlen(s));
}

// Builds a CSO of one zero 2048-byte sector. It has a 24-byte header and two index entries that
// place the single block from byte 32 to 2080, right after the index. Cases vary only the block
// size, version and shift.
std::vector<u8> cso_header(u32 block_size, u8 version, u8 shift) {
  std::vector<u8> h(24 + 8 + 2048, 0);
  std::memcpy(h.data(), "CISO", 4);
  put_u32(h, 8, 2048);
  put_u32(h, 16, block_size);
  h[20] = version;
  h[21] = shift;
  put_u32(h, 24, 32);
  put_u32(h, 28, 32 + 2048);
  return h;
}

TEST(ImageOpen, RefusesWhatIsNotAnIsoVolume) {
  std::vector<u8> pbp(40, 0);
  put_u32(pbp, 0, Pbp::MAGIC);
  std::vector<u8> elf(64, 0);
  std::memcpy(elf.data(),
              "\x7F"
              "ELF",
              4);
  std::vector<u8> wrong_id = write_iso(game_tree());
  // Byte 5 of the descriptor is the last character of its standard identifier, and byte 0 is its
  // type code.
  wrong_id[16 * 2048 + 5] = '2';
  std::vector<u8> not_primary = write_iso(game_tree());
  not_primary[16 * 2048] = 2;
  std::vector<u8> short_root_id = write_iso(game_tree());
  short_root_id[16 * 2048 + 156 + 32] = 2;  // identifier would run past the 34-byte root record

  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string suffix;
  };
  // Block sizes 0x800 and 0x100000 are accepted and fail only because one sector holds no volume.
  // Sizes 0x400, 0xC00 and 0x100800, version 2 and shift 32 are refused as headers.
  const Case cases[] = {
      {"chd magic", bytes_of("MComprHD"), ": CHD: "},
      {"three bytes", bytes_of("CIS"), ": not an ISO 9660 image"},
      {"empty", {}, ": not an ISO 9660 image"},
      {"pbp", pbp, ": not an ISO 9660 image"},
      {"elf", elf, ": not an ISO 9660 image"},
      {"16 sectors", std::vector<u8>(16 * 2048, 0), ": not an ISO 9660 image"},
      {"wrong identifier", wrong_id, ": not an ISO 9660 image"},
      {"not a primary descriptor", not_primary, ": not an ISO 9660 image"},
      {"root record too short", short_root_id, ": not an ISO 9660 image"},
      {"cso block 0x800 v1 over no volume", cso_header(0x800, 1, 0), ": not an ISO 9660 image"},
      {"cso block 0x100000", cso_header(0x100000, 0, 0), ": not an ISO 9660 image"},
      {"cso block 0x100800", cso_header(0x100800, 1, 0), ": Bad(\"unsupported CSO header\")"},
      {"cso block 0x400", cso_header(0x400, 1, 0), ": Bad(\"unsupported CSO header\")"},
      {"cso block 0xC00", cso_header(0xC00, 1, 0), ": Bad(\"unsupported CSO header\")"},
      {"cso version 2", cso_header(0x800, 2, 0), ": Bad(\"unsupported CSO header\")"},
      {"cso shift 32", cso_header(0x800, 1, 32), ": Bad(\"unsupported CSO header\")"},
      {"cso short header", bytes_of("CISO\x18"), ": Io(\"unexpected end of file\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.bytes);
    const std::string text = open_error(f.path());
    // The prefix is compared first so a wrong CHD message still shows its start. CHD texts go on
    // with the CHD parser's own words, so only they skip the whole-text check.
    EXPECT_EQ(text.substr(0, f.path().size() + c.suffix.size()), f.path() + c.suffix) << text;
    if (c.suffix != ": CHD: ") {
      EXPECT_EQ(text, f.path() + c.suffix);
    }
  }
}

TEST(ImageOpen, MissingFileGivesThePathAndTheHostText) {
  const std::string path = ::testing::TempDir() + "tovrane-no-such-image.iso";
  // The host's own error text follows the path.
  EXPECT_EQ(open_error(path), path + ": No such file or directory");
  // A folder opens for reading on some hosts; it is refused as what it is.
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(open_error(dir), dir + ": Is a directory");
}

TEST(ImageOpen, PlainImageGivesTheRootAndItsSectors) {
  const auto iso = write_iso(game_tree());
  TempFile f(iso);
  Disc disc = image::open(f.path());
  EXPECT_EQ(disc.root.name, "");
  EXPECT_TRUE(disc.root.is_dir);
  EXPECT_EQ(disc.root.lba, 18u);
  // -1 means no sector is held yet.
  EXPECT_EQ(disc.cached, -1);
  EXPECT_EQ(disc.reader->sector_count(), iso.size() / 2048);
  std::array<u8, 2048> buf;
  for (u32 n = 0; n < disc.reader->sector_count(); ++n) {
    ASSERT_TRUE(disc.reader->read_sector(n, buf)) << n;
    ASSERT_EQ(std::memcmp(buf.data(), &iso[n * 2048], 2048), 0) << n;
  }
  EXPECT_FALSE(disc.reader->read_sector(disc.reader->sector_count(), buf));
}

TEST(ImageOpen, TrailingPartialSectorIsNotPartOfThePlainDisc) {
  auto bytes = write_iso(iso_dir("", {}));  // 19 sectors
  ASSERT_EQ(bytes.size(), 19u * 2048);
  // 19 * 2048 is 38912, so 1088 pattern bytes follow the last whole sector and must not form
  // sector 19.
  bytes.resize(40000);  // cut into sector 19's partial tail
  const auto tail = pattern(40000 - 19 * 2048, 9);
  std::memcpy(&bytes[19 * 2048], tail.data(), tail.size());
  TempFile f(bytes);
  Disc disc = image::open(f.path());
  EXPECT_EQ(disc.reader->sector_count(), 19u);
  std::array<u8, 2048> buf;
  EXPECT_TRUE(disc.reader->read_sector(18, buf));
  EXPECT_FALSE(disc.reader->read_sector(19, buf));
}

TEST(Pbp, ParseChecksTheHeaderAndBoundsEverySection) {
  // Writes the magic and only those offsets whose four bytes fit in len, so the 39-byte case lacks
  // the eighth offset.
  auto make = [](size_t len, std::array<u32, 8> off, u32 magic = Pbp::MAGIC) {
    std::vector<u8> b = pattern(len, 7);
    if (len >= 4) put_u32(b, 0, magic);
    for (int i = 0; i < 8 && 8 + 4 * i + 4 <= static_cast<int>(len); ++i) put_u32(b, 8 + 4 * i, off[i]);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    bool ok;
  };
  // Offset 0 lies inside the header and is still accepted. Offsets equal to the file size give
  // empty sections.
  const Case cases[] = {
      {"39 bytes", make(39, {40, 40, 40, 40, 40, 40, 40, 40}), false},
      {"bad magic", make(100, {40, 40, 40, 40, 40, 40, 40, 40}, 0x50425001), false},
      {"offset 3 below offset 2", make(100, {40, 50, 60, 55, 70, 80, 90, 95}), false},
      {"offset beyond the file", make(100, {40, 50, 60, 70, 80, 90, 95, 101}), false},
      {"all at the end", make(100, {100, 100, 100, 100, 100, 100, 100, 100}), true},
      {"offset 0 bounded by offset 1 only", make(100, {0, 0, 60, 70, 80, 90, 95, 100}), true},
      {"ordinary", make(100, {40, 50, 60, 70, 80, 90, 95, 99}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pbp::parse(c.bytes).has_value(), c.ok);
  }

  const auto bytes = make(100, {40, 50, 60, 70, 80, 90, 95, 99});
  const auto pbp = Pbp::parse(bytes);
  ASSERT_TRUE(pbp);
  // Section i runs from start i to start i + 1; the last runs to the file's end at 100.
  const size_t starts[] = {40, 50, 60, 70, 80, 90, 95, 99, 100};
  for (u32 i = 0; i < 8; ++i) {
    const auto s = pbp::section(*pbp, i);
    EXPECT_EQ(std::vector<u8>(s.begin(), s.end()),
              std::vector<u8>(bytes.begin() + starts[i], bytes.begin() + starts[i + 1]))
        << i;
  }
  const auto empty = Pbp::parse(make(100, {100, 100, 100, 100, 100, 100, 100, 100}));
  for (u32 i = 0; i < 8; ++i) EXPECT_TRUE(pbp::section(*empty, i).empty()) << i;
}

}  // namespace
}  // namespace tovrane
