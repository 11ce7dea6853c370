// The codec's forms: the exact bytes of each, a round trip through one visitor, and the reader's errors.

#include "core/state/archive.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <map>
#include <string>

namespace tovrane {
namespace {

// Each default is picked to exercise one form: a negative zero float, a string holding a two-byte
// UTF-8 sequence, a map and set built out of key order, a small array with no length prefix beside
// a 33-element one that carries it, and one empty and one filled optional. `operator==` lets a
// read-back copy be compared whole.
struct Sample {
  bool flag = true;
  u8 byte = 0xAB;
  i16 half = -2;
  u32 word = 0x11223344;
  i64 wide = -1;
  float single = -0.0f;
  double dbl = 1.5;
  std::string text = "h\xC3\xA9";
  std::vector<u16> list = {1, 2};
  std::array<u8, 3> small = {7, 8, 9};
  std::array<u8, 33> large{};
  std::optional<u32> some = 5;
  std::optional<u32> none;
  std::variant<u8, std::string> choice = std::string("x");
  std::map<u32, u8> map = {{2, 20}, {1, 10}};
  std::set<u16> set = {3, 1};
  std::pair<u8, u16> pair = {1, 2};
  std::deque<u8> deque = {4, 5};
  std::vector<u8> bytes = {0xFF};
  u8 kind = 2;
  u16 narrow = 0x1234;
  std::vector<u32> exact = {6, 7};
  std::vector<u8> flags = {1, 0};
  bool operator==(const Sample&) const = default;
};

// One visitor body serves both writing and reading. `Index` stores `kind` as a u32 and refuses 3
// or more, `as<u32>` widens `narrow` to four bytes, `Exactly` insists on a count of 2, and `Bools`
// stores bytes that may only be 0 or 1.
template <class Ar>
void fields(Ar& ar, Sample& s) {
  ar(s.flag, s.byte, s.half, s.word, s.wide, s.single, s.dbl, s.text, s.list, s.small, s.large, s.some,
     s.none);
  ar(s.choice, s.map, s.set, s.pair, s.deque, s.bytes, state::Index{s.kind, 3}, state::as<u32>(s.narrow));
  ar(state::Exactly{s.exact, 2}, state::Bools{s.flags});
}

/// The expected bytes, built field by field, with the offsets of named places.
struct Layout {
  std::vector<u8> bytes;
  // Offsets into `bytes` of the named fields, so the error test can damage a byte at a known
  // place.
  std::map<std::string, size_t> at;

  Layout& mark(const std::string& name) {
    at[name] = bytes.size();
    return *this;
  }
  // Appends the low `n` bytes of `v`, least significant first: `le(0xFFFE, 2)` gives FE FF, the
  // i16 -2.
  Layout& le(u64 v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Layout& raw(std::initializer_list<u8> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
};

// Mirrors `fields` in the same order, one call per field.
Layout sample_layout() {
  Layout l;
  // A bool and a u8 take one byte each, and the i64 -1 takes eight 0xFF bytes.
  l.mark("flag").raw({1}).raw({0xAB}).le(0xFFFE, 2).le(0x11223344, 4).le(~u64{0}, 8);
  // The float -0.0f goes out as its bit pattern 0x80000000.
  l.le(0x80000000, 4).le(std::bit_cast<u64>(1.5), 8);
  // A string is a u64 byte count, not a character count (3 for "h" plus the two bytes of the
  // accented letter), then its bytes.
  l.le(3, 8).mark("text").raw({'h', 0xC3, 0xA9});
  l.mark("list").le(2, 8).le(1, 2).le(2, 2);
  // The three-element array has no count before it.
  l.raw({7, 8, 9});
  l.mark("large").le(33, 8);
  for (int i = 0; i < 33; ++i) l.raw({0});
  l.mark("some").raw({1}).le(5, 4).raw({0});
  // The variant index is a u32: 1 selects `std::string`, which then follows as count 1 and 'x'.
  l.mark("choice").le(1, 4).le(1, 8).raw({'x'});
  l.le(2, 8).le(1, 4).raw({10}).le(2, 4).raw({20});  // ascending keys, whatever the insertion order
  // The set also comes out ascending: 1, then 3.
  l.le(2, 8).le(1, 2).le(3, 2);
  l.raw({1}).le(2, 2);
  l.le(2, 8).raw({4, 5});
  l.le(1, 8).raw({0xFF});
  l.mark("kind").le(2, 4).le(0x1234, 4);
  l.mark("exact").le(2, 8).le(6, 4).le(7, 4);
  // `mark` follows the count here, so "flags" points at the first flag byte itself.
  l.le(2, 8).mark("flags").raw({1, 0});
  return l;
}

TEST(Archive, EveryFormWritesItsBytesAndReadsBack) {
  const Layout l = sample_layout();
  const std::vector<u8> bytes = state::write(Sample{});
  EXPECT_EQ(bytes, l.bytes);

  // Each of these fields starts out unlike the default, so a read that merged instead of replacing
  // would leave the stale map key 9 or the wrong optional states.
  Sample read;
  read.flag = false;
  read.map = {{9, 9}};
  read.some.reset();
  read.none = 1;
  EXPECT_EQ(state::read(bytes, read), "");
  EXPECT_EQ(read, Sample{});
}

TEST(Archive, FloatBitPatternsPassUnchanged) {
  // The check compares bits, not values, because NaN never equals itself and -0 equals +0.
  for (u32 bits : {0x80000000u, 0x7FC01234u, 0xFF800001u, 0x00000001u}) {
    std::array<float, 1> v{std::bit_cast<float>(bits)};
    std::array<float, 1> back{};
    ASSERT_EQ(state::read(state::write(v), back), "");
    EXPECT_EQ(std::bit_cast<u32>(back[0]), bits);
  }
  const double d = std::bit_cast<double>(u64{0x7FF0000000000ABC});
  double back = 0;
  ASSERT_EQ(state::read(state::write(d), back), "");
  EXPECT_EQ(std::bit_cast<u64>(back), 0x7FF0000000000ABCu);
}

TEST(Archive, EveryTruncationFailsAsAnEarlyEnd) {
  const std::vector<u8> bytes = state::write(Sample{});
  // Every proper prefix, the empty one included, must report the early end.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Sample s;
    const std::string error = state::read(std::span(bytes).first(n), s);
    EXPECT_NE(error.find("ends inside"), std::string::npos) << n << ": " << error;
  }
}

TEST(Archive, ReaderRefusesBadBytesWithTheFirstError) {
  struct Case {
    const char* place;
    size_t offset;  // from the place
    u8 value;
    const char* error;
  };
  const Case cases[] = {
      {"flag", 0, 2, "a bool byte of 2"},
      {"some", 0, 2, "an option tag of 2"},
      {"choice", 0, 2, "a variant index of 2, not variant index 0 <= i < 2"},
      {"kind", 0, 3, "a variant index of 3, not variant index 0 <= i < 3"},
      {"text", 1, 0xFF, "a string that is not UTF-8 at byte 36"},
      {"large", 0, 32, "an array of 32, not 33"},
      {"exact", 0, 3, "an array of 3, not 2"},
      {"flags", 0, 2, "a bool byte of 2"},
  };
  const Layout l = sample_layout();
  for (const Case& c : cases) {
    std::vector<u8> bytes = l.bytes;
    // The offset is counted from the marked place. For "large", the low byte of the count 33
    // becomes 32.
    bytes[l.at.at(c.place) + c.offset] = c.value;
    // A later fault does not replace the first one.
    bytes.back() = 7;
    Sample s;
    EXPECT_EQ(state::read(bytes, s), c.error) << c.place;
  }
}

TEST(Archive, LengthPrefixesAreNotTrustedForMemory) {
  // Counts far beyond the input fail when the input runs out, without reserving for them.
  std::vector<u8> huge(8, 0xFF);
  huge.push_back(0);
  std::vector<u64> wide;
  EXPECT_NE(state::read(huge, wide).find("ends inside"), std::string::npos);
  std::string text;
  EXPECT_NE(state::read(huge, text).find("ends inside"), std::string::npos);
  std::vector<u8> bytes;
  EXPECT_NE(state::read(huge, bytes).find("ends inside"), std::string::npos);
  std::map<u32, std::string> map;
  EXPECT_NE(state::read(huge, map).find("ends inside"), std::string::npos);
  std::vector<bool> bools;
  EXPECT_NE(state::read(huge, bools).find("ends inside"), std::string::npos);
}

// Count 3 with key 5 appearing twice: the map ends with two entries and the second value for 5.
TEST(Archive, MapKeyReadTwiceKeepsTheLastValue) {
  Layout l;
  l.le(3, 8).le(5, 4).raw({1}).le(2, 4).raw({2}).le(5, 4).raw({3});
  std::map<u32, u8> map;
  ASSERT_EQ(state::read(l.bytes, map), "");
  EXPECT_EQ(map, (std::map<u32, u8>{{2, 2}, {5, 3}}));
}

TEST(Archive, BytesAfterTheRecordAreNotExamined) {
  std::vector<u8> bytes = state::write(Sample{});
  const size_t size = bytes.size();
  // The 2 would be a bad bool byte if it were read, so an ok reader shows that reading stopped at
  // the record's end.
  bytes.insert(bytes.end(), {2, 0xFF, 0xFF});
  state::Reader r(bytes);
  Sample s;
  r(s);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.pos(), size);
}

}  // namespace
}  // namespace tovrane
