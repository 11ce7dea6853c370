/*
 * Tests library::clean_title, which turns a game file name or path into a display title and
 * subtitle, or into nothing. Also tests library::front_article, which moves a trailing ', The', ',
 * A' or ', An' to the front. The cases fix which extensions and bracketed groups are dropped, how
 * ' - ' parts are ordered, and how white space is collapsed.
 */
#include "veskel-app/library/title.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

struct TitleCase {
  const char* name;
  const char* title;  // null: nothing is returned
  const char* subtitle;
};

// The failure message reads got->title only when the expectation fails, which is exactly when got
// holds a value.
void expect_cleaned(const TitleCase& c) {
  const auto got = library::clean_title(c.name);
  if (c.title == nullptr) {
    EXPECT_FALSE(got.has_value()) << c.name << " gave " << got->title;
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.name;
  EXPECT_EQ(got->title, c.title) << c.name;
  EXPECT_EQ(got->subtitle, c.subtitle) << c.name;
}

TEST(CleanTitle, CatalogueNames) {
  // Language lists, revisions and version groups such as (Rev 1) and (v1.02) are dropped, and the
  // other groups join the subtitle with a middle dot. A series prefix such as Classic NES Series
  // moves behind the title. In Puzzle Pack - Vol 2 - Bonus Edition the middle part becomes the
  // title. Unclosed or nested brackets are not split.
  const TitleCase cases[] = {
      {"D:\\Games\\Moon Racer (USA) (En,Fr,De).iso", "Moon Racer", "USA"},
      {"Legend of Pixels, The (Europe) (Rev 1).cso", "The Legend of Pixels", "Europe"},
      {"Classic NES Series - Cave Hopper (USA, Europe).gba", "Cave Hopper",
       "Classic NES Series \u00B7 USA, Europe"},
      {"FAMICOM MINI - Block Stack (Japan).gba", "Block Stack", "FAMICOM MINI \u00B7 Japan"},
      {"Space Miner - The Lost Moon (v1.02) (Japan).iso", "Space Miner", "The Lost Moon \u00B7 Japan"},
      {"Puzzle Pack - Vol 2 - Bonus Edition.pbp", "Vol 2", "Bonus Edition \u00B7 Puzzle Pack"},
      {"Beetle Hunt, A.iso", "A Beetle Hunt", ""},
      {"Tiny Game (Beta (Early))", "Tiny Game", "Beta (Early)"},
      {"Half Open (Demo", "Half Open (Demo", ""},
      {"Racer (en) (v1.0a) (Rev A).iso", "Racer", "en \u00B7 v1.0a"},
      {"Racer (Revision B) () (Disc 1 - Intro).iso", "Racer", "Revision B \u00B7 Disc 1 - Intro"},
      {"Smile :) (USA).elf", "Smile :)", "USA"},
      {"Game.v1.2", "Game.v1", ""},
      {"Moon Racer.fullversion", "Moon Racer.fullversion", ""},
      {"(Japan).iso", nullptr, ""},
  };
  for (const TitleCase& c : cases) expect_cleaned(c);
}

TEST(CleanTitle, EdgeCases) {
  // Groups are dropped only on an exact pattern, so near misses such as (REV-1), (v), (EN) and
  // (En,) stay in the subtitle.
  const TitleCase cases[] = {
      // Only the last dot counts, and only a tail of 1 to 4 ASCII letters or digits is an extension.
      {"Moon.Racer.abcde", "Moon.Racer.abcde", ""},
      {"Moon.Racer.a-b", "Moon.Racer.a-b", ""},
      {"Moon.Racer.\xC3\xA9", "Moon.Racer.\xC3\xA9", ""},
      {"Game.tar.gz", "Game.tar", ""},
      {".iso", nullptr, ""},
      {"/games/sub/", nullptr, ""},
      {"  \t ", nullptr, ""},
      {"(USA) (En,Fr)", nullptr, ""},
      {" - ", "-", ""},
      // Groups.
      {"Game (En,)", "Game", "En,"},
      {"Game (En, Fr) (EN) (E)", "Game", "EN \u00B7 E"},
      {"Game (Revision)", "Game", ""},
      {"Game (rev 1.2) (REV-1)", "Game", "REV-1"},
      {"Game (v) (V2) (v1.02)", "Game", "v"},
      {"Game [Hack] (  Proto  )", "Game [Hack]", "Proto"},
      {"Half (Open (x)", "Half (Open (x)", ""},
      {"A) B", "A) B", ""},
      // White space is Unicode's: U+3000, U+00A0 and tabs collapse and trim.
      {"\u00A0 Moon\u3000\u3000Racer\t(USA) ", "Moon Racer", "USA"},
      // Articles: case-sensitive, at the end of a part only.
      {"Legend, the", "Legend, the", ""},
      {"Apple, An - Orchard, The", "An Apple", "The Orchard"},
      {"The Legend", "The Legend", ""},
      // Parts.
      {"famicom mini - Block - Extra (J)", "Block", "Extra \u00B7 famicom mini \u00B7 J"},
      {"Game Boy Advance Video - Cartoon", "Cartoon", "Game Boy Advance Video"},
      {"Alpha -  - Beta", "Alpha", "- Beta"},  // separators do not overlap
      {"Alpha-Beta", "Alpha-Beta", ""},
  };
  for (const TitleCase& c : cases) expect_cleaned(c);
}

TEST(CleanTitle, FrontArticle) {
  EXPECT_EQ(library::front_article("Legend of Pixels, The"), "The Legend of Pixels");
  EXPECT_EQ(library::front_article("Beetle Hunt, A"), "A Beetle Hunt");
  EXPECT_EQ(library::front_article("Apple, An"), "An Apple");
  // Without a space after the comma the article is not moved.
  EXPECT_EQ(library::front_article("Apple,An"), "Apple,An");
  EXPECT_EQ(library::front_article("Banana"), "Banana");
}

}  // namespace
}  // namespace tovrane
