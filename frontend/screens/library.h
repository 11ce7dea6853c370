#pragma once
// The library screen: the user's games as a shelf of cases in a scrolling grid, a find box, and the
// handheld with the selected game inserted. The draw only draws and leaves hit rectangles; the
// controller decides what the user's input does.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/types.h"
#include "veskel-app/library/library.h"
#include "veskel-app/pacing.h"
#include "veskel-ui/canvas.h"
#include "veskel-ui/drawings.h"

namespace tovrane {

/// A rectangle in canvas pixels.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

/// A button drawn in the last frame, or absent.
struct ButtonHit {
  u32 present = 0;
  Rect rect;
};

/// The newest readable save state of one game.
struct NewestState {
  enum Tag : u8 { None = 0, Found = 1, NotComputed = 2 };
  Tag tag = NotComputed;
  u64 frames = 0;
  u64 play_secs = 0;
  i64 saved = 0;
  std::filesystem::path path;  ///< the game it was computed for; empty while not computed

  /// Computed for this game.
  bool computed_for(const std::filesystem::path& game) const;
};

/// The games the grid shows: the console cell's game and, after it, the listed games, as positions in
/// the library's game list.
struct VisibleEntries {
  std::optional<size_t> console;
  std::vector<size_t> list;
};

/// The visible part of one card, for the mouse.
struct CardHit {
  Rect rect;
  std::filesystem::path path;
  u8 system = 0;
};

/// A game's label art scaled to the card's cover.
struct CoverEntry {
  u8 system = 0;
  u64 stamp = 0;
  std::vector<u8> pixels;  ///< 52 x 90 RGB
};

/// A card's lift while the mouse is on it.
struct CardLift {
  u8 system = 0;
  float t = 0;
};

struct LibraryScreen {
  /// Parses the handheld drawing; everything else starts empty.
  LibraryScreen();
  /// Selects the game unless it is selected already; a new selection is scrolled into view.
  void select_path(const std::filesystem::path& path, Instant now = std::chrono::steady_clock::now());

  NewestState newest_state;
  std::string find_text;
  std::vector<CardHit> card_hits;
  drawings::Drawing handheld;
  std::optional<std::filesystem::path> selected;
  std::optional<std::filesystem::path> console_seen;
  std::array<u32, 2> case_size{};
  std::optional<canvas::Canvas> case_pixmap;
  /// Unset, or the console game (possibly none) the user ejected.
  std::optional<std::optional<std::filesystem::path>> ejected_console;
  Instant created_at;
  Instant selected_at;
  Duration settle_delay{120'000'000};
  std::unordered_map<std::filesystem::path, CardLift, PathHash, PathEqual> card_lift;
  std::unordered_map<std::filesystem::path, CoverEntry, PathHash, PathEqual> covers;
  u64 visible_rows = 2;
  u64 columns = 4;
  Rect find_rect;
  Rect list_rect;
  ButtonHit play_button;
  ButtonHit resume_button;
  ButtonHit open_button;
  ButtonHit settings_button;
  float scroll = 0;
  float scroll_target = 0;
  float max_scroll = 0;
  bool refresh = false;
  bool find_focused = false;
  bool reveal_selection = false;
};

namespace screens::library {

/// The screen's geometry for a canvas size and a number of grid cells.
struct Layout {
  float list_width = 0;  ///< the panel's width
  u64 columns = 1;
  float pitch = 156;       ///< from one column to the next
  float grid_width = 156;  ///< the cards of one row with their gaps
  float grid_x = 0;        ///< the first column's left edge
  u64 cells = 0;
  u64 rows = 0;
  float content_height = 0;
  bool compact = false;
  float viewport_height = 0;
  float max_scroll = 0;
  float column_x = 0;  ///< the detail column's left edge
  float column_y = 0;  ///< its top
};

/// The geometry of a width x height canvas whose grid has `game_cells` cells, or placeholders when the
/// library has no game.
Layout layout(float width, float height, bool has_games, size_t game_cells);

/// The console game (unless ejected) and the games that pass the find text, in library order.
VisibleEntries visible_entries(const LibraryScreen& screen, const Library& library);
/// Whether the title, subtitle or code contains the already lower-cased find text.
bool matches_find(const ScanResult& game, const std::string& lower_find);
/// The label of the folder list: the first folder's label, "+n" for the others.
std::string display_name(const std::filesystem::path& first, size_t count);
/// The file name of a path, or the whole path when it has none.
std::string path_label(const std::filesystem::path& path);
/// Computes the newest readable save state of the game into the record.
void newest_state(NewestState& record, const std::filesystem::path& game);
/// The cell of the selected game: 0 for the console cell, 1 + its list position otherwise; none when
/// nothing is selected or the game is not shown.
std::optional<size_t> selected_cell(const LibraryScreen& screen, const Library& library,
                                    const VisibleEntries& visible);

/// The header's trail: the number of games, the folder list's label, and whether a scan runs.
std::string trail(const Library& library);
/// Draws the whole screen and leaves its hit rectangles in `screen`.
void draw(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library);
/// One game case shell.
void draw_case(canvas::Canvas& canvas, float x, float y, float w, float h);

/// The label's background and text colours (0xRRGGBB) for a game's code.
std::array<u32, 2> label_colours(std::string_view code);

}  // namespace screens::library
}  // namespace tovrane
