/*
 * Tests the frontend glue that turns a game file into what the launcher shows: a normalised disc
 * key, an image kind taken from the leading bytes, a display title from the file name, and the
 * PARAM.SFO records read from an ISO or PBP. Fixtures build small ISO, PBP and PSF images in
 * memory, and write_file puts them in a scratch folder so the glue reads them from disk as it
 * would a real game.
 */
#include "frontend/glue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "core/tests/support/disc_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// Writes the bytes to a named file in the scratch folder and returns its path; the stream is a
// temporary, so it is flushed and closed before the path reaches the code under test.
fs::path write_file(const test::ScratchDir& dir, const std::string& name, const std::vector<u8>& bytes) {
  const fs::path path = dir.path() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Each case maps an optional disc id to the key disc_key gives with "UMD" as fallback: surrounding
// whitespace is trimmed and " abcd12345 " becomes "ABCD-12345", while an id of another shape such
// as "ABC123456" or the lowercase multi-byte one is kept unchanged, and a blank or absent id falls
// back.
TEST(GlueTest, DiscKeys) {
  struct Case {
    std::optional<std::string> id;
    std::string key;
  } cases[] = {
      {" abcd12345 ", "ABCD-12345"},
      {"\u3000AbCd12345\t", "ABCD-12345"},
      {"ABCD-12345", "ABCD-12345"},
      {"ABC123456", "ABC123456"},
      {"abc\xC3\xA9"
       "1234",
       "abc\xC3\xA9"
       "1234"},  // 9 bytes, the fifth inside "é"
      {"  ", "UMD"},
      {std::nullopt, "UMD"},
  };
  for (const Case& c : cases) EXPECT_EQ(glue::disc_key(c.id, "UMD"), c.key) << c.id.value_or("(none)");
}

// image_kind looks only at the leading bytes: a "\0PBP" start gives PBP and the ELF magic gives
// ELF, while a short or empty file, a folder, a missing path and a CISO header are all reported as
// UMD.
TEST(GlueTest, ImageKinds) {
  const test::ScratchDir dir;
  EXPECT_EQ(glue::image_kind(write_file(dir, "three", {0, 'P', 'B'})), "UMD");
  EXPECT_EQ(glue::image_kind(write_file(dir, "empty", {})), "UMD");
  EXPECT_EQ(glue::image_kind(dir.path() / ""), "UMD");  // the folder itself
  EXPECT_EQ(glue::image_kind(dir.path() / "missing"), "UMD");
  EXPECT_EQ(glue::image_kind(write_file(dir, "pbp", {0, 'P', 'B', 'P', 9})), "PBP");
  EXPECT_EQ(glue::image_kind(write_file(dir, "elf", {0x7F, 'E', 'L', 'F'})), "ELF");
  EXPECT_EQ(glue::image_kind(write_file(dir, "cso", {'C', 'I', 'S', 'O', 0, 0, 0, 0})), "UMD");
}

// With no usable file name the platform name is the title; otherwise the extension and bracketed
// tags are dropped and a trailing ", The" moves to the front, but a name that is nothing but a tag
// is kept.
TEST(GlueTest, TitlesFromFileNames) {
  EXPECT_EQ(glue::game_title("games/.."), "PlayStation Portable");
  EXPECT_EQ(glue::game_title("/"), "PlayStation Portable");
  EXPECT_EQ(glue::game_title("games/Legend of Pixels, The (Europe) (En,Fr).iso"), "The Legend of Pixels");
  EXPECT_EQ(glue::game_title("games/(Europe).iso"), "(Europe)");
}

// Every disc wraps its contents in PSP_GAME: a readable PARAM.SFO gives records, a missing or
// damaged one gives none, yet each is still identified as UMD while SYSDIR holds an executable.
TEST(GlueTest, DiscRecordsAndBootCheck) {
  using fixture::iso_dir;
  using fixture::iso_file;
  const std::vector<u8> sfo = fixture::write_psf({{"TITLE", 0x0204, {'H', 'i', 0}}});
  const std::vector<u8> exe = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  const test::ScratchDir dir;
  auto disc = [&](std::vector<fixture::IsoNode> game) {
    return fixture::write_iso(iso_dir("", {iso_dir("PSP_GAME", std::move(game))}));
  };

  auto [records, kind] = glue::read_param_sfo(
      write_file(dir, "with.iso",
                 disc({iso_file("PARAM.SFO;1", sfo), iso_dir("SYSDIR", {iso_file("EBOOT.BIN;1", exe)})})));
  EXPECT_EQ(kind, "UMD");
  ASSERT_TRUE(records);
  EXPECT_EQ(game_file::sfo_text(*records, "TITLE"), "Hi");

  auto [none, kind2] = glue::read_param_sfo(
      write_file(dir, "without.iso", disc({iso_dir("SYSDIR", {iso_file("EBOOT.BIN;1", exe)})})));
  EXPECT_FALSE(none);
  EXPECT_EQ(kind2, "UMD");

  auto [damaged, kind3] = glue::read_param_sfo(write_file(
      dir, "damaged.iso",
      disc({iso_file("PARAM.SFO;1", {1, 2, 3}), iso_dir("SYSDIR", {iso_file("EBOOT.BIN;1", exe)})})));
  EXPECT_FALSE(damaged);

  // A disc with records but no executable is an error rather than an empty result, and the message
  // names both boot files looked for.
  try {
    glue::read_param_sfo(write_file(dir, "noexe.iso", disc({iso_file("PARAM.SFO;1", sfo)})));
    ADD_FAILURE() << "a disc without an executable is identified";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)");
  }
  // Bytes that form no ISO at all also throw instead of returning empty records.
  EXPECT_THROW(glue::read_param_sfo(write_file(dir, "junk.iso", std::vector<u8>(40000, 7))), Error);
}

// write_pbp places the SFO in section 0 and the executable in section 6; sfo_text returns only
// text entries, so a TITLE stored as a four-byte integer reads as absent, and three bytes are too
// short to be a PBP.
TEST(GlueTest, PbpSectionsAndRecords) {
  const std::vector<u8> sfo =
      fixture::write_psf({{"DISC_ID", 0x0204, {'U', 'L', 'U', 'S', '1', '2', '3', '4', '5', 0}},
                          {"TITLE", 0x0404, {1, 0, 0, 0}}});
  std::optional<PbpFile> pbp = game_file::parse_pbp(fixture::write_pbp(sfo, {1, 2, 3}));
  ASSERT_TRUE(pbp);
  const std::span<const u8> exe = pbp->section(6);
  EXPECT_EQ(std::vector<u8>(exe.begin(), exe.end()), (std::vector<u8>{1, 2, 3}));
  std::optional<SfoRecords> records = game_file::parse_sfo(pbp->section(0));
  ASSERT_TRUE(records);
  EXPECT_EQ(game_file::sfo_text(*records, "DISC_ID"), "ULUS12345");
  EXPECT_EQ(game_file::sfo_text(*records, "TITLE"), std::nullopt);  // an integer is no title
  EXPECT_FALSE(game_file::parse_pbp({1, 2, 3}));
}

}  // namespace
}  // namespace tovrane
