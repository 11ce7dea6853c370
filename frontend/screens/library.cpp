/*
 * Picks which games the grid shows, works out the screen's geometry and draws the header, find
 * box, grid, detail column and footer. draw filters first with visible_entries, then passes the
 * listed count plus one reserved console cell to layout. It writes the resulting columns, visible
 * rows and scroll limit back into the LibraryScreen and clamps both scroll values before anything
 * is drawn. A pending reveal_selection, set by select_path, is consumed here by moving
 * scroll_target. Hit rectangles and buttons are reset each draw and refilled by the drawing
 * helpers, so they describe only the last frame.
 */
#include "frontend/screens/library.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "frontend/screens/library_parts.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/slots.h"
#include "veskel-ui/text.h"
#include "veskel-ui/unicase.h"
#include "veskel-ui/widgets.h"

namespace tovrane {

namespace fs = std::filesystem;
using tovrane::library::same_path;

// A record whose tag is still NotComputed, or one computed for another game, counts as unknown, so
// a stale result is never shown for a newly selected game.
bool NewestState::computed_for(const fs::path& game) const {
  return tag != NotComputed && same_path(path, game);
}

LibraryScreen::LibraryScreen()
    : handheld(drawings::parse(screens::library::handheld_svg())),
      created_at(std::chrono::steady_clock::now()),
      selected_at(created_at) {}

// Reselecting the current game keeps selected_at and requests no scroll, so repeated calls leave
// the view where the user put it.
void LibraryScreen::select_path(const fs::path& path, Instant now) {
  if (selected && same_path(*selected, path)) return;
  selected = path;
  selected_at = now;
  reveal_selection = true;
}

namespace screens::library {

using tovrane::library::file_name_string;
using tovrane::library::path_text;

// Cards are 156 wide with gaps of 10 to 24. Example: width 1280 gives list_width 720 and r =
// floor(666 / 166) = 4; the gap is (720 - 64 - 624) / 3 ≈ 10.7, so pitch ≈ 166.7 and grid_width =
// 656. With one column, pitch and width stay 156 and no gap applies. Nine cells make 3 rows and a
// content height of 522.
Layout layout(float width, float height, bool has_games, size_t game_cells) {
  Layout l;
  l.list_width = std::max(width - 560, 220.0f);
  const float r = std::floor((l.list_width - 64 + 10) / 166);
  l.columns = r >= 1 ? static_cast<u64>(r) : 1;
  const float c = static_cast<float>(l.columns);
  l.pitch = 156;
  l.grid_width = 156 * c;
  if (r >= 2) {
    const float gap = std::clamp((l.list_width - 64 - 156 * c) / (c - 1), 10.0f, 24.0f);
    l.pitch = 156 + gap;
    l.grid_width = 156 * c + (c - 1) * gap;
  }
  l.grid_x = (l.list_width - 64 - l.grid_width) / 2 + 72;
  // With no games, three rows of placeholder cells are laid out.
  l.cells = has_games ? game_cells : 3 * l.columns;
  l.rows = (l.cells + l.columns - 1) / l.columns;
  l.content_height = 154 * static_cast<float>(l.rows) + 60;
  // A viewport of at least 214 leaves room for at least one 154-pixel row.
  l.compact = height < 720;
  l.viewport_height = std::min(l.content_height, std::max(height - 152, 214.0f));
  l.max_scroll = std::max(l.content_height - l.viewport_height, 0.0f);
  l.column_x = std::max(width - 476, l.list_width + 56);
  l.column_y = l.compact ? 68 : 82;
  return l;
}

bool matches_find(const ScanResult& game, const std::string& lower_find) {
  // An empty find matches every game; each field is lower-cased on every call.
  if (lower_find.empty()) return true;
  for (const std::string* field : {&game.title, &game.subtitle, &game.code}) {
    if (unicase::to_lower(*field).find(lower_find) != std::string::npos) return true;
  }
  return false;
}

VisibleEntries visible_entries(const LibraryScreen& screen, const Library& library) {
  VisibleEntries v;
  // Any value in ejected_console, even an inner empty one, hides the console cell. The recent game
  // goes into the console cell whatever the find text is, and only its first match in the list is
  // used.
  if (!screen.ejected_console && library.recent) {
    for (size_t i = 0; i < library.games.size(); ++i) {
      if (same_path(library.games[i].path, *library.recent)) {
        v.console = i;
        break;
      }
    }
  }
  const std::string q = unicase::to_lower(screen.find_text);
  for (size_t i = 0; i < library.games.size(); ++i) {
    // When no console game was found, console is empty and never equals i, so nothing is skipped.
    if (i == v.console) continue;
    if (matches_find(library.games[i], q)) v.list.push_back(i);
  }
  return v;
}

std::string path_label(const fs::path& path) {
  std::string name = file_name_string(path);
  return name.empty() ? path_text(path) : name;
}

std::string display_name(const fs::path& first, size_t count) {
  if (count == 0) return {};
  std::string label = path_label(first);
  // Example: three folders give "first +2".
  if (count > 1) label += " +" + std::to_string(count - 1);
  return label;
}

void newest_state(NewestState& record, const fs::path& game) {
  const SlotList list = slots::list(game);
  const Slot* newest = slots::newest(list);
  // The record is reset before filling, so fields from an earlier game never survive. The path is
  // stored even when no state exists, so computed_for then holds with tag None.
  record = NewestState{};
  record.path = game;
  if (newest) {
    record.tag = NewestState::Found;
    record.frames = newest->frames;
    record.play_secs = newest->play_secs;
    record.saved = newest->saved;
  } else {
    record.tag = NewestState::None;
  }
}

std::optional<size_t> selected_cell(const LibraryScreen& screen, const Library& library,
                                    const VisibleEntries& visible) {
  if (!screen.selected) return std::nullopt;
  for (size_t i = 0; i < library.games.size(); ++i) {
    if (!same_path(library.games[i].path, *screen.selected)) continue;
    // Cell 0 is always reserved for the console, matching the extra cell draw passes to layout. A
    // game that is selected but filtered out yields none.
    if (visible.console == i) return 0;
    const auto at = std::find(visible.list.begin(), visible.list.end(), i);
    if (at == visible.list.end()) return std::nullopt;
    return 1 + static_cast<size_t>(at - visible.list.begin());
  }
  return std::nullopt;
}

std::array<u32, 2> label_colours(std::string_view code) {
  static constexpr std::array<std::array<u32, 2>, 12> kPalette{{
      {0xEFE4C4, 0x1F4D2B},
      {0x7A1F1F, 0xF6E7C8},
      {0x101010, 0xF2F2F2},
      {0xD8392C, 0xFFFFFF},
      {0xECE8DE, 0x222222},
      {0x2E4A6B, 0xF1E6C8},
      {0xF2C230, 0x1B1B1B},
      {0xE8761E, 0x1B1B1B},
      {0x17242F, 0xA6E36A},
      {0x1A1A2E, 0xD8C58A},
      {0x2A2A2A, 0xE6E6E6},
      {0xF3EFE6, 0x1D1D35},
  }};
  // Empty codes get palette entry 1 directly.
  if (code.empty()) return kPalette[1];
  // A 32-bit FNV-1a hash of the code's bytes picks one of the 12 pairs, so a given code always
  // gets the same colours.
  u32 h = 0x811C9DC5;
  for (const char c : code) {
    h ^= static_cast<u8>(c);
    h *= 0x01000193;
  }
  return kPalette[h % 12];
}

namespace {

// The controls the footer lists for the library's state.
std::vector<widgets::KeyHint> footer_hints(const Library& library) {
  // Three cases: games present, folders but no games, and no folder at all.
  if (!library.games.empty()) {
    return {{{"\u2191", "\u2193", "\u2190", "\u2192"}, "Choose"},
            {{"X"}, "Play"},
            {{"Z"}, "Eject"},
            {{"F3"}, "Resume"},
            {{"F2"}, "States"}};
  }
  if (!library.folders.empty()) {
    return {{{"X"}, "Open " + display_name(library.folders.front(), library.folders.size())}};
  }
  return {{{"X"}, "Settings"}};
}

}  // namespace

std::string trail(const Library& library) {
  const size_t count = library.games.size();
  // Example: "1 game · games +1 · scanning".
  std::string text = std::to_string(count) + " game" + (count == 1 ? "" : "s");
  if (!library.folders.empty()) {
    text += " \u00b7 " + display_name(library.folders.front(), library.folders.size());
  }
  if (library.scanning) text += " \u00b7 scanning";
  return text;
}

void draw(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library) {
  const VisibleEntries visible = visible_entries(screen, library);
  const float w = static_cast<float>(canvas.width());
  const float h = static_cast<float>(canvas.height());
  const bool has_games = !library.games.empty();
  const Layout l = layout(w, h, has_games, visible.list.size() + 1);
  const float vh = l.viewport_height;

  screen.columns = l.columns;
  // Example: a viewport of 522 gives floor(498 / 154) = 3 rows; at least 1 is always reported.
  screen.visible_rows = std::max<u64>(static_cast<u64>(std::floor(std::max(vh - 24, 0.0f) / 154)), 1);
  screen.max_scroll = l.max_scroll;
  // Negative values, and NaN, which fails v >= 0, clamp to 0.
  const auto clamp_scroll = [&](float v) { return v >= 0 ? std::min(v, l.max_scroll) : 0.0f; };
  screen.scroll = clamp_scroll(screen.scroll);
  screen.scroll_target = clamp_scroll(screen.scroll_target);

  std::optional<size_t> selected;
  if (has_games) selected = selected_cell(screen, library, visible);
  if (screen.reveal_selection) {
    screen.reveal_selection = false;
    if (selected) {
      // The row's top is y. lo is the least scroll that shows the card's bottom (y + 136), and hi
      // is the greatest scroll that keeps y - 22 visible. The current target is pulled into [lo,
      // hi], then into [0, max_scroll]. Example: cell 9 with 4 columns is on row 2, so y = 361;
      // with vh 300, lo = 197 and hi = 339, and a target of 0 becomes 197.
      const float y = 154 * static_cast<float>(*selected / l.columns) + 53;
      const float lo = std::max(0.0f, y + 136 - vh);
      const float hi = std::max(y - 22, lo);
      screen.scroll_target =
          std::min(l.max_scroll, std::max(0.0f, std::min(hi, std::max(lo, screen.scroll_target))));
    }
  }

  canvas::fill_pixels(canvas.pixmap(), rgb(0xF4EFE3));
  screen.card_hits.clear();
  // Buttons are cleared so that any one the detail column does not draw this frame reads as
  // absent.
  screen.play_button = screen.resume_button = screen.open_button = screen.settings_button = {};

  // Header with its trail.
  const widgets::Theme& theme = widgets::kLightTheme;
  const float trail_x = widgets::header(canvas, "01", "Library", std::nullopt, std::nullopt, theme);
  const text::TextStyle trail_style = style(10.5f, 1.8f, 0x5A5448, 2, true);
  text::Fonts& fonts = canvas.fonts();
  canvas.draw_text(
      trail_x, 26.25f + 0.36f * fonts.ascent(0, 30),
      text::ellipsize_middle(fonts, trail_style, trail(library), std::max(0.0f, w - 322 - trail_x)),
      trail_style);

  // Find box.
  widgets::text_field(canvas, w - 266, 20, 226, "FIND", screen.find_text, "Title or code",
                      screen.find_focused);
  screen.find_rect = {w - 266, 10, 226, 36};
  screen.list_rect = {40, 82, l.list_width, vh};

  draw_grid(screen, canvas, library, visible, l, selected);
  draw_detail(screen, canvas, library, l);

  const std::vector<widgets::KeyHint> hints = footer_hints(library);
  // While find text is entered, Esc clears it rather than quitting.
  const widgets::FooterRight right{"Esc", screen.find_text.empty() ? "Quit" : "Clear find"};
  widgets::footer(canvas, hints, right, theme);
}

}  // namespace screens::library
}  // namespace tovrane
