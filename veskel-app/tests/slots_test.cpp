// Save-slot files: header checks in their order, listing with problems, the newest pick and deletion.

#include "veskel-app/slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "base/error.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// The defaults build a valid slot; each test changes only the field under test.
struct Fields {
  u32 version = 1;
  std::string text = "1.0";
  std::optional<u32> header_len;  ///< the right length when absent
  u64 frames = 1234;
  i64 saved_at = 1'700'000'000;
  u32 play_secs = 77;
  u32 state_format = 1;
  // The count of 'z' bytes appended after the header as the state body.
  size_t body = 3;
};

// Writes the low width bytes of v, least significant first: v = 0x0102 at width 2 gives 0x02 then
// 0x01, and any higher bytes are dropped.
void put_le(std::string& out, u64 v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string slot_bytes(const Fields& f) {
  std::string out = "TVRN";
  put_le(out, f.version, 4);
  // 38 is the fixed part: the 4-byte magic, six fields of 4+4+8+8+4+4 bytes, and the 2-byte text
  // length. 65280 is two bytes for each of the 32640 thumbnail pixels the tests expect.
  put_le(out, f.header_len.value_or(38 + f.text.size() + 65280), 4);
  put_le(out, f.frames, 8);
  put_le(out, static_cast<u64>(f.saved_at), 8);
  put_le(out, f.play_secs, 4);
  put_le(out, f.state_format, 4);
  put_le(out, f.text.size(), 2);
  out += f.text;
  // Pixel i holds i & 0x7fff, so the last pixel, 32639, keeps its index, which the header test
  // checks.
  for (size_t i = 0; i < slots::kThumbPixels; ++i) put_le(out, i & 0x7fff, 2);
  out.append(f.body, 'z');
  return out;
}

std::variant<SlotHeader, SlotError> parse(const std::string& bytes) {
  return slots::parse_header({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
}

// The "(parsed)" text lets a header that wrongly parses show up as a mismatch against the expected
// error.
std::string error_text(const std::variant<SlotHeader, SlotError>& r) {
  const auto* e = std::get_if<SlotError>(&r);
  return e ? e->text() : "(parsed)";
}

TEST(Slots, NamesFollowTheGameKey) {
  struct Case {
    const char* image;
    u8 number;
    const char* expected;
  };
  // Only the last extension is dropped, a name starting with a dot is kept whole, and an empty
  // image path falls back to "game".
  const Case cases[] = {
      {"/g/Some Game.iso", 3, "/g/Some Game.s3.state"},
      {"/g/a.b.cso", 12, "/g/a.b.s12.state"},
      {"/g/.hidden", 1, "/g/.hidden.s1.state"},
      {"/g/noext", 8, "/g/noext.s8.state"},
      {"/g/..", 2, "/g/...s2.state"},
      {"", 9, "game.s9.state"},
  };
  for (const Case& c : cases) EXPECT_EQ(slots::slot_path(c.image, c.number), fs::path(c.expected)) << c.image;
  // An invalid UTF-8 byte in the image name comes out as the three-byte replacement sequence.
  EXPECT_EQ(slots::game_key("/g/\xff.iso"), "\xEF\xBF\xBD");
}

TEST(Slots, HeaderChecksInOrder) {
  std::string good = slot_bytes({});
  auto ok = parse(good);
  ASSERT_TRUE(std::holds_alternative<SlotHeader>(ok)) << error_text(ok);
  const SlotHeader& h = std::get<SlotHeader>(ok);
  EXPECT_EQ(h.version, "1.0");
  EXPECT_EQ(h.frames, 1234u);
  EXPECT_EQ(h.saved_at, 1'700'000'000);
  EXPECT_EQ(h.play_secs, 77u);
  EXPECT_EQ(h.state_format, 1u);
  // For the three-byte text "1.0": 38 + 3 + 65280 = 65321.
  EXPECT_EQ(h.header_len, 38u + 3 + 65280);
  ASSERT_EQ(h.thumbnail.size(), 32640u);
  EXPECT_EQ(h.thumbnail[0], 0);
  EXPECT_EQ(h.thumbnail[32639], 32639);

  std::string bad_magic = good;
  bad_magic[3] = 'X';
  Fields five;
  five.text = "12345";
  // With five bytes of text the right length is 38 + 5 + 65280 = 65323, so 65322 is one short.
  five.header_len = 65322;
  Fields long_header;
  long_header.header_len = 70000;
  // The header claims 70000 bytes, but the file is cut to 65000, so the length check fires before
  // the mismatch check.
  std::string cut = slot_bytes(long_header).substr(0, 65000);
  Fields v2;
  v2.version = 2;
  // Passes the first four checks with a header length that fits a short file.
  std::string tiny = good.substr(0, 20);
  // Bytes 8 and 9 are the low half of header_len, so it becomes 20, and the upper bytes are
  // already zero since 65321 fits 16 bits.
  tiny[8] = 20, tiny[9] = 0;

  // Each input breaks one check and expects that check's message. The 11-byte case needs 12 bytes
  // to reach header_len.
  const std::pair<std::string, const char*> cases[] = {
      {good.substr(0, 11), "corrupt state: file is 11 bytes, header needs 12"},
      {bad_magic, "corrupt state: bad magic"},
      {slot_bytes(v2), "corrupt state: header version 2"},
      {cut, "corrupt state: file is 65000 bytes, header needs 70000"},
      {slot_bytes(five), "corrupt state: header length mismatch"},
      {tiny, "corrupt state: header length mismatch"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(error_text(parse(bytes)), text) << text;

  Fields odd;
  odd.text =
      "v\xff"
      "1";
  // The largest i64 survives the cast to u64 in slot_bytes and back.
  odd.saved_at = std::numeric_limits<i64>::max();
  auto r = parse(slot_bytes(odd));
  ASSERT_TRUE(std::holds_alternative<SlotHeader>(r));
  EXPECT_EQ(std::get<SlotHeader>(r).version,
            "v\xEF\xBF\xBD"
            "1");
  EXPECT_EQ(std::get<SlotHeader>(r).saved_at, std::numeric_limits<i64>::max());
}

TEST(Slots, ReadAndListGiveProblemsAndWarnings) {
  test::TempDir dir;
  const fs::path image = dir / "Moon.iso";
  Fields format2;
  format2.state_format = 2;
  Fields bodiless;
  bodiless.body = 0;
  Fields negative;
  negative.saved_at = -50;
  Fields huge;
  huge.saved_at = std::numeric_limits<i64>::max();
  test::write_file(slots::slot_path(image, 1), slot_bytes({}));
  test::write_file(slots::slot_path(image, 2), slot_bytes(format2));
  test::write_file(slots::slot_path(image, 3), slot_bytes(bodiless));
  // Slot 4 is never written, so reading it gives "empty slot".
  fs::create_directory(slots::slot_path(image, 5));  // exists but cannot be read as a file
  test::write_file(slots::slot_path(image, 6), "TVRN");
  test::write_file(slots::slot_path(image, 7), slot_bytes(negative));
  test::write_file(slots::slot_path(image, 8), slot_bytes(huge));
  test::write_file(slots::slot_path(image, 9), slot_bytes({}));
  test::set_mtime(slots::slot_path(image, 1), 1'600'000'123);

  auto one = slots::read(image, 1);
  ASSERT_TRUE(std::holds_alternative<Slot>(one));
  EXPECT_EQ(std::get<Slot>(one).modified, 1'600'000'123);
  EXPECT_EQ(std::get<SlotError>(slots::read(image, 4)).text(), "empty slot");

  testing::internal::CaptureStderr();
  const SlotList list = slots::list(image);
  const std::string warnings = testing::internal::GetCapturedStderr();
  // The list holds slots 1 to 8 at indices 0 to 7, so slot 9 on disk is not listed.
  ASSERT_EQ(list.size(), 8u);

  ASSERT_TRUE(list[0]);
  const Slot& s1 = *list[0];
  EXPECT_EQ(s1.path, slots::slot_path(image, 1));
  EXPECT_FALSE(s1.problem);
  // The size is the whole file, including the three body bytes after the header.
  EXPECT_EQ(s1.size, 38u + 3 + 65280 + 3);
  EXPECT_EQ(s1.play_secs, 77u);
  EXPECT_EQ(s1.saved, 1'700'000'000);
  EXPECT_EQ(s1.number, 1);

  ASSERT_TRUE(list[1] && list[2]);
  EXPECT_EQ(list[1]->problem, "saved with state format 2, this build reads 1");
  EXPECT_EQ(list[2]->problem, "no state body");
  EXPECT_FALSE(list[3]);

  ASSERT_TRUE(list[4]);
  const Slot& s5 = *list[4];
  EXPECT_EQ(s5.problem, std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_EQ(s5.number, 5);
  EXPECT_EQ(s5.version, "");
  // A slot that could not be read still gets an entry, with an empty version, zero frames and a
  // thumbnail of 32640 zero pixels.
  EXPECT_EQ(s5.thumbnail, std::vector<u16>(32640, 0));
  EXPECT_EQ(s5.frames, 0u);

  ASSERT_TRUE(list[5]);
  EXPECT_EQ(list[5]->problem, "corrupt state: file is 4 bytes, header needs 12");
  EXPECT_EQ(list[5]->size, 4u);
  // The negative save time is reported as 0, while the largest i64 is kept.
  EXPECT_EQ(list[6]->saved, 0);
  EXPECT_EQ(list[7]->saved, std::numeric_limits<i64>::max());

  // Only slots 5 and 6, which failed to read, warn on stderr. The format and body problems of
  // slots 2 and 3 stay silent.
  EXPECT_EQ(warnings, "warning: slot 5: " + *s5.problem + "\nwarning: slot 6: " + *list[5]->problem + "\n");
}

// A slot with no problem set, so newest may choose it.
Slot usable(u8 number, i64 saved) {
  Slot s;
  s.number = number;
  s.saved = saved;
  return s;
}

TEST(Slots, NewestPutAndClear) {
  SlotList list(8);
  EXPECT_EQ(slots::newest(list), nullptr);
  slots::put(list, usable(2, 500));
  slots::put(list, usable(6, 500));
  slots::put(list, usable(4, 400));
  Slot broken = usable(8, 900);
  broken.problem = "no state body";
  slots::put(list, broken);
  ASSERT_NE(slots::newest(list), nullptr);
  // Slot 8 is the latest but has a problem, so it is skipped, and between 2 and 6, both at 500,
  // newest gives 6.
  EXPECT_EQ(slots::newest(list)->number, 6);

  const SlotList before = list;
  // Numbers 0 and 9 fall outside the eight-entry list, and put and clear leave the list unchanged
  // for them.
  slots::put(list, usable(0, 999));
  slots::put(list, usable(9, 999));
  slots::clear(list, 0);
  slots::clear(list, 9);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(list[i].has_value(), before[i].has_value()) << i;
  EXPECT_EQ(slots::newest(list)->number, 6);

  slots::clear(list, 6);
  EXPECT_EQ(slots::newest(list)->number, 2);
  // Putting slot 2 again replaces its entry, so its time drops to 100 and slot 4 at 400 becomes
  // the newest.
  slots::put(list, usable(2, 100));
  EXPECT_EQ(slots::newest(list)->number, 4);
}

TEST(Slots, DeleteRemovesBothFilesAndIgnoresMissing) {
  test::TempDir dir;
  const fs::path image = dir / "G.iso";
  const fs::path state = slots::slot_path(image, 3);
  // The picture sits beside the state file under the same stem with .png.
  const fs::path png = dir / "G.s3.png";
  test::write_file(state, "x");
  test::write_file(png, "y");
  slots::delete_slot(image, 3);
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(fs::exists(png));
  // Deleting a slot whose files are already gone does not throw.
  EXPECT_NO_THROW(slots::delete_slot(image, 3));

  // A folder in the slot file's place fails, and the picture beside it is not tried.
  fs::create_directory(state);
  test::write_file(png, "y");
  try {
    slots::delete_slot(image, 3);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "deleting " + state.string() + ": " + std::strerror(EISDIR));
  }
  EXPECT_TRUE(fs::exists(png));
}

TEST(Slots, HeaderParserSurvivesDamage) {
  Fields f;
  f.text = "ver";
  const std::string seed = slot_bytes(f);
  // The fixed seed makes each run apply the same edits.
  std::mt19937 rng(99);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
      const size_t at = rng() % 48;  // the fixed fields and the text, where the checks look
      switch (rng() % 3) {
        case 0:
          bytes[at] = static_cast<char>(rng());
          break;
        case 1:
          bytes.resize(rng() % (bytes.size() + 1));
          break;
        default:
          bytes.insert(std::min(at, bytes.size()), 1 + rng() % 3, static_cast<char>(rng()));
          break;
      }
      // Stops editing this copy once it has been cut to the edit offset or shorter.
      if (bytes.size() <= at) break;
    }
    auto r = parse(bytes);
    if (auto* h = std::get_if<SlotHeader>(&r)) {
      ++parsed;
      EXPECT_EQ(h->thumbnail.size(), 32640u);
      // Whatever the damage, an accepted header has the full thumbnail and a length that fits
      // inside the bytes.
      EXPECT_LE(h->header_len, bytes.size());
    }
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace tovrane
