// The detail column: the handheld with the selected game inserted, its facts and its buttons.

#include <algorithm>
#include <cmath>

#include "frontend/screens/library_parts.h"
#include "frontend/screens/pixelfont.h"
#include "veskel-app/library/capture.h"
#include "veskel-ui/text.h"
#include "veskel-ui/widgets.h"

namespace tovrane::screens::library {
namespace {

namespace fs = std::filesystem;
using tovrane::library::file_name_string;
using tovrane::library::path_text;

// Equals the handheld drawing's height; the text below starts from it.
constexpr float kHandheldHeight = 264;
// A palette entry equal to this makes every logo pixel of its slot transparent.
constexpr u32 kNone = 0xFFFFFFFF;  // a logo slot left transparent
// The console screen's size inside the drawing; art of exactly this size is blitted unscaled.
constexpr float kScreenW = 240;
constexpr float kScreenH = 136;

// The vertical gaps of the column, smaller in a short window.
struct Gaps {
  // a: the gap between handheld and title. b: after the title in the empty column. b2: after the
  // game's title lines. c: before the first label row. d: between label rows. e: before the
  // buttons.
  float a, b, b2, c, d, e;
};
constexpr Gaps kNormal{20, 38.6f, 8, 33, 23, 38};
constexpr Gaps kShort{12, 34.6f, 4, 24, 21, 27};

const widgets::Theme& theme() {
  return widgets::kLightTheme;
}

void keycaps(canvas::Canvas& canvas, float rx, float y0) {
  widgets::keycap(canvas, rx + 387, y0 + 166, "X", theme(), 1);
  widgets::keycap(canvas, rx + 387, y0 + 196, "Z", theme(), 0);
}

void screen_outline(canvas::Canvas& canvas, float sx, float sy) {
  canvas.outline_rect(sx - 0.75f, sy - 0.75f, kScreenW + 1.5f, kScreenH + 1.5f);
}

// The program's logo at (x, y): slots 1 to 4 through the palette, empty slots left transparent.
void draw_logo(canvas::Canvas& canvas, i32 x, i32 y, std::array<u32, 4> palette, u32 scale) {
  // Logo values 1 to 4 map through slot_index to positions in the compact colour list; 0, values
  // above 4 and kNone slots map to -1, which is transparent. Example: the palette {A, kNone, C,
  // kNone} gives colours [A, C] and slot_index {-1, 0, -1, 1, -1}, so value 3 draws C and value 2
  // draws nothing.
  const std::array<u8, 256>& logo = drawings::logo();
  std::array<i16, 256> indices{};
  std::vector<u32> colours;
  std::array<i16, 5> slot_index{-1, -1, -1, -1, -1};
  for (size_t s = 1; s <= 4; ++s) {
    if (palette[s - 1] == kNone) continue;
    slot_index[s] = static_cast<i16>(colours.size());
    colours.push_back(palette[s - 1]);
  }
  for (size_t i = 0; i < 256; ++i) indices[i] = logo[i] <= 4 ? slot_index[logo[i]] : i16{-1};
  canvas.blit_indexed(indices, 16, 16, colours, x, y, scale);
}

// The column of an empty library: the program itself and how to get games into it.
void draw_empty(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library, float rx, float y0,
                const Gaps& g) {
  text::Fonts& fonts = canvas.fonts();
  draw_case(canvas, rx + 143, y0, 150, 84);
  canvas.fill_round_rect(rx + 158, y0 + 8, 129, 52, {3, 3, 3, 3}, rgb(0xCFCFD6));
  const text::TextStyle mark = style(14, 0.3f, 0x1A1A1A, 0, true);
  // Centres the mark in the 129-wide label: 22 is the 16-pixel logo at scale 1 plus a 6-pixel gap
  // before the text, which is drawn at lx + 22.
  const float lx = rx + 158 + (129 - (fonts.measure(mark, kProduct) + 22)) / 2;
  draw_logo(canvas, static_cast<i32>(std::round(lx)), static_cast<i32>(y0 + 20),
            {0x181818, 0xF0E8D8, 0xD03828, 0xB8B0A0}, 1);
  canvas.draw_text(lx + 22, y0 + 19 + fonts.ascent(0, 14), kProduct, mark);

  canvas.draw_shapes(screen.handheld.shapes, rx, y0);
  const float sx = rx + 98;
  const float sy = y0 + 88;
  canvas.fill_rect(sx, sy, kScreenW, kScreenH, rgb(0x181818));
  // At scale 3 the logo is 48 wide, so 96 + 24 = 120 centres it on the 240-wide screen.
  draw_logo(canvas, static_cast<i32>(sx) + 96, static_cast<i32>(sy) + 18, {0xF0E8D8, kNone, 0xD03828, kNone},
            3);
  pixelfont::draw_text(canvas, sx + 79, sy + 78, kProduct, 2, 0xF0E8D8);
  // No folder takes precedence over scanning, and scanning over an empty result.
  const std::string_view state = library.folders.empty() ? "ADD A FOLDER IN SETTINGS"
                                 : library.scanning      ? "LOOKING FOR GAMES\u2026"
                                                         : "NO GAMES YET";
  // Characters, not bytes: the ellipsis is one glyph cell.
  const float n = static_cast<float>(
      std::count_if(state.begin(), state.end(), [](char c) { return (static_cast<u8>(c) & 0xC0) != 0x80; }));
  pixelfont::draw_text(canvas, sx + std::floor((kScreenW - (6 * n - 1)) / 2), sy + 104, state, 1, 0x686058);
  screen_outline(canvas, sx, sy);
  keycaps(canvas, rx, y0);

  float y = y0 + kHandheldHeight + g.a;
  canvas.draw_text(rx, y + fonts.ascent(0, 34), kProduct, style(34, 0.3f, 0x1A1A1A, 0, true));
  y += g.b;
  const std::string label =
      library.folders.empty() ? std::string() : display_name(library.folders.front(), library.folders.size());
  std::string games;
  if (library.folders.empty()) {
    games = "no folder yet";
  } else if (library.scanning) {
    games = label + " \u00b7 scanning\u2026";
  } else {
    games = label + " \u00b7 empty";
  }
  y += g.c;
  widgets::label_value(canvas, rx, y, 150, "GAMES", games, true, theme());
  y += g.d;
  widgets::label_value(canvas, rx, y, 150, "IMAGES", "PSP: .iso, .cso, .chd, .pbp.", false, theme());
  y += g.d;
  widgets::label_value(canvas, rx, y, 150, "SAVES", "One memory stick, in Tovrane's folder.", false, theme());
  const float yb = y + g.e;
  // Without folders, Settings gets the full width and the X hint. Otherwise Open takes X and
  // Settings sits 302 to its right. Each drawn button records a matching 44-pixel-high hit
  // rectangle.
  if (library.folders.empty()) {
    widgets::button_with_hint(canvas, rx, yb, 290, "Settings", "X", theme());
    screen.settings_button = {1, {rx, yb, 290, 44}};
  } else {
    widgets::button_with_hint(canvas, rx, yb, 290, "Open " + path_text(library.folders.front()), "X",
                              theme());
    screen.open_button = {1, {rx, yb, 290, 44}};
    widgets::button(canvas, rx + 302, yb, 134, "Settings", theme());
    screen.settings_button = {1, {rx + 302, yb, 134, 44}};
  }
}

void draw_game(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library, const ScanResult& game,
               float rx, float y0, const Gaps& g) {
  text::Fonts& fonts = canvas.fonts();
  // An unreadable game gets a grey label, its file name instead of the title, no art, and the word
  // UNREADABLE on the screen.
  const bool unreadable = game.unreadable.has_value();
  const auto [background, ink] =
      unreadable ? std::array<u32, 2>{0x6E6E74, 0xE8E8E8} : label_colours(game.code);

  draw_case(canvas, rx + 143, y0, 150, 84);
  canvas.fill_round_rect(rx + 158, y0 + 8, 129, 52, {3, 3, 3, 3}, rgb(background));
  {
    static constexpr float kSizes[]{16, 14, 12, 11};
    const std::string text = unreadable ? file_name_string(game.path) : game.title;
    const text::Fitted fit = text::fit_wrapped(fonts, style(16, 0.3f, ink, 0, true), text, 117, 1, kSizes);
    // Only the first fitted line fits the label.
    if (!fit.lines.empty()) {
      canvas.draw_text_centered(rx + 222.5f, y0 + 22, fit.lines.front(), style(fit.size, 0.3f, ink, 0, true));
    }
  }
  canvas.draw_shapes(screen.handheld.shapes, rx, y0);

  const float sx = rx + 98;
  const float sy = y0 + 88;
  // Art of the screen's exact size is blitted as is; any other size is scaled to 240 x 136 on
  // every draw.
  const RgbImage* art = unreadable ? nullptr : tovrane::library::lookup(library, game.path);
  if (art && art->width == kScreenW && art->height == kScreenH) {
    canvas.blit_rgb(art->pixels, 240, 136, static_cast<i32>(sx), static_cast<i32>(sy));
  } else if (art) {
    canvas.blit_rgb(capture::scale_cover(*art, 240, 136), 240, 136, static_cast<i32>(sx),
                    static_cast<i32>(sy));
  } else {
    canvas.fill_rect(sx, sy, kScreenW, kScreenH, rgb(0xE7E0CF));
    canvas.draw_text_centered(sx + 120, sy + 61, unreadable ? "UNREADABLE" : game.code,
                              style(10.5f, 1.8f, 0x5A5448, 2, true));
  }
  screen_outline(canvas, sx, sy);
  keycaps(canvas, rx, y0);

  float y = y0 + kHandheldHeight + g.a;
  {
    static constexpr float kSizes[]{34, 30, 26};
    const text::Fitted fit =
        text::fit_wrapped(fonts, style(34, 0.3f, 0x1A1A1A, 0, true), game.title, 436, 2, kSizes);
    const text::TextStyle s = style(fit.size, 0.3f, 0x1A1A1A, 0, true);
    for (size_t i = 0; i < fit.lines.size(); ++i) {
      canvas.draw_text(rx, y + static_cast<float>(i) * 0.9f * fit.size + fonts.ascent(0, fit.size),
                       fit.lines[i], s);
    }
    y += 0.9f * fit.size * static_cast<float>(fit.lines.size()) + g.b2;
  }
  // The subtitle does not move y: g.c spaces the rows the same whether or not it is drawn.
  if (!game.subtitle.empty()) {
    const text::TextStyle s = style(15, 0, 0x5A5448, 3, false);
    canvas.draw_text(rx, y + fonts.ascent(3, 15), text::ellipsize_end(fonts, s, game.subtitle, 436), s);
  }
  y += g.c;

  const text::TextStyle mono = style(12.5f, 0, 0x1A1A1A, 4, false);
  if (unreadable) {
    widgets::label_value(canvas, rx, y, 108, "FILE",
                         text::ellipsize_middle(fonts, mono, file_name_string(game.path), 328), true,
                         theme());
    canvas.draw_text(rx, y + g.d + 2 + fonts.ascent(2, 10.5f), "PROBLEM",
                     style(10.5f, 1.8f, 0x5A5448, 2, true));
    const text::TextStyle body = style(13.5f, 0, 0x1A1A1A, 3, false);
    const std::vector<std::string> lines = text::wrap(fonts, body, *game.unreadable, 328, 3);
    for (size_t i = 0; i < lines.size(); ++i) {
      canvas.draw_text(rx + 108, y + g.d + 19 * static_cast<float>(i) + fonts.ascent(3, 13.5f), lines[i],
                       body);
    }
    return;
  }

  widgets::label_value(canvas, rx, y, 108, "SYSTEM", "PlayStation Portable", false, theme());
  // Example: "code · size · memory stick", cut at the end to 328 pixels.
  const std::string facts = game.code + " \u00b7 " + text::format_size(game.rom_len) + " \u00b7 " +
                            (game.save == "stick" ? "memory stick" : "no save");
  widgets::label_value(canvas, rx, y + g.d, 108, "GAME", text::ellipsize_end(fonts, mono, facts, 328), true,
                       theme());
  const NewestState& state = screen.newest_state;
  const bool known = state.computed_for(game.path);
  // An ellipsis shows until newest_state has been computed for this game; "none" means it was
  // computed and no state was found.
  std::string last = "\u2026";
  if (known && state.tag == NewestState::Found) {
    last = "FR " + text::group_thousands(state.frames) + " \u00b7 " + text::format_duration(state.play_secs) +
           " \u00b7 " + text::format_when(state.saved);
  } else if (known) {
    last = "none";
  }
  widgets::label_value(canvas, rx, y + 2 * g.d, 108, "LAST STATE", last, true, theme());
  const IndexEntry* entry = tovrane::library::find_entry(library.entries, game.path);
  // A missing index entry and zero seconds both read "not yet".
  const std::string played = entry && entry->played_secs > 0 ? text::format_hours_minutes(entry->played_secs)
                                                             : std::string("not yet");
  widgets::label_value(canvas, rx, y + 3 * g.d, 108, "PLAYED", played, true, theme());

  const float yb = y + 3 * g.d + g.e;
  widgets::button_with_hint(canvas, rx, yb, 290, "Play", "X", theme());
  screen.play_button = {1, {rx, yb, 290, 44}};
  // Resume appears only when a state is known to exist for this very game.
  if (known && state.tag == NewestState::Found) {
    widgets::button(canvas, rx + 302, yb, 134, "Resume state", theme());
    screen.resume_button = {1, {rx + 302, yb, 134, 44}};
  }
}

}  // namespace

void draw_detail(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library, const Layout& l) {
  const float rx = l.column_x;
  const float y0 = l.column_y;
  // The short gaps apply when less than 572 remains below the column top after the 44-pixel
  // footer. Example: a height of 720 with y0 82 leaves 594, giving normal gaps; 650 with compact
  // y0 68 leaves 538, giving short gaps.
  const Gaps& g = static_cast<float>(canvas.height()) - y0 - 44 < 572 ? kShort : kNormal;
  if (library.games.empty()) {
    draw_empty(screen, canvas, library, rx, y0, g);
    return;
  }
  // Games exist, but nothing is selected or the selection is not among them: an empty handheld and
  // a hint are drawn instead.
  const ScanResult* game =
      screen.selected ? tovrane::library::find_scanned(library.games, *screen.selected) : nullptr;
  if (game) {
    draw_game(screen, canvas, library, *game, rx, y0, g);
    return;
  }
  canvas.draw_shapes(screen.handheld.shapes, rx, y0);
  keycaps(canvas, rx, y0);
  canvas.draw_paragraph(rx, y0 + kHandheldHeight + g.a, 436,
                        "No game in the console. Choose one with the arrow keys.",
                        style(15, 0, 0x5A5448, 3, false), 1.45f, 3);
}

// The handheld from the front, in the line style of the program's drawings. The game's picture is drawn
// over the screen at (98, 88); the keycaps go at (387, 166) and (387, 196).
std::string_view handheld_svg() {
  // Its 436 x 264 size matches kHandheldHeight and the column's 436-pixel text width. The screen
  // bezel at (86, 76), 264 x 160, leaves a 12-pixel border around the 240 x 136 picture at (98,
  // 88).
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="436" height="264" viewBox="0 0 436 264">
  <g stroke="#1A1A1A" stroke-width="1.5">
    <rect x="40" y="50" width="90" height="10" rx="3" fill="#E7E0CF"/>
    <rect x="306" y="50" width="90" height="10" rx="3" fill="#E7E0CF"/>
    <rect x="1" y="56" width="434" height="200" rx="56" fill="#F4EFE3"/>
    <rect x="86" y="76" width="264" height="160" rx="8" fill="#E7E0CF"/>
    <path d="M37 106 L51 106 L51 123 L68 123 L68 137 L51 137 L51 154 L37 154 L37 137 L20 137 L20 123 L37 123 Z" fill="#E7E0CF"/>
    <circle cx="44" cy="190" r="11" fill="#E7E0CF"/>
    <circle cx="44" cy="190" r="5" fill="#F4EFE3"/>
    <circle cx="400" cy="100" r="8" fill="#E7E0CF"/>
    <circle cx="418" cy="118" r="8" fill="#E7E0CF"/>
    <circle cx="400" cy="136" r="8" fill="#E7E0CF"/>
    <circle cx="382" cy="118" r="8" fill="#E7E0CF"/>
    <rect x="270" y="243" width="16" height="7" rx="3" fill="#E7E0CF"/>
    <rect x="294" y="243" width="16" height="7" rx="3" fill="#E7E0CF"/>
    <path d="M110 245 L134 245 M110 249 L134 249" stroke-linecap="round"/>
  </g>
  <circle cx="400" cy="136" r="12" fill="none" stroke="#C8322A" stroke-width="3"/>
</svg>)svg";
}

}  // namespace tovrane::screens::library
