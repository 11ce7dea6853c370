// Damaged library files: random edits of valid files must never crash the readers, and whatever a reader
// accepts must survive a write and a second read unchanged.

#include <gtest/gtest.h>

#include <random>

#include "base/error.h"
#include "veskel-app/library/index.h"
#include "veskel-app/library/systems.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

// Rounds per reader; the fixed seeds make every run see the same damaged texts.
constexpr int kRounds = 10000;

// Makes one to three random edits: overwrite a byte with one from kSpecial, erase up to 8 bytes,
// insert one kSpecial byte, insert a copy of up to 8 bytes from elsewhere in the text, or
// overwrite a byte with any value. On an empty text, only the inserting edits change anything.
std::string mutate(std::string text, std::mt19937& rng) {
  using namespace std::literals;
  // The sv suffix keeps the final zero byte inside the view; a plain literal would end just before
  // it.
  static constexpr std::string_view kSpecial = "[]{}=\"'\\.,#-+_0123456789\n\t eEx:\x7F\xC3\xA9\xFF\0"sv;
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) {
    const size_t at = text.empty() ? 0 : rng() % text.size();
    const size_t len = 1 + rng() % 8;
    switch (rng() % 5) {
      case 0:
        if (!text.empty()) text[at] = kSpecial[rng() % kSpecial.size()];
        break;
      case 1:
        // erase clamps len at the end of the text, so erasing near the end is not an error.
        text.erase(at, len);
        break;
      case 2:
        text.insert(at, 1, kSpecial[rng() % kSpecial.size()]);
        break;
      case 3:
        // The start may equal size(), which gives an empty copy, and substr clamps len at the end.
        text.insert(at, text.substr(rng() % (text.size() + 1), len));
        break;
      default:
        if (!text.empty()) text[at] = static_cast<char>(rng());
        break;
    }
  }
  return text;
}

TEST(LibraryFileMutation, IndexReaderSurvivesDamage) {
  IndexEntry a = test::entry("/games/Moon Racer (USA).iso", 1234, 1600000000, "Moon Racer");
  a.subtitle = "USA \u00B7 v1";
  a.code = "ABCD-12345";
  a.unreadable = "C:\\odd \"reason\"";
  a.played_secs = 9223372036854775807ull;
  a.last_played = -5;
  const IndexEntry b = test::entry("C:\\Games\\B.iso", 0, 0, "B");
  // The extra top-level key in inline-table form gives the edits more syntax to damage, while the
  // reader ignores it in the undamaged seed.
  const std::string seed =
      library::index_text({a, b}) + "entry2 = [{path = 'x', size = 1, mtime = 2, title = \"\"}]\n";

  std::mt19937 rng(5489);
  int accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<IndexEntry> entries;
    try {
      // Texts rejected with Error are skipped; any other exception or a crash fails the test.
      entries = library::parse_index(mutate(seed, rng), "index.toml");
    } catch (const Error&) {
      continue;
    }
    ++accepted;
    // Whatever is accepted must come back unchanged after a write and a second read.
    ASSERT_EQ(library::parse_index(library::index_text(entries), "index.toml"), entries) << "round " << round;
  }
  // At least one text in twenty must be accepted, so the round-trip check has cases to run on.
  EXPECT_GT(accepted, kRounds / 20);
}

TEST(LibraryFileMutation, SystemsReaderSurvivesDamage) {
  // Seeds an empty tag and a path holding quotes and backslashes.
  const SystemsMap seed_map = {{"C:\\Games\\A.iso", "psp"}, {"/g/b \"x\".iso", ""}, {"/g/c.iso", "psp"}};
  const std::string seed = library::systems_text(seed_map);

  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SystemsMap systems;
    try {
      systems = library::parse_systems(mutate(seed, rng), "systems.toml");
    } catch (const Error&) {
      continue;
    }
    ++accepted;
    const SystemsMap again = library::parse_systems(library::systems_text(systems), "systems.toml");
    ASSERT_EQ(again.size(), systems.size()) << "round " << round;
    // Paths are compared by their native strings, so the round trip must keep each one byte for
    // byte, not merely equal as paths.
    ASSERT_TRUE(std::equal(again.begin(), again.end(), systems.begin(),
                           [](const auto& x, const auto& y) {
                             return x.first.native() == y.first.native() && x.second == y.second;
                           }))
        << "round " << round;
  }
  EXPECT_GT(accepted, kRounds / 20);
}

}  // namespace
}  // namespace tovrane
