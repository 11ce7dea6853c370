// The library screen drawn off-screen: layout arithmetic, the find filter, cells and their hits, the
// selection ring and reveal, the detail column's forms, and whole pictures against reference PNGs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "frontend/screens/library.h"
#include "frontend/tests/library_screen_support.h"
#include "frontend/tests/png_read.h"
#include "veskel-app/slots.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
namespace lib = screens::library;
using test::game;
using test::pixel;

// Checks the library screen's helpers and its drawing into an off-screen canvas of 1280 x 800, or
// 960 x 600 for the compact cases. The pure parts come first: layout figures, visible_entries with
// its console cell, names and trails, the newest slot state and label colours. The drawing tests
// then read what draw leaves behind, both pixels and LibraryScreen fields such as card_hits, the
// buttons, scroll and the cached panel pixmap. Drawn holds one library, screen and canvas for each
// test. numbered_games gives game i the path g/gamei.iso, the title "Game i" and the code
// ULUS-(10000 + i).
std::vector<ScanResult> numbered_games(size_t n) {
  std::vector<ScanResult> games;
  for (size_t i = 0; i < n; ++i) {
    games.push_back(game("g/game" + std::to_string(i) + ".iso", "Game " + std::to_string(i),
                         "ULUS-" + std::to_string(10000 + i)));
  }
  return games;
}

// Rows are the cells divided by the columns, rounded up: 41 cells in 4 columns give 11, and in 2
// columns give 21. The figures fit content = rows × 154 + 60 (11 rows give 1754) and max_scroll =
// content − viewport (1754 − 648 = 1106), which is zero when the content fits. At the two wider
// sizes, column_x is grid_x + list_width + 12: 72 + 720 + 12 = 804.
TEST(LibraryLayout, FollowsTheCanvasSize) {
  struct Case {
    float w, h;
    bool has_games;
    size_t cells;
    float list_width;
    u64 columns;
    float pitch, grid_x;
    u64 rows;
    float content, viewport, max_scroll, column_x, column_y;
  };
  const Case cases[] = {
      // 40 games and the console cell.
      {1280, 800, true, 41, 720, 4, 156 + 32.0f / 3, 72, 11, 1754, 648, 1106, 804, 82},
      // compact: two columns 180 apart, the column higher up.
      {960, 600, true, 41, 400, 2, 180, 72, 21, 3294, 448, 2846, 484, 68},
      // narrow: the list keeps 220 pixels and one column.
      {700, 800, true, 3, 220, 1, 156, 72, 3, 522, 522, 0, 276, 82},
      {770, 800, true, 3, 220, 1, 156, 72, 3, 522, 522, 0, 294, 82},
      // an empty library shows three rows of placeholders.
      {1280, 800, false, 1, 720, 4, 156 + 32.0f / 3, 72, 3, 522, 522, 0, 804, 82},
  };
  for (const Case& c : cases) {
    // Layout depends only on these four arguments, so no library is needed.
    const lib::Layout l = lib::layout(c.w, c.h, c.has_games, c.cells);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_FLOAT_EQ(l.list_width, c.list_width);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_FLOAT_EQ(l.pitch, c.pitch);
    EXPECT_FLOAT_EQ(l.grid_x, c.grid_x);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_FLOAT_EQ(l.content_height, c.content);
    EXPECT_FLOAT_EQ(l.viewport_height, c.viewport);
    EXPECT_FLOAT_EQ(l.max_scroll, c.max_scroll);
    EXPECT_FLOAT_EQ(l.column_x, c.column_x);
    EXPECT_FLOAT_EQ(l.column_y, c.column_y);
    EXPECT_EQ(l.compact, c.h < 720);
  }
}

TEST(LibraryList, FindsTitleSubtitleOrCodeAndKeepsTheConsoleFirst) {
  Library library = test::quiet_library();
  library.games = {
      game("a.iso", "Alpha Quest", "ULUS-00001"),        // 0
      game("b.iso", "Beta", "ULES-00002", "Quest Ed."),  // 1
      game("c.iso", "Gamma", "QUES-00003"),              // 2
      game("d.iso", "Delta", "NPJH-00004"),              // 3
      game("e.iso", "ÉCOLE", "X"),                       // 4
  };
  // The leading ./ still names game 3, which becomes the console.
  library.recent = fs::path("./d.iso");
  LibraryScreen screen;
  const auto list = [&](std::string find) {
    screen.find_text = std::move(find);
    return lib::visible_entries(screen, library);
  };
  // QUE matches a title (Alpha Quest), a subtitle (Quest Ed.) and a code (QUES-00003) regardless
  // of case, while the console game stays out of the list.
  VisibleEntries v = list("QUE");
  EXPECT_EQ(v.console, 3u);  // shown whatever the find text
  EXPECT_EQ(v.list, (std::vector<size_t>{0, 1, 2}));
  // The find text must appear whole, so the same two words in another order match nothing.
  EXPECT_EQ(list("quest alpha").list, std::vector<size_t>{});
  // Case folding reaches beyond ASCII, so école finds ÉCOLE.
  EXPECT_EQ(list("école").list, std::vector<size_t>{4});
  EXPECT_EQ(list("").list, (std::vector<size_t>{0, 1, 2, 4}));
  EXPECT_EQ(list("d.iso").list, std::vector<size_t>{});  // paths are not searched

  // Ejecting the console hides the console cell and puts its game back in the list, making five.
  screen.ejected_console = library.recent;
  v = list("");
  EXPECT_FALSE(v.console);
  EXPECT_EQ(v.list.size(), 5u);

  screen.ejected_console.reset();
  // A recent path that is not among the games gives no console.
  library.recent = fs::path("gone.iso");
  EXPECT_FALSE(list("").console);

  // With no console the list starts at cell 1, so c.iso, third in the list, is cell 3; once
  // filtered out, it has no cell.
  screen.selected = fs::path("c.iso");
  EXPECT_EQ(lib::selected_cell(screen, library, list("")), 3u);
  EXPECT_FALSE(lib::selected_cell(screen, library, list("alpha")));
}

TEST(LibraryList, LabelsFoldersAndPaths) {
  // The count is the number of folders: 0 gives nothing, 1 gives the last component, and more add
  // +(count − 1).
  EXPECT_EQ(lib::display_name("/home/u/Games", 0), "");
  EXPECT_EQ(lib::display_name("/home/u/Games", 1), "Games");
  EXPECT_EQ(lib::display_name("/home/u/Games", 2), "Games +1");
  EXPECT_EQ(lib::display_name("/home/u/Games", 3), "Games +2");
  EXPECT_EQ(lib::path_label("/"), "/");
  // The directory is dropped and the invalid byte becomes U+FFFD.
  EXPECT_EQ(lib::path_label("x/\xff.iso"), "\xEF\xBF\xBD.iso");

  Library library = test::quiet_library();
  library.games = numbered_games(1);
  // One game takes the singular; folders and a running scan follow, joined by middle dots.
  EXPECT_EQ(lib::trail(library), "1 game");
  library.games.clear();
  library.folders = {"Games"};
  EXPECT_EQ(lib::trail(library), "0 games \u00b7 Games");
  library.scanning = true;
  EXPECT_EQ(lib::trail(library), "0 games \u00b7 Games \u00b7 scanning");
}

TEST(LibraryList, NewestStateTakesTheLaterSlotOfOneSecond) {
  test::TempDir dir;
  const fs::path image = dir / "Game.iso";
  // Slots 3 and 5 share the same saved second and slot 1 is older; the result carries slot 5's
  // frames and play time.
  test::write_file(slots::slot_path(image, 3), test::slot_file(300, 1'700'000'000, 30));
  test::write_file(slots::slot_path(image, 5), test::slot_file(500, 1'700'000'000, 50));
  test::write_file(slots::slot_path(image, 1), test::slot_file(100, 1'600'000'000, 10));
  NewestState state;
  lib::newest_state(state, image);
  EXPECT_EQ(state.tag, NewestState::Found);
  EXPECT_EQ(state.frames, 500u);
  EXPECT_EQ(state.play_secs, 50u);
  EXPECT_EQ(state.saved, 1'700'000'000);
  EXPECT_TRUE(state.computed_for(image));
  EXPECT_FALSE(state.computed_for(dir / "Other.iso"));

  const fs::path damaged = dir / "Damaged.iso";
  // A slot too short to parse gives None, yet it counts as computed for that image.
  test::write_file(slots::slot_path(damaged, 2), "TVRN broken");
  lib::newest_state(state, damaged);
  EXPECT_EQ(state.tag, NewestState::None);
  EXPECT_TRUE(state.computed_for(damaged));
}

TEST(LibraryGrid, LabelColoursHashTheCode) {
  // An empty code gets fixed colours; the dark red here is the label colour the grid test checks.
  EXPECT_EQ(lib::label_colours(""), (std::array<u32, 2>{0x7A1F1F, 0xF6E7C8}));
  // Equal codes give equal pairs.
  EXPECT_EQ(lib::label_colours("ULUS-10041"), lib::label_colours("ULUS-10041"));
  // FNV-1a of "A" is 0xC40BF6CC, a multiple of 12.
  EXPECT_EQ(lib::label_colours("A"), (std::array<u32, 2>{0xEFE4C4, 0x1F4D2B}));
}

// Each test builds one of these and sets library or screen fields before calling draw.
struct Drawn {
  Library library = test::quiet_library();
  LibraryScreen screen;
  canvas::Canvas canvas{1280, 800};

  void draw() { lib::draw(screen, canvas, library); }
  // The top left corner of a cell at 1280 x 800, before scrolling.
  static std::array<float, 2> cell(size_t n) {
    // Column n % 4 is spaced 156 + 32/3 apart from x 72, and row n / 4 is 154 apart from y 135, so
    // cell 5 starts at (238.67, 289).
    return {72 + static_cast<float>(n % 4) * (156 + 32.0f / 3), static_cast<float>(n / 4) * 154 + 135};
  }
};

TEST(LibraryGrid, DrawsCardsWithTheirLabelsSelectionAndLift) {
  Drawn d;
  d.library.games = numbered_games(40);
  // Game 1, at cell 2, gets an empty code and the title A.
  d.library.games[1] = game("g/blank.iso", "A", "");
  // Game 0 sits at cell 1, since there is no console.
  d.screen.selected = d.library.games[0].path;
  // Game 2, at cell 3, is fully lifted.
  d.screen.card_lift[d.library.games[2].path] = {0, 1.0f};
  d.draw();
  // The values written back match the 1280 x 800 row of the layout test.
  EXPECT_EQ(d.screen.columns, 4u);
  EXPECT_EQ(d.screen.visible_rows, 4u);
  EXPECT_FLOAT_EQ(d.screen.max_scroll, 1106);

  const auto [x1, y1] = Drawn::cell(1);  // the selected game
  const auto [x2, y2] = Drawn::cell(2);  // an empty code: the dark red label, its cover block mixed
  const auto [x3, y3] = Drawn::cell(3);  // lifted
  // The ring colour appears one pixel left of the selected cell and not beside an unselected one.
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x1 - 1), static_cast<u32>(y1 + 50)), 0xC8322Au);
  EXPECT_NE(pixel(d.canvas, static_cast<u32>(x2 - 1), static_cast<u32>(y2 + 50)), 0xC8322Au);
  // The label of the empty-code card uses the first colour of label_colours("").
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x2 + 140), static_cast<u32>(y2 + 60)), 0x7A1F1Fu);
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x2 + 30), static_cast<u32>(y2 + 50)), 0x893733u);
  // Six pixels below the top of the unlifted cell shows the card's colour, while the same point on
  // the lifted cell differs.
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x2 + 100), static_cast<u32>(y2 + 6)), 0xA9A9B3u);
  EXPECT_NE(pixel(d.canvas, static_cast<u32>(x3 + 100), static_cast<u32>(y3 + 6)), 0xA9A9B3u);
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x3 + 100), static_cast<u32>(y3 + 106)), 0x0D0C0Bu);

  // No console game: the hits start at cell 1, four rows show, the lifted card's hit stays in place.
  ASSERT_EQ(d.screen.card_hits.size(), 15u);
  EXPECT_EQ(d.screen.card_hits[0].path, d.library.games[0].path);
  // Hits keep the card's resting 156 x 108 rectangle at cell 3, despite the lift.
  EXPECT_EQ(d.screen.card_hits[2].rect, (Rect{x3, y3, 156, 108}));
}

TEST(LibraryGrid, ClipsHitsToTheTrayAndDropsCardsBeyondIt) {
  Drawn d;
  d.library.games = numbered_games(40);
  // Scrolled by 100, row 0's top moves to 35 and its bottom to 143, so the tray starting at 94
  // leaves 49 pixels of it. Rows 0 to 4 show, and their 20 cells less the empty console cell give
  // 19 hits.
  d.screen.scroll = d.screen.scroll_target = 100;
  d.draw();
  // Row 0 shows its lower 49 pixels; rows 5 and below are past the margin.
  ASSERT_EQ(d.screen.card_hits.size(), 19u);
  const auto [x, y] = Drawn::cell(1);
  const Rect top = d.screen.card_hits[0].rect;
  EXPECT_FLOAT_EQ(top.x, x);
  EXPECT_FLOAT_EQ(top.y, 94);
  EXPECT_NEAR(top.w, 156, 1e-4);
  EXPECT_NEAR(top.h, y - 100 + 108 - 94, 1e-4);
  // The last hit is cell 19, which holds game 18.
  EXPECT_EQ(d.screen.card_hits.back().path, d.library.games[18].path);
  // Above the tray the panel's body shows, not the clipped card.
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(x + 100), 90), 0x262420u);

  // draw clamps a target past the end to max_scroll, 1106, for both scroll and target.
  d.screen.scroll = d.screen.scroll_target = 5000;
  d.draw();
  EXPECT_FLOAT_EQ(d.screen.scroll, 1106);
  EXPECT_FLOAT_EQ(d.screen.scroll_target, 1106);
}

TEST(LibraryGrid, RemakesThePanelOnlyForANewSize) {
  Drawn d;
  d.library.games = numbered_games(40);
  d.draw();
  // The panel pixmap exists after the first draw; its data pointer is compared later to see
  // whether it was rebuilt.
  ASSERT_TRUE(d.screen.case_pixmap);
  const u8* first = d.screen.case_pixmap->pixmap().data();
  EXPECT_EQ(d.screen.case_size, (std::array<u32, 2>{720, 648}));
  // Scrolling alone keeps the same buffer.
  d.screen.scroll = d.screen.scroll_target = 300;
  d.draw();
  EXPECT_EQ(d.screen.case_pixmap->pixmap().data(), first);
  // At 960 x 600 the case size follows list_width and the viewport height, 400 x 448, and the
  // pixmap is 52 larger each way.
  d.canvas.resize(960, 600);
  d.draw();
  EXPECT_EQ(d.screen.case_size, (std::array<u32, 2>{400, 448}));
  EXPECT_EQ(d.screen.case_pixmap->width(), 452u);
  EXPECT_EQ(d.screen.case_pixmap->height(), 500u);
}

TEST(LibraryGrid, RevealBringsTheSelectionIntoView) {
  Drawn d;
  d.library.games = numbered_games(40);
  // select_path asks for a reveal; draw carries it out, clears the flag and sets scroll_target.
  d.screen.select_path(d.library.games[39].path);  // cell 40, the last row
  d.draw();
  EXPECT_FALSE(d.screen.reveal_selection);
  EXPECT_FLOAT_EQ(d.screen.scroll_target, 1081);  // its bottom 28 pixels above the viewport's
  // Jumping straight to the target makes the next reveal start from the bottom of the grid.
  d.screen.scroll = d.screen.scroll_target;
  d.screen.select_path(d.library.games[0].path);
  d.draw();
  EXPECT_FLOAT_EQ(d.screen.scroll_target, 31);  // its top 22 pixels below the viewport's
}

TEST(LibraryDetail, ShowsTheSelectedGameAndItsButtons) {
  Drawn d;
  d.library.games = numbered_games(3);
  d.library.games[2] = game("g/bad.iso", "Bad", "", "", "not a PBP");
  const fs::path first = d.library.games[0].path;
  // Art of exactly 240 x 136 whose red byte is its column; reading it back as x << 16 shows it is
  // copied one to one.
  RgbImage exact{std::vector<u8>(240 * 136 * 3), 240, 136, 7};
  for (size_t i = 0; i < exact.pixels.size(); i += 3) exact.pixels[i] = static_cast<u8>(i / 3 % 240);
  d.library.art[first] = exact;
  d.screen.selected = first;
  d.draw();
  // The picture's corner is column_x 804 and column_y 82 from the layout, plus 98 and 88.
  const float sx = 804 + 98, sy = 82 + 88;
  for (u32 x : {0u, 17u, 239u}) {
    EXPECT_EQ(pixel(d.canvas, static_cast<u32>(sx) + x, static_cast<u32>(sy) + 60), x << 16);
  }
  EXPECT_EQ(d.screen.play_button.present, 1u);
  EXPECT_FLOAT_EQ(d.screen.play_button.rect.x, 804);
  // The button's y adds up the column top and the heights and gaps above it; the compact case
  // below uses smaller gaps.
  EXPECT_NEAR(d.screen.play_button.rect.y, 82 + 264 + 20 + 30.6 + 8 + 33 + 3 * 23 + 38, 1e-3);
  EXPECT_EQ(d.screen.resume_button.present, 0u);

  // A state found for this game brings the resume button; one found for another does not.
  d.screen.newest_state = {NewestState::Found, 10, 20, 30, first};
  d.draw();
  EXPECT_EQ(d.screen.resume_button.present, 1u);
  d.screen.newest_state.path = d.library.games[1].path;
  d.draw();
  EXPECT_EQ(d.screen.resume_button.present, 0u);

  // Label art of another size is cut to fit: the left half red, the right half blue.
  RgbImage wide{std::vector<u8>(480 * 272 * 3), 480, 272, 8};
  // The left 240 columns are red and the right 240 are blue.
  for (size_t p = 0; p < 480 * 272; ++p) wide.pixels[p * 3 + ((p % 480) < 240 ? 0 : 2)] = 255;
  d.library.art[first] = wide;
  d.draw();
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(sx) + 10, static_cast<u32>(sy) + 60), 0xFF0000u);
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(sx) + 230, static_cast<u32>(sy) + 60), 0x0000FFu);

  // Without art the pale screen; an unreadable game has no Play button.
  d.screen.selected = d.library.games[1].path;
  d.draw();
  EXPECT_EQ(pixel(d.canvas, static_cast<u32>(sx) + 5, static_cast<u32>(sy) + 5), 0xE7E0CFu);
  d.screen.selected = d.library.games[2].path;
  d.draw();
  EXPECT_EQ(d.screen.play_button.present, 0u);

  // A short window moves the buttons up with the smaller gaps.
  d.canvas.resize(960, 600);
  d.screen.selected = first;
  d.draw();
  EXPECT_NEAR(d.screen.play_button.rect.y, 68 + 264 + 12 + 30.6 + 4 + 24 + 3 * 21 + 27, 1e-3);
}

TEST(LibraryDetail, EmptyLibraryOffersTheFolderOrTheSettings) {
  Drawn d;
  d.canvas.resize(960, 600);
  d.draw();
  // With no folder, only Settings is offered and no cards can be hit.
  EXPECT_EQ(d.screen.settings_button.present, 1u);
  EXPECT_EQ(d.screen.open_button.present, 0u);
  EXPECT_TRUE(d.screen.card_hits.empty());
  // A folder brings the Open button, with Settings placed at column_x 484 + 302.
  d.library.folders = {"Games"};
  d.draw();
  EXPECT_EQ(d.screen.open_button.present, 1u);
  EXPECT_EQ(d.screen.settings_button.rect.x, 484 + 302.0f);
}

TEST(LibraryScreenDraw, FooterHintFollowsTheFindText) {
  Drawn d;
  d.library.games = numbered_games(2);
  d.draw();
  // The picture drawn with no find text, kept for comparison.
  const std::vector<u8> quit(d.canvas.pixmap().begin(), d.canvas.pixmap().end());
  d.screen.find_text = "zzz";
  d.draw();
  size_t differing = 0;
  // Counts the pixels in the bottom 44 rows between x 1000 and 1239 that changed once text was
  // typed; more than 50 means the hint was drawn differently.
  for (u32 y = 800 - 44; y < 800; ++y) {
    for (u32 x = 1000; x < 1240; ++x)
      differing +=
          pixel(d.canvas, x, y) != ((u32{quit[(y * 1280 + x) * 4]} << 16) |
                                    (u32{quit[(y * 1280 + x) * 4 + 1]} << 8) | quit[(y * 1280 + x) * 4 + 2]);
  }
  EXPECT_GT(differing, 50u);
  // The find box ends 40 pixels from the right edge: 1014 + 226 = 1240.
  EXPECT_EQ(d.screen.find_rect, (Rect{1280 - 266, 10, 226, 36}));
}

// Whole pictures against the committed references; TOVRANE_UPDATE_REFERENCES=1 rewrites them.
void expect_reference(const canvas::Canvas& canvas, const std::string& name) {
  // References live in the source tree under frontend/tests/data/library, one PNG per name.
  const fs::path reference = fs::path(TOVRANE_SOURCE_DIR) / "frontend/tests/data/library" / (name + ".png");
  // Any value starting with 1 rewrites the reference and skips the comparison.
  if (const char* update = std::getenv("TOVRANE_UPDATE_REFERENCES"); update && *update == '1') {
    fs::create_directories(reference.parent_path());
    ASSERT_TRUE(test::write_png(canvas, reference));
    return;
  }
  std::string error;
  // An empty result means the read failed, and error then says why.
  const std::vector<u8> expected = test::read_png_rgb(reference, &error);
  ASSERT_FALSE(expected.empty()) << reference << ": " << error;
  // The canvas holds four bytes per pixel, so the alpha byte is dropped to compare with the RGB
  // reference.
  const std::vector<u8> actual = test::drop_alpha({canvas.pixmap().begin(), canvas.pixmap().end()});
  // Equal sizes keep the byte loop inside both buffers and catch a reference of another size.
  ASSERT_EQ(actual.size(), expected.size());
  size_t differing = 0;
  // Every differing byte counts, so the pictures must match exactly.
  for (size_t i = 0; i < actual.size(); ++i) differing += actual[i] != expected[i];
  EXPECT_EQ(differing, 0u) << name;
}

TEST(LibraryScreenDraw, MatchesTheReferencePictures) {
  {
    Drawn d;
    d.library.folders = {"Games"};
    // The recent hello.elf becomes the console, broken.cso is unreadable, and two of the games
    // have art.
    d.library.games = {
        game("Games/Ridge Run.iso", "Ridge Run", "ULUS-10001", "Europe"),
        game("Games/Moon.pbp", "Moonlit Harbour and the Very Long Title", "NPJH-50002"),
        game("Games/hello.elf", "hello", "ELF"),
        game("Games/broken.cso", "broken", "", "", "not a CSO image"),
        game("Games/Tiny.iso", "Tiny", "UCES-00003", "Demo"),
    };
    d.library.recent = fs::path("Games/hello.elf");
    // Red follows the column, green follows the row, and blue is fixed.
    RgbImage art{std::vector<u8>(240 * 136 * 3), 240, 136, 1};
    for (size_t p = 0; p < 240 * 136; ++p) {
      art.pixels[p * 3] = static_cast<u8>(p % 240);
      art.pixels[p * 3 + 1] = static_cast<u8>(p / 240);
      art.pixels[p * 3 + 2] = 0x80;
    }
    d.library.art[fs::path("Games/Ridge Run.iso")] = art;
    d.library.art[fs::path("Games/hello.elf")] = art;
    d.screen.selected = fs::path("Games/Ridge Run.iso");
    d.draw();
    expect_reference(d.canvas, "games");
  }
  {
    // A folder with no games here, then no folder at all in the next scene.
    Drawn d;
    d.library.folders = {"Games"};
    d.draw();
    expect_reference(d.canvas, "empty-folder");
  }
  {
    Drawn d;
    d.draw();
    expect_reference(d.canvas, "empty");
  }
  {
    // Compact and short: two columns, the last row revealed, a card lifted, a find text typed.
    Drawn d;
    d.canvas.resize(960, 600);
    d.library.folders = {"Games", "More"};
    d.library.games = numbered_games(12);
    d.screen.find_text = "game";
    d.screen.select_path(d.library.games[11].path);
    d.screen.card_lift[d.library.games[8].path] = {0, 1};
    // The first draw reveals game 11 and sets scroll_target; the second draws with scroll already
    // there, giving the settled picture.
    d.draw();
    d.screen.scroll = d.screen.scroll_target;
    d.draw();
    expect_reference(d.canvas, "compact");
  }
}

}  // namespace
}  // namespace tovrane
