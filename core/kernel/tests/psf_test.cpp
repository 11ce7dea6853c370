/*
 * Checks psf::parse on byte images that write_psf builds from raw key, format and data entries.
 * Whole files must come back as the same entry list, and each format and data length must map to a
 * text, integer or byte value. Malformed headers and tables give std::nullopt. Those cases patch
 * header words of a good two-entry file at fixed offsets, and a hand-built 52-byte file checks the
 * entry count against the file's size.
 */
#include "core/kernel/files/psf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/support/disc_fixture.h"

namespace tovrane {
namespace {

using fixture::put_u16;
using fixture::put_u32;
using fixture::Raw;
using fixture::write_psf;

// Bytes of s, with a trailing 0 unless nul is false; the false form is for text that runs to the
// end of its data.
std::vector<u8> text(const char* s, bool nul = true) {
  std::vector<u8> v(s, s + std::strlen(s));
  if (nul) v.push_back(0);
  return v;
}

TEST(Psf, RoundTrips) {
  struct Case {
    const char* name;
    std::vector<Raw> raw;
    Psf want;
  };
  const std::vector<u8> blob{1, 2, 3, 4, 5, 6, 7};
  // Keys keep file order, duplicates included. An empty 0x0204 value parses as empty text and an
  // empty 0x0004 value as empty bytes.
  const Case cases[] = {
      {"empty", {}, Psf{}},
      {"game",
       {{"CATEGORY", 0x0204, text("UG")},
        {"DISC_ID", 0x0204, text("ULUS12345")},
        {"PARENTAL_LEVEL", 0x0404, {5, 0, 0, 0}},
        {"TITLE", 0x0204, text("A Game \xE2\x80\x94 Title")}},
       Psf{{{"CATEGORY", std::string("UG")},
            {"DISC_ID", std::string("ULUS12345")},
            {"PARENTAL_LEVEL", 5u},
            {"TITLE", std::string("A Game \xE2\x80\x94 Title")}}}},
      {"duplicate keys kept in index order",
       {{"K", 0x0404, {1, 0, 0, 0}}, {"K", 0x0404, {2, 0, 0, 0}}},
       Psf{{{"K", 1u}, {"K", 2u}}}},
      {"bytes and empty values",
       {{"SAVEDATA_PARAMS", 0x0004, blob}, {"E", 0x0204, {}}, {"B", 0x0004, {}}},
       Psf{{{"SAVEDATA_PARAMS", blob}, {"E", std::string()}, {"B", std::vector<u8>{}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psf::parse(write_psf(c.raw)), c.want);
  }
}

TEST(Psf, ValuesByFormatAndLength) {
  struct Case {
    const char* name;
    u16 format;
    std::vector<u8> data;
    PsfValue want;
  };
  // 0x0204 is text that ends at the first 0 or at the data's end, with invalid UTF-8 replaced by
  // U+FFFD. 0x0404 with 8 bytes reads only the first little-endian word, so 1..8 gives 0x04030201,
  // while 2 bytes stay bytes. Any other format is bytes.
  const Case cases[] = {
      {"text with its nul", 0x0204, text("abc"), std::string("abc")},
      {"text without a nul in range", 0x0204, text("abc", false), std::string("abc")},
      {"text stops at the first nul", 0x0204, {'a', 0, 'b', 0}, std::string("a")},
      {"invalid utf-8 replaced",
       0x0204,
       {'a', 0xC3, 'b', 0},
       std::string("a\xEF\xBF\xBD"
                   "b")},
      {"integer of length 2 is bytes", 0x0404, {1, 2}, std::vector<u8>{1, 2}},
      {"integer of length 8 reads the first word", 0x0404, {1, 2, 3, 4, 5, 6, 7, 8}, 0x04030201u},
      {"format 0x0004 is bytes", 0x0004, {9, 8, 7}, std::vector<u8>{9, 8, 7}},
      {"unlisted format is bytes", 0x1234, {'x', 0}, std::vector<u8>{'x', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = psf::parse(write_psf({{"KEY", c.format, c.data}}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->entries, (std::vector<PsfEntry>{{"KEY", c.want}}));
  }
}

TEST(Psf, MalformedFilesGiveNothing) {
  const auto good = write_psf({{"TITLE", 0x0204, text("abc")}, {"VERSION", 0x0204, text("1.00")}});
  // Each case edits its own copy of the good file.
  auto patched = [&](auto f) {
    auto b = good;
    f(b);
    return b;
  };
  // The key table's offset, read from header offset 8.
  const size_t key_table = fixture::get_u32(good, 8);
  struct Case {
    const char* name;
    std::vector<u8> bytes;
  };
  // The 19-byte file is one byte short of the 20-byte header.
  const Case cases[] = {
      {"19 bytes", std::vector<u8>(good.begin(), good.begin() + 19)},
      {"magic", patched([](auto& b) { b[1] = 'Q'; })},
      {"count beyond the entries in the file", patched([](auto& b) { put_u32(b, 16, 0x0FFFFFFF); })},
      {"key runs to the end without a nul", patched([&](auto& b) {
         // Keeps only the first three key bytes and sets the count at offset 16 to one entry, so
         // the key reaches the end of the file without its 0.
         b.resize(key_table + 3);  // "TIT", no nul
         put_u32(b, 16, 1);
       })},
      {"key offset exactly at the end",
       patched([](auto& b) { put_u16(b, 20, static_cast<u16>(b.size() - fixture::get_u32(b, 8))); })},
      {"key table offset wraps 32 bits", patched([](auto& b) { put_u32(b, 8, 0xFFFFFFFF); })},
      {"value past the end", patched([](auto& b) { put_u32(b, 20 + 16 + 4, 0x100); })},
      {"value offset wraps 32 bits", patched([](auto& b) { put_u32(b, 20 + 12, 0xFFFFFFFF); })},
      {"data length wraps 32 bits", patched([](auto& b) { put_u32(b, 20 + 4, 0xFFFFFFFF); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psf::parse(c.bytes), std::nullopt);
  }
  // The smallest well-formed file, and a count of 3 with only two entries inside the file.
  std::vector<u8> twenty(20, 0);
  // A 20-byte header holding only the magic and a zero count parses as an empty Psf.
  std::memcpy(twenty.data(), "\0PSF", 4);
  EXPECT_EQ(psf::parse(twenty), Psf{});
  // Room for the header and two 16-byte entries, 52 bytes, while a count of 3 needs 68.
  std::vector<u8> three(20 + 32, 0);
  std::memcpy(three.data(), "\0PSF", 4);
  put_u32(three, 16, 3);
  put_u32(three, 8, 20 + 32 - 1);  // every key is the empty text at the last byte
  EXPECT_EQ(psf::parse(three), std::nullopt);
  put_u32(three, 16, 2);
  // With the count lowered to 2, both entries fit and parse.
  EXPECT_EQ(psf::parse(three)->entries.size(), 2u);
}

}  // namespace
}  // namespace tovrane
